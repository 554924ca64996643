// Update requests beyond GET, run by the built service against loopback
// servers: the exact bytes of PUT, PATCH, POST and DELETE requests with a body
// and extra header lines, refused settings, tokens kept out of the log, the
// hold after a stop answer, and the administrator's contact.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "config/IniFile.h"
#include "config/Version.h"
#include "support/Harness.h"
#include "support/IniReference.h"
#include "support/Steps.h"
#include "support/TestServer.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kIp = "203.0.113.7";
constexpr auto kLimit = 30s;
const std::string& kAccept = kAcceptLines;
const std::string kFrom = std::string("From: Zelvo/1.0 ") + kContactAddress + "\r\n";
const std::string kAgent = std::string("User-Agent: ZelvoSvc/1.3.3.0 ") + kContactAddress + "\r\n";

// "Source" without a source URL (the address comes from "Status"), a stored
// address and a change stamp a minute old.
std::string Head(const std::string& log = "4", const std::string& interval = "3600") {
  return "[Source]\nInterval=" + interval + "\nLog=" + log + "\n[Status]\nLastIP=" + kIp +
         "\nChanged=" + StampFromNow(-60) + "\n";
}

}  // namespace

TEST(RestUpdate, RequestBytesOfEachMethodWithBodyAndHeaders) {
  struct Row {
    std::string name;
    std::string keys;     // of the server section, after URL and StatusOK
    std::string request;  // after the request line's method and target
    std::string logLine;  // the success line up to the URL
  };
  const std::string json = R"({"type":"A","content":"203.0.113.7"})";
  const std::string keys = R"({"apikey":"a","content":"203.0.113.7"})";
  const std::string form = "hostname=h%2Ca&myip=203.0.113.7";
  const std::vector<Row> rows = {
      {"PUT with a JSON body; an Authorization line replaces the basic one",
       "Method=put\nData={\"type\":\"A\",\"content\":\"%s\"}\nUser=u\nPass=p\n"
       "Header1=Authorization: Bearer tok-1\nHeader2=X-Request-Id:  r1\n",
       "PUT /r HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kAccept + kFrom +
           "Content-type: application/json\r\nContent-Length: " + std::to_string(json.size()) +
           "\r\nAuthorization: Bearer tok-1\r\nX-Request-Id: r1\r\n" + kAgent + "\r\n" + json,
       "Updated [Srv1] PUT "},
      {"PATCH with its own content type and the basic authorization",
       "Method=PATCH\nData=[\"%s\"]\nContentType=application/merge-patch+json\nUser=u\nPass=p\n"
       "Header1=X-Api-Key: k-1\n",
       "PATCH /r HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kAccept + kFrom +
           "Authorization: Basic dTpw\r\nContent-type: application/merge-patch+json\r\n"
           "Content-Length: 15\r\nX-Api-Key: k-1\r\n" +
           kAgent + "\r\n[\"203.0.113.7\"]",
       "Updated [Srv1] PATCH "},
      {"POST with the keys in a JSON body",
       "Method=Post\nData={\"apikey\":\"a\",\"content\":\"%s\"}\n",
       "POST /r HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kAccept + kFrom +
           "Content-type: application/json\r\nContent-Length: " + std::to_string(keys.size()) +
           "\r\n" + kAgent + "\r\n" + keys,
       "Updated [Srv1] POST "},
      {"POST with a form body", "Method=POST\nData=hostname=h%%2Ca&myip=%s\n",
       "POST /r HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kAccept + kFrom +
           "Content-type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(form.size()) + "\r\n" + kAgent + "\r\n" + form,
       "Updated [Srv1] POST "},
      {"GET in small letters sends no body and keeps today's lines",
       "Method=get\nData={\"content\":\"%s\"}\n",
       "GET /r HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kAccept + kFrom +
           "Content-type: application/x-www-form-urlencoded\r\n" + kAgent + "\r\n",
       "Updated [Srv1] "},
      {"DELETE sends no body", "Method=DELETE\nData=x=%s\nHeader1=X-Api-Key: k-2\n",
       "DELETE /r HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kAccept + kFrom +
           "Content-type: application/x-www-form-urlencoded\r\nX-Api-Key: k-2\r\n" + kAgent +
           "\r\n",
       "Updated [Srv1] DELETE "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestServer server;
    server.SetDefault(ScriptedReply::Ok("{\"success\":true}"));
    ServiceRun run;
    run.WriteIni(Head() + "[Srv1]\nURL=" + server.Url("/r") + "\nStatusOK=\"success\":true\n" +
                 row.keys);
    RunUntil(run, "Updated [Srv1]");
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.Requests()[0], row.request);
    EXPECT_EQ(run.CountLog(row.logLine + server.Url("/r")), 1) << run.Log();
  }
}

