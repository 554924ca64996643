// DNS UPDATE with TSIG against BIND 9 on loopback: the exchange and the
// verdict in-process (each answer's code and signature), and dig showing
// what changed and what did not.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "platform/net/Base64.h"
#include "platform/net/DnsTransport.h"
#include "platform/net/HttpClient.h"
#include "real/BindServer.h"
#include "support/Steps.h"
#include "support/TestServer.h"
#include "update/Addresses.h"
#include "update/Rfc2136.h"

namespace {

uint64_t UnixNow() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

TRfc2136Settings Settings(const BindServer& bind, const std::string& name) {
  TRfc2136Settings settings;
  const std::map<std::string, std::string> values = {
      {"Server", bind.Server()},     {"Zone", BindServer::kZone},     {"Name", name}, {"TTL", "60"},
      {"Key", BindServer::kKeyName}, {"Secret", BindServer::kSecret},
  };
  const auto problems = ReadRfc2136Settings(
      [&](const std::string& key) { return values.count(key) ? values.at(key) : ""; }, settings);
  EXPECT_TRUE(problems.empty());
  return settings;
}

// One signed update of `addresses` exchanged with the server and judged.
TDnsJudgement Update(const TRfc2136Settings& settings, unsigned families,
                     const std::vector<std::string>& addresses, bool& viaTcp) {
  const uint64_t now = UnixNow();
  const TSignedUpdate update =
      BuildSignedUpdate(settings, RecordsFor(families, addresses), 0x5a5a, now);
  const TDnsExchange exchange =
      ExchangeDns(settings.Host, settings.Port, update.Message, RequestLimit(10000, nullptr));
  viaTcp = exchange.ViaTcp;
  return JudgeDnsAnswer(exchange.Answer, 0x5a5a, settings.Key, update.Mac, UnixNow());
}

class DnsUpdateReal : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!bind_.Start(error)) GTEST_SKIP() << error;
  }
  BindServer bind_;
};

TEST_F(DnsUpdateReal, SignedUpdatesChangeTheRecordsAndRefusalsChangeNothing) {
  const std::string home = std::string("home.") + BindServer::kZone;
  bool viaTcp = true;
  TDnsJudgement judged =
      Update(Settings(bind_, home), kFamily4 | kFamily6, {"203.0.113.7", "2001:db8::7"}, viaTcp);
  EXPECT_EQ(judged.Verdict, TDnsVerdict::Updated) << judged.Text << bind_.Diagnostics();
  EXPECT_EQ(judged.Text, "NOERROR");
  EXPECT_FALSE(viaTcp);
  EXPECT_EQ(bind_.Dig(home, "A"), "203.0.113.7\n");
  EXPECT_EQ(bind_.Dig(home, "AAAA"), "2001:db8::7\n");

  struct {
    const char* Case;
    std::string Name;
    std::string KeyName;
    std::string Secret;
    const char* Code;
  } refusals[] = {
      {"wrong secret", home, BindServer::kKeyName, "SmVmZQ==", "BADSIG"},
      {"unknown key", home, "nobody-knows-me", BindServer::kSecret, "BADKEY"},
      {"outside the zone", "home.example.org", BindServer::kKeyName, BindServer::kSecret,
       "NOTZONE"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.Case);
    TRfc2136Settings settings = Settings(bind_, r.Name);
    settings.Key.Name = r.KeyName;
    ASSERT_TRUE(Base64Decode(r.Secret, settings.Key.Secret));
    judged = Update(settings, kFamily4, {"198.51.100.9", ""}, viaTcp);
    EXPECT_EQ(judged.Verdict, TDnsVerdict::Held) << judged.Text;
    EXPECT_EQ(judged.Text, r.Code);
    EXPECT_EQ(bind_.Dig(home, "A"), "203.0.113.7\n") << "no change";
  }
}

