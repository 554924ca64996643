// The application side of the service framework on Windows: INSTALL,
// UNINSTALL and SILENT with their message boxes, the connection to the
// service control manager as the service process, and /RUN and /ONCE in the
// console, where Ctrl-C, Ctrl-Break and closing the console stop the service.
//
// Service.h and System.h come before <windows.h>: the member CreateService
// and the MB_* constants share names with Windows macros.
#include "platform/host/Service.h"
#include "platform/host/ServiceMessages.h"
#include "platform/host/System.h"

#include <windows.h>
// The member of TServiceApplication, not the Windows function.
#undef CreateService

#include <cstdio>
#include <mutex>

#include "platform/base/Exception.h"
#include "platform/host/CommandLine.h"
#include "platform/host/Lock.h"
#include "platform/host/windows/ServiceManager.h"

namespace {

// The service run in the console and what the console's control handler may
// still touch: nothing once the worker has ended.
struct TConsoleRun {
  std::mutex Mutex;
  TService* Service = nullptr;
  HANDLE Ended = nullptr;  // set when the worker has ended
};
TConsoleRun g_console;

// Ctrl-C and Ctrl-Break stop the service. Closing the console, logging off
// or shutting down end the process once this handler returns, so the handler
// waits for the worker's end, which the stop deadline bounds.
BOOL WINAPI ConsoleControl(DWORD event) {
  HANDLE ended = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_console.Mutex);
    if (!g_console.Service) return FALSE;
    g_console.Service->Control(TControlCode::Stop);
    ended = g_console.Ended;
  }
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && ended)
    WaitForSingleObject(ended, static_cast<DWORD>(kStopGraceMs + 1000));
  return TRUE;
}

void ServeInConsole(TService& service) {
  {
    std::lock_guard<std::mutex> lock(g_console.Mutex);
    g_console.Service = &service;
    g_console.Ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  SetConsoleCtrlHandler(ConsoleControl, TRUE);
  service.RunWorker();
  std::lock_guard<std::mutex> lock(g_console.Mutex);
  g_console.Service = nullptr;
  if (g_console.Ended) SetEvent(g_console.Ended);
}

}  // namespace

bool TServiceApplication::TakeInstanceLock(TInstanceLock& lock) {
  long pid = 0;
  if (InstanceFile.empty() || lock.Acquire(InstanceFile, pid)) return true;
  // A named mutex does not tell who holds it.
  WriteSystemLog(service_->Name + " is already running for INI file " + InstanceFile +
                     ": this instance does not start.",
                 EVENTLOG_ERROR_TYPE);
  ExitCode = 2;
  return false;
}

const char* ServiceSwitchUsage() {
  return "  /INSTALL    register the service ZelvoSvc, started automatically (not started now)\n"
         "  /UNINSTALL  remove the service (a running service is removed once it stops)\n"
         "  /SILENT     with /INSTALL or /UNINSTALL: no success box\n"
         "  /RUN        run the service in this console until stopped (Ctrl-C, Ctrl-Break)\n";
}

void TServiceApplication::Install(bool silent) {
  std::string error;
  bool unreachable = false;
  if (InstallService(service_->Name, service_->DisplayName, error, &unreachable)) {
    ShowSuccess("Service installed successfully", silent);
    ExitCode = 0;
    return;
  }
  if (unreachable) throw Exception(error);
  ShowFailure(service_->DisplayName, "install", error);
}

void TServiceApplication::Uninstall(bool silent) {
  std::string error;
  bool unreachable = false;
  if (UninstallService(service_->Name, error, &unreachable)) {
    ShowSuccess("Service uninstalled successfully", silent);
    ExitCode = 0;
    return;
  }
  if (unreachable) throw Exception(error);
  ShowFailure(service_->DisplayName, "uninstall", error);
}

void TServiceApplication::RunAsServiceProcess(const std::vector<std::string>& args) {
  TInstanceLock lock;
  if (HasSwitch(args, "RUN") || HasSwitch(args, "ONCE")) {
    // In the console the event-log entries are shown there too.
    SetSystemLogEcho(true);
    if (TakeInstanceLock(lock)) ServeInConsole(*service_);
    return;
  }
  std::string error;
  if (RunServiceDispatcher(*service_, error, [this, &lock] { return TakeInstanceLock(lock); }))
    return;
  WriteSystemLog(service_->Name + " could not connect to the service control manager (" + error +
                     "): started from a command prompt, the service does not run.",
                 EVENTLOG_ERROR_TYPE);
  // Someone at a console learns what happened and what to type instead.
  if (StderrIsTerminal()) {
    std::fprintf(stderr,
                 "%s: not started by the service control manager; to run in this console: %s /RUN; "
                 "see %s --help\n",
                 service_->Name.c_str(), service_->Name.c_str(), service_->Name.c_str());
  }
}
