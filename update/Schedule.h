// The arithmetic of the update decision: a stored stamp plus an interval in
// seconds, compared with now exactly as the stored stamps demand.
#pragma once

// `stamp` (days) plus `seconds` turned into days, added in extended precision
// and rounded to a double. Never fails; negative seconds go back in time.
double DueTime(double stamp, int seconds);

// True while the minimum interval holds a request back: `minInterval` is not 0
// and `lastAttempt` + `minInterval` seconds is strictly later than `now`
// (compared to the millisecond, so a due time equal to now is never later).
bool MinIntervalHolds(double lastAttempt, int minInterval, double now);

// True when the maximum interval forces a request: `maxInterval` is not 0 and
// `lastUpdate` + `maxInterval` seconds is not later than `now` (to the millisecond).
bool MaxIntervalPassed(double lastUpdate, int maxInterval, double now);

// True when the address changed after the last successful update.
bool ChangedSinceUpdate(double changed, double lastUpdate);

// Why a server is or is not updated this cycle, in the order the rules run.
enum class TUpdateReason {
  HeldByMinInterval,    // MinInterval has not passed since the last attempt
  ForcedByMaxInterval,  // MaxInterval has passed since the last update
  AddressChanged,       // the address changed after the last update
  None,                 // nothing due
};

// The decision and the next time the server is due: `now` for an update, the
// end of the MinInterval hold, the end of MaxInterval, or 0 when only an
// address change makes it due.
struct TUpdateDecision {
  TUpdateReason Reason;
  double NextDue;
};

// The stored state of a server that a decision uses (date-time values, 0 for
// never; seconds), and whether the addresses it sends are stored (which
// /STATUS tells apart; update/ServerState.h reads it).
struct TServerState {
  double LastAttempt = 0;
  int MinInterval = 0;
  double LastUpdate = 0;
  int MaxInterval = 0;
  double Changed = 0;  // the latest change of the addresses the server sends
  bool HaveAddress = false;
};

// Where a decision gets its values: each is asked for only when a rule needs
// it, so a rule that ends the decision leaves the later ones unread. A reader
// may throw (an unreadable stamp); the decision lets it through.
class TStampReader {
 public:
  virtual ~TStampReader() = default;
  virtual double LastAttempt() = 0;
  virtual int MinInterval() = 0;
  virtual double LastUpdate() = 0;
  virtual int MaxInterval() = 0;
  virtual double Changed() = 0;
};

// The update decision at `now`: MinInterval holds first, then MaxInterval
// forces, then a change is due. Pure; never fails.
TUpdateDecision DecideUpdate(const TServerState& stamps, double now);
// The same rules, reading each value from `reader` when it is needed.
TUpdateDecision DecideUpdate(TStampReader& reader, double now);
// True when the decision sends a request.
bool UpdateDue(const TUpdateDecision& decision);
