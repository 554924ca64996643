// The last failure of a server, kept in its section for /STATUS: when it
// happened and the first line of what the server or the client said.
#include "config/IniNames.h"
#include "service/Main.h"
#include "service/Status.h"

namespace {

constexpr size_t kFailureChars = 150;

}  // namespace

std::string LastFailureValue(const std::string& stamp, const std::string& result) {
  std::string line = result.substr(0, result.find_first_of("\r\n")).substr(0, kFailureChars);
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  const size_t first = line.find_first_not_of(' ');
  line =
      first == std::string::npos ? "" : line.substr(first, line.find_last_not_of(' ') - first + 1);
  return stamp + " " + (line.empty() ? std::string("(see the log)") : line);
}

void TZelvoSvc::RecordLastFailure(const std::string& section, const std::string& result) {
  if (!IniFile) return;
  // Kept in the INI file: a secret read from a file or the environment is masked.
  IniFile->WriteText(section, IniName::LastFailure,
                     LastFailureValue(TimeStampNow(), Secrets.Apply(result)));
}
