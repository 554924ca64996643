// /STATUS and the STATUS= summary: the host shown for a URL, date-time values
// as stamps, and the next cycle's decision for a server with the scheduling
// rules of the update pass.
#include "service/Status.h"

#include <gtest/gtest.h>

#include "config/TimeStamp.h"
#include "support/Harness.h"

namespace {

double At(const std::string& stamp) {
  double value = 0;
  EXPECT_EQ(DecodeTimeStamp(stamp, value), TStampParse::Ok) << stamp;
  return value;
}

}  // namespace

TEST(Status, HostLeavesOutSchemeCredentialsPathAndQuery) {
  struct Row {
    std::string url, host;
  };
  const std::vector<Row> rows = {
      {"https://dyn.example.com/nic/update?hostname=h&myip=%s", "dyn.example.com"},
      {"http://user:secret@members.example.org:8245/?p=x", "members.example.org:8245"},
      {"www.duckdns.org/update?token=abc", "www.duckdns.org"},
      {"http://[2001:db8::1]:80/x", "[2001:db8::1]:80"},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(UrlHost(row.url), row.host) << row.url;
}

TEST(Status, DateTimeValuesPrintAsStamps) {
  for (const char* stamp : {"2026.12.12 12:01:00", "1999.12.31 23:59:59", "2024.02.29 00:00:00",
                            "1899.12.30 00:00:00"}) {
    EXPECT_EQ(StampOfDateTime(At(stamp)), stamp);
  }
}

TEST(Status, OutlookFollowsTheSchedulingRules) {
  const double now = At("2026.12.12 12:00:00");
  struct Row {
    const char* name;
    TServerState state;
    std::string next, due;
  };
  const std::vector<Row> rows = {
      {"changed after the last update",
       {0, At("2026.12.12 10:00:00"), 0, 0, At("2026.12.12 11:00:00"), true},
       "update (the address changed after the last update)",
       "now"},
      {"never updated",
       {0, 0, 0, 0, At("2026.12.12 11:00:00"), true},
       "update (the address changed after the last update)",
       "now"},
      {"held back by MinInterval",
       {At("2026.12.12 11:50:00"), 0, 3600, 0, At("2026.12.12 11:00:00"), true},
       "held back by MinInterval until 2026.12.12 12:50:00",
       "2026.12.12 12:50:00"},
      {"up to date without MaxInterval",
       {0, At("2026.12.12 11:30:00"), 0, 0, At("2026.12.12 11:00:00"), true},
       "nothing due",
       "at the next address change"},
      {"up to date with MaxInterval",
       {0, At("2026.12.12 11:30:00"), 0, 86400, At("2026.12.12 11:00:00"), true},
       "nothing due",
       "2026.12.13 11:30:00 (MaxInterval) or at the next address change"},
      {"MaxInterval passed",
       {0, At("2026.12.10 11:30:00"), 0, 86400, At("2026.12.01 11:00:00"), true},
       "update (MaxInterval passed)",
       "now"},
      {"no address stored",
       {0, 0, 0, 0, At("2026.12.12 11:00:00"), false},
       "no update: no address stored yet",
       "now"},
  };
  for (const auto& row : rows) {
    TServerOutlook outlook = OutlookOf(row.state, now);
    EXPECT_EQ(outlook.Next, row.next) << row.name;
    EXPECT_EQ(outlook.NextDue, row.due) << row.name;
  }
}

TEST(Status, SummaryCountsServersUpToDate) {
  TempDir dir;
  struct Row {
    std::string ini, summary;
  };
  const std::vector<Row> rows = {
      {"[Source]\nInterval=60\n", "no address yet; 0 of 0 servers up to date"},
      {"[Status]\nLastIP=203.0.113.7\nChanged=2026.12.12 12:01:00\n[Srv1]\nURL=x\n"
       "LastUpdate=2026.12.12 12:01:05\n[Srv2]\nURL=y\nLastUpdate=2026.12.12 11:00:00\n"
       "[Srv3]\nURL=z\n",
       "203.0.113.7 since 12:01; 1 of 3 servers up to date"},
      {"[Status]\nLastIP=203.0.113.7\nChanged=2026.12.11 08:15:00\n[Srv1]\nURL=x\n"
       "LastUpdate=2026.12.11 08:15:01\n",
       "203.0.113.7 since 2026.12.11 08:15; 1 of 1 servers up to date"},
  };
  for (const auto& row : rows) {
    WriteFileOrDie(dir.File("a.ini"), row.ini);
    TIniFile ini(dir.File("a.ini"));
    EXPECT_EQ(StatusSummary(ini, At("2026.12.12 13:00:00")), row.summary) << row.ini;
  }
}
