// /STATUS and the STATUS= summary: the host shown for a URL, date-time values
// as stamps, and the next cycle's decision for a server with the scheduling
// rules of the update pass.
#include "service/Status.h"

#include <gtest/gtest.h>

#include "config/TimeStamp.h"
#include "platform/net/Url.h"
#include "support/Harness.h"
#include "update/UpdateRequest.h"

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
       {0, 0, At("2026.12.12 10:00:00"), 0, At("2026.12.12 11:00:00"), true},
       "update (the address changed after the last update)",
       "now"},
      {"never updated",
       {0, 0, 0, 0, At("2026.12.12 11:00:00"), true},
       "update (the address changed after the last update)",
       "now"},
      {"held back by MinInterval",
       {At("2026.12.12 11:50:00"), 3600, 0, 0, At("2026.12.12 11:00:00"), true},
       "held back by MinInterval until 2026.12.12 12:50:00",
       "2026.12.12 12:50:00"},
      {"up to date without MaxInterval",
       {0, 0, At("2026.12.12 11:30:00"), 0, At("2026.12.12 11:00:00"), true},
       "nothing due",
       "at the next address change"},
      {"up to date with MaxInterval",
       {0, 0, At("2026.12.12 11:30:00"), 86400, At("2026.12.12 11:00:00"), true},
       "nothing due",
       "2026.12.13 11:30:00 (MaxInterval) or at the next address change"},
      {"MaxInterval passed",
       {0, 0, At("2026.12.10 11:30:00"), 86400, At("2026.12.01 11:00:00"), true},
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

TEST(Status, BothAddressFamiliesAndHeldServersAreShown) {
  TempDir dir;
  const std::string ini =
      "[Source]\nInterval=60\n[Source1]\nFamily=6\nInterface=eth0\n"
      "[Status]\nLastIP=203.0.113.7\nChanged=2026.12.12 12:01:00\n"
      "LastIP6=2001:db8::7\nChanged6=2026.12.12 12:30:00\n"
      // names only IPv4: updated after the IPv4 change, so up to date
      "[Srv1]\nURL=http://a.example/?ip=%s\nLastUpdate=2026.12.12 12:10:00\n"
      // names IPv6: its change came after the last update
      "[Srv2]\nURL=http://b.example/?ip6=%1:s\nLastUpdate=2026.12.12 12:10:00\n"
      // held by a stop answer (the fingerprint matches no settings: a hold that
      // an edit has released)
      "[Srv3]\nURL=http://c.example/?ip=%s\nHeld=badauth\nHeldFor=0\n";
  WriteFileOrDie(dir.File("a.ini"), ini);
  TIniFile file(dir.File("a.ini"));
  const double now = At("2026.12.12 13:00:00");
  EXPECT_EQ(StatusSummary(file, now),
            "203.0.113.7 since 12:01, 2001:db8::7 since 12:30; 1 of 3 servers up to date");
  const std::string report = StatusReport(file, now);
  EXPECT_NE(report.find("Address: 203.0.113.7; changed 2026.12.12 12:01:00\n"), std::string::npos)
      << report;
  EXPECT_NE(report.find("IPv6 address: 2001:db8::7; changed 2026.12.12 12:30:00\n"),
            std::string::npos);
  EXPECT_NE(report.find("[Srv1] host a.example; last update 2026.12.12 12:10:00; last attempt "
                        "never; next cycle: nothing due"),
            std::string::npos);
  EXPECT_NE(report.find("[Srv2] host b.example; last update 2026.12.12 12:10:00; last attempt "
                        "never; next cycle: update (the address changed after the last update)"),
            std::string::npos);
  EXPECT_NE(report.find("[Srv3] host c.example; last update never; last attempt never; next "
                        "cycle: hold released (its settings changed), then update"),
            std::string::npos)
      << report;
}

TEST(Status, AServerHeldByAStopAnswerSaysWhy) {
  TempDir dir;
  WriteFileOrDie(dir.File("a.ini"),
                 "[Source]\nInterval=60\n[Status]\nLastIP=203.0.113.7\n"
                 "Changed=2026.12.12 12:01:00\n[Srv1]\nURL=http://a.example/?ip=%s\n");
  TIniFile file(dir.File("a.ini"));
  // The fingerprint of the section as it stands, written the way a hold does.
  file.WriteText("Srv1", "HeldFor", SettingsFingerprint(file.ReadSection("Srv1")));
  file.WriteText("Srv1", "Held", "badauth");
  const std::string report = StatusReport(file, At("2026.12.12 13:00:00"));
  EXPECT_NE(
      report.find("[Srv1] host a.example; last update never; last attempt never; next "
                  "cycle: held: the server answered \"badauth\"; fix the settings of [Srv1]\n"),
      std::string::npos)
      << report;
  EXPECT_EQ(StatusSummary(file, At("2026.12.12 13:00:00")),
            "203.0.113.7 since 12:01; 0 of 1 servers up to date");
  EXPECT_EQ(report.find("IPv6"), std::string::npos) << "no IPv6 line without an IPv6 source";
}
