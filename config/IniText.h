// The INI text: pure functions over the bytes of a file, with no file access.
// The line parser, the integer conversion, look-ups by a scan or through an
// index of the sections, and the plan of an edit that changes one line (or
// adds one) and leaves every other byte as it is.
//
// Format rules beyond names, blanks, quotes and the 2,047 cut: lines end with
// LF or CR LF (a lone CR is an ordinary byte); "[name]" opens a section (name
// up to the last "]"); lines starting with ";" or "#", blank lines, lines
// without "=" and keys before the first section are ignored. Only the first
// section of a name counts, and in it the first line of a key, for reads and
// writes alike. Any byte, NUL included, is ordinary text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Converts an INI integer: leading blanks, optional sign and decimal digits in
// the signed 32-bit range, or "$"/"x"/"X" (also "0x"/"0X" when the text is
// longer than two characters) with up to eight hex digits; else `def`.
int32_t StrToIntDef(const std::string& text, int32_t def);

// What one line is, by the format rules.
enum class TIniLineKind { Other, Section, Key };

// One line parsed: a header's name, or a key's name and where its value starts.
struct TIniLine {
  TIniLineKind Kind = TIniLineKind::Other;
  std::string_view Name;   // trimmed; a view into the parsed text
  size_t ValueOffset = 0;  // of the text after "=" within the line, for a key
};

// Parses one line given without its line end.
TIniLine ParseIniLine(std::string_view text);

// A key's value as a read returns it: blanks around it removed, then one pair
// of enclosing quotes, then cut to 2,047 characters.
std::string IniValue(std::string_view raw);

// Parses `content` and returns the value of `key` in `section` (names without
// regard to case, value trimmed, one pair of quotes removed, cut to 2,047
// characters); `found` tells whether the key is listed.
std::string IniLookup(const std::string& content, const std::string& section,
                      const std::string& key, bool& found);

// The keys of `section` in `content` with their values, in file order (names
// as written, values as IniLookup gives them); empty when the section is missing.
std::vector<std::pair<std::string, std::string>> IniSectionEntries(const std::string& content,
                                                                   const std::string& section);

// One section header or key line of a file, in file order.
struct TIniEntry {
  int Line = 0;  // 1-based line number
  bool IsSection = false;
  std::string Section;  // the section the line opens or belongs to
  std::string Key;      // empty for a section header
  std::string Value;    // as a read returns it (trimmed, unquoted, cut)
};

// Every section header and every key line inside a section, with the rules
// of the reader (keys before the first section are left out).
std::vector<TIniEntry> IniListEntries(const std::string& content);
// The key lines before the first section header, which no read ever finds
// (their Section is "").
std::vector<TIniEntry> IniKeysBeforeSections(const std::string& content);

// Where the first section of each name lies in a file's text: from its header
// line to the next header of any name. Sorted by name for lookups.
struct TIniSection {
  std::string Name;  // in small letters
  size_t Begin = 0;  // start of the header line
  size_t End = 0;    // start of the next header line, or the end of the text
};

// The sections of `content`, sorted by name, the first of each name only.
std::vector<TIniSection> IndexSections(const std::string& content);

// IniLookup over a text and its index: the same result without a scan of the
// whole text.
std::string IndexedLookup(const std::string& content, const std::vector<TIniSection>& index,
                          const std::string& section, const std::string& key, bool& found);
// True when `section` lists at least one key, found through the index.
bool IndexedSectionHasKeys(const std::string& content, const std::vector<TIniSection>& index,
                           const std::string& section);
// Hash and equality of names regardless of the case of ASCII letters: a map
// of names is looked up with any spelling, without a lower-case copy of it.
struct TNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const;
};
struct TNameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
// Keys (in small letters) and their values, found with any spelling.
using TIniKeyMap = std::unordered_map<std::string, std::string, TNameHash, TNameEqual>;

// The keys of `section` (in small letters, the first line of each) with their
// values as a read returns them; empty when the section is missing.
TIniKeyMap IndexedSectionKeys(const std::string& content, const std::vector<TIniSection>& index,
                              const std::string& section);

// One change of a file's text: `Erase` bytes at `Pos` replaced by `Insert`.
struct TIniEdit {
  size_t Pos = 0;
  size_t Erase = 0;
  std::string Insert;
  std::string Section;   // the section it changes
  bool Reindex = false;  // a new section, or a line that may read as a header
};

// The change that sets `key` in `section` to `value`: the value of the key's
// first line replaced (its spelling and everything up to the value kept), or a
// key line added after the section's last key (or header), or a new section
// added at the end of the text after a blank line, with the file's line end.
// Names and value are cut at their first CR or LF so the file keeps its
// structure.
TIniEdit PlanIndexedReplace(const std::string& content, const std::vector<TIniSection>& index,
                            const std::string& section, const std::string& key,
                            const std::string& value);
// The changes of PlanIndexedReplace for each of `values` in turn, as one edit:
// for one value its own edit, for more the span in which old and new text differ.
TIniEdit PlanIndexedReplaceAll(const std::string& content, const std::vector<TIniSection>& index,
                               const std::string& section,
                               const std::vector<std::pair<std::string, std::string>>& values);
// Applies `edit` to `content` in place and moves `index` along with it.
void ApplyIndexed(std::string& content, std::vector<TIniSection>& index, const TIniEdit& edit);
