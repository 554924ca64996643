// Building a log line in pieces: the format's placeholders filled with the
// program's texts as they are and with server texts escaped, handed to the
// log file piece by piece so that a quoted answer is never copied whole.
#include <utility>

#include "log/LogWriter.h"
#include "log/SecretMask.h"
#include "platform/base/Files.h"

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

TLogArg ServerText(std::string_view text) {
  TLogArg arg;
  arg.Text = text;
  arg.FromServer = true;
  return arg;
}

TLogArg ServerTextWithoutLineBreaks(std::string_view text) {
  TLogArg arg = ServerText(text);
  arg.DropLineBreaks = true;
  return arg;
}

TLogArg QuotedRun(std::string_view text) {
  TLogArg arg = ServerText(text);
  arg.MaxChars = kMaxQuotedRunChars;
  return arg;
}

TLogLineBuilder::TLogLineBuilder(std::function<void(const std::string&)> sink)
    : sink_(std::move(sink)) {
  piece_.reserve(kLogPieceBytes);
}

void TLogLineBuilder::Put(char c) {
  if (piece_.size() >= kLogPieceBytes) {
    sink_(piece_);
    piece_.clear();
  }
  piece_.push_back(c);
}

void TLogLineBuilder::AddText(std::string_view text) {
  for (char c : text) Put(c);
}

void TLogLineBuilder::Add(const TLogArg& arg) {
  const std::string_view text = arg.Text.substr(0, arg.MaxChars);
  if (arg.FromServer)
    PutEscaped(arg);
  else
    AddText(text);
  if (arg.Text.size() > text.size()) AddText("...");
}

// Line breaks become the line end + TAB (or vanish), so that every row of the log starts
// with a time stamp or a TAB; other control bytes but TAB become \xHH; a
// secret of the section becomes "***".
void TLogLineBuilder::PutEscaped(const TLogArg& arg) {
  static const char kHex[] = "0123456789ABCDEF";
  const std::string_view text = arg.Text.substr(0, arg.MaxChars);
  const bool masking = secrets_ != nullptr && !secrets_->empty();
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (const size_t secret = masking ? SecretLengthAt(text, i, *secrets_) : 0) {
      AddText(kSecretMask);
      i += secret - 1;
    } else if (c == '\r' || c == '\n') {
      if (arg.DropLineBreaks) continue;
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      AddText(kTextLineEnd);
      Put('\t');
    } else if (c != '\t' && IsControl(c)) {
      AddText("\\x");
      Put(kHex[c >> 4]);
      Put(kHex[c & 0xf]);
    } else {
      Put(static_cast<char>(c));
    }
  }
}

void TLogLineBuilder::AddFormatted(std::string_view format, const TLogArg* const (&args)[3]) {
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      if (next < 3 && args[next]) Add(*args[next]);
      ++next;
      ++i;
    } else {
      Put(format[i]);
    }
  }
}

void TLogLineBuilder::Finish() {
  piece_ += kTextLineEnd;  // the system's text files: LF, or CR LF on Windows
  sink_(piece_);
  piece_.clear();
}

std::string FormatLogLine(const std::string& format, const TLogArg& a1, const TLogArg& a2,
                          const TLogArg& a3) {
  std::string line;
  TLogLineBuilder builder([&line](const std::string& piece) { line += piece; });
  const TLogArg* const args[3] = {&a1, &a2, &a3};
  builder.AddFormatted(format, args);
  builder.Finish();
  line.resize(line.size() - std::string_view(kTextLineEnd).size());
  return line;
}

void WriteLogLine(TLogStream& stream, const std::string& stamp, const std::string& format,
                  const TLogArg* const (&args)[3], const std::vector<std::string>& secrets) {
  TLogLineBuilder builder([&stream](const std::string& piece) { stream.Write(piece); });
  builder.MaskSecretsIn(&secrets);
  builder.AddText(stamp);
  builder.AddText(" ");
  builder.AddFormatted(format, args);
  builder.Finish();
  stream.Flush();
}
