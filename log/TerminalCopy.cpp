// The terminal copy of the log: which lines a start copies to standard error
// and how they look there.
#include "log/TerminalCopy.h"

#include <atomic>
#include <cstdio>

#include "log/LogWriter.h"

namespace {

std::atomic<TTerminalCopy> terminalCopy{TTerminalCopy::Off};

// Level-1 lines that report neither a failure nor a result.
constexpr const char* kNotResults[] = {"Zelvo Service ", "[%s] debug info: "};

}  // namespace

TTerminalCopy TerminalCopyFor(const TTerminalStart& start) {
  if (start.UnderServiceManager || start.Quiet) return TTerminalCopy::Off;
  if (start.Verbose) return TTerminalCopy::Everything;
  if (start.OneCycle || start.StderrTerminal) return TTerminalCopy::Results;
  return TTerminalCopy::Off;
}

void SetTerminalCopy(TTerminalCopy copy) { terminalCopy = copy; }

bool TerminalCopyOn() { return terminalCopy != TTerminalCopy::Off; }

bool CopiesLine(TTerminalCopy copy, int level, const std::string& format) {
  if (copy == TTerminalCopy::Off || format.empty()) return false;
  if (copy == TTerminalCopy::Everything) return true;
  if (level != 1) return false;
  for (const char* start : kNotResults)
    if (format.rfind(start, 0) == 0) return false;
  return true;
}

bool CopiesToTerminal(int level, const std::string& format) {
  return CopiesLine(terminalCopy, level, format);
}

std::string TerminalLine(const std::string& format, const TLogArg* const (&args)[3],
                         const std::string& cause, const std::vector<std::string>& secrets) {
  std::string line = "ZelvoSvc: ";
  TLogLineBuilder builder([&line](const std::string& piece) { line += piece; });
  builder.MaskSecretsIn(&secrets);
  builder.AddFormatted(format, args);
  if (!cause.empty()) {
    builder.AddText(": ");
    builder.AddText(cause);
  }
  builder.Finish();
  return line;
}

void CopyToTerminal(int level, const std::string& format, const TLogArg* const (&args)[3],
                    const std::string& cause, const std::vector<std::string>& secrets) {
  if (!CopiesToTerminal(level, format)) return;
  const std::string line = TerminalLine(format, args, cause, secrets);
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
}
