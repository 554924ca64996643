// The INI file's path as the program's messages name it, and the message for
// a program that cannot find its own path (and so its INI file).
#pragma once

#include <string>

// `iniPath`, followed by the file a link there leads to: " (a link to
// /config/ZelvoSvc.ini)", or "…, which is missing)" when that file is not
// there, so that a missing volume or a broken link shows where the file
// should be. A path that is no link is returned as it is.
std::string IniPathText(const std::string& iniPath);

// The line printed when the executable's path cannot be found (no /proc and
// a start through a descriptor): the INI file's place is unknown.
extern const char* const kNoOwnPathMessage;