// A name long enough that the UPDATE passes 512 bytes goes over TCP.
TEST_F(DnsUpdateReal, AnUpdateTooLargeForUdpGoesOverTcp) {
  const std::string label(63, 'x');
  const std::string name = label + "." + label + "." + label + "." + BindServer::kZone;
  bool viaTcp = false;
  const TDnsJudgement judged =
      Update(Settings(bind_, name), kFamily4 | kFamily6, {"203.0.113.8", "2001:db8::8"}, viaTcp);
  EXPECT_EQ(judged.Verdict, TDnsVerdict::Updated) << judged.Text << bind_.Diagnostics();
  EXPECT_TRUE(viaTcp);
  EXPECT_EQ(bind_.Dig(name, "A"), "203.0.113.8\n");
}

// The INI file of a site with an IPv4 and an IPv6 page and one rfc2136
// server; `keys` replace or add to the server's keys.
std::string SiteIni(const TestServer& page, const BindServer& bind, const std::string& keys) {
  return "[Source]\nInterval=3600\nLog=4\nURL=" + page.Url("/v4") +
         "\n[Source1]\nFamily=6\nURL=" + page.Url("/v6") +
         "\n[Srv1]\nProtocol=rfc2136\nServer=" + bind.Server() + "\nZone=" + BindServer::kZone +
         "\nTTL=60\nAlgorithm=hmac-sha256\n" + keys;
}

// The pages answer the IPv4 address, then the IPv6 address.
TestServer& AddressPages(TestServer& page, const std::string& v4 = "203.0.113.7",
                         const std::string& v6 = "2001:db8::7") {
  page.Push(ScriptedReply::Ok(v4));
  page.Push(ScriptedReply::Ok(v6));
  page.SetDefault(ScriptedReply::Status(404, "Not Found", ""));
  return page;
}

const std::string kGoodKey =
    std::string("Key=") + BindServer::kKeyName + "\nSecret=" + BindServer::kSecret + "\n";

TEST_F(DnsUpdateReal, TheServiceUpdatesBothRecordsAndIsHeldByEachRefusal) {
  const std::string home = std::string("home.") + BindServer::kZone;
  {
    TestServer page;
    ServiceRun run;
    run.WriteIni(SiteIni(AddressPages(page), bind_, "Name=" + home + "\n" + kGoodKey));
    RunUntil(run, "Updated [Srv1]");
    EXPECT_EQ(run.CountLog("Updated [Srv1] " + home + " A 203.0.113.7 AAAA 2001:db8::7 at " +
                           bind_.Server()),
              1)
        << run.Log() << bind_.Diagnostics();
    EXPECT_EQ(bind_.Dig(home, "A"), "203.0.113.7\n");
    EXPECT_EQ(bind_.Dig(home, "AAAA"), "2001:db8::7\n");
    EXPECT_EQ(run.Log().find(BindServer::kSecret), std::string::npos)
        << "the secret is never logged";
    EXPECT_EQ(Value(run, "Srv1", "Held"), "");
  }
  struct {
    const char* Case;
    std::string Keys;
    const char* Code;
  } refusals[] = {
      {"wrong secret", "Name=" + home + "\nKey=" + BindServer::kKeyName + "\nSecret=SmVmZQ==\n",
       "BADSIG"},
      {"unknown key",
       "Name=" + home + "\nKey=nobody-knows-me\nSecret=" + BindServer::kSecret + "\n", "BADKEY"},
      {"outside the zone", "Name=home.example.org\n" + kGoodKey, "NOTZONE"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.Case);
    TestServer page;
    ServiceRun run;
    run.WriteIni(SiteIni(AddressPages(page, "198.51.100.9", "2001:db8::9"), bind_, r.Keys));
    const std::string line = std::string("UPDATE [Srv1] held: the server answered \"") + r.Code +
                             "\"; fix the settings of [Srv1]";
    RunUntil(run, line);
    EXPECT_EQ(Value(run, "Srv1", "Held"), r.Code);
    EXPECT_EQ(Value(run, "Srv1", "LastUpdate"), "");
    EXPECT_EQ(bind_.Dig(home, "A"), "203.0.113.7\n") << "no change";
    if (std::string(r.Code) == "NOTZONE") {
      EXPECT_EQ(run.Run({"/CHECK"}, std::chrono::seconds(30)).Code, 2);
      EXPECT_NE(run.Stdout().find("[Srv1] Name home.example.org is not in Zone example.test"),
                std::string::npos)
          << run.Stdout();
    }
  }
}