TEST(RestUpdate, RefusedSettingsSendNothingAndTheServiceGoesOn) {
  struct Row {
    std::string keys;
    std::string line;
  };
  const std::vector<Row> rows = {
      {"Header1=X-A: 1\nHeader2=NoColon\n", "UPDATE [Srv1] failed - invalid header line Header2"},
      {"Header1=: value\n", "UPDATE [Srv1] failed - invalid header line Header1"},
      {"Header1=Two Words: v\n", "UPDATE [Srv1] failed - invalid header line Header1"},
      {"Header1=X-A: v\rInjected: 1\n", "UPDATE [Srv1] failed - invalid header line Header1"},
      {"Method=HEAD\n", "UPDATE [Srv1] failed - invalid method HEAD"},
      {"Method=fetch\n", "UPDATE [Srv1] failed - invalid method fetch"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys);
    TestServer refused;
    TestServer next;
    refused.SetDefault(ScriptedReply::Ok("good"));
    next.SetDefault(ScriptedReply::Ok("good"));
    ServiceRun run;
    run.WriteIni(Head("1") + "[Srv1]\nURL=" + refused.Url("/r?ip=%s") + "\nStatusOK=good\n" +
                 row.keys + "[Srv2]\nURL=" + next.Url("/r?ip=%s") + "\nStatusOK=good\n");
    RunUntil(run, "Updated [Srv2]");
    EXPECT_EQ(run.CountLog(row.line), 1) << run.Log();
    EXPECT_EQ(refused.RequestCount(), 0u);
    EXPECT_EQ(Value(run.Ini(), "Srv1", "LastAttmpt"), "");
    EXPECT_EQ(next.RequestCount(), 1u);
  }
}

TEST(RestUpdate, BadDataFormatEndsTheServiceLikeABadUrl) {
  struct Row {
    std::string data;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"{\"a\":\"%s\",\"b\":\"%2:s\"}", "No argument for format '%2:s'"},
      {"host=a%3Ab&ip=%s", "Format '%3A' invalid or incompatible with argument"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.data);
    TestServer server;
    ServiceRun run;
    // GET does not send the body, but its format is checked all the same.
    run.WriteIni(Head("1", "1") + "[Srv1]\nURL=" + server.Url("/u") +
                 "\nStatusOK=good\nData=" + row.data + "\n");
    const ExitStatus st = run.Run({"/RUN"}, kLimit);
    EXPECT_TRUE(st.Exited) << "still running";
    EXPECT_NE(run.Stderr().find("Service failed on execute: " + row.error), std::string::npos)
        << run.Stderr();
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_EQ(Value(run.Ini(), "Srv1", "LastAttmpt"), "");
  }
}

TEST(RestUpdate, TokensInHeadersAndBodyNeverReachTheLog) {
  for (const char* log : {"1", "2", "3", "4"}) {
    SCOPED_TRACE(std::string("Log=") + log);
    for (const char* answer : {"{\"success\":true}", "{\"success\":false}"}) {
      TestServer server;
      server.SetDefault(ScriptedReply::Status(401, "Unauthorized", answer));
      ServiceRun run;
      run.WriteIni(Head(log) + "[Srv1]\nURL=" + server.Url("/zones/z/records/r") +
                   "\nMethod=PUT\nStatusOK=\"success\":true\n"
                   "Data={\"token\":\"SECRET-IN-DATA\",\"content\":\"%s\"}\n"
                   "Header1=Authorization: Bearer SECRET-IN-HEADER\n"
                   "Header2=X-Auth-Key: SECRET-IN-KEY\n");
      RunUntil(run, "[Srv1] PUT http");
      ASSERT_EQ(server.RequestCount(), 1u);
      ASSERT_NE(server.Requests()[0].find("SECRET-IN-DATA"), std::string::npos);
      EXPECT_EQ(run.Log().find("SECRET"), std::string::npos) << run.Log();
      EXPECT_EQ(run.Stderr().find("SECRET"), std::string::npos) << run.Stderr();
    }
  }
}

