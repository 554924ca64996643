// Deadlines on the monotonic clock for every wait of the service: a point in
// time or none, the limit of one request (each step and the whole), and the
// stop deadline that a stop request fixes and that wakes waits already begun.
#pragma once

#include <atomic>
#include <cstdint>

class TStopDeadline;

// The system object that tells waits of a stop request, as a number: an
// eventfd descriptor on Linux, a manual-reset event HANDLE on Windows (both
// fit); kNoWake when there is none.
using TWakeHandle = std::intptr_t;
constexpr TWakeHandle kNoWake = -1;

// A point on the monotonic clock by which a wait ends, or none; it may also
// follow a stop deadline, ending at whichever comes first.
class TDeadline {
 public:
  // No limit.
  TDeadline() = default;
  // `ms` milliseconds from now; zero or less: already passed; beyond about
  // 31,000 years: no limit.
  static TDeadline InMs(int64_t ms);
  // A time limit as the settings give it: `limitMs` of 0 is no limit,
  // anything else InMs(limitMs).
  static TDeadline ForLimit(int64_t limitMs);
  // The sooner of this and `other`; a stop followed by either is kept.
  TDeadline Earlier(const TDeadline& other) const;
  // This deadline, ended also by `stop` once a stop is requested (null: none).
  TDeadline Until(const TStopDeadline* stop) const;

  // True once the deadline (or the stop's) has passed.
  bool Passed() const;
  // Milliseconds left (0 once passed); -1 when there is no limit.
  int64_t LeftMs() const;
  // The timeout for one poll: -1 for no limit, else LeftMs cut to int.
  int PollMs() const;
  // The wake of the followed stop (readable, or signaled, once a stop is
  // requested) while no stop is requested yet; kNoWake otherwise. Waits watch
  // it beside their own descriptor or event.
  TWakeHandle WakeHandle() const;

 private:
  int64_t at_ = kNever;
  const TStopDeadline* stop_ = nullptr;
  static constexpr int64_t kNever = INT64_MAX;
  int64_t EffectiveAt() const;
};

// The limit of one request: each wait at most `StepMs` (0: no limit) of
// inactivity, and never past `Whole`.
struct TWaitLimit {
  int64_t StepMs = 0;
  TDeadline Whole;
  // The deadline of the wait that starts now.
  TDeadline NextStep() const { return TDeadline::ForLimit(StepMs).Earlier(Whole); }
};

// The deadline that a stop request sets for the work still under way. Set
// from any thread, read by the worker; its wake (an eventfd, an event) ends
// waits begun before it.
class TStopDeadline {
 public:
  TStopDeadline();
  ~TStopDeadline();
  TStopDeadline(const TStopDeadline&) = delete;
  TStopDeadline& operator=(const TStopDeadline&) = delete;

  // Fixes the deadline `graceMs` from now, the first time only, and wakes
  // every wait that watches WakeHandle.
  void Request(int64_t graceMs);
  // True once a stop was requested.
  bool Requested() const { return at_.load() != kNone; }
  // True once the deadline of a requested stop has passed.
  bool Passed() const;
  // The deadline's point on the monotonic clock; INT64_MAX before a request.
  int64_t At() const { return at_.load(); }
  // Readable (signaled) once a stop was requested; kNoWake if the system
  // could not make one.
  TWakeHandle WakeHandle() const { return wake_; }

 private:
  static constexpr int64_t kNone = INT64_MAX;
  std::atomic<int64_t> at_{kNone};
  TWakeHandle wake_ = kNoWake;
};