// Through the service: an update too large for UDP goes over TCP, and a
// server that does not answer is a failure tried again, not a hold.
TEST_F(DnsUpdateReal, TheServiceFallsBackToTcpAndRetriesWhenNoServerAnswers) {
  const std::string label(63, 'x');
  const std::string name = label + "." + label + "." + label + "." + BindServer::kZone;
  {
    TestServer page;
    ServiceRun run;
    run.WriteIni(SiteIni(AddressPages(page), bind_, "Name=" + name + "\n" + kGoodKey));
    RunUntil(run, "Updated [Srv1]");
    EXPECT_EQ(run.CountLog("[Srv1] exchanged over TCP: too large for UDP or truncated"), 1)
        << run.Log();
    EXPECT_EQ(bind_.Dig(name, "AAAA"), "2001:db8::7\n");
  }
  TestServer page;
  ServiceRun run;
  const std::string nobody = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  run.WriteIni(ReplaceAll(SiteIni(AddressPages(page), bind_, "Name=home.example.test\n" + kGoodKey),
                          bind_.Server(), nobody));
  RunUntil(run, "Exception at UPDATE [Srv1] home.example.test A 203.0.113.7 AAAA 2001:db8::7 at " +
                    nobody + ": ");
  EXPECT_EQ(Value(run, "Srv1", "Held"), "");
  EXPECT_NE(Value(run, "Srv1", "LastAttmpt"), "");
}

// A truncated UDP answer makes the service ask again over TCP.
TEST_F(DnsUpdateReal, ATruncatedAnswerIsAskedForAgainOverTcp) {
  const std::string home = std::string("home.") + BindServer::kZone;
  TruncatingRelay relay(bind_.Port());
  TestServer page;
  ServiceRun run;
  run.WriteIni(ReplaceAll(SiteIni(AddressPages(page, "203.0.113.10", "2001:db8::10"), bind_,
                                  "Name=" + home + "\n" + kGoodKey),
                          bind_.Server(), relay.Server()));
  RunUntil(run, "Updated [Srv1]");
  EXPECT_EQ(relay.Truncated(), 1);
  EXPECT_EQ(run.CountLog("[Srv1] exchanged over TCP: too large for UDP or truncated"), 1)
      << run.Log();
  EXPECT_EQ(bind_.Dig(home, "A"), "203.0.113.10\n");
}

// The shipped rfc2136 examples, filled in with this server, its zone and its
// key, update the records as they stand.
TEST_F(DnsUpdateReal, TheShippedExamplesWorkOnceFilledIn) {
  const std::string home = std::string("home.") + BindServer::kZone;
  int round = 0;
  for (const char* name : {"rfc2136-bind.ini", "rfc2136-knot.ini"}) {
    SCOPED_TRACE(name);
    std::string section = ReadFileOrEmpty(std::string(ZELVO_SOURCE_DIR "/examples/") + name);
    section = ReplaceAll(section, "Server=ns1.example.org", "Server=" + bind_.Server());
    section = ReplaceAll(section, "example.org", BindServer::kZone);
    section = ReplaceAll(section, "Key=zelvo-home", std::string("Key=") + BindServer::kKeyName);
    section = ReplaceAll(section, "paste-the-base64-secret-here=", BindServer::kSecret);
    const std::string v4 = "203.0.113." + std::to_string(20 + round++);
    TestServer page;
    ServiceRun run;
    run.WriteIni("[Source]\nInterval=3600\nLog=1\nURL=" + page.Url("/v4") +
                 "\n[Source1]\nFamily=6\nURL=" + page.Url("/v6") + "\n" + section);
    AddressPages(page, v4, "2001:db8::20");
    RunUntil(run, "Updated [Srv1]");
    EXPECT_EQ(bind_.Dig(home, "A"), v4 + "\n") << run.Log();
    EXPECT_EQ(bind_.Dig(home, "AAAA"), "2001:db8::20\n");
  }
}

}  // namespace
