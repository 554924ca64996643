// Servers that publish a host's address behind the site's router: the site's
// IPv6 prefix joined with each server's HostId6, through the built service.
// A new prefix is a change for each of them; a new site address within the
// same prefix is none. /STATUS and /CHECK show what they publish.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Harness.h"
#include "support/Steps.h"
#include "support/TestServer.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 30s;

// Three cycles a second apart: the site's address, a new one within the same
// /56 prefix, then a new prefix. Srv1 and Srv2 publish hosts, Srv3 the site.
TEST(HostSuffix, APrefixChangeUpdatesEachHostAndASameChangeWithinThePrefixDoesNot) {
  TestServer page;
  page.Push(ScriptedReply::Ok("IPv6: 2001:db8:aa:bb00::1"));
  page.Push(ScriptedReply::Ok("IPv6: 2001:db8:aa:bb00::2"));
  page.SetDefault(ScriptedReply::Ok("IPv6: 2001:db8:cc:dd00::2"));
  TestServer dns;
  dns.SetDefault(ScriptedReply::Ok("good"));
  ServiceRun run;
  run.WriteIni("[Source]\nInterval=1\nLog=2\nFamily=6\nPrefix=IPv6:\nURL=" + page.Url("/ip") +
               "\n[Srv1]\nURL=" + dns.Url("/nas?ip=%1:s") +
               "\nStatusOK=good\nHostId6=::1234:5678:9abc:def0\n"
               "[Srv2]\nURL=" +
               dns.Url("/cam?ip=%1:s") +
               "\nStatusOK=good\nHostId6=mac:00:11:22:33:44:55\nPrefixLength6=56\n"
               "[Srv3]\nURL=" +
               dns.Url("/site?ip=%1:s") + "\nStatusOK=good\n");
  RunCycles(run, "Updated [Srv3]", 3);
  std::vector<std::string> lines;
  for (const std::string& r : dns.Requests()) lines.push_back(RequestLine(r));
  const std::vector<std::string> expected = {
      "GET /nas?ip=2001:db8:aa:bb00:1234:5678:9abc:def0 HTTP/1.0",
      "GET /cam?ip=2001:db8:aa:bb00:211:22ff:fe33:4455 HTTP/1.0",
      "GET /site?ip=2001:db8:aa:bb00::1 HTTP/1.0",
      "GET /site?ip=2001:db8:aa:bb00::2 HTTP/1.0",
      "GET /nas?ip=2001:db8:cc:dd00:1234:5678:9abc:def0 HTTP/1.0",
      "GET /cam?ip=2001:db8:cc:dd00:211:22ff:fe33:4455 HTTP/1.0",
      "GET /site?ip=2001:db8:cc:dd00::2 HTTP/1.0",
  };
  EXPECT_EQ(lines, expected) << run.Log();
  EXPECT_EQ(run.CountLog("Updated [Srv1] http://127.0.0.1:"), 2) << run.Log();
  EXPECT_EQ(Value(run, "Srv1", "Published6"), "2001:db8:cc:dd00:1234:5678:9abc:def0");
  EXPECT_EQ(Value(run, "Srv2", "Published6"), "2001:db8:cc:dd00:211:22ff:fe33:4455");
  EXPECT_EQ(Value(run, "Srv3", "Published6"), "") << "a server without HostId6 keeps no copy";

  ExitStatus st = run.Run({"/STATUS"}, kLimit);
  EXPECT_EQ(st.Code, 0);
  EXPECT_NE(run.Stdout().find("[Srv1] host 127.0.0.1:" + std::to_string(dns.Port()) +
                              "; publishes 2001:db8:cc:dd00:1234:5678:9abc:def0;"),
            std::string::npos)
      << run.Stdout();
  EXPECT_NE(run.Stdout().find("publishes 2001:db8:cc:dd00:211:22ff:fe33:4455;"), std::string::npos)
      << run.Stdout();
}

// Settings that give no host address: the update is not sent, its line says
// why, and /CHECK finds the setting before the service runs.
TEST(HostSuffix, SettingsThatGiveNoHostAddressSendNothing) {
  struct {
    const char* Keys;
    const char* Line;
    const char* Check;  // the /CHECK finding
  } cases[] = {
      {"HostId6=mac:00:11:22\n", "UPDATE [Srv1] failed - invalid HostId6 mac:00:11:22",
       "[Srv1] HostId6 \"mac:00:11:22\" is no IPv6 suffix"},
      {"HostId6=::10\nPrefixLength6=40\n",
       "UPDATE [Srv1] failed - PrefixLength6 40 is not 48 to 64",
       "[Srv1] PrefixLength6 is 40: it must be 48 to 64"},
      {"HostId6=::\n", "UPDATE [Srv1] failed - HostId6 :: gives no global unicast host address",
       "[Srv1] HostId6 \"::\" gives a reserved interface identifier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Keys);
    TestServer page;
    page.SetDefault(ScriptedReply::Ok("IPv6: 2001:db8:aa:bb00::1"));
    TestServer dns;
    dns.SetDefault(ScriptedReply::Ok("good"));
    ServiceRun run;
    run.WriteIni("[Source]\nInterval=3600\nLog=2\nFamily=6\nPrefix=IPv6:\nURL=" + page.Url("/ip") +
                 "\n[Srv1]\nURL=" + dns.Url("/h?ip=%1:s") + "\nStatusOK=good\n" + c.Keys);
    RunUntil(run, c.Line);
    EXPECT_EQ(dns.RequestCount(), 0u);
    EXPECT_EQ(Value(run, "Srv1", "LastAttmpt"), "");
    ExitStatus st = run.Run({"/CHECK"}, kLimit);
    EXPECT_EQ(st.Code, 2);
    EXPECT_NE(run.Stdout().find(c.Check), std::string::npos) << run.Stdout();
  }
}

TEST(HostSuffix, CheckWarnsOfAHostIdThatNoRequestSends) {
  ServiceRun run;
  run.WriteIni(
      "[Source]\nInterval=3600\nURL=http://127.0.0.1:9/ip\n[Srv1]\nURL=http://127.0.0.1:9/"
      "h?ip=%s\nStatusOK=good\nHostId6=::10\n[Srv2]\nURL=http://127.0.0.1:9/h?ip=%1:s\n"
      "StatusOK=good\nHostId6=::10\n");
  const ExitStatus st = run.Run({"/CHECK"}, kLimit);
  EXPECT_EQ(st.Code, 0) << run.Stdout();
  EXPECT_NE(run.Stdout().find("[Srv1] HostId6 has no effect: URL and Data name no IPv6 address"),
            std::string::npos)
      << run.Stdout();
  EXPECT_EQ(run.Stdout().find("[Srv2] HostId6"), std::string::npos) << run.Stdout();
}

}  // namespace
