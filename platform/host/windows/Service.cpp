// The service framework on the Windows service control manager: the control
// handler queues each request to the worker (a mutex-guarded queue with an
// event that ends every wait of the worker at once), the worker serves the
// codes and reports every state with SetServiceStatus, and the install and
// removal of the service with CreateService and DeleteService.
//
// Service.h and System.h come before <windows.h>: their constants
// (EVENTLOG_ERROR_TYPE, MB_ICONERROR) and the member CreateService share
// names with Windows macros, which must not rewrite the declarations.
#include "platform/host/Service.h"
#include "platform/host/System.h"
#include "platform/host/windows/ServiceManager.h"

#include <windows.h>

#include <csignal>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "platform/base/Files.h"
#include "platform/base/windows/WideText.h"

namespace {

// The one service of this process and its status as the manager knows it.
// The handler thread and the worker both report, so the status is guarded.
struct TManagerLink {
  std::mutex mutex;
  TService* service = nullptr;
  std::function<bool()> mayRun;
  SERVICE_STATUS_HANDLE handle = nullptr;
  SERVICE_STATUS status = {};
};
TManagerLink g_link;

// Reports `state` to the manager. Pending states carry the wait hint of one
// second and a rising check point; no control is accepted while the service
// starts or stops, stop, pause, continue and shutdown once it runs.
void ReportToManager(DWORD state, DWORD exitCode = NO_ERROR, DWORD serviceExitCode = 0) {
  std::lock_guard<std::mutex> lock(g_link.mutex);
  if (!g_link.handle) return;
  SERVICE_STATUS& s = g_link.status;
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  s.dwWin32ExitCode = exitCode;
  s.dwServiceSpecificExitCode = serviceExitCode;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
                       state == SERVICE_PAUSE_PENDING || state == SERVICE_CONTINUE_PENDING;
  s.dwWaitHint = pending ? 1000 : 0;
  s.dwCheckPoint = pending ? s.dwCheckPoint + 1 : 0;
  s.dwControlsAccepted = 0;
  if (state != SERVICE_START_PENDING && state != SERVICE_STOP_PENDING && state != SERVICE_STOPPED &&
      g_link.service) {
    if (g_link.service->AllowStop)
      s.dwControlsAccepted |= SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
    if (g_link.service->AllowPause) s.dwControlsAccepted |= SERVICE_ACCEPT_PAUSE_CONTINUE;
  }
  SetServiceStatus(g_link.handle, &s);
}

DWORD ManagerState(TServiceState state) {
  switch (state) {
    case TServiceState::StartPending:
      return SERVICE_START_PENDING;
    case TServiceState::Running:
      return SERVICE_RUNNING;
    case TServiceState::Paused:
      return SERVICE_PAUSED;
    case TServiceState::StopPending:
      return SERVICE_STOP_PENDING;
    case TServiceState::Stopped:
      break;
  }
  return SERVICE_STOPPED;
}

}  // namespace

struct TService::Impl {
  std::mutex mutex;
  std::deque<TControlCode> queue;
  // Manual reset: set while a code waits, reset with the queue emptied.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);

  // Takes every queued code and resets the event, both under the lock, so
  // that a set event always means a code is waiting.
  std::deque<TControlCode> TakeAll() {
    std::lock_guard<std::mutex> lock(mutex);
    ResetEvent(event);
    std::deque<TControlCode> codes;
    codes.swap(queue);
    return codes;
  }
};

// Windows has no SIGTSTP, SIGCONT or SIGHUP: Ctrl-C and Ctrl-Break stop.
bool ControlCodeForSignal(int signal, TControlCode& code) {
  switch (signal) {
    case SIGTERM:
    case SIGINT:
    case SIGBREAK:
      code = TControlCode::Stop;
      return true;
    default:
      return false;
  }
}

TService::TService() : impl_(std::make_unique<Impl>()) {}

TService::~TService() {
  if (impl_->event) CloseHandle(impl_->event);
}

void TService::Control(TControlCode code) {
  if (AllowStop && (code == TControlCode::Stop || code == TControlCode::Shutdown))
    stopDeadline_.Request(kStopGraceMs);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->queue.push_back(code);
  SetEvent(impl_->event);
}

void TService::WaitForControlRequest(int64_t timeoutMs) {
  if (timeoutMs == 0 || !impl_->event) return;
  const TDeadline deadline = timeoutMs < 0 ? TDeadline() : TDeadline::InMs(timeoutMs);
  // A wait longer than a DWORD of milliseconds is slept in pieces; -1 is
  // INFINITE.
  while (!deadline.Passed()) {
    const int ms = deadline.PollMs();
    const DWORD r = WaitForSingleObject(impl_->event, ms < 0 ? INFINITE : static_cast<DWORD>(ms));
    if (r != WAIT_TIMEOUT) return;
  }
}

void TService::ProcessRequests(bool allowPause) {
  for (;;) {
    for (TControlCode code : impl_->TakeAll()) Act(code, allowPause);
    if (status_ != TServiceState::Paused) return;
    WaitForControlRequest(-1);
  }
}

