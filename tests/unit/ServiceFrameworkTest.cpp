// The worker side of the service framework in-process: signals to control
// codes, the queue with its wake-ups, pause and continue, the states and their
// sd_notify reports, and handlers that throw.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "platform/base/Exception.h"
#include "platform/host/Service.h"
#include "support/NotifyListener.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Sets NOTIFY_SOCKET for the lifetime of the object.
class NotifyScope {
 public:
  explicit NotifyScope(const std::string& address) { setenv("NOTIFY_SOCKET", address.c_str(), 1); }
  ~NotifyScope() { unsetenv("NOTIFY_SOCKET"); }
};

}  // namespace

TEST(ServiceFramework, SignalsMapToControlCodes) {
  struct Row {
    int signal;
    bool mapped;
    TControlCode code;
  };
  const std::vector<Row> rows = {
      {SIGTERM, true, TControlCode::Stop},       {SIGINT, true, TControlCode::Stop},
      {SIGTSTP, true, TControlCode::Pause},      {SIGCONT, true, TControlCode::Continue},
      {SIGHUP, true, TControlCode::Interrogate}, {SIGUSR1, false, TControlCode::Stop},
      {SIGQUIT, false, TControlCode::Stop},
  };
  for (const auto& row : rows) {
    TControlCode code = TControlCode::Shutdown;
    EXPECT_EQ(ControlCodeForSignal(row.signal, code), row.mapped) << row.signal;
    if (row.mapped) {
      EXPECT_EQ(code, row.code) << row.signal;
    }
  }
}

TEST(ServiceFramework, WaitEndsOnTimeoutOrAtOnceWhenACodeIsQueued) {
  TService service;
  auto t0 = Clock::now();
  service.WaitForControlRequest(150);
  EXPECT_GE(Clock::now() - t0, 150ms);

  service.Control(TControlCode::Interrogate);
  t0 = Clock::now();
  service.WaitForControlRequest(60000);
  EXPECT_LT(Clock::now() - t0, 10s);
  // Waiting takes nothing from the queue: the code is still there to wake it.
  t0 = Clock::now();
  service.WaitForControlRequest(60000);
  EXPECT_LT(Clock::now() - t0, 10s);
  // Serving drains the queue, so the next wait sleeps its full time again.
  service.ServiceThreadProcessRequests();
  t0 = Clock::now();
  service.WaitForControlRequest(100);
  EXPECT_GE(Clock::now() - t0, 100ms);
}

TEST(ServiceFramework, AWaitLongerThanThePollRangeStillWakesOnACode) {
  TService service;
  std::thread sender([&] {
    std::this_thread::sleep_for(100ms);
    service.Control(TControlCode::Stop);
  });
  auto t0 = Clock::now();
  service.WaitForControlRequest(int64_t{5000000} * 1000);  // 5,000,000 seconds
  sender.join();
  EXPECT_LT(Clock::now() - t0, 30s);
}

TEST(ServiceFramework, StopQueuedWhileStartingIsActedOnAtTheFirstServingPoint) {
  TService service;
  bool terminatedBeforeServing = true;
  bool terminatedAfterServing = false;
  service.OnStart = [&](TService& s, bool&) { s.Control(TControlCode::Stop); };
  service.OnExecute = [&](TService& s) {
    terminatedBeforeServing = s.Terminated();
    s.ServiceThreadProcessRequests();
    terminatedAfterServing = s.Terminated();
  };
  service.RunWorker();
  EXPECT_FALSE(terminatedBeforeServing);
  EXPECT_TRUE(terminatedAfterServing);
  EXPECT_EQ(service.Status(), TServiceState::Stopped);
}

