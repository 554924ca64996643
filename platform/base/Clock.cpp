// The wall clock in local time with milliseconds, replaceable by tests, and the
// monotonic clock that time limits are measured on.
#include "platform/base/Clock.h"

#include <time.h>

#include <mutex>
#include <utility>

namespace {

std::mutex overrideMutex;
std::function<LocalDateTime()> nowOverride;

LocalDateTime SystemLocalNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The conversion to local time is made once per second of the clock (per
  // thread): a cycle asks for the time for every server and every stamp.
  thread_local bool kept = false;
  thread_local time_t keptSecond = 0;
  thread_local LocalDateTime keptTime;
  if (!kept || ts.tv_sec != keptSecond) {
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    keptTime.Year = local.tm_year + 1900;
    keptTime.Month = local.tm_mon + 1;
    keptTime.Day = local.tm_mday;
    keptTime.Hour = local.tm_hour;
    keptTime.Minute = local.tm_min;
    // A leap second (tm_sec 60) is held at 59 so the value stays encodable.
    keptTime.Second = local.tm_sec > 59 ? 59 : local.tm_sec;
    keptSecond = ts.tv_sec;
    kept = true;
  }
  LocalDateTime t = keptTime;
  t.Millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return t;
}

}  // namespace

LocalDateTime LocalNow() {
  {
    std::lock_guard<std::mutex> lock(overrideMutex);
    if (nowOverride) return nowOverride();
  }
  return SystemLocalNow();
}

void SetLocalNowOverride(std::function<LocalDateTime()> now) {
  std::lock_guard<std::mutex> lock(overrideMutex);
  nowOverride = std::move(now);
}

int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t UnixNowSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}
