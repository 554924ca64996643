// The host pieces of System.h on Windows: real message boxes, the console as
// the terminal, and no notify socket (the framework's SetServiceStatus is the
// status the service control manager shows).
#include "platform/host/System.h"

#include <windows.h>

void MessageBoxA(const std::string& text, const std::string& caption, unsigned type) {
  ::MessageBoxA(nullptr, text.c_str(), caption.c_str(), type & ~MB_TO_STDERR);
}

bool StderrIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool UnderServiceManager() { return false; }

bool ServiceManagerListens() { return false; }

void NotifyServiceManager(const std::string&) {}

// A write to a closed pipe fails with ERROR_NO_DATA and no signal; Windows
// has no file-size limit signal.
void IgnoreWriteFailureSignals() {}
