// The INI text as pure functions: the line parser, the integer conversion,
// look-ups by a scan or through the index of sections, and the plan of an
// edit that changes one line (or adds one) and keeps every other byte.
#include "config/IniText.h"

#include <algorithm>

#include "platform/base/Files.h"
#include "platform/base/Text.h"

namespace {

constexpr size_t kMaxValueLength = 2047;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// One line of the file: [begin, end) is its text without the line end, and
// `next` is where the following line starts.
struct Line {
  size_t begin = 0;
  size_t end = 0;
  size_t next = 0;
};

// The line starting at `pos`; LF and CR LF end a line, a lone CR does not.
Line LineAt(const std::string& content, size_t pos) {
  Line line;
  line.begin = pos;
  size_t lf = content.find('\n', pos);
  if (lf == std::string::npos) {
    line.end = line.next = content.size();
    return line;
  }
  line.next = lf + 1;
  line.end = lf > pos && content[lf - 1] == '\r' ? lf - 1 : lf;
  return line;
}

// Calls `visit(number, line, text, parsed)` for each line that starts in
// [from, to) of `content`, in file order (numbers from 1), until it returns false.
template <typename Visit>
void ForEachLine(const std::string& content, size_t from, size_t to, Visit visit) {
  to = std::min(to, content.size());
  int number = 0;
  for (size_t pos = from; pos < to;) {
    const Line line = LineAt(content, pos);
    pos = line.next;
    const std::string_view text =
        std::string_view(content).substr(line.begin, line.end - line.begin);
    if (!visit(++number, line, text, ParseIniLine(text))) return;
  }
}

// Where a section and a key stand in the file. Only the first section of a
// name counts; within it, the first line of a key counts.
struct Location {
  bool sectionFound = false;
  bool hasKeys = false;
  bool keyFound = false;
  Line keyLine;            // the key's line when keyFound
  size_t valueOffset = 0;  // of the key line
  Line lastLine;           // header or last key line of the section
};

// Scans the lines that start in [from, to) of `content`.
Location Locate(const std::string& content, std::string_view section, std::string_view key,
                size_t from = 0, size_t to = std::string::npos) {
  Location where;
  bool inSection = false;
  ForEachLine(content, from, to,
              [&](int, const Line& line, std::string_view, const TIniLine& parsed) {
                if (parsed.Kind == TIniLineKind::Section) {
                  if (inSection) return false;  // the first section of the name has ended
                  inSection = SameName(parsed.Name, section);
                  if (inSection) {
                    where.sectionFound = true;
                    where.lastLine = line;
                  }
                } else if (parsed.Kind == TIniLineKind::Key && inSection) {
                  where.hasKeys = true;
                  where.lastLine = line;
                  if (!where.keyFound && !key.empty() && SameName(parsed.Name, key)) {
                    where.keyFound = true;
                    where.keyLine = line;
                    where.valueOffset = parsed.ValueOffset;
                  }
                }
                return true;
              });
  return where;
}

// The value of the key a location found.
std::string ValueAt(const std::string& content, const Location& where) {
  const size_t start = where.keyLine.begin + where.valueOffset;
  return IniValue(std::string_view(content).substr(start, where.keyLine.end - start));
}

// The line end the file uses (that of its first line); for a file without
// one, that of the system's text files (LF, or CR LF on Windows).
std::string LineEndOf(const std::string& content) {
  size_t lf = content.find('\n');
  if (lf == std::string::npos) return kTextLineEnd;
  return lf > 0 && content[lf - 1] == '\r' ? "\r\n" : "\n";
}

// A name or value cut at its first line break, so that it stays on one line.
std::string OneLine(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

// True when `text` (which ends with a line end) ends with a blank line.
bool EndsWithBlankLine(const std::string& text) {
  size_t end = text.size() - 1;
  if (end > 0 && text[end - 1] == '\r') --end;
  size_t start = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
  start = start == std::string::npos ? 0 : start + 1;
  return Trim(std::string_view(text).substr(start, end - start)).empty();
}

// A new section holding one key line, added at the end of `content` after a
// blank line.
TIniEdit AppendSection(const std::string& content, const std::string& section,
                       const std::string& keyLine, const std::string& eol) {
  TIniEdit edit;
  edit.Pos = content.size();
  edit.Reindex = true;
  if (!content.empty()) {
    const bool ended = content.back() == '\n';
    if (!ended) edit.Insert = eol;
    // Only the file's last line tells whether it already ends blank.
    size_t start =
        ended ? (content.size() >= 2 ? content.rfind('\n', content.size() - 2) : std::string::npos)
              : content.rfind('\n');
    start = start == std::string::npos ? 0 : start + 1;
    if (!EndsWithBlankLine(content.substr(start) + edit.Insert)) edit.Insert += eol;
  }
  edit.Insert += "[" + section + "]" + eol + keyLine + eol;
  return edit;
}

// The change that sets `key` in `section` to `value`, given where they stand.
TIniEdit PlanReplace(const std::string& content, const Location& where, const std::string& section,
                     const std::string& name, const std::string& text) {
  const std::string eol = LineEndOf(content);
  TIniEdit edit;
  if (where.keyFound) {
    // Keep the key's own spelling and everything up to the value.
    size_t valueStart = where.keyLine.begin + where.valueOffset;
    while (valueStart < where.keyLine.end && IsBlank(content[valueStart])) ++valueStart;
    edit.Pos = valueStart;
    edit.Erase = where.keyLine.end - valueStart;
    edit.Insert = text;
    return edit;
  }
  if (where.sectionFound) {
    // After the section's last key (or header); a last line of the file gets
    // its line end first.
    const Line& line = where.lastLine;
    edit.Pos = line.next;
    if (line.next == line.end) edit.Insert = eol;
    edit.Insert += name + "=" + text + eol;
    return edit;
  }
  return AppendSection(content, section, name + "=" + text, eol);
}

int32_t ParseHex(std::string_view digits, int32_t def) {
  if (digits.empty()) return def;
  uint64_t value = 0;
  for (char c : digits) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return def;
    value = value * 16 + static_cast<uint64_t>(digit);
    if (value > 0xFFFFFFFFu) return def;
  }
  // Eight hex digits are a 32-bit pattern: FFFFFFFF is -1.
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

int32_t ParseDecimal(std::string_view text, int32_t def) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return def;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return def;
    value = value * 10 + (c - '0');
    if (value > 2147483648LL) return def;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return def;
  return static_cast<int32_t>(value);
}

bool ByName(const TIniSection& a, const TIniSection& b) { return a.Name < b.Name; }

// The index entry of `section`, or null.
const TIniSection* FindSection(const std::vector<TIniSection>& index, std::string_view section) {
  TIniSection probe;
  probe.Name = LowerAscii(section);
  auto it = std::lower_bound(index.begin(), index.end(), probe, ByName);
  return it != index.end() && it->Name == probe.Name ? &*it : nullptr;
}

Location LocateIndexed(const std::string& content, const std::vector<TIniSection>& index,
                       std::string_view section, std::string_view key) {
  const TIniSection* entry = FindSection(index, section);
  if (!entry) return Location();
  return Locate(content, section, key, entry->Begin, entry->End);
}

// Moves the index along with an edit inside `edited`.
void ShiftIndex(std::vector<TIniSection>& index, const TIniSection* edited, const TIniEdit& edit) {
  const size_t added = edit.Insert.size();
  for (TIniSection& entry : index) {
    if (&entry == edited) {
      entry.End = entry.End - edit.Erase + added;
    } else if (entry.Begin >= edit.Pos) {
      entry.Begin = entry.Begin - edit.Erase + added;
      entry.End = entry.End - edit.Erase + added;
    }
  }
}

// Every section header and key line of `content`, up to the first header
// when `untilFirstSection`; a key's Section is the one it stands in ("" before any).
std::vector<TIniEntry> ListLines(const std::string& content, bool untilFirstSection) {
  std::vector<TIniEntry> entries;
  std::string section;
  bool inSection = false;
  ForEachLine(content, 0, content.size(),
              [&](int number, const Line&, std::string_view text, const TIniLine& parsed) {
                if (parsed.Kind == TIniLineKind::Section) {
                  if (untilFirstSection) return false;
                  section = std::string(parsed.Name);
                  inSection = true;
                  entries.push_back({number, true, section, "", ""});
                } else if (parsed.Kind == TIniLineKind::Key && (inSection || untilFirstSection)) {
                  entries.push_back({number, false, section, std::string(parsed.Name),
                                     IniValue(text.substr(parsed.ValueOffset))});
                }
                return true;
              });
  return entries;
}

}  // namespace