TEST(ServiceFramework, PauseHoldsTheWorkerUntilContinueOrStop) {
  for (TControlCode release : {TControlCode::Continue, TControlCode::Stop}) {
    TService service;
    std::atomic<bool> passed{false};
    std::atomic<bool> paused{false};
    service.OnExecute = [&](TService& s) {
      s.Control(TControlCode::Pause);
      s.ServiceThreadProcessRequests();
      passed = true;
    };
    std::thread worker([&] { service.RunWorker(); });
    auto deadline = Clock::now() + 10s;
    while (service.Status() != TServiceState::Paused && Clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    paused = service.Status() == TServiceState::Paused;
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(passed);                        // still held
    service.Control(TControlCode::Interrogate);  // answered, but no release
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(passed);
    service.Control(release);
    worker.join();
    EXPECT_TRUE(paused);
    EXPECT_TRUE(passed);
    EXPECT_EQ(service.Terminated(), release == TControlCode::Stop);
  }
}

TEST(ServiceFramework, StatesAreReportedThroughNotify) {
  NotifyListener listener(true);
  NotifyScope scope(listener.Address());
  TService service;
  service.OnExecute = [&](TService& s) {
    s.Control(TControlCode::Interrogate);
    s.Control(TControlCode::Pause);
    s.Control(TControlCode::Continue);
    s.Control(TControlCode::Stop);
    s.Control(TControlCode::Stop);  // a second stop changes nothing
    s.ServiceThreadProcessRequests();
  };
  service.RunWorker();
  ASSERT_TRUE(listener.WaitFor("STOPPING=1\nSTATUS=Stopping", 10s));
  const std::vector<std::string> expected = {
      "STATUS=Starting", "READY=1\nSTATUS=Running", "STATUS=Running",
      "STATUS=Paused",   "STATUS=Running",          "STOPPING=1\nSTATUS=Stopping",
  };
  EXPECT_EQ(listener.Messages(), expected);
}

TEST(ServiceFramework, ThrowingHandlersEndTheServiceWithoutEscaping) {
  struct Row {
    bool throwOnStart;
    bool executeCalled;
  };
  for (const Row row : {Row{true, false}, Row{false, true}}) {
    TService service;
    bool executed = false;
    service.OnStart = [&](TService&, bool&) {
      if (row.throwOnStart) throw Exception("start broke");
    };
    service.OnExecute = [&](TService&) {
      executed = true;
      throw Exception("execute broke");
    };
    EXPECT_NO_THROW(service.RunWorker());
    EXPECT_EQ(executed, row.executeCalled);
    EXPECT_EQ(service.Status(), TServiceState::Stopped);
  }
}

TEST(ServiceFramework, StartHandlerReturningFalseSkipsExecute) {
  TService service;
  bool executed = false;
  service.OnStart = [](TService&, bool& started) { started = false; };
  service.OnExecute = [&](TService&) { executed = true; };
  service.RunWorker();
  EXPECT_FALSE(executed);
}

TEST(ServiceFramework, DestroyHandlerRunsOnce) {
  TService service;
  int calls = 0;
  service.OnDestroy = [&](TService&) { ++calls; };
  service.DoDestroy();
  service.DoDestroy();
  EXPECT_EQ(calls, 1);
}

// Every control signal to a running, paused or stopping service: the state it
// leaves, its STATUS= text and the notify message it sends (none when the
// signal changes nothing). A service left paused is released by a stop.
TEST(ServiceFramework, ControlSignalsMoveEachStateToItsNextState) {
  struct Row {
    TServiceState from;
    int signal;
    TServiceState next;
    const char* text;    // StatusText of `next`
    const char* report;  // the message the signal sends; "" for none
    bool terminated;
  };
  using S = TServiceState;
  const char* kStopping = "STOPPING=1\nSTATUS=Stopping";
  const std::vector<Row> rows = {
      {S::Running, SIGCONT, S::Running, "Running", "", false},
      {S::Running, SIGTSTP, S::Paused, "Paused", "STATUS=Paused", false},
      {S::Running, SIGHUP, S::Running, "Running", "STATUS=Running", false},
      {S::Running, SIGTERM, S::StopPending, "Stopping", kStopping, true},
      {S::Running, SIGINT, S::StopPending, "Stopping", kStopping, true},
      {S::Paused, SIGCONT, S::Running, "Running", "STATUS=Running", false},
      {S::Paused, SIGTSTP, S::Paused, "Paused", "", false},
      {S::Paused, SIGHUP, S::Paused, "Paused", "STATUS=Paused", false},
      {S::Paused, SIGTERM, S::StopPending, "Stopping", kStopping, true},
      {S::StopPending, SIGCONT, S::StopPending, "Stopping", "", true},
      {S::StopPending, SIGTSTP, S::StopPending, "Stopping", "", true},
      {S::StopPending, SIGHUP, S::StopPending, "Stopping", "STATUS=Stopping", true},
      {S::StopPending, SIGTERM, S::StopPending, "Stopping", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(StatusText(row.from) + " + signal " + std::to_string(row.signal));
    NotifyListener listener(true);
    NotifyScope scope(listener.Address());
    TControlCode code = TControlCode::Stop;
    ASSERT_TRUE(ControlCodeForSignal(row.signal, code));
    std::vector<std::string> expected = {"STATUS=Starting", "READY=1\nSTATUS=Running"};
    std::vector<TControlCode> setup;
    if (row.from == S::Paused) {
      setup = {TControlCode::Pause};
      expected.push_back("STATUS=Paused");
    } else if (row.from == S::StopPending) {
      setup = {TControlCode::Stop};
      expected.push_back(kStopping);
    }
    if (*row.report != '\0') expected.push_back(row.report);

    const bool held = row.next == S::Paused;
    TService service;
    std::atomic<TServiceState> after{S::Stopped};
    std::atomic<bool> terminated{false};
    service.OnExecute = [&](TService& s) {
      for (TControlCode c : setup) s.Control(c);
      s.Control(code);
      s.ServiceThreadProcessRequests();  // holds while paused
      if (held) return;                  // seen from this thread before the release
      after = s.Status();
      terminated = s.Terminated();
    };
    std::thread worker([&] { service.RunWorker(); });
    if (held) {
      const auto deadline = Clock::now() + 10s;
      while ((service.Status() != S::Paused || listener.Messages().size() < expected.size()) &&
             Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
      after = service.Status();
      terminated = service.Terminated();
      service.Control(TControlCode::Stop);  // the release
      expected.push_back(kStopping);
    }
    worker.join();
    EXPECT_EQ(after, row.next);
    EXPECT_EQ(StatusText(after), row.text);
    EXPECT_EQ(terminated, row.terminated);
    EXPECT_EQ(listener.Messages(), expected);
    EXPECT_EQ(service.Status(), S::Stopped);
  }
}
