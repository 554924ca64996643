// The stop of a wait on Windows: there is no descriptor to wake a poll with,
// so WakeFd stays -1 and a wait ends at its own deadline, where it sees the
// stop's. Windows waits on events instead.
#include <cstdint>

#include "platform/base/Clock.h"
#include "platform/base/Deadline.h"

TStopDeadline::TStopDeadline() = default;

TStopDeadline::~TStopDeadline() = default;

void TStopDeadline::Request(int64_t graceMs) {
  int64_t expected = kNone;
  at_.compare_exchange_strong(expected, MonotonicMs() + graceMs);
}
