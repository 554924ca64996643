// The wake of a stop request on Windows: a manual-reset event that every wait
// watches beside its own (WaitForMultipleObjects), set once when the stop is
// requested and never reset.
#include <windows.h>

#include <cstdint>

#include "platform/base/Clock.h"
#include "platform/base/Deadline.h"

TStopDeadline::TStopDeadline() {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event != nullptr) wake_ = reinterpret_cast<TWakeHandle>(event);
}

TStopDeadline::~TStopDeadline() {
  if (wake_ != kNoWake) CloseHandle(reinterpret_cast<HANDLE>(wake_));
}

void TStopDeadline::Request(int64_t graceMs) {
  int64_t expected = kNone;
  if (!at_.compare_exchange_strong(expected, MonotonicMs() + graceMs)) return;
  if (wake_ != kNoWake) SetEvent(reinterpret_cast<HANDLE>(wake_));
}
