// The pieces of System.h that are the same on every system: the text of a
// printed message box, the echo line of a system-log entry and the
// readable name of an exception's class.
#include "platform/host/System.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

std::string SystemLogEchoLine(const std::string& text) {
  std::string line;
  for (char c : text) {
    bool lineBreak = c == '\r' || c == '\n';
    if (!lineBreak) {
      line += c;
    } else if (!line.empty() && line.back() != ' ') {
      line += ' ';
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return SystemLogName() + ": " + line;
}

std::string MessageBoxText(const std::string& text, const std::string& caption) {
  std::string out = caption + "\n";
  for (char c : text) out += (c == '\r') ? '\n' : c;
  return out + "\n";
}

std::string ExceptionClassName(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return (status == 0 && name) ? std::string(name.get()) : std::string(mangled);
}
