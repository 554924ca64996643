// The wake of a stop request on Linux: an eventfd that every wait polls
// beside its own descriptor, made readable once when the stop is requested.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/base/Clock.h"
#include "platform/base/Deadline.h"

TStopDeadline::TStopDeadline() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TStopDeadline::~TStopDeadline() {
  if (wake_ != kNoWake) close(static_cast<int>(wake_));
}

void TStopDeadline::Request(int64_t graceMs) {
  int64_t expected = kNone;
  if (!at_.compare_exchange_strong(expected, MonotonicMs() + graceMs)) return;
  // Never read back: the descriptor stays readable, and waits stop polling it
  // once they see the request.
  uint64_t one = 1;
  if (wake_ != kNoWake) (void)!write(static_cast<int>(wake_), &one, sizeof one);
}
