// The whole-text reference of the INI edits: a plain scan of every line.
#include "support/IniReference.h"

#include <string_view>

#include "platform/base/Text.h"

namespace {

// One line: its text without the line end, and where it and the next begin.
struct RefLine {
  size_t Begin = 0;
  size_t End = 0;  // end of the text, before CR LF or LF
  size_t Next = 0;
  std::string_view Text;
};

std::vector<RefLine> SplitLines(const std::string& content) {
  std::vector<RefLine> lines;
  size_t pos = 0;
  while (pos < content.size()) {
    RefLine line;
    line.Begin = pos;
    const size_t lf = content.find('\n', pos);
    line.Next = lf == std::string::npos ? content.size() : lf + 1;
    line.End = lf == std::string::npos ? content.size() : lf;
    if (lf != std::string::npos && lf > pos && content[lf - 1] == '\r') --line.End;
    line.Text = std::string_view(content).substr(line.Begin, line.End - line.Begin);
    lines.push_back(line);
    pos = line.Next;
  }
  return lines;
}

std::string Cut(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

bool IsBlankLine(std::string_view text) {
  return text.find_first_not_of(" \t") == std::string_view::npos;
}

// Where the first section of a name stands: its header line, its last key
// line (or the header), and the first line of `key` in it.
struct Found {
  int Header = -1;
  int Last = -1;
  int Key = -1;
  bool HasKeys = false;
};

Found Find(const std::vector<RefLine>& lines, const std::string& section, const std::string& key) {
  Found found;
  for (size_t i = 0; i < lines.size(); ++i) {
    const TIniLine parsed = ParseIniLine(lines[i].Text);
    if (parsed.Kind == TIniLineKind::Section) {
      if (found.Header >= 0) break;
      if (SameName(parsed.Name, section)) found.Header = found.Last = static_cast<int>(i);
    } else if (parsed.Kind == TIniLineKind::Key && found.Header >= 0) {
      found.HasKeys = true;
      found.Last = static_cast<int>(i);
      if (found.Key < 0 && !key.empty() && SameName(parsed.Name, key))
        found.Key = static_cast<int>(i);
    }
  }
  return found;
}

}  // namespace

bool IniSectionHasKeys(const std::string& content, const std::string& section) {
  return Find(SplitLines(content), section, "").HasKeys;
}

std::string IniReplace(const std::string& content, const std::string& section,
                       const std::string& key, const std::string& value) {
  const std::string name = Cut(key);
  const std::string sectionName = Cut(section);
  const std::string text = Cut(value);
  const size_t firstLf = content.find('\n');
  const std::string eol =
      firstLf != std::string::npos && firstLf > 0 && content[firstLf - 1] == '\r' ? "\r\n" : "\n";
  const std::vector<RefLine> lines = SplitLines(content);
  const Found found = Find(lines, sectionName, name);
  if (found.Key >= 0) {
    const RefLine& line = lines[static_cast<size_t>(found.Key)];
    size_t start = line.Begin + ParseIniLine(line.Text).ValueOffset;
    while (start < line.End && (content[start] == ' ' || content[start] == '\t')) ++start;
    return content.substr(0, start) + text + content.substr(line.End);
  }
  if (found.Header >= 0) {
    const RefLine& line = lines[static_cast<size_t>(found.Last)];
    const std::string ended = line.Next == line.End ? eol : "";
    return content.substr(0, line.Next) + ended + name + "=" + text + eol +
           content.substr(line.Next);
  }
  std::string result = content;
  if (result.empty()) return "[" + sectionName + "]" + eol + name + "=" + text + eol;
  // The last line once ended: a CR before an added LF ends it with that LF.
  std::string_view last = lines.back().Text;
  if (result.back() != '\n') {
    if (eol == "\n" && last.ends_with('\r')) last.remove_suffix(1);
    result += eol;
  }
  // A blank line before the new section, unless the text ends with one.
  if (!IsBlankLine(last)) result += eol;
  return result + "[" + sectionName + "]" + eol + name + "=" + text + eol;
}

std::string IndexedReplace(const std::string& content, std::vector<TIniSection>& index,
                           const std::string& section, const std::string& key,
                           const std::string& value) {
  std::string result = content;
  ApplyIndexed(result, index, PlanIndexedReplace(content, index, section, key, value));
  return result;
}
