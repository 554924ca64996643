// The built service against answers an attacker or a broken server sends: a
// drip that never goes quiet, answers cut short, near-cap and all-digit pages,
// texts that try to forge log rows, a stop in the middle of all that, a chain
// that leads to another host, and a change of the time zone's rule in a wait.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "config/IniFile.h"
#include "platform/net/HttpClient.h"
#include "support/Harness.h"
#include "support/Steps.h"
#include "support/TestServer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = 30s;
constexpr long kPeakRssLimitKiB = 24 * 1024;
const std::string kOk = "HTTP/1.0 200 OK\r\n\r\n";

// `raw` sent one byte every `gap`: never quiet for a time limit of a second.
ScriptedReply Drip(const std::string& raw, std::chrono::milliseconds gap) {
  ScriptedReply r;
  r.Raw = raw;
  r.OneByteAtATime = true;
  r.ByteDelay = gap;
  return r;
}

ScriptedReply Raw(const std::string& raw, bool hangAfter = false) {
  ScriptedReply r;
  r.Raw = raw;
  r.HangAfter = hangAfter;
  return r;
}

std::string SourceIni(const std::string& keys, const std::string& log = "4") {
  return "[Source]\nInterval=3600\nLog=" + log + "\n" + keys;
}

// A stored address whose change is older than the server's last update, so an
// update is sent only when the cycle stores a new address.
std::string SettledServer(const std::string& ip, const std::string& updateUrl) {
  return "[Status]\nLastIP=" + ip + "\nChanged=" + StampFromNow(-3600) +
         "\n[Srv1]\nURL=" + updateUrl + "\nStatusOK=good\nLastUpdate=" + StampFromNow(-60) + "\n";
}

// True when every row of `log` starts with the program's time stamp or a TAB
// (or is empty), and no control byte but LF and TAB is in it.
::testing::AssertionResult RowsAreTheProgramsOwn(const std::string& log) {
  for (char c : log) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n' && c != '\t') || u == 0x7f)
      return ::testing::AssertionFailure() << "raw control byte " << int{u};
  }
  size_t start = 0;
  while (start < log.size()) {
    const size_t end = log.find('\n', start);
    const std::string row = log.substr(start, end - start);
    if (!row.empty() && !HasLogStamp(row) && row[0] != '\t')
      return ::testing::AssertionFailure() << "foreign row: " << row;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return ::testing::AssertionSuccess();
}

