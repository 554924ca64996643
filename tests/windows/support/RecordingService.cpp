// A service for the tests of the service framework under Wine's service
// control manager: /INSTALL and /UNINSTALL register and remove it as ZelvoSvc;
// started by the manager, its worker writes what happens to it into
// "<executable>.events", one line per event. A file "<executable>.fail"
// makes the worker fail, so that the error ends the service; a file
// "<executable>.refuse" makes the start handler refuse the start. Each start
// writes a warning entry to the event log. While the named
// event Global\ZelvoTestGate exists, the worker waits for it before it
// starts, and after waking before it serves the request, so that a test sees
// the pending state reported meanwhile.
//
// The project's headers come before <windows.h>, whose macros share names
// with System.h's constants.
#include "platform/base/Exception.h"
#include "platform/base/Files.h"
#include "platform/host/Service.h"
#include "platform/host/System.h"
#include "platform/host/windows/ServiceManager.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/base/windows/WideText.h"

namespace {

void Record(const std::string& line) {
  const std::wstring path = WideText(ExecutablePath() + ".events");
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// True when the file "<executable><suffix>" exists.
bool Exists(const char* suffix) {
  return GetFileAttributesW(WideText(ExecutablePath() + suffix).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void HoldAtGate() {
  HANDLE gate = OpenEventW(SYNCHRONIZE, FALSE, L"Global\\ZelvoTestGate");
  if (!gate) return;
  Record("held");
  // Bounded: a test that dies must not hold the service for ever.
  WaitForSingleObject(gate, 20000);
  CloseHandle(gate);
}

void Execute(TService& service) {
  Record("execute");
  if (Exists(".fail")) throw Exception("the test asked the worker to fail");
  while (!service.Terminated()) {
    // A wait of ten minutes that only a control request ends early.
    const ULONGLONG before = GetTickCount64();
    service.WaitForControlRequest(600000);
    Record("woke after " + std::to_string(GetTickCount64() - before) + " ms");
    HoldAtGate();
    service.ServiceThreadProcessRequests();
    Record("state " + StatusText(service.Status()));
  }
  const TDeadline stop = TDeadline().Until(&service.StopDeadline());
  Record("stop deadline in " + std::to_string(stop.LeftMs()) + " ms");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  std::string error;
  if (command == "/INSTALL" || command == "/UNINSTALL") {
    const bool ok = command == "/INSTALL" ? InstallService("ZelvoSvc", "Dynamic DNS Updater", error)
                                          : UninstallService("ZelvoSvc", error);
    if (!ok) std::fprintf(stderr, "%s\n", error.c_str());
    return ok ? 0 : 1;
  }
  TService service;
  service.Name = "ZelvoSvc";
  SetSystemLogName(service.Name);
  service.OnStart = [](TService& sender, bool& started) {
    HoldAtGate();
    Record("start");
    sender.LogMessage("the recording service starts", EVENTLOG_WARNING_TYPE);
    // A refused start ends with exit code 2, as a refused INI file does.
    started = !Exists(".refuse");
    ExitCode = started ? 0 : 2;
  };
  service.OnExecute = Execute;
  if (!RunServiceDispatcher(service, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  Record("stopped with exit code " + std::to_string(ExitCode));
  return ExitCode == kExitCodeFailed ? kExitCodeFailed : 0;
}
