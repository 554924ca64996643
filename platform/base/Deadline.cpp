// Deadlines measured on the monotonic clock, so that a step of the wall clock
// or a change of daylight-saving time neither lengthens nor shortens a wait.
#include "platform/base/Deadline.h"

#include <climits>

#include "platform/base/Clock.h"

namespace {

// Limits beyond this (about 31,000 years) are no limit: deadlines stay far
// from the int64 overflow of milliseconds.
constexpr int64_t kLongestLimitMs = int64_t{1'000'000'000'000'000};

}  // namespace

TDeadline TDeadline::InMs(int64_t ms) {
  TDeadline d;
  if (ms > kLongestLimitMs) return d;
  d.at_ = MonotonicMs() + (ms > 0 ? ms : 0);
  return d;
}

TDeadline TDeadline::ForLimit(int64_t limitMs) {
  return limitMs == 0 ? TDeadline() : InMs(limitMs);
}

TDeadline TDeadline::Earlier(const TDeadline& other) const {
  TDeadline d = *this;
  if (other.at_ < d.at_) d.at_ = other.at_;
  if (d.stop_ == nullptr) d.stop_ = other.stop_;
  return d;
}

TDeadline TDeadline::Until(const TStopDeadline* stop) const {
  TDeadline d = *this;
  d.stop_ = stop;
  return d;
}

int64_t TDeadline::EffectiveAt() const {
  const int64_t stopAt = stop_ ? stop_->At() : kNever;
  return stopAt < at_ ? stopAt : at_;
}

bool TDeadline::Passed() const { return LeftMs() == 0; }

int64_t TDeadline::LeftMs() const {
  const int64_t at = EffectiveAt();
  if (at == kNever) return -1;
  const int64_t left = at - MonotonicMs();
  return left > 0 ? left : 0;
}

int TDeadline::PollMs() const {
  const int64_t left = LeftMs();
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

TWakeHandle TDeadline::WakeHandle() const {
  return stop_ && !stop_->Requested() ? stop_->WakeHandle() : kNoWake;
}

bool TStopDeadline::Passed() const { return Requested() && MonotonicMs() >= At(); }