TIniLine ParseIniLine(std::string_view text) {
  TIniLine parsed;
  std::string_view body = Trim(text);
  if (body.empty() || body.front() == ';' || body.front() == '#') return parsed;
  if (body.front() == '[') {
    size_t close = body.rfind(']');
    if (close != std::string_view::npos) {
      parsed.Kind = TIniLineKind::Section;
      parsed.Name = Trim(body.substr(1, close - 1));
      return parsed;
    }
  }
  size_t equals = text.find('=');
  if (equals == std::string_view::npos) return parsed;
  parsed.Name = Trim(text.substr(0, equals));
  if (parsed.Name.empty()) return parsed;
  parsed.Kind = TIniLineKind::Key;
  parsed.ValueOffset = equals + 1;
  return parsed;
}

std::string IniValue(std::string_view raw) {
  std::string_view value = Trim(raw);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::string(value.substr(0, kMaxValueLength));
}

int32_t StrToIntDef(const std::string& text, int32_t def) {
  std::string_view s = text;
  // "0x" or "0X" in front of a longer text counts as "$".
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
    return ParseHex(s.substr(2), def);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  if (!s.empty() && (s.front() == '$' || s.front() == 'x' || s.front() == 'X'))
    return ParseHex(s.substr(1), def);
  return ParseDecimal(s, def);
}

