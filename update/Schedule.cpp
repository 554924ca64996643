// The arithmetic of the update decision, kept free of the INI file and the
// clock so that the exact comparisons can be checked by a table.
#include "update/Schedule.h"

#include "config/TimeStamp.h"

double DueTime(double stamp, int seconds) {
  const long double sum =
      static_cast<long double>(stamp) + static_cast<long double>(SecondsToDays(seconds));
  return static_cast<double>(sum);
}

namespace {

// Milliseconds from `now` to `due`, rounded to whole ones. Stamps and now lie on
// a millisecond grid, but their day fractions do not add up exactly in floating
// point: a due time one interval after a stamp can miss the now it equals by a
// fraction of a microsecond either way. Rounding makes "equal" exact.
long long MillisecondsUntil(double due, double now) {
  const long double difference = static_cast<long double>(due) - static_cast<long double>(now);
  return RoundToWhole(difference * static_cast<long double>(kMillisecondsPerDay));
}

}  // namespace

bool MinIntervalHolds(double lastAttempt, int minInterval, double now) {
  return minInterval != 0 && MillisecondsUntil(DueTime(lastAttempt, minInterval), now) > 0;
}

bool MaxIntervalPassed(double lastUpdate, int maxInterval, double now) {
  return maxInterval != 0 && MillisecondsUntil(DueTime(lastUpdate, maxInterval), now) <= 0;
}

bool ChangedSinceUpdate(double changed, double lastUpdate) { return changed > lastUpdate; }

namespace {

// Hands out fixed values.
class TFixedStamps : public TStampReader {
 public:
  explicit TFixedStamps(const TServerState& s) : s_(s) {}
  double LastAttempt() override { return s_.LastAttempt; }
  int MinInterval() override { return s_.MinInterval; }
  double LastUpdate() override { return s_.LastUpdate; }
  int MaxInterval() override { return s_.MaxInterval; }
  double Changed() override { return s_.Changed; }

 private:
  const TServerState& s_;
};

}  // namespace

TUpdateDecision DecideUpdate(TStampReader& reader, double now) {
  const double lastAttempt = reader.LastAttempt();
  const int minInterval = reader.MinInterval();
  if (MinIntervalHolds(lastAttempt, minInterval, now))
    return {TUpdateReason::HeldByMinInterval, DueTime(lastAttempt, minInterval)};
  const double lastUpdate = reader.LastUpdate();
  const int maxInterval = reader.MaxInterval();
  if (MaxIntervalPassed(lastUpdate, maxInterval, now))
    return {TUpdateReason::ForcedByMaxInterval, now};
  if (ChangedSinceUpdate(reader.Changed(), lastUpdate)) return {TUpdateReason::AddressChanged, now};
  return {TUpdateReason::None, maxInterval == 0 ? 0.0 : DueTime(lastUpdate, maxInterval)};
}

TUpdateDecision DecideUpdate(const TServerState& stamps, double now) {
  TFixedStamps reader(stamps);
  return DecideUpdate(reader, now);
}

bool UpdateDue(const TUpdateDecision& decision) {
  return decision.Reason == TUpdateReason::ForcedByMaxInterval ||
         decision.Reason == TUpdateReason::AddressChanged;
}
