// File helpers only tests use, built on the program's own file layer.
#pragma once

#include <string>

#include "platform/base/Files.h"

// Replaces the file at `path` with `content` over whatever version is there
// (ReplaceFileIfUnchanged; a file changed during the write is tried again, a
// few times at most, then fails with EAGAIN). A new file gets mode `newMode`.
FileResult ReplaceFileAtomically(const std::string& path, const std::string& content,
                                 unsigned newMode = 0600);

// Like ReadWholeFile, but a file that does not exist reads as empty; fails
// only when an existing file (or a folder in the way) cannot be read.
FileResult ReadFileOrMissing(const std::string& path, std::string& out);
