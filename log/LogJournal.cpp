// The journal copy of the log: the priority of each line from its fixed start,
// written through the platform's journal stream.
#include "log/LogJournal.h"

#include "platform/host/Journal.h"

namespace {

// The fixed starts of the failure lines.
constexpr const char* kFailureStarts[] = {
    "Exception",        "Authentication with ", "Empty IP",     "GET from source ",
    "Invalid",          "Not found Prefix",     "UPDATE [",     "UPDATE of ",
    "Unsuccessful ",    "Zero Interval",        "Hook refused", "Hook killed",
    "Hook not started", "Hook ended",
};

bool StartsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

}  // namespace

bool IsFailureMessage(const std::string& message) {
  for (const char* start : kFailureStarts) {
    if (StartsWith(message, start)) return true;
  }
  return false;
}

void ForwardToJournal(const std::string& message) {
  if (message.empty() || !StdoutIsJournal()) return;
  WriteJournal(message, IsFailureMessage(message));
}
