// When the service takes its INI file for complete: an editor saving it in
// place leaves it cut for a moment, and [Source] Interval, the one key every
// configuration has, is missing from a cut file.
#pragma once

#include <string>
#include <vector>

#include "config/IniText.h"

// True when the text lists [Source] Interval (an empty value included); the
// completeness rule the service gives its TIniFile.
bool IniFileIsComplete(const std::string& content, const std::vector<TIniSection>& index);
