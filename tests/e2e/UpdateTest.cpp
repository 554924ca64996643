// Whole polling cycles of the built service against loopback servers: update
// requests with each section's own settings, the judgement of the answers,
// the stamps written, and the errors that end a request or the service.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "config/IniFile.h"
#include "config/Version.h"
#include "support/Harness.h"
#include "support/Steps.h"
#include "support/TestServer.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kIp = "203.0.113.7";
constexpr auto kLimit = 30s;

// "Source" with no source URL (so the address comes from "Status") and a long
// interval, plus a stored address and a change stamp a minute old.
std::string Head(const std::string& ip = kIp, const std::string& interval = "3600",
                 const std::string& log = "4") {
  return "[Source]\nInterval=" + interval + "\nLog=" + log + "\n[Status]\nLastIP=" + ip +
         "\nChanged=" + StampFromNow(-60) + "\n";
}

// The header block of a raw request, one line per element.
std::vector<std::string> Lines(const std::string& request) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = request.find("\r\n"); end != std::string::npos && end > start;
       end = request.find("\r\n", start)) {
    lines.push_back(request.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  for (const auto& l : lines) {
    if (l == line) return true;
  }
  return false;
}

TEST(Update, ChangedAddressUpdatesTwoServersEachWithItsOwnSettings) {
  TestServer direct;
  TestServer proxy;
  direct.SetDefault(ScriptedReply::Ok("good 203.0.113.7"));
  proxy.SetDefault(ScriptedReply::Ok("nochg 203.0.113.7"));
  ServiceRun run;
  const std::string url1 = direct.Url("/nic/update?hostname=a.example&myip=");
  run.WriteIni(Head() + "[Srv1]\nURL=" + url1 + "%s\nUser=alice\nPass=secret1\nStatusOK=good\n" +
               "[Srv2]\nURL=http://dyn.example.invalid/upd?ip=%s&x=%%41\nUser=bob\nPass=pw2\n" +
               "Proxy=127.0.0.1\nProxyPort=" + std::to_string(proxy.Port()) +
               "\nStatusOK=good\nStatusOK1=nochg\n");
  RunUntil(run, "Updated [Srv2]");

  ASSERT_EQ(direct.RequestCount(), 1u);
  ASSERT_EQ(proxy.RequestCount(), 1u);
  const auto first = Lines(direct.Requests()[0]);
  const auto second = Lines(proxy.Requests()[0]);
  ASSERT_GE(first.size(), 2u);
  ASSERT_GE(second.size(), 2u);
  const std::string agent = std::string("User-Agent: ZelvoSvc/1.3.3.0 ") + kContactAddress;
  EXPECT_EQ(first.front(), "GET /nic/update?hostname=a.example&myip=203.0.113.7 HTTP/1.0");
  EXPECT_TRUE(Has(first, "Host: 127.0.0.1"));
  EXPECT_TRUE(Has(first, "Authorization: Basic YWxpY2U6c2VjcmV0MQ=="));
  EXPECT_TRUE(Has(first, std::string("From: Zelvo/1.0 ") + kContactAddress));
  EXPECT_FALSE(Has(first, "Proxy-Connection: Keep-Alive"));
  EXPECT_EQ(first.back(), agent);
  EXPECT_EQ(second.front(), "GET http://dyn.example.invalid/upd?ip=203.0.113.7&x=%41 HTTP/1.0");
  EXPECT_EQ(second[1], "Proxy-Connection: Keep-Alive");
  EXPECT_TRUE(Has(second, "Host: dyn.example.invalid"));
  EXPECT_TRUE(Has(second, "Authorization: Basic Ym9iOnB3Mg=="));
  EXPECT_EQ(second.back(), agent);

  EXPECT_EQ(run.CountLog("[Srv1] connecting: " + url1 + kIp), 1);
  EXPECT_EQ(run.CountLog("Updated [Srv1] " + url1 + kIp), 1);
  EXPECT_EQ(run.CountLog("Updated [Srv2] http://dyn.example.invalid/upd?ip=203.0.113.7&x=%41"), 1);
  for (const char* section : {"Srv1", "Srv2"}) {
    EXPECT_EQ(Value(run, section, "LastAttmpt").size(), 19u) << section;
    EXPECT_EQ(Value(run, section, "LastUpdate").size(), 19u) << section;
  }
}

TEST(Update, UrlWithoutSpecifierAndUserWithoutPassword) {
  TestServer server;
  server.SetDefault(ScriptedReply::Ok("good"));
  ServiceRun run;
  const std::string url = server.Url("/nic/update?hostname=h.example");
  run.WriteIni(Head() + "[Srv1]\nURL=" + url + "\nUser=carol\nPass=\nStatusOK=good\n");
  RunUntil(run, "Updated [Srv1]");
  ASSERT_EQ(server.RequestCount(), 1u);
  const auto lines = Lines(server.Requests()[0]);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "GET /nic/update?hostname=h.example HTTP/1.0");
  for (const std::string& line : lines) EXPECT_FALSE(line.starts_with("Authorization")) << line;
  EXPECT_EQ(run.CountLog("Updated [Srv1] " + server.Url("/nic/update?hostname=h.example")), 1);
}

