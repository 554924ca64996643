// The journal's line form, the same on every system (only Linux has a
// journal to send it to).
#include "platform/host/Journal.h"

std::string JournalText(const std::string& message, bool warning) {
  const char* prefix = warning ? "<4>" : "<6>";
  std::string out = prefix;
  for (char c : message) {
    out += c;
    if (c == '\n') out += prefix;
  }
  return out + "\n";
}
