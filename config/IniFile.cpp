// The INI file: a line parser for sections and keys, the integer conversion,
// an index of the sections of a kept file, and a writer that changes one line
// (or adds one) and replaces the file atomically, leaving every other byte.
#include "config/IniFile.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "config/IniNames.h"
#include "platform/base/Deadline.h"
#include "platform/base/Exception.h"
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

enum class LineKind { Other, Section, Key };

// What a line is: "[name]" (up to the last "]") opens a section; "name=value"
// with a non-empty name is a key; comments (";", "#"), blank lines and lines
// without "=" are neither.
struct ParsedLine {
  LineKind kind = LineKind::Other;
  std::string_view name;
  size_t valueOffset = 0;  // offset of the text after "=" within the line
};

ParsedLine ParseLine(std::string_view text) {
  ParsedLine parsed;
  std::string_view body = Trim(text);
  if (body.empty() || body.front() == ';' || body.front() == '#') return parsed;
  if (body.front() == '[') {
    size_t close = body.rfind(']');
    if (close != std::string_view::npos) {
      parsed.kind = LineKind::Section;
      parsed.name = Trim(body.substr(1, close - 1));
      return parsed;
    }
  }
  size_t equals = text.find('=');
  if (equals == std::string_view::npos) return parsed;
  parsed.name = Trim(text.substr(0, equals));
  if (parsed.name.empty()) return parsed;
  parsed.kind = LineKind::Key;
  parsed.valueOffset = equals + 1;
  return parsed;
}

// Value of a key line: blanks around it removed, then one pair of enclosing
// quotes, then cut to 2,047 characters.
std::string CleanValue(std::string_view raw) {
  std::string_view value = Trim(raw);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::string(value.substr(0, kMaxValueLength));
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
  to = std::min(to, content.size());
  for (size_t pos = from; pos < to;) {
    Line line = LineAt(content, pos);
    pos = line.next;
    ParsedLine parsed =
        ParseLine(std::string_view(content).substr(line.begin, line.end - line.begin));
    if (parsed.kind == LineKind::Section) {
      if (inSection) break;  // the first section of the name has ended
      inSection = SameName(parsed.name, section);
      if (inSection) {
        where.sectionFound = true;
        where.lastLine = line;
      }
    } else if (parsed.kind == LineKind::Key && inSection) {
      where.hasKeys = true;
      where.lastLine = line;
      if (!where.keyFound && !key.empty() && SameName(parsed.name, key)) {
        where.keyFound = true;
        where.keyLine = line;
        where.valueOffset = parsed.valueOffset;
      }
    }
  }
  return where;
}

// The line end the file uses (that of its first line); LF for a new file.
std::string LineEndOf(const std::string& content) {
  size_t lf = content.find('\n');
  return lf != std::string::npos && lf > 0 && content[lf - 1] == '\r' ? "\r\n" : "\n";
}

