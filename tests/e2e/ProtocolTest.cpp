// "Protocol=" and the answers that ask to wait, run by the built service
// against loopback servers: "http" is the generic request byte for byte, an
// unknown protocol fails without a request, and a 429 or a 503 with
// Retry-After defers the server, across a restart, until the time it gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "support/Harness.h"
#include "support/Steps.h"
#include "support/TestServer.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 30s;

std::string Head() {
  return "[Source]\nInterval=3600\nLog=4\n[Status]\nLastIP=203.0.113.7\nChanged=" +
         StampFromNow(-60) + "\n";
}

std::string GenericServer(const TestServer& server, const std::string& keys) {
  return "[Srv1]\nURL=" + server.Url("/u?ip=%s") + "\nStatusOK=good\n" + keys;
}

// An HTTP date `offset` seconds from now, as a server's clock would give it.
std::string HttpDateFromNow(long offset) {
  const std::time_t t = std::time(nullptr) + offset;
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

}  // namespace

TEST(Protocol, HttpInAnyCaseIsTheGenericRequestByteForByte) {
  std::vector<std::string> seen;
  for (const std::string protocol : {"", "Protocol=http\n", "Protocol=HTTP\n"}) {
    SCOPED_TRACE(protocol);
    TestServer server;
    server.SetDefault(ScriptedReply::Ok("good"));
    ServiceRun run;
    run.WriteIni(Head() + GenericServer(server, protocol + "Method=POST\nData=ip=%s\n"));
    RunUntil(run, "Updated [Srv1]");
    ASSERT_EQ(server.RequestCount(), 1u);
    seen.push_back(server.Requests()[0]);
    EXPECT_EQ(run.CountLog("Updated [Srv1] POST " + server.Url("/u?ip=203.0.113.7")), 1)
        << run.Log();
  }
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(seen[2], seen[0]);
}

TEST(Protocol, AnUnknownProtocolFailsWithoutARequestAndCheckSaysSo) {
  TestServer server, next;
  server.SetDefault(ScriptedReply::Ok("good"));
  next.SetDefault(ScriptedReply::Ok("good"));
  ServiceRun run;
  run.WriteIni(Head() + GenericServer(server, "Protocol=dyndns3\n") +
               "[Srv2]\nURL=" + next.Url("/n?ip=%s") + "\nStatusOK=good\n");
  RunUntil(run, "Updated [Srv2]");
  EXPECT_EQ(run.CountLog("UPDATE [Srv1] failed - unknown protocol dyndns3"), 1) << run.Log();
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_EQ(Value(run, "Srv1", "LastAttmpt"), "");

  const ExitStatus check = run.Run({"/CHECK"}, kLimit);
  EXPECT_EQ(check.Code, 2);
  EXPECT_NE(run.Stdout().find("error: [Srv1] Protocol \"dyndns3\" is unknown"), std::string::npos)
      << run.Stdout();
  run.Run({"/STATUS"}, kLimit);
  EXPECT_NE(run.Stdout().find("[Srv1] host ? (unknown protocol dyndns3)"), std::string::npos)
      << run.Stdout();
}

TEST(Protocol, AnswersThatAskToWaitDeferTheServerAcrossARestart) {
  struct Row {
    std::string name;
    ScriptedReply reply;
    std::string keys;
    std::string said;  // after "the server answered "
    long wait;         // seconds; 0: no deferral
  };
  const std::vector<Row> rows = {
      {"429 with seconds",
       ScriptedReply::Status(429, "Too Many Requests", "slow down", "Retry-After: 120"), "",
       "429 with Retry-After: 120", 120},
      {"503 with a date, read against the answer's own Date",
       ScriptedReply::Status(503, "Service Unavailable", "maintenance",
                             "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                             "Retry-After: Sun, 06 Nov 1994 08:54:37 GMT"),
       "", "503 with Retry-After: Sun, 06 Nov 1994 08:54:37 GMT", 300},
      {"503 with a date and no Date: our clock",
       ScriptedReply::Status(503, "Service Unavailable", "",
                             "Retry-After: " + HttpDateFromNow(900)),
       "", "503 with Retry-After: ", 900},
      {"429 without a time: MinInterval doubled",
       ScriptedReply::Status(429, "Too Many Requests", ""), "MinInterval=300\n",
       "429 without Retry-After", 600},
      {"503 without Retry-After is an unsuccessful update",
       ScriptedReply::Status(503, "Service Unavailable", "busy"), "", "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestServer server;
    server.Push(row.reply);
    server.SetDefault(ScriptedReply::Ok("good"));
    ServiceRun run;
    run.WriteIni(Head() + GenericServer(server, row.keys));
    run.Run({"/ONCE"}, kLimit);
    ASSERT_EQ(server.RequestCount(), 1u) << run.Log();
    const std::string until = Value(run, "Srv1", "DeferredUntil");
    if (row.wait == 0) {
      EXPECT_EQ(until, "");
      EXPECT_EQ(run.CountLog("Unsuccessful UPDATE [Srv1]"), 1) << run.Log();
      continue;
    }
    // A date is read against a clock that may tick over during the run.
    EXPECT_LE(std::labs(std::stol(Value(run, "Srv1", "DeferredFor")) - row.wait), 2L);
    EXPECT_EQ(
        run.CountLog("UPDATE [Srv1] deferred until " + until + ": the server answered " + row.said),
        1)
        << run.Log();
    // The time given, give or take the seconds the run took.
    EXPECT_GE(until, StampFromNow(row.wait - 5));
    EXPECT_LE(until, StampFromNow(row.wait + 1));
    EXPECT_EQ(Value(run, "Srv1", "LastUpdate"), "");
    // A new process asks nothing before that time, even with /FORCE.
    run.Run({"/ONCE", "/FORCE"}, kLimit);
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(run.CountLog("[Srv1] deferred until " + until + " - no UPDATE"), 1) << run.Log();
  }
}

TEST(Protocol, ADeferralThatHasPassedIsEndedByTheNextAnswer) {
  TestServer server;
  server.SetDefault(ScriptedReply::Ok("good"));
  ServiceRun run;
  run.WriteIni(Head() +
               GenericServer(server, "DeferredUntil=" + StampFromNow(-5) + "\nDeferredFor=600\n"));
  run.Run({"/ONCE"}, kLimit);
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(run.CountLog("Updated [Srv1]"), 1) << run.Log();
  EXPECT_EQ(Value(run, "Srv1", "DeferredUntil"), "");
  EXPECT_EQ(Value(run, "Srv1", "DeferredFor"), "");
}
