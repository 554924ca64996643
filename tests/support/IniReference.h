// The whole-text INI edits the indexed code of config/IniText.h is checked
// against: each scans the whole text line by line, with no index, so that a
// table of cases pins the rules and random files compare the two.
#pragma once

#include <string>
#include <vector>

#include "config/IniText.h"

// True when `section` lists at least one key in `content`.
bool IniSectionHasKeys(const std::string& content, const std::string& section);

// Returns `content` with `key` in `section` set to `value`, creating the
// section (at the end, after a blank line) and the key (after the section's
// last key) as needed, with the file's line end; every other line stays byte
// for byte. Names and value are cut at their first CR or LF.
std::string IniReplace(const std::string& content, const std::string& section,
                       const std::string& key, const std::string& value);

// The indexed edit (PlanIndexedReplace, then ApplyIndexed) as a new text;
// `index` is moved along with it.
std::string IndexedReplace(const std::string& content, std::vector<TIniSection>& index,
                           const std::string& section, const std::string& key,
                           const std::string& value);
