// The portable half of the service framework: the state texts, the guarded
// runs of the handlers, the worker's course from start to stopped and the
// application's choice of what a command line asks. The control queue, its
// waits, the reports to the service manager, the installation and the run as
// a service are per OS (linux/, windows/).
#include "platform/host/Service.h"

#include "platform/base/Exception.h"
#include "platform/host/CommandLine.h"
#include "platform/host/ServiceMessages.h"
#include "platform/host/System.h"

int ExitCode = 1;

std::string StatusText(TServiceState state) {
  switch (state) {
    case TServiceState::StartPending:
      return "Starting";
    case TServiceState::Running:
      return "Running";
    case TServiceState::Paused:
      return "Paused";
    case TServiceState::StopPending:
      return "Stopping";
    case TServiceState::Stopped:
      break;
  }
  return "Stopped";
}

void TService::ServiceThreadProcessRequests() { ProcessRequests(true); }

void TService::LogMessage(const std::string& message, int eventType) {
  WriteSystemLog(message, eventType);
}

bool TService::Guard(const char* step, const std::function<void()>& handler) {
  try {
    if (handler) handler();
    return true;
  } catch (const Exception& e) {
    // The system's reason, when known, follows the prescribed text.
    const std::string reason = e.Reason().empty() ? std::string() : ": " + e.Reason();
    LogMessage(std::string("Service failed on ") + step + ": " + e.Message() + reason,
               EVENTLOG_ERROR_TYPE);
  } catch (const std::exception& e) {
    LogMessage(std::string("Service failed on ") + step + ": " + e.what(), EVENTLOG_ERROR_TYPE);
  } catch (...) {
    LogMessage(std::string("Service failed on ") + step + ": unknown error", EVENTLOG_ERROR_TYPE);
  }
  return false;
}

void TService::RunWorker() {
  Report(TServiceState::StartPending);
  bool started = true;
  bool ok = Guard("start", [&] {
    if (OnStart) OnStart(*this, started);
  });
  if (!ok) ExitCode = kExitCodeFailed;
  if (ok && started) {
    Report(TServiceState::Running, "READY=1\n");
    ok = Guard("execute", [&] {
      if (OnExecute) OnExecute(*this);
    });
    // An error ended the service: the service manager must see a failure.
    if (!ok) ExitCode = kExitCodeFailed;
    // A pause arriving now would only hold up the stop: it is ignored.
    if (ok) ProcessRequests(false);
  }
  status_ = TServiceState::Stopped;
}

void TService::DoDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  if (OnDestroy) OnDestroy(*this);
}

void ShowFailure(const std::string& displayName, const char* action, const std::string& why) {
  MessageBoxA(
      "Service \"" + displayName + "\" failed to " + action + " with error: \"" + why + "\"",
      "Error", MB_ICONERROR);
}

void ShowSuccess(const char* text, bool silent) {
  if (!silent) MessageBoxA(text, "Information", MB_TO_STDOUT);
}

TServiceApplication::~TServiceApplication() {
  if (service_) service_->DoDestroy();
}

void TServiceApplication::CreateService(TService* service) {
  service_.reset(service);
  if (service_ && !service_->Name.empty()) SetSystemLogName(service_->Name);
}

void TServiceApplication::Run(const std::vector<std::string>& args) {
  if (!service_) return;
  const bool silent = HasSwitch(args, "SILENT");
  if (HasSwitch(args, "INSTALL")) {
    Install(silent);
  } else if (HasSwitch(args, "UNINSTALL")) {
    Uninstall(silent);
  } else {
    RunAsServiceProcess(args);
  }
}
