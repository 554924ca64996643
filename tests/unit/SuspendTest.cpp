// The wait between cycles in-process: its deadline on the monotonic clock, the
// level-3 line on a wake-up, the end on a stop, no sleeping for zero or less,
// no busy spinning over the last fraction of a second, and wall-clock jumps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/Clock.h"
#include "service/Main.h"
#include "support/Harness.h"
#include "support/ServiceFixture.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A service object whose INI file (Log=3) and log live in a temporary folder.
struct Fixture : ServiceInFolder {
  Fixture() : ServiceInFolder("[Source]\nInterval=5\nLog=3\n") {}
};

// Sends `code` to the service after `delay`, from another thread.
std::thread SendLater(TService& svc, std::chrono::milliseconds delay, TControlCode code) {
  return std::thread([&svc, delay, code] {
    std::this_thread::sleep_for(delay);
    svc.Control(code);
  });
}

// Sends `code` to the service after `delay` unless disarmed first: ends a
// wait that goes wrong, and costs nothing when the wait is right.
class Watchdog {
 public:
  Watchdog(TService& svc, std::chrono::milliseconds delay, TControlCode code)
      : thread_([this, &svc, delay, code] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!disarmed_.wait_for(lock, delay, [this] { return off_; })) svc.Control(code);
        }) {}
  ~Watchdog() { Disarm(); }
  void Disarm() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      off_ = true;
    }
    disarmed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable disarmed_;
  bool off_ = false;
  std::thread thread_;
};

double ProcessCpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace

TEST(Suspend, ZeroOrNegativeReturnsAtOnceWithoutServingRequests) {
  for (int seconds : {0, -1, -2147483647}) {
    Fixture f;
    f.svc.Control(TControlCode::Stop);
    auto t0 = Clock::now();
    f.svc.Suspend(seconds);
    EXPECT_LT(Clock::now() - t0, 1s);
    EXPECT_FALSE(f.svc.Terminated()) << seconds;  // the stop is still queued
  }
}

TEST(Suspend, ZeroOrNegativeReturnsAtOnceEvenWhenTheClockStepsBack) {
  for (int seconds : {0, -1}) {
    SCOPED_TRACE(seconds);
    Fixture f;
    // The first reading fixes the deadline; every later one is 10 s earlier.
    std::atomic<int> reads{0};
    SetLocalNowOverride([&reads] {
      LocalDateTime t{2026, 10, 25, 2, 0, 10, 0};
      if (reads++ > 0) t.Second = 0;
      return t;
    });
    Watchdog safety(f.svc, 2s, TControlCode::Stop);  // ends a wrong wait
    auto t0 = Clock::now();
    f.svc.Suspend(seconds);
    auto elapsed = Clock::now() - t0;
    safety.Disarm();
    SetLocalNowOverride({});
    EXPECT_LT(elapsed, 1s);
    EXPECT_EQ(f.Log().find("interrupted"), std::string::npos) << f.Log();
  }
}

TEST(Suspend, AWakeUpWritesTheLineAndTheWaitLastsToItsDeadlineWithoutSpinning) {
  Fixture f;
  std::thread sender = SendLater(f.svc, 300ms, TControlCode::Interrogate);
  const double cpu0 = ProcessCpuSeconds();
  auto t0 = Clock::now();
  f.svc.Suspend(2);
  auto elapsed = Clock::now() - t0;
  sender.join();
  EXPECT_GE(elapsed, 1900ms);
  EXPECT_LT(elapsed, 10s);
  EXPECT_NE(f.Log().find(" Suspend for Interval=2 interrupted by system's message. Suspending "
                         "for 1 more seconds...\n"),
            std::string::npos)
      << f.Log();
  // The last 0.7 s are slept, not spun: a spin burns several tenths of a second.
  EXPECT_LT(ProcessCpuSeconds() - cpu0, 0.1);
}

TEST(Suspend, AStopEndsTheWaitAtOnce) {
  Fixture f;
  std::thread sender = SendLater(f.svc, 200ms, TControlCode::Stop);
  auto t0 = Clock::now();
  f.svc.Suspend(3600);
  sender.join();
  EXPECT_LT(Clock::now() - t0, 10s);
  EXPECT_TRUE(f.svc.Terminated());
  EXPECT_NE(f.Log().find("Suspend for Interval=3600 interrupted"), std::string::npos);
}

TEST(Suspend, TheLongestWaitIsNotCutShortByTheMillisecondRange) {
  Fixture f;
  std::thread sender = SendLater(f.svc, 300ms, TControlCode::Stop);
  f.svc.Suspend(2147483647);  // 68 years: more ms than 32 bits hold
  sender.join();
  const std::string log = f.Log();
  // Woken by the stop only, with almost all of the wait still to come.
  EXPECT_NE(log.find("Suspend for Interval=2147483647 interrupted by system's message. Suspending "
                     "for 214748364"),
            std::string::npos)
      << log;
}

TEST(Suspend, WallClockStepsNeitherLengthenNorShortenTheWait) {
  struct Row {
    const char* Name;
    long StepMs;  // how far the wall clock jumps during the wait
  };
  const std::vector<Row> rows = {
      {"forward an hour, past the deadline", 3600000},
      {"back a minute (end of daylight-saving time, scaled down)", -60000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    // A wall clock that follows real time from 12:00:00, plus `step` ms.
    std::atomic<long> step{0};
    const auto start = Clock::now();
    SetLocalNowOverride([&step, start] {
      const long ms =
          static_cast<long>(
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()) +
          step.load();
      LocalDateTime t{2026, 10, 25, 12, 0, 0, 0};
      t.Hour += static_cast<int>(ms / 3600000);
      t.Minute = static_cast<int>(ms / 60000 % 60);
      t.Second = static_cast<int>(ms / 1000 % 60);
      t.Millisecond = static_cast<int>(ms % 1000);
      return t;
    });
    Fixture f;
    std::thread setter([&] {
      std::this_thread::sleep_for(300ms);
      step = row.StepMs;  // the clock jumps, then a control request wakes the wait
      f.svc.Control(TControlCode::Interrogate);
    });
    auto t0 = Clock::now();
    f.svc.Suspend(3);
    auto elapsed = Clock::now() - t0;
    setter.join();
    SetLocalNowOverride({});
    // Three seconds of elapsed time, whatever the wall clock did; a wait that
    // followed it would end at once or last a minute longer.
    EXPECT_GE(elapsed, 2900ms);
    EXPECT_LT(elapsed, 30s);
    EXPECT_NE(f.Log().find(" Suspend for Interval=3 interrupted by system's message. Suspending "
                           "for 2 more seconds...\n"),
              std::string::npos)
        << f.Log();
  }
}