std::string IniLookup(const std::string& content, const std::string& section,
                      const std::string& key, bool& found) {
  const Location where = Locate(content, section, key);
  found = where.keyFound;
  return found ? ValueAt(content, where) : "";
}

std::vector<std::pair<std::string, std::string>> IniSectionEntries(const std::string& content,
                                                                   const std::string& section) {
  std::vector<std::pair<std::string, std::string>> entries;
  bool inSection = false;
  ForEachLine(content, 0, content.size(),
              [&](int, const Line&, std::string_view text, const TIniLine& parsed) {
                if (parsed.Kind == TIniLineKind::Section) {
                  if (inSection) return false;  // only the first section of the name counts
                  inSection = SameName(parsed.Name, section);
                } else if (parsed.Kind == TIniLineKind::Key && inSection) {
                  entries.emplace_back(std::string(parsed.Name),
                                       IniValue(text.substr(parsed.ValueOffset)));
                }
                return true;
              });
  return entries;
}

std::vector<TIniEntry> IniListEntries(const std::string& content) {
  return ListLines(content, false);
}

std::vector<TIniEntry> IniKeysBeforeSections(const std::string& content) {
  return ListLines(content, true);
}

std::vector<TIniSection> IndexSections(const std::string& content) {
  std::vector<TIniSection> index;
  ForEachLine(content, 0, content.size(),
              [&](int, const Line& line, std::string_view, const TIniLine& parsed) {
                if (parsed.Kind != TIniLineKind::Section) return true;
                if (!index.empty()) index.back().End = line.begin;
                index.push_back(TIniSection{LowerAscii(parsed.Name), line.begin, content.size()});
                return true;
              });
  // The first section of a name counts: a stable sort keeps it first.
  std::stable_sort(index.begin(), index.end(), ByName);
  index.erase(
      std::unique(index.begin(), index.end(),
                  [](const TIniSection& a, const TIniSection& b) { return a.Name == b.Name; }),
      index.end());
  return index;
}

