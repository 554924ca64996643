// The journal copy of the log: the priority of each line from its fixed start,
// written through the platform's journal stream.
#include "log/LogJournal.h"

#include "log/LogWriter.h"
#include "platform/host/Journal.h"

namespace {

// The fixed starts of the failure lines.
constexpr const char* kFailureStarts[] = {
    "Exception",        "Authentication with ", "Empty IP",      "GET from source ",
    "Invalid",          "Not found Prefix",     "UPDATE [",      "UPDATE of ",
    "Unsuccessful ",    "Zero Interval",        "Hook refused",  "Hook killed",
    "Hook not started", "Hook ended",           "Incomplete IP",
};

// A line that starts with its section name and reports a failure: "[Source1]
// interface eth0 is down - no IPv4 address".
bool IsInterfaceFailure(const std::string& message) {
  const size_t close = message.find("] ");
  return message.rfind('[', 0) == 0 && close != std::string::npos &&
         message.compare(close + 2, 10, "interface ") == 0;
}

bool StartsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

}  // namespace

bool IsFailureMessage(const std::string& message) {
  for (const char* start : kFailureStarts) {
    if (StartsWith(message, start)) return true;
  }
  return IsInterfaceFailure(message);
}

void ForwardToJournal(const std::string& message) {
  if (message.empty() || !StdoutIsJournal()) return;
  WriteJournal(message, IsFailureMessage(message));
}

void ForwardToJournal(const std::string& format, const TLogArg* const (&args)[3],
                      const std::vector<std::string>& secrets) {
  if (!StdoutIsJournal()) return;
  std::string message;
  TLogLineBuilder builder([&message](const std::string& piece) {
    if (message.size() < kMaxJournalMessageBytes)
      message.append(piece, 0, kMaxJournalMessageBytes - message.size());
  });
  builder.MaskSecretsIn(&secrets);
  builder.AddFormatted(format, args);
  builder.Finish();
  if (!message.empty() && message.back() == '\n') message.pop_back();
  ForwardToJournal(message);
}
