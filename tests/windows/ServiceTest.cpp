// The service framework on Windows without the manager: the worker serving
// queued control codes, the wait that a queued code ends, the stop deadline;
// and the registration with Wine's real service control manager.
//
// The project's headers come before <windows.h>, whose macros share names
// with System.h's constants.
#include "platform/base/Files.h"
#include "platform/host/Service.h"
#include "platform/host/windows/ServiceManager.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each row lists the codes queued before the worker starts, whether pause and stop are allowed,
// and the state, terminated and triggered values expected from inside OnExecute.
struct TServedCase {
  const char* name;
  std::vector<TControlCode> codes;
  bool allowPause;
  bool allowStop;
  TServiceState state;
  bool terminated;
  bool triggered;
};

// What the worker sees after serving `codes`, queued before it started.
struct TServed {
  TServiceState state = TServiceState::Stopped;
  bool terminated = false;
  bool triggered = false;
  bool deadline = false;
  // Stays at -1 if OnExecute never runs. It is checked only for rows where a stop was acted on.
  int64_t deadlineLeftMs = -1;
};

// Every code is queued with Control before RunWorker, so the first ServiceThreadProcessRequests
// inside OnExecute serves them all in order. State is read there, before the worker ends. After
// RunWorker, Status is expected to be Stopped for every row.
TServed Serve(const TServedCase& c) {
  TService service;
  service.AllowPause = c.allowPause;
  service.AllowStop = c.allowStop;
  TServed served;
  service.OnExecute = [&](TService& s) {
    s.ServiceThreadProcessRequests();
    served.state = s.Status();
    served.terminated = s.Terminated();
    served.triggered = s.TriggerPending();
    served.deadline = s.StopDeadline().Requested();
    // An unlimited TDeadline tied to the stop deadline gives the time left on the stop deadline.
    served.deadlineLeftMs = TDeadline().Until(&s.StopDeadline()).LeftMs();
  };
  for (TControlCode code : c.codes) service.Control(code);
  service.RunWorker();
  EXPECT_EQ(service.Status(), TServiceState::Stopped) << c.name;
  return served;
}

TEST(ServiceWorker, ServesQueuedCodesInOrder) {
  using C = TControlCode;
  using S = TServiceState;
  // "stop ends a pause" shows that serving does not stay blocked on a pause when a stop follows
  // it. The two "not allowed" rows show that an unpermitted code leaves the service running.
  // Interrogate leaves the state as it was.
  const TServedCase cases[] = {
      {"nothing", {}, true, true, S::Running, false, false},
      {"pause then continue", {C::Pause, C::Continue}, true, true, S::Running, false, false},
      {"pause, interrogate, continue",
       {C::Pause, C::Interrogate, C::Continue},
       true,
       true,
       S::Running,
       false,
       false},
      {"stop", {C::Stop}, true, true, S::StopPending, true, false},
      {"shutdown", {C::Shutdown}, true, true, S::StopPending, true, false},
      {"stop ends a pause", {C::Pause, C::Stop}, true, true, S::StopPending, true, false},
      {"continue while running", {C::Continue}, true, true, S::Running, false, false},
      {"trigger", {C::Trigger}, true, true, S::Running, false, true},
      {"pause not allowed", {C::Pause}, false, true, S::Running, false, false},
      {"stop not allowed", {C::Stop}, true, false, S::Running, false, false},
  };
  for (const TServedCase& c : cases) {
    const TServed served = Serve(c);
    EXPECT_EQ(served.state, c.state) << c.name;
    EXPECT_EQ(served.terminated, c.terminated) << c.name;
    EXPECT_EQ(served.triggered, c.triggered) << c.name;
    // A stop that is acted on fixes the deadline of the work under way.
    EXPECT_EQ(served.deadline, c.terminated) << c.name;
    if (c.terminated) {
      // The deadline was set at the stop with kStopGraceMs to run, and less than a second passed
      // before it was read. So the time left must lie in (kStopGraceMs - 1000, kStopGraceMs].
      EXPECT_GT(served.deadlineLeftMs, kStopGraceMs - 1000) << c.name;
      EXPECT_LE(served.deadlineLeftMs, kStopGraceMs) << c.name;
    }
  }
}

