// The arguments of a log line: the program's own texts, inserted as they are,
// and texts from a server, which reach the log only escaped, so that no answer
// can forge a row of the log or send escapes to a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How many characters of page text a quoting line shows before "...".
constexpr size_t kMaxQuotedRunChars = 64;

// One argument of WriteLog/WriteLogLevel; it views its text, which must live
// until the line is written.
struct TLogArg {
  TLogArg() = default;
  TLogArg(const std::string& text) : Text(text) {}  // NOLINT: the program's own text
  TLogArg(const char* text) : Text(text) {}         // NOLINT: the program's own text

  std::string_view Text;
  bool FromServer = false;      // escaped: control bytes as \xHH, line breaks as LF TAB
  bool DropLineBreaks = false;  // from a server, its CR and LF removed instead
  size_t MaxChars = std::string_view::npos;  // longer texts are cut and "..." follows
};

// A text from a server (an answer, a status line, a header value, a failure
// message that may quote them): control bytes other than TAB are written as
// \xHH, each line break (CR LF, LF or a lone CR) as LF and one TAB.
TLogArg ServerText(std::string_view text);
// The same with every CR and LF removed (the source's data line, the cookie).
TLogArg ServerTextWithoutLineBreaks(std::string_view text);
// A run of page text quoted by a line: at most kMaxQuotedRunChars characters,
// then "..." when there were more.
TLogArg QuotedRun(std::string_view text);