TEST(RestUpdate, StopTextsAreReadLikeSuccessTextsAndWinOverThem) {
  struct Row {
    std::string answer;
    bool held;
  };
  const std::vector<Row> rows = {
      {"badauth", true},
      {"good 203.0.113.7\nabuse", true},  // a stop text wins over a success text
      {"good 203.0.113.7", false},
      {"nohost", false},  // after the gap: never read
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer);
    TestServer server;
    server.SetDefault(ScriptedReply::Ok(row.answer));
    ServiceRun run;
    run.WriteIni(Head("1") + "[Srv1]\nURL=" + server.Url("/nic/update?myip=%s") +
                 "\nStatusOK=good\nStatusStop=\nStatusStop1=badauth\nStatusStop2=abuse\n"
                 "StatusStop4=nohost\n");
    RunUntil(run, row.held ? "held:" : "[Srv1] http");
    EXPECT_EQ(Value(run.Ini(), "Srv1", "Held").empty(), !row.held) << run.Ini();
    EXPECT_EQ(Value(run.Ini(), "Srv1", "LastUpdate").empty(), row.answer != "good 203.0.113.7");
  }
}

// A "badauth" holds Srv1 through the cycles of one run and through a restart,
// while Srv2 (forced every cycle) shows that cycles go on; an edit of a state
// key does not release it, an edit of "Pass" does.
TEST(RestUpdate, StopAnswerHoldsTheServerAcrossCyclesAndRestartsUntilItsSectionChanges) {
  TestServer provider;
  TestServer pacer;
  provider.SetDefault(ScriptedReply::Ok("badauth"));
  pacer.SetDefault(ScriptedReply::Ok("good"));
  const std::string ini =
      Head("2", "1") + "[Srv1]\nURL=" + provider.Url("/nic/update?myip=%s") +
      "\nUser=me\nPass=wrong\nStatusOK=good\nStatusOK1=nochg\nStatusStop=badauth\n"
      "StatusStop1=nohost\n[Srv2]\nURL=" +
      pacer.Url("/pace?ip=%s") + "\nStatusOK=good\nMaxInterval=-1\n";
  const std::string heldLine =
      "UPDATE [Srv1] held: the server answered \"badauth\"; fix the settings of [Srv1]";

  ServiceRun first;
  first.WriteIni(ini);
  first.Start();
  ASSERT_TRUE(pacer.WaitForRequests(3, kLimit));
  first.Signal(SIGTERM);
  ASSERT_EQ(first.Wait(kLimit).Code, 0);
  EXPECT_EQ(provider.RequestCount(), 1u);
  EXPECT_EQ(first.CountLog(heldLine), 1) << first.Log();
  EXPECT_NE(first.Stderr().find("ZelvoSvc: " + heldLine), std::string::npos) << first.Stderr();
  EXPECT_EQ(Value(first.Ini(), "Srv1", "Held"), "badauth");
  EXPECT_EQ(Value(first.Ini(), "Srv1", "HeldFor").size(), 16u);
  EXPECT_EQ(Value(first.Ini(), "Srv1", "LastUpdate"), "");

  ServiceRun second;  // a restart, with the state keys edited by hand
  second.WriteIni(IniReplace(IniReplace(first.Ini(), "Srv1", "LastAttmpt", StampFromNow(-7200)),
                             "Srv1", "LastUpdate", StampFromNow(-7200)));
  const size_t paced = pacer.RequestCount();
  second.Start();
  ASSERT_TRUE(pacer.WaitForRequests(paced + 2, kLimit));
  second.Signal(SIGTERM);
  ASSERT_EQ(second.Wait(kLimit).Code, 0);
  EXPECT_EQ(provider.RequestCount(), 1u);
  EXPECT_EQ(second.CountLog("[Srv1]"), 0) << second.Log();
  EXPECT_EQ(Value(second.Ini(), "Srv1", "Held"), "badauth");

  provider.SetDefault(ScriptedReply::Ok("good 203.0.113.7"));
  ServiceRun third;  // the administrator fixed the password
  third.WriteIni(IniReplace(second.Ini(), "Srv1", "Pass", "right"));
  RunUntil(third, "Updated [Srv1]");
  EXPECT_EQ(third.CountLog("UPDATE [Srv1] hold released: the settings of [Srv1] changed"), 1);
  ASSERT_EQ(provider.RequestCount(), 2u);
  EXPECT_NE(provider.Requests()[1].find("Authorization: Basic bWU6cmlnaHQ="), std::string::npos);
  EXPECT_EQ(Value(third.Ini(), "Srv1", "Held"), "");
  EXPECT_EQ(Value(third.Ini(), "Srv1", "HeldFor"), "");
  EXPECT_EQ(Value(third.Ini(), "Srv1", "LastUpdate").size(), 19u);
}

