// The update decision as a pure function: a table of stored stamps and
// intervals against one now, giving the reason and the next due time, and the
// order in which it asks for the stored values.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "config/TimeStamp.h"
#include "update/Schedule.h"

namespace {

// 2024.05.10 12:00:00 as a date-time value, and a value `seconds` away from it.
double Now() { return DateTimeOf({2024, 5, 10, 12, 0, 0, 0}); }
double At(int seconds) { return DueTime(Now(), seconds); }

// Records which values the decision asked for, in order.
class TRecordingStamps : public TStampReader {
 public:
  explicit TRecordingStamps(const TServerState& s) : s_(s) {}
  double LastAttempt() override { return Note("LastAttempt", s_.LastAttempt); }
  int MinInterval() override { return static_cast<int>(Note("MinInterval", s_.MinInterval)); }
  double LastUpdate() override { return Note("LastUpdate", s_.LastUpdate); }
  int MaxInterval() override { return static_cast<int>(Note("MaxInterval", s_.MaxInterval)); }
  double Changed() override { return Note("Changed", s_.Changed); }
  std::string Asked;

 private:
  double Note(const char* name, double value) {
    Asked += Asked.empty() ? name : std::string(" ") + name;
    return value;
  }
  TServerState s_;
};

}  // namespace

TEST(DecideUpdate, GivesTheReasonAndTheNextDueTime) {
  struct Row {
    const char* name;
    TServerState stamps;
    TUpdateReason reason;
    double nextDue;
  };
  const double now = Now();
  const std::vector<Row> rows = {
      {"never updated, nothing stored", {}, TUpdateReason::None, 0},
      {"address changed after the update",
       {At(-600), 0, At(-600), 0, At(-60)},
       TUpdateReason::AddressChanged,
       now},
      {"address changed before the update",
       {At(-60), 0, At(-60), 0, At(-600)},
       TUpdateReason::None,
       0},
      {"change at the very time of the update is no change",
       {At(-60), 0, At(-60), 0, At(-60)},
       TUpdateReason::None,
       0},
      {"MinInterval holds a change back",
       {At(-30), 60, At(-600), 0, At(-10)},
       TUpdateReason::HeldByMinInterval,
       At(30)},
      {"MinInterval holds MaxInterval back too",
       {At(-30), 60, At(-9000), 3600, 0},
       TUpdateReason::HeldByMinInterval,
       At(30)},
      // A clock set back (or the end of daylight-saving time: stamps are local
      // time) leaves LastAttmpt in the future; without MinInterval nothing waits.
      {"MinInterval=0 with the last attempt after now holds nothing",
       {At(600), 0, At(-600), 0, At(-10)},
       TUpdateReason::AddressChanged,
       now},
      {"MinInterval ending exactly now holds no more",
       {At(-60), 60, At(-600), 0, At(-10)},
       TUpdateReason::AddressChanged,
       now},
      {"MaxInterval passed forces, before a change",
       {At(-3600), 0, At(-3600), 3600, At(-10)},
       TUpdateReason::ForcedByMaxInterval,
       now},
      {"MaxInterval not yet passed: due at its end",
       {At(-600), 0, At(-600), 3600, At(-900)},
       TUpdateReason::None,
       At(3000)},
      {"never updated with MaxInterval: forced",
       {0, 0, 0, 86400, 0},
       TUpdateReason::ForcedByMaxInterval,
       now},
  };
  for (const auto& row : rows) {
    const TUpdateDecision d = DecideUpdate(row.stamps, now);
    EXPECT_EQ(d.Reason, row.reason) << row.name;
    // Due times one interval apart are compared to the millisecond, as stamps are.
    EXPECT_EQ(std::llround((d.NextDue - row.nextDue) * kMillisecondsPerDay), 0) << row.name;
    EXPECT_EQ(d.NextDue == 0, row.nextDue == 0) << row.name;
    EXPECT_EQ(UpdateDue(d), row.reason == TUpdateReason::AddressChanged ||
                                row.reason == TUpdateReason::ForcedByMaxInterval)
        << row.name;
  }
}

// A rule that ends the decision leaves the later values unread, so an
// unreadable later stamp is never reported.
TEST(DecideUpdate, AsksForEachValueOnlyWhenARuleNeedsIt) {
  struct Row {
    const char* name;
    TServerState stamps;
    std::string asked;
  };
  const std::vector<Row> rows = {
      {"held by MinInterval", {At(-30), 60, 0, 0, 0}, "LastAttempt MinInterval"},
      {"forced by MaxInterval",
       {0, 0, At(-7200), 3600, 0},
       "LastAttempt MinInterval LastUpdate MaxInterval"},
      {"change decides",
       {0, 0, At(-60), 0, At(-10)},
       "LastAttempt MinInterval LastUpdate MaxInterval Changed"},
  };
  for (const auto& row : rows) {
    TRecordingStamps reader(row.stamps);
    (void)DecideUpdate(reader, Now());
    EXPECT_EQ(reader.Asked, row.asked) << row.name;
  }
}
