// The INI keys the service knows, in one table: sections ("Source", the
// numbered "Source2", "Srv1", ...), their keys (with numbered families such as
// "URL1", "StatusOK2") and the keys read as numbers. Add a key here and /CHECK
// knows it.
#pragma once

#include <string>
#include <vector>

#include "platform/base/Text.h"

// A key family: "URL" with Numbered also stands for "URL1", "URL2", ...
struct TKeySpec {
  const char* Name;
  bool Numbered;
};

// A section family: with Numbered, "Srv" stands for "Srv1", "Srv2", ...
struct TSectionSpec {
  const char* Name;
  bool Numbered;
  std::vector<TKeySpec> Keys;
};

// A key read as a number: the default a text that is no number gives, and
// what the service then does (" and stop at once", or "").
struct TNumberSpec {
  const char* Family;  // "Source", "SourceN" or "Srv"
  const char* Key;
  int Default;
  const char* Effect;
};

// Every known section family with its keys.
const std::vector<TSectionSpec>& KnownSections();
// The family `section` belongs to, or nullptr for an unknown section.
const TSectionSpec* SectionSpecOf(const std::string& section);
// "Source", "SourceN", "Status" or "Srv" for a known section, else "".
std::string KeyFamilyOf(const std::string& section);
// True when `section` is a known section name (names without regard to case).
bool IsKnownSection(const std::string& section);
// True when `key` is a known key of `section` (numbered ones included, and
// the File form of a key that may hold a secret, such as "PassFile").
bool IsKnownKey(const std::string& section, const std::string& key);
// The key names of a family, for guessing a misspelt one.
std::vector<std::string> KeyNamesOf(const TSectionSpec& spec);
// The number spec of `key` in a section of `family`, or nullptr.
const TNumberSpec* NumberKeySpec(const std::string& family, const std::string& key);

// The number after `family` in `name` ("Srv12" -> 12, any letter case); -1
// when `name` is not the family followed by a number without leading zeros.
long NumberAfter(const std::string& name, const std::string& family);
