// The application side of the service framework: the INSTALL, UNINSTALL and
// SILENT switches with their boxes, the connection as a service process, and
// the framework thread that turns signals into control codes for the worker.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/base/Files.h"
#include "platform/host/CommandLine.h"
#include "platform/host/Lock.h"
#include "platform/host/Service.h"
#include "platform/host/ServiceMessages.h"
#include "platform/host/System.h"
#include "platform/host/SystemdUnit.h"

namespace {

constexpr const char* kAlreadyExists = "The specified service already exists.";
constexpr const char* kDoesNotExist =
    "The specified service does not exist as an installed service.";
constexpr const char* kNotInstalled = "The service was not installed.";
constexpr const char* kUnsafePath =
    "The program's path holds a character that a unit file cannot carry.";
constexpr const char* kNotConnected =
    " was not started by systemd and the /RUN switch was not given: "
    "the service does not run.";

sigset_t ControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGTSTP, SIGCONT, SIGHUP}) sigaddset(&set, sig);
  return set;
}

bool StartedBySystemd() {
  for (const char* name : {"NOTIFY_SOCKET", "INVOCATION_ID"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// Serves `service` on this thread while a helper thread waits for the
// control signals, which stay blocked in every thread. A stop thus takes one
// hand-off (helper to worker); when the worker has ended the process exits
// without waking or joining the helper, which never touches the service again
// once `ended` is set under the lock it holds while passing a code on.
void ServeWithSignalThread(TService& service) {
  struct TShared {
    std::mutex Mutex;
    bool Ended = false;
  };
  // Never freed: the helper may still wait in sigwait when the process exits.
  static TShared* const shared = new TShared;
  sigset_t set = ControlSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([&service, set] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      TControlCode code;
      if (!ControlCodeForSignal(sig, code)) continue;
      std::lock_guard<std::mutex> lock(shared->Mutex);
      if (shared->Ended) return;
      service.Control(code);
    }
  }).detach();
  service.RunWorker();
  std::lock_guard<std::mutex> lock(shared->Mutex);
  shared->Ended = true;
}

}  // namespace

bool TServiceApplication::TakeInstanceLock(TInstanceLock& lock) {
  long pid = 0;
  if (InstanceFile.empty() || lock.Acquire(InstanceFile, pid)) return true;
  std::string message = service_->Name + " is already running for INI file " + InstanceFile +
                        " (process " + std::to_string(pid) + "): this instance does not start.";
  WriteSystemLog(message, EVENTLOG_ERROR_TYPE);
  ExitCode = 2;
  return false;
}

const char* ServiceSwitchUsage() {
  return "  /INSTALL    write and enable the systemd unit ZelvoSvc.service (not started)\n"
         "  /UNINSTALL  remove the unit and its enable link (a running service keeps running)\n"
         "  /SILENT     with /INSTALL or /UNINSTALL: no success message\n"
         "  /RUN        run the service in the foreground until stopped (Ctrl-C)\n";
}

void TServiceApplication::Install(bool silent) {
  std::string dir = UnitDirectory();
  switch (InstallUnit(dir, service_->Name, service_->DisplayName, ExecutablePath())) {
    case TUnitResult::Ok:
      if (!ReloadServiceManager(dir)) {
        WriteSystemLog("systemctl daemon-reload failed after the installation",
                       EVENTLOG_WARNING_TYPE);
      }
      ShowSuccess("Service installed successfully", silent);
      ExitCode = 0;
      return;
    case TUnitResult::UnsafePath:
      ShowFailure(service_->DisplayName, "install", kUnsafePath);
      return;
    case TUnitResult::AlreadyExists:
      ShowFailure(service_->DisplayName, "install", kAlreadyExists);
      return;
    case TUnitResult::NotInstalled:  // a removal's outcome; an installation never gives it
      ShowFailure(service_->DisplayName, "install", kNotInstalled);
      return;
  }
}

void TServiceApplication::Uninstall(bool silent) {
  std::string dir = UnitDirectory();
  if (UninstallUnit(dir, service_->Name) != TUnitResult::Ok) {
    ShowFailure(service_->DisplayName, "uninstall", kDoesNotExist);
    return;
  }
  if (!ReloadServiceManager(dir)) {
    WriteSystemLog("systemctl daemon-reload failed after the removal", EVENTLOG_WARNING_TYPE);
  }
  ShowSuccess("Service uninstalled successfully", silent);
  ExitCode = 0;
}

void TServiceApplication::RunAsServiceProcess(const std::vector<std::string>& args) {
  bool bySystemd = StartedBySystemd();
  bool foreground = HasSwitch(args, "RUN") || HasSwitch(args, "ONCE");
  if (!bySystemd && !foreground) {
    WriteSystemLog(service_->Name + kNotConnected, EVENTLOG_ERROR_TYPE);
    // Someone at a terminal learns what happened and what to type instead.
    if (StderrIsTerminal()) {
      (void)WriteAll(STDERR_FILENO,
                     service_->Name + ": not started by systemd; to run in the foreground: " +
                         service_->Name + " /RUN; see " + service_->Name + " --help\n");
    }
    return;
  }
  // In the foreground the system-log entries are shown on the terminal too.
  SetSystemLogEcho(!bySystemd);
  TInstanceLock lock;
  if (!TakeInstanceLock(lock)) return;
  ServeWithSignalThread(*service_);
}