TEST(ServiceWorker, QueuedCodeEndsAWaitAtOnce) {
  TService service;
  std::thread controller;
  std::chrono::steady_clock::duration waited{};
  service.OnExecute = [&](TService& s) {
    // The controller may send Stop before or after the wait begins. In either case the queued code
    // must end the 600,000 ms wait at once.
    controller = std::thread([&] { s.Control(TControlCode::Stop); });
    const auto before = std::chrono::steady_clock::now();
    s.WaitForControlRequest(600000);
    waited = std::chrono::steady_clock::now() - before;
    s.ServiceThreadProcessRequests();
  };
  service.RunWorker();
  // The thread is only created inside OnExecute, so it is joined after RunWorker returns.
  controller.join();
  EXPECT_LT(waited, std::chrono::seconds(30));
  EXPECT_TRUE(service.Terminated());
}

TEST(ServiceWorker, WaitWithoutCodeEndsAtItsTimeout) {
  TService service;
  const auto before = std::chrono::steady_clock::now();
  service.WaitForControlRequest(100);
  // Without a worker or a code, the wait runs its full 100 ms, with 10 ms allowed for timer slack.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(90));
}

TEST(ServiceWorker, PauseBlocksServingUntilContinueFromAnotherThread) {
  TService service;
  std::thread controller;
  TServiceState afterServing = TServiceState::Stopped;
  service.OnExecute = [&](TService& s) {
    // Pause is queued before serving, so ServiceThreadProcessRequests blocks while the service is
    // paused.
    s.Control(TControlCode::Pause);
    // The continue comes from another thread once the worker is paused.
    controller = std::thread([&] {
      // The controller polls for Paused up to 1000 times, 10 ms apart (about 10 s), then sends
      // Continue, which lets serving return with Running.
      for (int i = 0; i < 1000 && s.Status() != TServiceState::Paused; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      s.Control(TControlCode::Continue);
    });
    s.ServiceThreadProcessRequests();
    afterServing = s.Status();
  };
  service.RunWorker();
  controller.join();
  EXPECT_EQ(afterServing, TServiceState::Running);
}

TEST(ServiceWorker, PauseAfterTheWorkEndedDoesNotHoldUpTheStop) {
  TService service;
  // The pause is queued after the work and is never served, yet RunWorker must still end in
  // Stopped.
  service.OnExecute = [](TService& s) { s.Control(TControlCode::Pause); };
  service.RunWorker();
  EXPECT_EQ(service.Status(), TServiceState::Stopped);
}

TEST(ServiceWorker, ErrorEndsTheServiceWithExitCodeThree) {
  struct TCase {
    const char* name;
    bool failOnStart;
  };
  for (const TCase& c : {TCase{"start", true}, TCase{"execute", false}}) {
    // ExitCode is set to 1 before each case, so a change to kExitCodeFailed shows up. It is set
    // back to 1 after the loop.
    ExitCode = 1;
    TService service;
    bool executed = false;
    // A throw from OnStart must skip OnExecute. A throw from OnExecute must also fail the run.
    // Both must leave the service Stopped.
    service.OnStart = [&](TService&, bool&) {
      if (c.failOnStart) throw std::runtime_error("no start");
    };
    service.OnExecute = [&](TService&) {
      executed = true;
      throw std::runtime_error("no work");
    };
    service.RunWorker();
    EXPECT_EQ(ExitCode, kExitCodeFailed) << c.name;
    EXPECT_EQ(executed, !c.failOnStart) << c.name;
    EXPECT_EQ(service.Status(), TServiceState::Stopped) << c.name;
  }
  ExitCode = 1;
}

TEST(ServiceWorker, RefusedStartSkipsTheWork) {
  TService service;
  bool executed = false;
  // Setting started to false skips OnExecute and still ends with the service Stopped.
  service.OnStart = [](TService&, bool& started) { started = false; };
  service.OnExecute = [&](TService&) { executed = true; };
  service.RunWorker();
  EXPECT_FALSE(executed);
  EXPECT_EQ(service.Status(), TServiceState::Stopped);
}

TEST(ServiceWorker, ConsoleSignalsStopTheService) {
  struct TCase {
    int signal;
    bool known;
  };
  for (const TCase& c : {TCase{SIGINT, true}, TCase{SIGTERM, true}, TCase{SIGBREAK, true},
                         TCase{SIGSEGV, false}, TCase{SIGABRT, false}}) {
    // The code starts as Trigger, so a mapping to Stop shows up as a change. For unknown signals,
    // only the false return is checked.
    TControlCode code = TControlCode::Trigger;
    EXPECT_EQ(ControlCodeForSignal(c.signal, code), c.known) << c.signal;
    if (c.known) {
      EXPECT_EQ(code, TControlCode::Stop) << c.signal;
    }
  }
}

// The registration as the manager keeps it, read back with QueryServiceConfig.
struct TRegistration {
  bool found = false;
  DWORD type = 0, start = 0, errorControl = 0;
  std::wstring path, account, dependencies, displayName;
};

// QueryServiceConfigW is first called with no buffer to learn the size needed, then called again
// with a buffer of that size. The string fields point into that buffer, so they are copied before
// it goes, and null pointers become empty strings. found stays false if opening the manager,
// opening the service or either query fails.
TRegistration ReadRegistration(const wchar_t* name) {
  TRegistration r;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceW(manager, name, SERVICE_QUERY_CONFIG) : nullptr;
  DWORD needed = 0;
  if (service) QueryServiceConfigW(service, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (service && needed && QueryServiceConfigW(service, config, needed, &needed)) {
    r.found = true;
    r.type = config->dwServiceType;
    r.start = config->dwStartType;
    r.errorControl = config->dwErrorControl;
    r.path = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
    r.account = config->lpServiceStartName ? config->lpServiceStartName : L"";
    r.dependencies = config->lpDependencies ? config->lpDependencies : L"";
    r.displayName = config->lpDisplayName ? config->lpDisplayName : L"";
  }
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  return r;
}

// Widens byte by byte, which keeps ASCII text such as the service name unchanged.
std::wstring WideOf(const std::string& text) { return std::wstring(text.begin(), text.end()); }

TEST(ServiceManager, InstallRegistersTheServiceAndRemoveDeletesIt) {
  const std::string name = "ZelvoUnitTestService";
  std::string error;
  ASSERT_TRUE(InstallService(name, "Dynamic DNS Updater (test)", error)) << error;
  const TRegistration r = ReadRegistration(WideOf(name).c_str());
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.type, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(r.start, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(r.errorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  // The test program's path holds no blank, so it stands unquoted.
  ASSERT_EQ(ExecutablePath().find(' '), std::string::npos);
  EXPECT_EQ(r.path, WideOf(ExecutablePath()));
  EXPECT_EQ(r.account, L"LocalSystem");
  EXPECT_EQ(r.dependencies, L"");
  EXPECT_EQ(r.displayName, L"Dynamic DNS Updater (test)");

  // A second registration of the name is refused with the system's text.
  EXPECT_FALSE(InstallService(name, "Dynamic DNS Updater (test)", error));
  EXPECT_EQ(error, SystemErrorText(ERROR_SERVICE_EXISTS));

  // The error is cleared so that a failed uninstall does not show the earlier refusal's text.
  error.clear();
  EXPECT_TRUE(UninstallService(name, error)) << error;
  EXPECT_FALSE(ReadRegistration(WideOf(name).c_str()).found);
  // Removing the service a second time must fail with the system's text for a missing service.
  EXPECT_FALSE(UninstallService(name, error));
  EXPECT_EQ(error, SystemErrorText(ERROR_SERVICE_DOES_NOT_EXIST));
}

// Windows refuses at once; Wine only after its pipe timeout of 10 s.
TEST(ServiceManager, ConsoleStartCannotConnectAsAService) {
  TService service;
  service.Name = "ZelvoUnitTestService";
  bool executed = false;
  service.OnExecute = [&](TService&) { executed = true; };
  std::string error;
  // A console process cannot connect to the manager as a service, so the dispatcher fails with the
  // system's text and OnExecute never runs.
  EXPECT_FALSE(RunServiceDispatcher(service, error));
  EXPECT_EQ(error, SystemErrorText(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
  EXPECT_FALSE(executed);
}

TEST(ServiceManager, SystemErrorTextHasNoLineBreakAndNamesUnknownCodes) {
  const std::string known = SystemErrorText(ERROR_SERVICE_EXISTS);
  EXPECT_FALSE(known.empty());
  // The text holds no CR or LF, so it fits on one line of a message.
  EXPECT_EQ(known.find_first_of("\r\n"), std::string::npos);
  // A code with no system text falls back to "Error " followed by the code in decimal: 0x2fffffff
  // is 805306367.
  EXPECT_EQ(SystemErrorText(0x2fffffff), "Error 805306367");
}

}  // namespace