TEST(Update, EachServerHasItsOwnTimeLimit) {
  TestServer slow;
  ScriptedReply late = ScriptedReply::Ok("good");
  late.DelayBefore = 2500ms;
  slow.SetDefault(late);
  ServiceRun run;
  run.WriteIni(Head() + "[Srv1]\nURL=" + slow.Url("/a?%s") + "\nTimeout=1\nStatusOK=good\n" +
               "[Srv2]\nURL=" + slow.Url("/b?%s") + "\nTimeout=10\nStatusOK=good\n");
  RunUntil(run, "Updated [Srv2]");
  EXPECT_EQ(run.CountLog("Exception at UPDATE [Srv1] " + slow.Url("/a?") + kIp + ": "), 1)
      << run.Log();
  EXPECT_EQ(run.CountLog("Updated [Srv1]"), 0);
  EXPECT_EQ(Value(run, "Srv1", "LastAttmpt").size(), 19u);
  EXPECT_EQ(Value(run, "Srv1", "LastUpdate"), "");
}

TEST(Update, ResponseCheckOverTheSuccessTexts) {
  struct Row {
    const char* Keys;  // the success-text keys of one server section
    bool Success;
  };
  const std::vector<Row> rows = {
      {"StatusOK=good\n", true},
      {"StatusOK=Good\n", false},  // letter case counts
      {"StatusOK1=good\n", true},  // a missing "StatusOK" does not end the list
      {"StatusOK=\nStatusOK1=good\n", true},
      {"StatusOK=zzz\nStatusOK1=yyy\nStatusOK2=good\n", true},
      {"StatusOK=zzz\nStatusOK2=good\n", false},  // the gap ends the list
      {"StatusOK=zzz\nStatusOK1=\nStatusOK2=good\n", false},
      {"User=x\n", false},  // no success text at all
      {"StatusOK=d 203\n", true},
  };
  TestServer server;
  server.SetDefault(ScriptedReply::Ok("good 203.0.113.7"));
  ServiceRun run;
  std::string ini = Head();
  for (size_t i = 0; i < rows.size(); ++i) {
    ini += "[Srv" + std::to_string(i + 1) + "]\nURL=" + server.Url("/u" + std::to_string(i + 1)) +
           "?%s\n" + rows[i].Keys;
  }
  run.WriteIni(ini);
  const std::string last = "[Srv" + std::to_string(rows.size()) + "]";
  RunUntil(run, rows.back().Success ? "Updated " + last : "Unsuccessful UPDATE " + last);
  EXPECT_EQ(server.RequestCount(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string name = "Srv" + std::to_string(i + 1);
    const std::string url = server.Url("/u" + std::to_string(i + 1)) + "?" + kIp;
    SCOPED_TRACE(rows[i].Keys);
    EXPECT_EQ(run.CountLog("Updated [" + name + "] " + url), rows[i].Success ? 1 : 0);
    EXPECT_EQ(
        run.CountLog("Unsuccessful UPDATE [" + name + "] " + url + " Response: good 203.0.113.7"),
        rows[i].Success ? 0 : 1);
    EXPECT_EQ(Value(run, name, "LastUpdate").empty(), !rows[i].Success);
  }
}

TEST(Update, UnsuccessfulAnswerIsRetriedNextCycle) {
  TestServer server;
  server.Push(ScriptedReply::Ok("badauth"));
  server.SetDefault(ScriptedReply::Ok("good 203.0.113.7"));
  ServiceRun run;
  run.WriteIni(Head(kIp, "1") + "[Srv1]\nURL=" + server.Url("/?ip=%s") + "\nStatusOK=good\n");
  RunUntil(run, "Updated [Srv1]");
  const std::string url = server.Url("/?ip=") + kIp;
  EXPECT_EQ(run.CountLog("Unsuccessful UPDATE [Srv1] " + url + " Response: badauth"), 1);
  EXPECT_EQ(run.CountLog("Updated [Srv1] " + url), 1);
  EXPECT_EQ(server.RequestCount(), 2u);
}

TEST(Update, UnsuccessfulLineQuotesTheFirst150Characters) {
  std::string body;
  for (int i = 0; body.size() < 400; ++i) body += "line " + std::to_string(i) + " of the page\n";
  body.resize(400);
  TestServer server;
  server.SetDefault(ScriptedReply::Ok(body));
  ServiceRun run;
  run.WriteIni(Head(kIp, "3600", "1") + "[Srv1]\nURL=" + server.Url("/%s") + "\nStatusOK=good\n");
  RunUntil(run, "Unsuccessful UPDATE [Srv1]");
  // The cut is taken on the answer as sent; each of its line breaks then
  // reaches the log as LF and TAB.
  std::string quoted;
  for (char c : body.substr(0, 150)) quoted += c == '\n' ? std::string("\n\t") : std::string(1, c);
  const std::string line =
      "Unsuccessful UPDATE [Srv1] " + server.Url("/") + kIp + " Response: " + quoted + "\n";
  EXPECT_NE(run.Log().find(line), std::string::npos) << run.Log();
  EXPECT_EQ(run.Log().find(body.substr(0, 151)), std::string::npos);  // Log=1: no data line
}

TEST(Update, InvalidAddressSendsNothing) {
  // A stored value that is no dotted-decimal address counts as none.
  for (const char* ip : {"", "0.0.0.0", "999.1.1.1", "1.2.3", "01.2.3.4", "203.0.113.7.",
                         "203.0.113.7/24", "ab.cd.ef.gh", "203.0.113.7&x=1"}) {
    SCOPED_TRACE(ip);
    TestServer server;
    ServiceRun run;
    run.WriteIni(Head(ip) + "[Srv1]\nURL=" + server.Url("/%s") + "\nStatusOK=good\n");
    RunUntil(run, "Invalid IP - no UPDATE");
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_EQ(Value(run, "Srv1", "LastAttmpt"), "");
  }
}

TEST(Update, UnresolvableHostIsReportedAsUnableToConnect) {
  ServiceRun run;
  run.WriteIni(Head() + "[Srv1]\nURL=http://" + kUnresolvableHost + "/update?ip=%s\n" +
               "Timeout=10\nStatusOK=good\n");
  RunUntil(run, "UPDATE [Srv1] failed");
  EXPECT_EQ(run.CountLog("UPDATE [Srv1] failed - unable to connect to http://" + kUnresolvableHost +
                         "/update?ip=203.0.113.7"),
            1);
  EXPECT_EQ(Value(run, "Srv1", "LastAttmpt").size(), 19u);
  EXPECT_EQ(Value(run, "Srv1", "LastUpdate"), "");
}

TEST(Update, SuccessTextFromAServerThatNeverClosesIsNoSuccess) {
  TestServer server;
  ScriptedReply hang = ScriptedReply::Ok("good 203.0.113.7");
  hang.HangAfter = true;
  server.SetDefault(hang);
  ServiceRun run;
  run.WriteIni(Head() + "[Srv1]\nURL=" + server.Url("/%s") + "\nTimeout=1\nStatusOK=good\n");
  RunUntil(run, "Exception at UPDATE [Srv1]");
  const std::string url = server.Url("/") + kIp;
  EXPECT_EQ(run.CountLog("Exception at UPDATE [Srv1] " + url + ": Socket capture aborted"), 1)
      << run.Log();
  EXPECT_EQ(run.CountLog("[Srv1] data rcvd.: good 203.0.113.7"), 1);  // logged, not searched
  EXPECT_EQ(run.CountLog("Updated [Srv1]"), 0);
  EXPECT_EQ(Value(run, "Srv1", "LastUpdate"), "");
}

TEST(Update, SectionsAfterAGapAreNotVisited) {
  struct Row {
    const char* Name;
    const char* Gap;  // what stands between Srv1 and Srv3
  };
  const std::vector<Row> rows = {{"missing Srv2", ""}, {"Srv2 without keys", "[Srv2]\n"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TestServer first;
    TestServer third;
    first.SetDefault(ScriptedReply::Ok("good"));
    third.SetDefault(ScriptedReply::Ok("good"));
    ServiceRun run;
    run.WriteIni(Head() + "[Srv1]\nURL=" + first.Url("/%s") + "\nStatusOK=good\n" + r.Gap +
                 "[Srv3]\nURL=" + third.Url("/%s") + "\nStatusOK=good\n");
    RunUntil(run, "Updated [Srv1]");
    EXPECT_EQ(first.RequestCount(), 1u);
    EXPECT_EQ(third.RequestCount(), 0u);
    EXPECT_EQ(Value(run, "Srv3", "LastAttmpt"), "");
  }
}

TEST(Update, ProgressMessagesOnlyAboveLevelTwo) {
  for (const char* log : {"2", "3"}) {
    SCOPED_TRACE(log);
    TestServer server;
    server.SetDefault(ScriptedReply::Ok("good"));
    ServiceRun run;
    run.WriteIni(Head(kIp, "3600", log) + "[Srv1]\nURL=" + server.Url("/%s") + "\nStatusOK=good\n");
    RunUntil(run, "Updated [Srv1]");
    EXPECT_EQ(run.CountLog("[Srv1] debug info: ") > 0, std::string(log) == "3") << run.Log();
  }
}

TEST(Update, ConfigurationErrorsEndTheService) {
  struct Row {
    const char* Keys;   // Srv1's keys besides URL
    const char* Url;    // path of Srv1's URL on the test server
    const char* Error;  // the message of the system log line
  };
  const std::vector<Row> rows = {
      // A second "%s" is the IPv6 address now; an index past both still ends the service.
      {"", "/?a=%s&b=%2:s", "No argument for format '%2:s'"},
      {"", "/?host=a%3Ab&ip=%s", "Format '%3A' invalid or incompatible with argument"},
      {"LastAttmpt=never\n", "/%s", "Invalid argument to date encode"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Url);
    TestServer server;
    ServiceRun run;
    // Two sections: the error in Srv1 must also keep Srv2 from being served.
    run.WriteIni(Head(kIp, "1") + "[Srv1]\nURL=" + server.Url(r.Url) + "\nStatusOK=good\n" +
                 r.Keys + "[Srv2]\nURL=" + server.Url("/%s") + "\nStatusOK=good\n");
    const ExitStatus st = run.Run({"/RUN"}, kLimit);
    EXPECT_TRUE(st.Exited) << "still running";
    EXPECT_EQ(st.Code, 3);
    EXPECT_NE(run.Stderr().find(std::string("Service failed on execute: ") + r.Error),
              std::string::npos)
        << run.Stderr();
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_EQ(Value(run, "Srv2", "LastAttmpt"), "");
    EXPECT_EQ(run.CountLog("Empty IP string"), 1) << "one cycle only:\n" << run.Log();
  }
}

TEST(Update, ErrorStatusPageIsJudgedByTheSuccessTexts) {
  TestServer server;
  server.Push(ScriptedReply::Status(401, "Unauthorized", "badauth"));
  server.Push(ScriptedReply::Status(404, "Not Found", "good but odd"));
  ServiceRun run;
  run.WriteIni(Head() + "[Srv1]\nURL=" + server.Url("/a/%s") + "\nStatusOK=good\n" +
               "[Srv2]\nURL=" + server.Url("/b/%s") + "\nStatusOK=good\n");
  RunUntil(run, "Updated [Srv2]");
  const std::string url1 = server.Url("/a/") + kIp;
  const std::vector<std::string> expected = {
      "[Srv1] connecting: " + url1,
      "UPDATE of " + url1 + " failed",
      "Authentication with server " + url1 + " failed",
      "[Srv1] data rcvd.: badauth",
      "Unsuccessful UPDATE [Srv1] " + url1 + " Response: badauth",
  };
  const auto lines = run.LogMessages();
  auto at = lines.begin();
  for (const std::string& line : expected) {
    at = std::find(at, lines.end(), line);
    EXPECT_NE(at, lines.end()) << "missing or out of order: " << line << "\n" << run.Log();
  }
  EXPECT_EQ(run.CountLog("UPDATE of " + server.Url("/b/") + kIp + " failed"), 1);
  EXPECT_EQ(Value(run, "Srv1", "LastUpdate"), "");
  EXPECT_EQ(Value(run, "Srv2", "LastUpdate").size(), 19u);
}

TEST(Update, CycleDecidesPerSectionByItsStamps) {
  struct Row {
    std::string Keys;
    bool Sent;
    bool Forced;
  };
  // "Changed" is a minute old (Head).
  const std::vector<Row> rows = {
      {"LastUpdate=" + StampFromNow(-3600) + "\n", true, false},
      {"LastUpdate=" + StampFromNow(-30) + "\n", false, false},
      {"LastUpdate=" + StampFromNow(-30) + "\nMaxInterval=20\n", true, true},
      {"LastAttmpt=" + StampFromNow(-30) + "\nMinInterval=3600\nMaxInterval=20\n", false, false},
      {"LastUpdate=" + StampFromNow(-30) + "\nMaxInterval=86400\n", false, false},
  };
  TestServer server;
  server.SetDefault(ScriptedReply::Ok("good"));
  ServiceRun run;
  std::string ini = Head();
  for (size_t i = 0; i < rows.size(); ++i) {
    ini += "[Srv" + std::to_string(i + 1) + "]\nURL=" + server.Url("/u" + std::to_string(i + 1)) +
           "/%s\nStatusOK=good\n" + rows[i].Keys;
  }
  ini += "[Srv" + std::to_string(rows.size() + 1) + "]\nURL=" + server.Url("/end/%s") + "\n";
  run.WriteIni(ini);
  RunUntil(run, "Unsuccessful UPDATE [Srv" + std::to_string(rows.size() + 1) + "]");
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string name = "Srv" + std::to_string(i + 1);
    SCOPED_TRACE(rows[i].Keys);
    EXPECT_EQ(run.CountLog("[" + name + "] connecting: "), rows[i].Sent ? 1 : 0);
    EXPECT_EQ(run.CountLog("[" + name + "] MaxInterval passed - force update"),
              rows[i].Forced ? 1 : 0);
  }
}

TEST(Update, MinIntervalHoldsBackRetriesOfAFailingServer) {
  TestServer server;
  server.SetDefault(ScriptedReply::Ok("badauth"));
  ServiceRun run;
  run.WriteIni(Head(kIp, "1") + "[Srv1]\nURL=" + server.Url("/%s") +
               "\nStatusOK=good\nMinInterval=3600\n");
  run.Start();
  EXPECT_TRUE(ServiceRun::WaitUntil([&] { return run.CountLog("Empty IP string") >= 3; }, kLimit));
  run.Signal(SIGTERM);
  EXPECT_TRUE(run.Wait(kLimit).Exited);
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(run.CountLog("Unsuccessful UPDATE [Srv1]"), 1);
}

}  // namespace
