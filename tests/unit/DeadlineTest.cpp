// Deadlines on the monotonic clock: none, passed, the sooner of two, a request's
// step and whole limit, and a stop deadline that ends waits begun before it.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/base/Deadline.h"
#include "platform/net/HttpClient.h"

using namespace std::chrono_literals;

TEST(Deadline, NoneAPointAndTheSoonerOfTwo) {
  const TDeadline none;
  EXPECT_FALSE(none.Passed());
  EXPECT_EQ(none.LeftMs(), -1);
  EXPECT_EQ(none.PollMs(), -1);
  EXPECT_EQ(TDeadline::ForLimit(0).LeftMs(), -1) << "a limit of 0 is none";
  EXPECT_EQ(TDeadline::InMs(INT64_MAX).LeftMs(), -1) << "far beyond any wait: none";
  EXPECT_TRUE(TDeadline::InMs(0).Passed());
  EXPECT_TRUE(TDeadline::InMs(-5).Passed());
  const TDeadline soon = TDeadline::InMs(1000);
  EXPECT_FALSE(soon.Passed());
  EXPECT_GT(soon.LeftMs(), 900);
  EXPECT_LE(soon.LeftMs(), 1000);
  EXPECT_LE(TDeadline::InMs(60000).Earlier(soon).LeftMs(), 1000);
  EXPECT_LE(none.Earlier(soon).LeftMs(), 1000);
  EXPECT_EQ(none.Earlier(none).LeftMs(), -1);
  EXPECT_EQ(TDeadline::InMs(int64_t{5'000'000'000}).PollMs(), INT32_MAX) << "poll takes an int";
}

TEST(Deadline, RequestLimitIsEachStepAndFourStepsInAll) {
  struct Row {
    int64_t timeOutMs;
    int64_t stepLeft;   // -1: none
    int64_t wholeLeft;  // -1: none
  };
  const std::vector<Row> rows = {
      {1000, 1000, 4000},
      {0, -1, -1},
      {INT64_MAX, -1, -1},  // no overflow of four times the limit
      {INT64_MAX / 4 + 1, -1, -1},
  };
  for (const Row& r : rows) {
    const TWaitLimit limit = RequestLimit(r.timeOutMs, nullptr);
    const int64_t step = limit.NextStep().LeftMs();
    const int64_t whole = limit.Whole.LeftMs();
    if (r.stepLeft < 0) {
      EXPECT_EQ(step, -1) << r.timeOutMs;
    } else {
      EXPECT_GT(step, r.stepLeft - 100) << r.timeOutMs;
      EXPECT_LE(step, r.stepLeft) << r.timeOutMs;
    }
    if (r.wholeLeft < 0) {
      EXPECT_EQ(whole, -1) << r.timeOutMs;
    } else {
      EXPECT_GT(whole, r.wholeLeft - 100) << r.timeOutMs;
      EXPECT_LE(whole, r.wholeLeft) << r.timeOutMs;
    }
  }
}

TEST(Deadline, AStopIsFixedOnceAndWakesAWaitBegunBeforeIt) {
  TStopDeadline stop;
  const TDeadline wait = TDeadline().Until(&stop);
  EXPECT_FALSE(stop.Requested());
  EXPECT_EQ(wait.LeftMs(), -1);
  ASSERT_GE(wait.WakeHandle(), 0);
  std::thread requester([&stop] {
    std::this_thread::sleep_for(100ms);
    stop.Request(300);
  });
  pollfd p{static_cast<int>(wait.WakeHandle()), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 10000), 1) << "the request wakes the wait";
  requester.join();
  EXPECT_TRUE(stop.Requested());
  EXPECT_EQ(wait.WakeHandle(), -1) << "once the stop is known, its deadline is enough";
  EXPECT_GT(wait.LeftMs(), 0);
  EXPECT_LE(wait.LeftMs(), 300);
  stop.Request(60000);  // a second stop does not move the deadline
  EXPECT_LE(wait.LeftMs(), 300);
  std::this_thread::sleep_for(350ms);
  EXPECT_TRUE(stop.Passed());
  EXPECT_TRUE(wait.Passed());
  EXPECT_TRUE(TDeadline::InMs(60000).Until(&stop).Passed());
}