// A name or value cut at its first line break, so that it stays on one line.
std::string OneLine(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

using Edit = TIniEdit;

std::string Apply(const std::string& content, const Edit& edit) {
  std::string result = content;
  result.replace(edit.Pos, edit.Erase, edit.Insert);
  return result;
}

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
Edit AppendSection(const std::string& content, const std::string& section,
                   const std::string& keyLine, const std::string& eol) {
  Edit edit;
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
Edit PlanReplace(const std::string& content, const Location& where, const std::string& section,
                 const std::string& name, const std::string& text) {
  const std::string eol = LineEndOf(content);
  Edit edit;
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

}  // namespace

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
  Location where = Locate(content, section, key);
  found = where.keyFound;
  if (!found) return "";
  const Line& line = where.keyLine;
  size_t start = line.begin + where.valueOffset;
  return CleanValue(std::string_view(content).substr(start, line.end - start));
}

std::vector<std::pair<std::string, std::string>> IniSectionEntries(const std::string& content,
                                                                   const std::string& section) {
  std::vector<std::pair<std::string, std::string>> entries;
  bool inSection = false;
  for (size_t pos = 0; pos < content.size();) {
    const Line line = LineAt(content, pos);
    pos = line.next;
    const std::string_view text =
        std::string_view(content).substr(line.begin, line.end - line.begin);
    const ParsedLine parsed = ParseLine(text);
    if (parsed.kind == LineKind::Section) {
      if (inSection) break;  // only the first section of the name counts
      inSection = SameName(parsed.name, section);
    } else if (parsed.kind == LineKind::Key && inSection) {
      entries.emplace_back(std::string(parsed.name), CleanValue(text.substr(parsed.valueOffset)));
    }
  }
  return entries;
}

bool IniSectionHasKeys(const std::string& content, const std::string& section) {
  return Locate(content, section, "").hasKeys;
}

std::string IniReplace(const std::string& content, const std::string& section,
                       const std::string& key, const std::string& value) {
  const std::string name = OneLine(key);
  const std::string sectionName = OneLine(section);
  Location where = Locate(content, sectionName, name);
  return Apply(content, PlanReplace(content, where, sectionName, name, OneLine(value)));
}

namespace {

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

// Calls `visit` with the name and raw value of each key line of the section
// that `entry` indexes, in file order.
template <typename Visit>
void ForEachKeyLine(const std::string& content, const TIniSection& entry, Visit visit) {
  bool header = true;
  for (size_t pos = entry.Begin; pos < entry.End;) {
    const Line line = LineAt(content, pos);
    pos = line.next;
    const std::string_view text =
        std::string_view(content).substr(line.begin, line.end - line.begin);
    const ParsedLine parsed = ParseLine(text);
    if (parsed.kind == LineKind::Section) {
      if (!header) return;
      header = false;
    } else if (parsed.kind == LineKind::Key) {
      visit(parsed.name, text.substr(parsed.valueOffset));
    }
  }
}

// Moves the index along with an edit inside `edited`.
void ShiftIndex(std::vector<TIniSection>& index, const TIniSection* edited, const Edit& edit) {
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

}  // namespace

std::vector<TIniSection> IndexSections(const std::string& content) {
  std::vector<TIniSection> index;
  for (size_t pos = 0; pos < content.size();) {
    const Line line = LineAt(content, pos);
    pos = line.next;
    const ParsedLine parsed =
        ParseLine(std::string_view(content).substr(line.begin, line.end - line.begin));
    if (parsed.kind != LineKind::Section) continue;
    if (!index.empty()) index.back().End = line.begin;
    index.push_back(TIniSection{LowerAscii(parsed.name), line.begin, content.size()});
  }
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
  Location where = LocateIndexed(content, index, section, key);
  found = where.keyFound;
  if (!found) return "";
  const Line& line = where.keyLine;
  size_t start = line.begin + where.valueOffset;
  return CleanValue(std::string_view(content).substr(start, line.end - start));
}

bool IndexedSectionHasKeys(const std::string& content, const std::vector<TIniSection>& index,
                           const std::string& section) {
  return LocateIndexed(content, index, section, "").hasKeys;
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

std::string IndexedReplace(const std::string& content, std::vector<TIniSection>& index,
                           const std::string& section, const std::string& key,
                           const std::string& value) {
  std::string result = content;
  ApplyIndexed(result, index, PlanIndexedReplace(content, index, section, key, value));
  return result;
}

namespace {

// How long a write waits for an editor to finish a file that lacks
// [Source] Interval, and for a file that keeps changing under it.

// A file changed this long before it was read cannot have been changed again
// since without a new stamp. Nanosecond stamps come from a clock that ticks in
// milliseconds; whole-second stamps (some file systems keep no more) need 2 s.
constexpr int64_t kFineStampMarginNs = 50'000'000;
constexpr int64_t kCoarseStampMarginNs = 2'000'000'000;

}  // namespace

bool StampRulesOutLaterChange(const FileIdentity& id, int64_t readTickNs) {
  if (!id.Exists) return true;
  const bool coarse = id.ChangedNs % 1'000'000'000 == 0;
  return id.ChangedNs + (coarse ? kCoarseStampMarginNs : kFineStampMarginNs) < readTickNs;
}

namespace {

// Up to this size of file the key maps are kept from one cycle to the next
// (about a hundred server sections, some 150 KiB of maps).
constexpr size_t kKeptKeyMapBytes = 16 * 1024;

}  // namespace

TIniFile::~TIniFile() {
  if (unflushed_) (void)SyncFileData(fileName_, unflushedFile_);
}

void TIniFile::BeginCycle() {
  inCycle_ = true;
  stepChecked_ = false;
}

void TIniFile::NewStep() const { stepChecked_ = false; }

void TIniFile::Commit() {
  if (!unflushed_) return;
  unflushed_ = false;
  if (const FileResult synced = SyncFileData(fileName_, unflushedFile_); !synced)
    throw Exception("Unable to write to " + fileName_, synced.Reason());
}

void TIniFile::EndCycle() {
  inCycle_ = false;
  stepChecked_ = false;
  // The maps serve the next cycle too while the file stays as it is; those of
  // a large file would hold more memory in the wait than they save.
  if (content_.size() > kKeptKeyMapBytes) DropKeyMaps("");
  Commit();
}

void TIniFile::DropKeyMaps(const std::string& section) const {
  if (section.empty())
    decltype(keyMaps_)().swap(keyMaps_);
  else
    keyMaps_.erase(LowerAscii(section));
}

const std::unordered_map<std::string, std::string>& TIniFile::KeysOf(
    const std::string& section) const {
  const std::string name = LowerAscii(section);
  auto it = keyMaps_.find(name);
  if (it != keyMaps_.end()) return it->second;
  std::unordered_map<std::string, std::string> keys;
  if (const TIniSection* entry = FindSection(sections_, name)) {
    ForEachKeyLine(content_, *entry, [&](std::string_view key, std::string_view rawValue) {
      keys.try_emplace(LowerAscii(key), CleanValue(rawValue));  // the first line of a key counts
    });
  }
  return keyMaps_.emplace(name, std::move(keys)).first->second;
}

void TIniFile::Forget() const {
  DropKeyMaps("");
  ++version_;
  loaded_ = false;
  readable_ = false;
  readFailure_ = FileResult();
  settled_ = false;
  identity_ = FileIdentity();
  content_.clear();
  sections_.clear();
}

void TIniFile::Load() const {
  const int64_t tick = FileStampClockNs();
  std::string content;
  FileIdentity id;
  if (const FileResult read = ReadFileVersion(fileName_, content, id); !read) {
    Forget();
    readFailure_ = read;
    return;
  }
  // Same bytes as kept (a racy stamp checked): the index stays.
  if (!loaded_ || content != content_) {
    DropKeyMaps("");
    content_.swap(content);
    sections_ = IndexSections(content_);
    ++version_;
  }
  identity_ = id;
  loaded_ = true;
  readable_ = true;
  settled_ = StampRulesOutLaterChange(id, tick);
}

void TIniFile::Refresh(bool force) const {
  if (inCycle_ && stepChecked_ && !force) return;
  stepChecked_ = true;
  FileIdentity now;
  if (!StatFile(fileName_, now)) {
    const FileResult failure = FileResult::FromErrno();
    Forget();
    readFailure_ = failure;
    return;
  }
  if (loaded_ && settled_ && now == identity_) return;
  Load();
}

std::string TIniFile::ReadText(const std::string& section, const std::string& key,
                               const std::string& def) const {
  Refresh();
  if (!readable_) return def;
  if (inCycle_) {
    const auto& keys = KeysOf(section);
    const auto it = keys.find(LowerAscii(key));
    return it != keys.end() ? it->second : def;
  }
  bool found = false;
  std::string value = IndexedLookup(content_, sections_, section, key, found);
  return found ? value : def;
}

int32_t TIniFile::ReadNumber(const std::string& section, const std::string& key,
                             int32_t def) const {
  return StrToIntDef(ReadText(section, key, ""), def);
}

bool TIniFile::HasSection(const std::string& section) const {
  Refresh();
  if (readable_ && inCycle_) return !KeysOf(section).empty();
  return readable_ && IndexedSectionHasKeys(content_, sections_, section);
}

uint64_t TIniFile::ContentVersion() const {
  Refresh();
  return version_;
}

bool TIniFile::HasKey(const std::string& section, const std::string& key) const {
  Refresh();
  if (!readable_) return false;
  if (inCycle_) return KeysOf(section).contains(LowerAscii(key));
  bool found = false;
  IndexedLookup(content_, sections_, section, key, found);
  return found;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSection(
    const std::string& section) const {
  Refresh();
  if (!readable_) return {};
  return IniSectionEntries(content_, section);
}

std::vector<TIniEntry> IniListEntries(const std::string& content) {
  std::vector<TIniEntry> entries;
  std::string section;
  bool inSection = false;
  int number = 0;
  for (size_t pos = 0; pos < content.size();) {
    Line line = LineAt(content, pos);
    pos = line.next;
    ++number;
    std::string_view text = std::string_view(content).substr(line.begin, line.end - line.begin);
    ParsedLine parsed = ParseLine(text);
    if (parsed.kind == LineKind::Section) {
      section = std::string(parsed.name);
      inSection = true;
      entries.push_back({number, true, section, "", ""});
    } else if (parsed.kind == LineKind::Key && inSection) {
      entries.push_back({number, false, section, std::string(parsed.name),
                         CleanValue(text.substr(parsed.valueOffset))});
    }
  }
  return entries;
}

std::vector<TIniEntry> IniKeysBeforeSections(const std::string& content) {
  std::vector<TIniEntry> entries;
  int number = 0;
  for (size_t pos = 0; pos < content.size();) {
    Line line = LineAt(content, pos);
    pos = line.next;
    ++number;
    std::string_view text = std::string_view(content).substr(line.begin, line.end - line.begin);
    ParsedLine parsed = ParseLine(text);
    if (parsed.kind == LineKind::Section) break;
    if (parsed.kind == LineKind::Key)
      entries.push_back({number, false, "", std::string(parsed.name),
                         CleanValue(text.substr(parsed.valueOffset))});
  }
  return entries;
}

int TIniFile::RemoveStaleTemporaries() const { return ::RemoveStaleTemporaries(fileName_); }

void TIniFile::TakeWrite(const TIniEdit& edit, const FileIdentity& written, bool precise) {
  DropKeyMaps(edit.Reindex ? "" : edit.Section);
  ApplyIndexed(content_, sections_, edit);
  ++version_;
  identity_ = written;
  settled_ = precise;
}

// One attempt: true when written, false when the file changed since it was
// read (the kept copy is then dropped).
bool TIniFile::WriteOnce(const std::string& section,
                         const std::vector<std::pair<std::string, std::string>>& values) {
  // The new file is written from the kept text and the change, without a
  // copy of the whole text; the kept copy takes the change once it landed.
  const TIniEdit edit = PlanIndexedReplaceAll(content_, sections_, section, values);
  const std::string_view text = content_;
  const std::vector<std::string_view> pieces = {text.substr(0, edit.Pos), edit.Insert,
                                                text.substr(edit.Pos + edit.Erase)};
  FileIdentity written;
  bool precise = false;
  FileResult failure;
  // A version whose stamp cannot rule out a same-tick change is compared by content.
  const std::string* expectedContent = settled_ ? nullptr : &content_;
  // A value of the same length (a time stamp) is overwritten in place.
  if (edit.Erase == edit.Insert.size() && !edit.Reindex) {
    // In a cycle the flush waits for the cycle's end (Commit).
    switch (PatchFileInPlace(fileName_, static_cast<int64_t>(edit.Pos), edit.Insert, identity_,
                             expectedContent, written, precise, failure, !inCycle_)) {
      case PatchOutcome::Patched:
        TakeWrite(edit, written, precise);
        if (inCycle_) {
          // Writes into an earlier file were made durable by the replacement of it.
          unflushed_ = true;
          unflushedFile_ = written;
        }
        return true;
      case PatchOutcome::Changed:
        Forget();
        return false;
      case PatchOutcome::Failed:
        Forget();
        throw Exception("Unable to write to " + fileName_, failure.Reason());
      case PatchOutcome::Unsupported:
        break;
    }
  }
  switch (ReplaceFileIfUnchanged(fileName_, pieces, identity_, expectedContent, written, precise,
                                 failure)) {
    case ReplaceOutcome::Replaced:
      TakeWrite(edit, written, precise);
      unflushed_ = false;  // the new file holds every earlier write, flushed
      return true;
    case ReplaceOutcome::Changed:
      Forget();
      return false;
    case ReplaceOutcome::Failed:
      break;
  }
  Forget();
  throw Exception("Unable to write to " + fileName_, failure.Reason());
}

bool TIniFile::KeptCopyIsComplete() const {
  if (!identity_.Exists) return true;  // a new file: nothing to wait for
  bool found = false;
  IndexedLookup(content_, sections_, IniName::Source, IniName::Interval, found);
  return found;
}

bool TIniFile::AwaitCompleteFile(int64_t waitMs) const {
  const TDeadline deadline = TDeadline::InMs(waitMs);
  for (;;) {
    Refresh(true);
    if (!readable_ || KeptCopyIsComplete()) return true;
    const int64_t left = deadline.LeftMs();
    if (left <= 0) return false;
    WaitForFileChange(fileName_, identity_, left);
  }
}

bool TIniFile::HasSectionOfCompleteFile(const std::string& section) const {
  if (HasSection(section)) return true;
  return AwaitCompleteFile(kEditorWaitMs) && HasSection(section);
}

void TIniFile::WriteText(const std::string& section, const std::string& key,
                         const std::string& value) {
  WriteTexts(section, {{key, value}});
}

void TIniFile::WriteTexts(const std::string& section,
                          const std::vector<std::pair<std::string, std::string>>& values) {
  if (values.empty()) return;
  const TDeadline deadline = TDeadline::InMs(kEditorWaitMs);
  for (;;) {
    Refresh(true);
    // An existing file that cannot be read must not be replaced by one key.
    if (!readable_) throw Exception("Unable to write to " + fileName_, readFailure_.Reason());
    const int64_t left = deadline.LeftMs();
    const bool complete = KeptCopyIsComplete();
    if (complete && WriteOnce(section, values)) return;
    if (left <= 0) break;
    // An editor is rewriting the file: wait for its next change.
    if (!complete) WaitForFileChange(fileName_, identity_, left);
  }
  if (!OnWriteSkipped) return;
  for (const auto& [key, value] : values) OnWriteSkipped(section, key);
}
