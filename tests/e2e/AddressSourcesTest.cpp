// Several address sources through the built service: a second source used
// when the first fails, an IPv6 address from a page, addresses taken from a
// network interface (in a network namespace of the test's own), and updates
// that name the IPv4 address, the IPv6 address or both.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/IniFile.h"
#include "support/Harness.h"
#include "support/Steps.h"
#include "support/TestServer.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 30s;

TEST(AddressSources, SecondSourceAnswersWhenTheFirstFails) {
  TestServer down;
  down.SetDefault(ScriptedReply::Status(503, "Service Unavailable", "try later"));
  TestServer up;
  up.SetDefault(ScriptedReply::Ok("Your IP: 203.0.113.9\n"));
  TestServer spare;
  spare.SetDefault(ScriptedReply::Ok("Your IP: 198.51.100.1\n"));
  ServiceRun run;
  run.WriteIni("[Source]\nInterval=3600\nLog=2\nURL=" + down.Url("/ip") +
               "\nPrefix=Your IP:\n[Source1]\nURL=" + up.Url("/ip") +
               "\nPrefix=Your IP:\n[Source2]\nURL=" + spare.Url("/ip") + "\nPrefix=Your IP:\n");
  RunUntil(run, "IP changed from () to (203.0.113.9)");
  EXPECT_EQ(run.CountLog("Not found Prefix: \"Your IP:\" (Count=1)"), 1) << run.Log();
  EXPECT_EQ(run.CountLog("Found [Source1] IP:   203.0.113.9"), 1) << run.Log();
  EXPECT_EQ(spare.RequestCount(), 0u) << "a family's later sources are skipped";
  EXPECT_EQ(Value(run, "Status", "LastIP"), "203.0.113.9");
}

TEST(AddressSources, IPv6FromAPageIsStoredCompressedBesideTheIPv4Address) {
  TestServer server;
  server.Push(ScriptedReply::Ok("81.2.3.45"));
  server.Push(ScriptedReply::Ok("<p>IPv6: 2001:DB8:0:0:0:0:0:7</p>"));
  ServiceRun run;
  run.WriteIni("[Source]\nInterval=3600\nLog=2\nURL=" + server.Url("/v4") +
               "\n[Source1]\nFamily=6\nURL=" + server.Url("/v6") + "\nPrefix=IPv6:\n");
  RunUntil(run, "IPv6 changed from () to (2001:db8::7)");
  EXPECT_EQ(run.CountLog("Found [Source1] IPv6: 2001:db8::7"), 1) << run.Log();
  EXPECT_EQ(Value(run, "Status", "LastIP"), "81.2.3.45");
  EXPECT_EQ(Value(run, "Status", "LastIP6"), "2001:db8::7");
  EXPECT_EQ(Value(run, "Status", "Changed6").size(), 19u);
}

TEST(AddressSources, InvalidIPv6KindsAreRefusedAndNothingIsStored) {
  for (const char* page : {"fe80::1", "fd00::1", "::1", "::ffff:1.2.3.4", "2001:db8::1::2"}) {
    SCOPED_TRACE(page);
    TestServer server;
    server.SetDefault(ScriptedReply::Ok(page));
    ServiceRun run;
    run.WriteIni("[Source]\nInterval=3600\nFamily=6\nLog=1\nURL=" + server.Url("/v6") + "\n");
    RunUntil(run, "Invalid IPv6 string \"" + std::string(page) + "\"");
    EXPECT_EQ(Value(run, "Status", "LastIP6"), "");
  }
}

// Each server names one family, or both; only a change of a family it names
// makes it due. The IPv4 address changed a minute ago, the IPv6 one a day ago,
// and every server was last updated an hour ago.
TEST(AddressSources, ServerIsDueOnAChangeOfAFamilyItsUrlNames) {
  TestServer page;
  page.SetDefault(ScriptedReply::Ok("203.0.113.50"));
  TestServer dns;
  dns.SetDefault(ScriptedReply::Ok("good"));
  const std::string hourAgo = StampFromNow(-3600);
  std::string ini = "[Source]\nInterval=3600\nLog=2\nURL=" + page.Url("/ip") + "\n" +
                    "[Status]\nLastIP=203.0.113.50\nChanged=" + StampFromNow(-60) +
                    "\nLastIP6=2001:db8::50\nChanged6=" + StampFromNow(-86400) + "\n";
  const char* urls[] = {"/v4?ip=%s", "/v6?ip6=%1:s", "/both?ip=%0:s&ip6=%1:s",
                        "/plain?ip=%s&ip6=%s", "/none"};
  for (int i = 0; i < 5; ++i)
    ini += "[Srv" + std::to_string(i + 1) + "]\nURL=" + dns.Url(urls[i]) +
           "\nStatusOK=good\nLastUpdate=" + hourAgo + "\n";
  ServiceRun run;
  run.WriteIni(ini);
  RunUntil(run, "Updated [Srv5]");
  std::vector<std::string> lines;
  for (const std::string& r : dns.Requests()) lines.push_back(RequestLine(r));
  const std::vector<std::string> expected = {
      "GET /v4?ip=203.0.113.50 HTTP/1.0",
      "GET /both?ip=203.0.113.50&ip6=2001:db8::50 HTTP/1.0",
      "GET /plain?ip=203.0.113.50&ip6=2001:db8::50 HTTP/1.0",
      "GET /none HTTP/1.0",
  };
  EXPECT_EQ(lines, expected) << run.Log();
  EXPECT_EQ(Value(run, "Srv2", "LastAttmpt"), "") << "the IPv6 address did not change";
}