TEST(HostileAnswer, ADripEndsAfterFourTimeLimitsWithTheTimeOutError) {
  TestServer upd;
  struct Row {
    const char* Name;
    ScriptedReply Reply;
    bool Update;       // the drip answers the update request, not the source
    std::string File;  // source body file
    std::string Line;  // the line that ends the request ("URL" stands for the URL)
  };
  const std::string body = "<p>" + std::string(1000, 'x');
  const std::vector<Row> rows = {
      {"source, in the status line", Drip(kOk + body, 300ms), false, "",
       "Exception at GET source URL: 10060: Connection timed out"},
      {"source, in the body", Drip(kOk + body, 60ms), false, "",
       "Exception Socket capture aborted (Received data might be incomplete. Proceeding "
       "anyway...)"},
      {"source, in the body, file mode", Drip(kOk + body, 60ms), false, "body.htm",
       "Exception at GET source URL: Socket send aborted"},
      {"update, in the body", Drip(kOk + body, 60ms), true, "",
       "Exception at UPDATE [Srv1] URL: Socket capture aborted"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TestServer server;
    server.SetDefault(r.Reply);
    ServiceRun run;
    const std::string url = r.Update ? server.Url("/203.0.113.7") : server.Url("/ip");
    if (r.Update) {
      run.WriteIni(SourceIni("") + "[Status]\nLastIP=203.0.113.7\nChanged=" + StampFromNow(-60) +
                   "\n[Srv1]\nURL=" + server.Url("/%s") + "\nTimeout=1\nStatusOK=good\n");
    } else {
      run.WriteIni(SourceIni("URL=" + url + "\nTimeout=1\nFile=" + r.File + "\n"));
    }
    std::string line = r.Line;
    if (line.find("URL") != std::string::npos) line.replace(line.find("URL"), 3, url);
    run.Start();
    ASSERT_TRUE(server.WaitForRequests(1, kLimit));
    const auto asked = Clock::now();
    // Without the whole-request limit the drip would last a minute or more.
    EXPECT_TRUE(run.WaitForLog(line, 20s)) << run.Log();
    EXPECT_GE(Clock::now() - asked, 3500ms) << "each byte came well within the time limit";
    Stop(run);
    EXPECT_EQ(server.RequestCount(), 1u);
  }
}

TEST(HostileAnswer, AStopEndsTheServiceWithinSixSeconds) {
  struct Row {
    const char* Name;
    ScriptedReply Reply;
    bool Servers;  // a hundred server sections instead of a source
  };
  const std::vector<Row> rows = {
      {"during a drip of the source page", Drip(kOk + "<p>" + std::string(5000, 'x'), 100ms),
       false},
      {"during a cycle of a hundred silent servers", Raw("", true), true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TestServer server;
    server.SetDefault(r.Reply);
    ServiceRun run;
    std::string ini = SourceIni(r.Servers ? "" : "URL=" + server.Url("/ip") + "\nTimeout=60\n");
    if (r.Servers) {
      ini += "[Status]\nLastIP=203.0.113.7\nChanged=" + StampFromNow(-60) + "\n";
      for (int n = 1; n <= 100; ++n)
        ini += "[Srv" + std::to_string(n) + "]\nURL=" + server.Url("/%s") + "\nStatusOK=good\n";
    }
    run.WriteIni(ini);
    run.Start();
    ASSERT_TRUE(server.WaitForRequests(1, kLimit));
    const auto stopped = Clock::now();
    Stop(run);
    EXPECT_LT(Clock::now() - stopped, 6s) << run.Log();
    EXPECT_EQ(server.RequestCount(), 1u) << "no request starts after the stop's deadline";
    EXPECT_TRUE(run.Log().ends_with("\n\n")) << "the log is closed as on any stop";
    if (r.Servers) {
      EXPECT_EQ(Value(run, "Srv1", "LastAttmpt").size(), 19u);
      EXPECT_EQ(Value(run, "Srv100", "URL"), server.Url("/%s")) << "the INI file is whole";
    }
  }
}

TEST(HostileAnswer, APageCutShortGivesNoAddressAndNoUpdate) {
  struct Row {
    const char* Name;
    ScriptedReply Reply;
    std::string File;
    std::string Line;    // the line that tells what became of the page
    std::string LastIP;  // afterwards; the stored one is 81.2.3.45
  };
  const std::string cl40 = "HTTP/1.0 200 OK\r\nContent-Length: 40\r\n\r\nIP: 81.2.3.4";
  const std::string cl12 = "HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\nIP: 81.2.3.4";
  const std::vector<Row> rows = {
      {"closed short of its length", Raw(cl40), "",
       "Exception at GET source URL: Connection closed after 12 of 40 bytes of the answer",
       "81.2.3.45"},
      {"closed short of its length, file mode", Raw(cl40), "body.htm",
       "Exception at GET source URL: Connection closed after 12 of 40 bytes of the answer",
       "81.2.3.45"},
      {"cut by the time limit inside the address", Raw(kOk + "IP: 81.2.3.4", true), "",
       "Incomplete IP string \"81.2.3.4\" at the end of a cut-off answer - not taken", "81.2.3.45"},
      {"time limit after the whole declared length", Raw(cl12, true), "",
       "IP changed from (81.2.3.45) to (81.2.3.4)", "81.2.3.4"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TestServer server;
    server.SetDefault(r.Reply);
    TestServer upd;
    upd.SetDefault(ScriptedReply::Ok("good"));
    ServiceRun run;
    const std::string url = server.Url("/ip");
    run.WriteIni(SourceIni("URL=" + url + "\nTimeout=1\nPrefix=IP:\nFile=" + r.File + "\n") +
                 SettledServer("81.2.3.45", upd.Url("/?ip=%s")));
    std::string line = r.Line;
    if (line.find("URL") != std::string::npos) line.replace(line.find("URL"), 3, url);
    run.Start();
    EXPECT_TRUE(run.WaitForLog(line, kLimit)) << run.Log();
    const bool taken = r.LastIP != "81.2.3.45";
    if (taken) {
      EXPECT_TRUE(run.WaitForLog("Updated [Srv1]", kLimit)) << run.Log();
    }
    Stop(run);
    EXPECT_EQ(Value(run, "Status", "LastIP"), r.LastIP) << run.Log();
    EXPECT_EQ(upd.RequestCount(), taken ? 1u : 0u);
    EXPECT_EQ(run.CountLog("Updated [Srv1]"), taken ? 1 : 0);
  }
}

TEST(HostileAnswer, AnUpdateAnswerCutShortOfItsLengthIsNoSuccess) {
  TestServer upd;
  upd.SetDefault(Raw("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\ngood"));
  ServiceRun run;
  run.WriteIni(SourceIni("") + "[Status]\nLastIP=203.0.113.7\nChanged=" + StampFromNow(-60) +
               "\n[Srv1]\nURL=" + upd.Url("/%s") + "\nStatusOK=good\n");
  run.Start();
  const std::string line = "Exception at UPDATE [Srv1] " + upd.Url("/203.0.113.7") +
                           ": Connection closed after 4 of 100 bytes of the answer";
  EXPECT_TRUE(run.WaitForLog(line, kLimit)) << run.Log();
  Stop(run);
  EXPECT_EQ(Value(run, "Srv1", "LastUpdate"), "");
  EXPECT_EQ(run.CountLog("Updated"), 0);
}

TEST(HostileAnswer, NearCapAnswersKeepPeakMemoryUnder24MiBAtEveryLogLevel) {
  struct Row {
    const char* Name;
    std::string Log;
    std::string File;  // source body file
    bool Update;       // the near-cap answer is the update's
    char Filler;
    std::string Done;  // INI value "Section/Key=value" or a log line that ends the cycle
  };
  const std::vector<Row> rows = {
      {"source, Log 0", "0", "", false, 'x', "Status/LastIP=198.51.100.7"},
      {"source, Log 1", "1", "", false, 'x', "Status/LastIP=198.51.100.7"},
      {"source, Log 4", "4", "", false, 'x', "Status/LastIP=198.51.100.7"},
      {"source, file mode, Log 4", "4", "body.htm", false, 'x', "Status/LastIP=198.51.100.7"},
      {"update answer, Log 4", "4", "", true, 'x', "Updated [Srv1]"},
      {"page of digits, Log 1", "1", "", false, '7', "Invalid IP string"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    const std::string head = r.Update ? "good " : (r.Filler == '7' ? "IP: " : "IP: 198.51.100.7 ");
    ScriptedReply big = Raw(kOk + head);
    big.FillerBytes = kMaxBodyBytes - head.size() - 16;
    big.FillerByte = r.Filler;
    TestServer server;
    server.SetDefault(r.Update ? ScriptedReply::Ok("IP: 203.0.113.7") : big);
    TestServer upd;
    upd.SetDefault(r.Update ? big : ScriptedReply::Ok("good"));
    ServiceRun run;
    run.WriteIni(
        SourceIni("URL=" + server.Url("/ip") + "\nPrefix=IP:\nTimeout=30\nFile=" + r.File + "\n",
                  r.Log) +
        "[Srv1]\nURL=" + upd.Url("/%s") + "\nStatusOK=good\n");
    run.Start();
    if (r.Done.starts_with("Status/")) {
      EXPECT_TRUE(ServiceRun::WaitUntil(
          [&] { return Value(run, "Status", "LastIP") == "198.51.100.7"; }, kLimit));
      // The update that follows the change ends the cycle.
      EXPECT_TRUE(upd.WaitForRequests(1, kLimit));
    } else {
      EXPECT_TRUE(run.WaitForLog(r.Done, kLimit)) << run.Log().substr(0, 2000);
    }
#if !defined(__SANITIZE_ADDRESS__)
    const long peak = PeakRssKiB(run.Pid());
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, kPeakRssLimitKiB) << "peak resident memory of the service in KiB";
#endif
    Stop(run);
    if (r.Filler == '7') {
      EXPECT_EQ(run.CountLog("Invalid IP string \"" + std::string(64, '7') +
                             "...\" - invalid Prefix or router offline?"),
                1)
          << run.Log().substr(0, 2000);
      EXPECT_LT(run.Log().size(), 4096u) << "no line quotes the page whole";
    }
  }
}

TEST(HostileAnswer, ServerTextsCannotForgeLogRowsOrReachTheTerminalRaw) {
  const std::string forged =
      "nochg\n2026.01.01 00:00:00 Updated [Srv1] forged\r\nbell\x07 esc\x1b[31m nul" +
      std::string(1, '\0') + " cr\rend";
  struct Row {
    const char* Name;
    ScriptedReply Reply;
    bool Update;
    std::string Expected;  // what the log holds instead
  };
  const std::vector<Row> rows = {
      {"update answer", ScriptedReply::Ok(forged), true,
       "Response: nochg\n\t2026.01.01 00:00:00 Updated [Srv1] forged\n\tbell\\x07 esc\\x1B[31m "
       "nul\\x00 cr\n\tend\n"},
      {"source answer (line breaks dropped by design)", ScriptedReply::Ok(forged), false,
       "[Source] data rcvd.: nochg2026.01.01 00:00:00 Updated [Srv1] forgedbell\\x07 esc\\x1B[31m "
       "nul\\x00 crend\n"},
      {"status line", Raw("HTTP/1.0 2OO\x1b[2J\rforged\x07\r\n\r\n"), false,
       "Invalid HTTP status line: HTTP/1.0 2OO\\x1B[2J\n\tforged\\x07\n"},
      {"header", ScriptedReply::Ok("x", "Set-Cookie: sid=1\x1b]0;t\x07\r2026.01.01 00:00:00 f"),
       false, "[Source] set cookie: sid=1\\x1B]0;t\\x072026.01.01 00:00:00 f\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TestServer server;
    server.SetDefault(r.Reply);
    ServiceRun run;
    if (r.Update) {
      run.WriteIni(SourceIni("") + "[Status]\nLastIP=203.0.113.7\nChanged=" + StampFromNow(-60) +
                   "\n[Srv1]\nURL=" + server.Url("/%s") + "\nStatusOK=good\n");
    } else {
      run.WriteIni(SourceIni("URL=" + server.Url("/ip") + "\n"));
    }
    run.Start();
    EXPECT_TRUE(run.WaitForLog(r.Expected, kLimit)) << run.Log();
    Stop(run);
    EXPECT_TRUE(RowsAreTheProgramsOwn(run.Log())) << run.Log();
  }
}

TEST(HostileAnswer, SourceCredentialsAndCookieStayWithTheFirstHost) {
  TestServer home;
  home.Push(ScriptedReply::Ok("welcome", "Set-Cookie: sid=1"));
  home.Push(ScriptedReply::Ok("menu", "Set-Cookie: sid=2"));
  home.SetDefault(ScriptedReply::Ok("IP: 192.0.2.5"));
  TestServer other;
  other.SetDefault(ScriptedReply::Ok("elsewhere", "Set-Cookie: o=3"));
  const std::string homePort = std::to_string(home.Port());
  ServiceRun run;
  run.WriteIni(SourceIni("User=admin\nPass=s3cret\nPrefix=IP:\nURL=http://127.0.0.1:" + homePort +
                         "/login\nURL1=http://127.0.0.1:" + homePort + "/menu\nURL2=" +
                         other.Url("/elsewhere") + "\nURL3=http://localhost:" + homePort +
                         "/same-port-other-name\nURL4=http://127.0.0.1:" + homePort + "/status\n"));
  run.Start();
  EXPECT_TRUE(run.WaitForLog("IP changed from () to (192.0.2.5)", kLimit)) << run.Log();
  Stop(run);
  const std::string auth = "\r\nAuthorization: Basic YWRtaW46czNjcmV0\r\n";
  const std::vector<std::string> homeRequests = home.Requests();
  ASSERT_EQ(homeRequests.size(), 4u);
  ASSERT_EQ(other.RequestCount(), 1u);
  struct Row {
    std::string Request;
    bool Credentials;
    std::string Cookie;  // "" for none
  };
  const std::vector<Row> rows = {
      {homeRequests[0], true, ""},      {homeRequests[1], true, "sid=1"},
      {other.Requests()[0], false, ""}, {homeRequests[2], false, ""},
      {homeRequests[3], true, ""},  // the carried cookie is that of localhost's answer: none
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Request.substr(0, r.Request.find('\r')));
    EXPECT_EQ(r.Request.find(auth) != std::string::npos, r.Credentials) << r.Request;
    if (r.Cookie.empty())
      EXPECT_EQ(r.Request.find("\r\nCookie:"), std::string::npos) << r.Request;
    else
      EXPECT_NE(r.Request.find("\r\nCookie: " + r.Cookie + "\r\n"), std::string::npos);
  }
}

// A TZ rule whose daylight-saving time ends (local time one hour back)
// `seconds` from now.
std::string TimeZoneEndingDstIn(int seconds) {
  const time_t end = time(nullptr) + seconds + 3600;  // as local daylight-saving time
  struct tm u {};
  gmtime_r(&end, &u);
  char rule[96];
  std::snprintf(rule, sizeof rule, "TZ=ZST0ZDT-1,0/0,%d/%02d:%02d:%02d", u.tm_yday, u.tm_hour,
                u.tm_min, u.tm_sec);
  return rule;
}

TEST(HostileAnswer, AWaitAcrossTheEndOfDaylightSavingTimeLastsItsSeconds) {
  ServiceRun run;
  // The first cycle comes at once, the clock goes back during the wait after it.
  run.Env.push_back(TimeZoneEndingDstIn(3));
  run.WriteIni("[Source]\nInterval=6\nLog=1\n");
  run.Start();
  const std::string line = "Empty IP string - invalid Prefix or router offline?";
  // A wait that followed the local clock would last an hour longer.
  EXPECT_TRUE(ServiceRun::WaitUntil([&] { return run.CountLog(line) >= 2; }, kLimit)) << run.Log();
  Stop(run);
  const std::string log = run.Log();
  const size_t first = log.find(line);
  const size_t second = log.find(line, first + 1);
  ASSERT_NE(second, std::string::npos);
  // The stamps show the clock going back: the rule did switch during the wait.
  const std::string firstStamp = log.substr(log.rfind('\n', first) + 1, 19);
  const std::string secondStamp = log.substr(log.rfind('\n', second) + 1, 19);
  EXPECT_LT(secondStamp, firstStamp) << log;
}

}  // namespace