// The edit made while the service waits between cycles: the next cycle
// releases the hold and updates.
TEST(RestUpdate, EditDuringTheWaitReleasesAtTheNextCycle) {
  TestServer provider;
  provider.Push(ScriptedReply::Ok("nohost"));
  provider.SetDefault(ScriptedReply::Ok("good 203.0.113.7"));
  ServiceRun run;
  run.WriteIni(Head("1", "3") + "[Srv1]\nURL=" + provider.Url("/nic/update?hostname=a&myip=%s") +
               "\nStatusOK=good\nStatusStop=nohost\n");
  run.Start();
  ASSERT_TRUE(run.WaitForLog("UPDATE [Srv1] held: the server answered \"nohost\"", kLimit));
  // The hold is written before its line, and the next cycle is seconds away.
  TIniFile(run.IniPath()).WriteText("Srv1", "URL", provider.Url("/nic/update?hostname=b&myip=%s"));
  EXPECT_TRUE(run.WaitForLog("Updated [Srv1]", kLimit)) << run.Log();
  run.Signal(SIGTERM);
  ASSERT_EQ(run.Wait(kLimit).Code, 0);
  ASSERT_EQ(provider.RequestCount(), 2u);
  EXPECT_EQ(provider.Requests()[1].rfind("GET /nic/update?hostname=b&", 0), 0u);
  EXPECT_EQ(Value(run.Ini(), "Srv1", "Held"), "");
}

TEST(RestUpdate, DeletingHeldReleasesTheServer) {
  TestServer provider;
  provider.SetDefault(ScriptedReply::Ok("good"));
  ServiceRun run;
  run.WriteIni(Head("1") + "[Srv1]\nURL=" + provider.Url("/u?ip=%s") +
               "\nStatusOK=good\nHeldFor=0000000000000000\n");
  RunUntil(run, "Updated [Srv1]");
  EXPECT_EQ(provider.RequestCount(), 1u);
  EXPECT_EQ(run.CountLog("hold released"), 0);
}

TEST(RestUpdate, ContactNamesTheAdministratorInFromAndUserAgent) {
  struct Row {
    std::string contact;  // "[Source]" key line, or none
    std::string shown;
  };
  const std::vector<Row> rows = {
      {"", kContactAddress},
      {"Contact=\n", kContactAddress},
      {"Contact=dns-admin@example.net\n", "dns-admin@example.net"},
      {"Contact=https://example.net/abuse\n", "https://example.net/abuse"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.contact);
    TestServer server;
    server.SetDefault(ScriptedReply::Ok("good"));
    ServiceRun run;
    run.WriteIni("[Source]\n" + row.contact + Head().substr(9) +
                 "[Srv1]\nURL=" + server.Url("/u?ip=%s") + "\nStatusOK=good\n");
    RunUntil(run, "Updated [Srv1]");
    ASSERT_EQ(server.RequestCount(), 1u);
    const std::string request = server.Requests()[0];
    EXPECT_NE(request.find("\r\nFrom: Zelvo/1.0 " + row.shown + "\r\n"), std::string::npos)
        << request;
    EXPECT_NE(request.find("\r\nUser-Agent: ZelvoSvc/1.3.3.0 " + row.shown + "\r\n\r\n"),
              std::string::npos)
        << request;
  }
}