TEST(AddressSources, UpdateNeedingAnUnknownIPv6AddressIsNotSent) {
  TestServer page;
  page.SetDefault(ScriptedReply::Ok("203.0.113.51"));
  TestServer dns;
  dns.SetDefault(ScriptedReply::Ok("good"));
  ServiceRun run;
  run.WriteIni("[Source]\nInterval=3600\nLog=1\nURL=" + page.Url("/ip") +
               "\n[Status]\nLastIP6=not-an-address\nChanged6=" + StampFromNow(-60) +
               "\n[Srv1]\nURL=" + dns.Url("/u?a=%s&b=%1:s") + "\nStatusOK=good\n");
  RunUntil(run, "Invalid IP - no UPDATE");
  EXPECT_EQ(dns.RequestCount(), 0u);
}

TEST(AddressSources, PagesAndUpdatesOnTheIPv6LoopbackAreReached) {
  TestServer page(TLoopback::IPv6);
  page.SetDefault(ScriptedReply::Ok("IPv6: 2001:db8::42"));
  TestServer dns(TLoopback::IPv6);
  dns.SetDefault(ScriptedReply::Ok("good"));
  ServiceRun run;
  run.WriteIni("[Source]\nInterval=3600\nLog=2\nFamily=6\nPrefix=IPv6:\nURL=" + page.Url("/ip") +
               "\n[Srv1]\nURL=" + dns.Url("/u?ip6=%1:s") + "\nStatusOK=good\n");
  RunUntil(run, "Updated [Srv1]");
  EXPECT_EQ(run.CountLog("[Source] connecting: http://[::1]:"), 1) << run.Log();
  ASSERT_EQ(dns.RequestCount(), 1u);
  EXPECT_EQ(RequestLine(dns.Requests()[0]), "GET /u?ip6=2001:db8::42 HTTP/1.0");
  EXPECT_NE(dns.Requests()[0].find("\r\nHost: [::1]"), std::string::npos) << dns.Requests()[0];
}

const std::string kVeth =
    "ip link add zv0 type veth peer name zv1 && ip link set zv0 up && ip link set zv1 up && "
    "ip addr add 192.168.77.2/24 dev zv0 && ip addr add 198.51.100.77/24 dev zv0 && "
    "ip -6 addr add 2001:db8:77::dead/64 dev zv0 nodad preferred_lft 0 && "
    "ip -6 addr add 2001:db8:77::1/64 dev zv0 nodad";

TEST(AddressSources, InterfaceGivesItsPublicAddressesAndChangesReachTheServer) {
  InNetworkNamespace(kVeth, [] {
    TestServer dns;
    dns.SetDefault(ScriptedReply::Ok("good"));
    ServiceRun run;
    run.WriteIni(
        "[Source]\nInterval=1\nLog=2\nInterface=zv0\n[Source1]\nFamily=6\n"
        "Interface=zv0\n[Srv1]\nURL=" +
        dns.Url("/u?a=%0:s&b=%1:s") + "\nStatusOK=good\n");
    run.Start();
    EXPECT_TRUE(run.WaitForLog("Updated [Srv1]", kLimit)) << run.Log();
    EXPECT_EQ(Value(run, "Status", "LastIP"), "198.51.100.77") << "the private one is skipped";
    EXPECT_EQ(Value(run, "Status", "LastIP6"), "2001:db8:77::1") << "the deprecated one is skipped";
    // The interface's address changes: the next cycle stores it and updates.
    EXPECT_EQ(std::system("ip addr del 198.51.100.77/24 dev zv0 && "
                          "ip addr add 198.51.100.78/24 dev zv0"),
              0);
    EXPECT_TRUE(run.WaitForLog("IP changed from (198.51.100.77) to (198.51.100.78)", kLimit))
        << run.Log();
    EXPECT_TRUE(ServiceRun::WaitUntil([&] { return dns.RequestCount() >= 2; }, kLimit));
    run.Signal(SIGTERM);
    EXPECT_TRUE(run.Wait(kLimit).Exited);
    const std::vector<std::string> requests = dns.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(RequestLine(requests[0]), "GET /u?a=198.51.100.77&b=2001:db8:77::1 HTTP/1.0");
    EXPECT_EQ(RequestLine(requests[1]), "GET /u?a=198.51.100.78&b=2001:db8:77::1 HTTP/1.0");
  });
}

TEST(AddressSources, InterfaceProblemsAreNamedAndTheNextSourceIsTried) {
  InNetworkNamespace(kVeth + " && ip link add zv2 type veth peer name zv3", [] {
    TestServer page;
    page.SetDefault(ScriptedReply::Ok("203.0.113.60"));
    ServiceRun run;
    run.WriteIni(
        "[Source]\nInterval=3600\nLog=1\nInterface=nosuch0\n[Source1]\nInterface=zv2\n"
        "[Source2]\nFamily=6\nInterface=lo\n[Source3]\nInterface=zv0\nAllowPrivate=1\n"
        "[Source4]\nURL=" +
        page.Url("/ip") + "\n");
    RunUntil(run, "IP changed from () to (192.168.77.2)");
    EXPECT_EQ(run.CountLog("[Source] interface nosuch0 not found - no IPv4 address"), 1)
        << run.Log();
    EXPECT_EQ(run.CountLog("[Source1] interface zv2 is down - no IPv4 address"), 1);
    EXPECT_EQ(run.CountLog("[Source2] interface lo has no public IPv6 address"), 1);
    EXPECT_EQ(page.RequestCount(), 0u) << "Source3 gave the address";
  });
}

}  // namespace