void TService::Act(TControlCode code, bool allowPause) {
  switch (code) {
    case TControlCode::Stop:
    case TControlCode::Shutdown:
      if (!AllowStop || terminated_) return;
      terminated_ = true;
      Report(TServiceState::StopPending);
      return;
    case TControlCode::Pause:
      if (allowPause && AllowPause && status_ == TServiceState::Running) {
        ReportToManager(SERVICE_PAUSE_PENDING);
        Report(TServiceState::Paused);
      } else {
        // The handler may have reported a pending pause: the state stands.
        Report(status_);
      }
      return;
    case TControlCode::Continue:
      if (status_ == TServiceState::Paused) {
        ReportToManager(SERVICE_CONTINUE_PENDING);
        Report(TServiceState::Running);
      } else {
        Report(status_);
      }
      return;
    case TControlCode::Interrogate:
      Report(status_);
      return;
    case TControlCode::Trigger:
      triggered_ = true;
      return;
  }
}

void TService::Report(TServiceState state, const std::string&) {
  status_ = state;
  ReportToManager(ManagerState(state));
}

namespace {

// The manager's requests, queued to the worker. A stop, pause or continue
// that the worker will act on is acknowledged at once with its pending state
// (reported before the code is queued, so the worker's own report follows
// it); the worker reports the state reached when it serves the code.
// Interrogate is queued too, so that the worker reports its status again.
DWORD WINAPI ControlHandler(DWORD control, DWORD, LPVOID, LPVOID context) {
  TService& service = *static_cast<TService*>(context);
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      if (service.AllowStop && !service.Terminated()) ReportToManager(SERVICE_STOP_PENDING);
      service.Control(control == SERVICE_CONTROL_STOP ? TControlCode::Stop
                                                      : TControlCode::Shutdown);
      return NO_ERROR;
    case SERVICE_CONTROL_PAUSE:
      if (service.AllowPause && service.Status() == TServiceState::Running)
        ReportToManager(SERVICE_PAUSE_PENDING);
      service.Control(TControlCode::Pause);
      return NO_ERROR;
    case SERVICE_CONTROL_CONTINUE:
      if (service.Status() == TServiceState::Paused) ReportToManager(SERVICE_CONTINUE_PENDING);
      service.Control(TControlCode::Continue);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      service.Control(TControlCode::Interrogate);
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// The service's main function, on the thread the dispatcher made for it: it
// is the worker thread. The final status carries the process's exit code as
// the service-specific one when it is not 0 (2: the start was refused, 3: an
// error ended the service), as systemd sees it on Linux.
void WINAPI ServiceMain(DWORD, LPWSTR*) {
  TService* service = g_link.service;
  const std::wstring name = WideText(service->Name);
  SERVICE_STATUS_HANDLE handle =
      RegisterServiceCtrlHandlerExW(name.c_str(), ControlHandler, service);
  if (!handle) return;
  {
    std::lock_guard<std::mutex> lock(g_link.mutex);
    g_link.handle = handle;
  }
  if (!g_link.mayRun || g_link.mayRun()) service->RunWorker();
  if (ExitCode != 0)
    ReportToManager(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, static_cast<DWORD>(ExitCode));
  else
    ReportToManager(SERVICE_STOPPED);
}

// The service control manager with `access`, or null with `error` set.
SC_HANDLE OpenManager(DWORD access, std::string& error) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, access);
  if (!manager) error = SystemErrorText(GetLastError());
  return manager;
}

}  // namespace

std::string SystemErrorText(unsigned long code) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = n && text ? std::string(text, n) : std::string();
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
    out.pop_back();
  return out.empty() ? "Error " + std::to_string(code) : out;
}

bool InstallService(const std::string& name, const std::string& displayName, std::string& error,
                    bool* unreachable) {
  SC_HANDLE manager = OpenManager(SC_MANAGER_CREATE_SERVICE, error);
  if (unreachable) *unreachable = !manager;
  if (!manager) return false;
  // A path with a blank is quoted, or the manager would start the file named
  // by the path's first word ("C:\Program").
  std::string path = ExecutablePath();
  if (path.find(' ') != std::string::npos) path = "\"" + path + "\"";
  const std::wstring wideName = WideText(name), wideDisplay = WideText(displayName),
                     widePath = WideText(path);
  SC_HANDLE service =
      CreateServiceW(manager, wideName.c_str(), wideDisplay.c_str(), SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                     widePath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!service) error = SystemErrorText(GetLastError());
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return service != nullptr;
}

bool UninstallService(const std::string& name, std::string& error, bool* unreachable) {
  SC_HANDLE manager = OpenManager(SC_MANAGER_CONNECT, error);
  if (unreachable) *unreachable = !manager;
  if (!manager) return false;
  const std::wstring wideName = WideText(name);
  SC_HANDLE service = OpenServiceW(manager, wideName.c_str(), DELETE);
  bool ok = service && DeleteService(service);
  if (!ok) error = SystemErrorText(GetLastError());
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return ok;
}

bool RunServiceDispatcher(TService& service, std::string& error, std::function<bool()> mayRun) {
  g_link.service = &service;
  g_link.mayRun = std::move(mayRun);
  std::wstring name = WideText(service.Name);
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    error = SystemErrorText(GetLastError());
    return false;
  }
  return true;
}