std::string IndexedLookup(const std::string& content, const std::vector<TIniSection>& index,
                          const std::string& section, const std::string& key, bool& found) {
  const Location where = LocateIndexed(content, index, section, key);
  found = where.keyFound;
  return found ? ValueAt(content, where) : "";
}

bool IndexedSectionHasKeys(const std::string& content, const std::vector<TIniSection>& index,
                           const std::string& section) {
  return LocateIndexed(content, index, section, "").hasKeys;
}

size_t TNameHash::operator()(std::string_view name) const {
  // FNV-1a over the letters in small case.
  uint64_t hash = 14695981039346656037ull;
  for (char c : name) {
    hash ^= static_cast<unsigned char>(LowerAscii(c));
    hash *= 1099511628211ull;
  }
  return static_cast<size_t>(hash);
}

bool TNameEqual::operator()(std::string_view a, std::string_view b) const { return SameName(a, b); }

TIniKeyMap IndexedSectionKeys(const std::string& content, const std::vector<TIniSection>& index,
                              const std::string& section) {
  TIniKeyMap keys;
  const TIniSection* entry = FindSection(index, section);
  if (!entry) return keys;
  bool header = true;
  ForEachLine(content, entry->Begin, entry->End,
              [&](int, const Line&, std::string_view text, const TIniLine& parsed) {
                if (parsed.Kind == TIniLineKind::Section) {
                  if (!header) return false;
                  header = false;
                } else if (parsed.Kind == TIniLineKind::Key) {
                  // The first line of a key counts.
                  keys.try_emplace(LowerAscii(parsed.Name),
                                   IniValue(text.substr(parsed.ValueOffset)));
                }
                return true;
              });
  return keys;
}

TIniEdit PlanIndexedReplace(const std::string& content, const std::vector<TIniSection>& index,
                            const std::string& section, const std::string& key,
                            const std::string& value) {
  const std::string name = OneLine(key);
  const std::string sectionName = OneLine(section);
  const Location where = LocateIndexed(content, index, sectionName, name);
  TIniEdit edit = PlanReplace(content, where, sectionName, name, OneLine(value));
  edit.Section = sectionName;
  // A key line that could read as a header once changed is indexed anew.
  if (Trim(name).starts_with("[")) edit.Reindex = true;
  return edit;
}

void ApplyIndexed(std::string& content, std::vector<TIniSection>& index, const TIniEdit& edit) {
  content.replace(edit.Pos, edit.Erase, edit.Insert);
  // Any other edit only moves the sections behind it, if it changed the length.
  if (edit.Reindex) {
    index = IndexSections(content);
  } else if (edit.Erase != edit.Insert.size()) {
    ShiftIndex(index, FindSection(index, edit.Section), edit);
  }
}

TIniEdit PlanIndexedReplaceAll(const std::string& content, const std::vector<TIniSection>& index,
                               const std::string& section,
                               const std::vector<std::pair<std::string, std::string>>& values) {
  if (values.size() == 1)  // the edit itself, without a copy of the text
    return PlanIndexedReplace(content, index, section, values[0].first, values[0].second);
  std::string changed = content;
  std::vector<TIniSection> changedIndex = index;
  bool reindex = false;
  for (const auto& [key, value] : values) {
    const TIniEdit edit = PlanIndexedReplace(changed, changedIndex, section, key, value);
    reindex = reindex || edit.Reindex;
    ApplyIndexed(changed, changedIndex, edit);
  }
  // The one span in which the two texts differ.
  const size_t shorter = std::min(content.size(), changed.size());
  size_t head = 0;
  while (head < shorter && content[head] == changed[head]) ++head;
  size_t tail = 0;
  while (tail < shorter - head &&
         content[content.size() - 1 - tail] == changed[changed.size() - 1 - tail])
    ++tail;
  return TIniEdit{head, content.size() - head - tail,
                  changed.substr(head, changed.size() - head - tail), section, reindex};
}
