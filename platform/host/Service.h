// The service framework: the command-line switches, the service registered
// and removed (a systemd unit on Linux, the service control manager on
// Windows), the connection as a service process (or /RUN in the foreground),
// control requests (signals on Linux) queued as control codes, and the worker
// thread that runs the service's handlers and serves those codes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Deadline.h"

// How long the work under way may go on once a stop has been requested.
constexpr int64_t kStopGraceMs = 5000;

// Control codes queued to the worker thread. Shutdown is served like Stop; no
// signal produces it on Linux (systemd stops a service with SIGTERM). Trigger
// asks for a cycle now (the status listener's POST /trigger).
enum class TControlCode { Stop, Pause, Continue, Interrogate, Shutdown, Trigger };

// Status of the service as reported to the service manager.
enum class TServiceState { Stopped, StartPending, Running, Paused, StopPending };

// The control code a signal stands for: SIGTERM/SIGINT stop, SIGTSTP pause,
// SIGCONT continue, SIGHUP interrogate; false for any other signal.
bool ControlCodeForSignal(int signal, TControlCode& code);

// The STATUS= text reported for a state ("Running", "Paused", ...).
std::string StatusText(TServiceState state);

class TService {
 public:
  TService();
  virtual ~TService();
  TService(const TService&) = delete;
  TService& operator=(const TService&) = delete;

  // Identity and settings.
  std::string Name;
  std::string DisplayName;
  bool AllowStop = true;
  bool AllowPause = true;

  // Events, attached by the service class.
  std::function<void(TService& sender, bool& started)> OnStart;
  std::function<void(TService& sender)> OnExecute;
  std::function<void(TService& sender)> OnDestroy;

  // Worker thread only: acts on every queued control code, in order; a pause
  // blocks here until a continue or stop arrives. Never blocks otherwise.
  void ServiceThreadProcessRequests();
  // Worker thread only: sleeps until `timeoutMs` passes (negative: no limit)
  // or a control code is queued; takes nothing from the queue.
  void WaitForControlRequest(int64_t timeoutMs);
  // The terminate request: set when a stop or shutdown is served.
  bool Terminated() const { return terminated_; }
  void DoTerminate() { terminated_ = true; }
  // A served Trigger code: true until TakeTrigger, which clears it.
  bool TriggerPending() const { return triggered_; }
  bool TakeTrigger() { return triggered_.exchange(false); }
  TServiceState Status() const { return status_; }

  // Writes an entry to the system log, whose name the application sets to Name.
  void LogMessage(const std::string& message, int eventType);

  // Queues a control code (any thread). Used by the signal thread. A stop or
  // shutdown also fixes the stop deadline, kStopGraceMs from now.
  void Control(TControlCode code);
  // The deadline a stop request fixed for the cycle under way: its requests
  // end there, and no further request starts after it.
  const TStopDeadline& StopDeadline() const { return stopDeadline_; }

  // Runs the worker: OnStart, OnExecute, the last serving; reports the states.
  // Returns when the service has stopped. Used by the framework and tests.
  void RunWorker();

  // Calls OnDestroy once; the owner calls it before the object goes away.
  void DoDestroy();

 private:
  struct Impl;
  void ProcessRequests(bool allowPause);
  void Act(TControlCode code, bool allowPause);
  void Report(TServiceState state, const std::string& extra = "");
  bool Guard(const char* step, const std::function<void()>& handler);

  std::unique_ptr<Impl> impl_;
  TStopDeadline stopDeadline_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> triggered_{false};
  std::atomic<TServiceState> status_{TServiceState::Stopped};
  bool destroyed_ = false;
};

class TInstanceLock;

// The service application: owns the one service, parses the switches,
// installs, uninstalls or runs it.
class TServiceApplication {
 public:
  TServiceApplication() = default;
  // Destroys the service: its OnDestroy first, then the object.
  ~TServiceApplication();
  TServiceApplication(const TServiceApplication&) = delete;
  TServiceApplication& operator=(const TServiceApplication&) = delete;

  // The file that names the instance: a second service process for the same
  // file refuses to start (exit code 2). Empty: no such check.
  std::string InstanceFile;
  // Takes ownership of the one service object.
  void CreateService(TService* service);
  // Acts on INSTALL (wins over UNINSTALL), UNINSTALL and SILENT (exit code 0
  // on success); else connects as the service process (systemd, /RUN or
  // /ONCE) and serves the service until it has stopped. Throws Exception when
  // the unit folder (Windows: the service control manager) cannot be reached.
  void Run(const std::vector<std::string>& args);

 private:
  void Install(bool silent);
  void Uninstall(bool silent);
  void RunAsServiceProcess(const std::vector<std::string>& args);
  bool TakeInstanceLock(TInstanceLock& lock);
  std::unique_ptr<TService> service_;
};

// The --help lines of the switches that talk to the service manager
// (/INSTALL, /UNINSTALL, /SILENT, /RUN), each ending with a line feed.
const char* ServiceSwitchUsage();

// Process exit code shared by the entry and the start handler (initially 1).
extern int ExitCode;
// The exit code after an error ended the service ("Service failed on ...").
constexpr int kExitCodeFailed = 3;
