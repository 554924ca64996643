// "Protocol=cloudflare" run by the built service against a scripted
// Cloudflare-style API over HTTPS on loopback: the zone found by the name's
// parent domains, the record found or created, only its content changed, the
// ids kept and looked up again when the record is gone, a refused token held,
// and a 429 that defers the server across a restart.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/CloudflareApi.h"
#include "support/Harness.h"
#include "support/Steps.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 30s;
constexpr char kToken[] = "cf-token-7Hq2";
constexpr char kIp[] = "203.0.113.7";
constexpr char kIp6[] = "2001:db8::7";

// [Source] without a source URL (the addresses come from [Status]); with
// `ipv6` a second source of IPv6, so that the server has both families.
std::string Head(bool ipv6 = false) {
  return std::string("[Source]\nInterval=3600\nLog=4\n") + (ipv6 ? "[Source1]\nFamily=6\n" : "") +
         "[Status]\nLastIP=" + kIp + "\nChanged=" + StampFromNow(-60) +
         (ipv6 ? std::string("\nLastIP6=") + kIp6 + "\nChanged6=" + StampFromNow(-60)
               : std::string()) +
         "\n";
}

std::string Server(const CloudflareApi& api, const std::string& keys,
                   const std::string& token = kToken) {
  return "[Srv1]\nProtocol=cloudflare\nURL=" + api.Base() + "\nCAFile=" + CloudflareApiCaFile() +
         "\nToken=" + token + "\nName=home.example.com\n" + keys;
}

CloudflareApi::Record ARecord(const std::string& id, const std::string& content) {
  return {id, "z1", "A", "home.example.com", content, 300, true};
}

// The body of a recorded request.
std::string BodyOf(const std::string& request) {
  return request.substr(request.find("\r\n\r\n") + 4);
}

}  // namespace

TEST(Cloudflare, FindsTheZoneAndRecordAndChangesOnlyTheContent) {
  struct Row {
    std::string name;
    bool ipv6;
    std::string keys;
    std::vector<std::string> calls;
    std::string updated;
  };
  const std::string zones = "GET /client/v4/zones?name=";
  const std::string records = "GET /client/v4/zones/z1/dns_records?type=";
  const std::vector<Row> rows = {
      {"the zone found by the parent domain, the longest first",
       false,
       "",
       {zones + "home.example.com", zones + "example.com", records + "A&name=home.example.com",
        "PATCH /client/v4/zones/z1/dns_records/rec-a"},
       "Updated [Srv1] home.example.com A 203.0.113.7"},
      {"the zone named by Zone",
       false,
       "Zone=example.com\n",
       {zones + "example.com", records + "A&name=home.example.com",
        "PATCH /client/v4/zones/z1/dns_records/rec-a"},
       "Updated [Srv1] home.example.com A 203.0.113.7"},
      {"both families, one record each",
       true,
       "Zone=example.com\n",
       {zones + "example.com", records + "A&name=home.example.com",
        "PATCH /client/v4/zones/z1/dns_records/rec-a", records + "AAAA&name=home.example.com",
        "PATCH /client/v4/zones/z1/dns_records/rec-6"},
       "Updated [Srv1] home.example.com A 203.0.113.7, AAAA 2001:db8::7"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CloudflareApi api(kToken);
    api.AddZone("z0", "other.example.org");
    api.AddZone("z1", "example.com");
    api.AddRecord(ARecord("rec-a", "198.51.100.1"));
    api.AddRecord({"rec-6", "z1", "AAAA", "home.example.com", "2001:db8::1", 1, false});
    api.AddRecord({"rec-x", "z1", "A", "other.example.com", "198.51.100.2", 1, false});
    ServiceRun run;
    run.WriteIni(Head(row.ipv6) + Server(api, row.keys));
    run.Run({"/ONCE"}, kLimit);
    EXPECT_EQ(run.CountLog(row.updated), 1) << run.Log();
    EXPECT_EQ(api.Calls(), row.calls);
    const std::vector<std::string> requests = api.RawRequests();
    ASSERT_FALSE(requests.empty());
    for (const std::string& request : requests)
      EXPECT_TRUE(HasHeader(request, std::string("Authorization: Bearer ") + kToken)) << request;
    // Only the content is sent: the record keeps its TTL and its proxy.
    EXPECT_EQ(BodyOf(requests[row.calls.size() - (row.ipv6 ? 3 : 1)]),
              "{\"content\":\"203.0.113.7\"}");
    EXPECT_TRUE(HasHeader(requests.back(), "Content-type: application/json"));
    const auto kept = api.Records();
    EXPECT_EQ(kept[0].Content, kIp);
    EXPECT_EQ(kept[0].Ttl, 300);
    EXPECT_TRUE(kept[0].Proxied);
    EXPECT_EQ(kept[1].Content, row.ipv6 ? kIp6 : "2001:db8::1");
    EXPECT_EQ(kept[2].Content, "198.51.100.2");
    EXPECT_EQ(Value(run, "Srv1", "ZoneId"), "z1");
    EXPECT_EQ(Value(run, "Srv1", "RecordId"), "rec-a");
    EXPECT_EQ(Value(run, "Srv1", "RecordId6"), row.ipv6 ? "rec-6" : "");
    EXPECT_NE(Value(run, "Srv1", "LastUpdate"), "");
    EXPECT_EQ(run.CountLog(kToken), 0) << "the token reached the log";
  }
}

TEST(Cloudflare, AMissingRecordIsCreatedUnlessCreateIsZero) {
  struct Row {
    std::string keys;
    std::string created;  // the POST body; "" when none is sent
    std::string line;
  };
  const std::vector<Row> rows = {
      {"",
       R"({"content":"203.0.113.7","name":"home.example.com","proxied":false,"ttl":1,"type":"A"})",
       "Updated [Srv1] home.example.com A 203.0.113.7"},
      {"TTL=120\nProxied=1\n",
       R"({"content":"203.0.113.7","name":"home.example.com","proxied":true,"ttl":120,"type":"A"})",
       "Updated [Srv1] home.example.com A 203.0.113.7"},
      {"Create=0\n", "", "Unsuccessful UPDATE [Srv1] GET " + std::string("https://127.0.0.1:")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys);
    CloudflareApi api(kToken);
    api.AddZone("z1", "example.com");
    ServiceRun run;
    run.WriteIni(Head() + Server(api, "Zone=example.com\n" + row.keys));
    run.Run({"/ONCE"}, kLimit);
    EXPECT_EQ(run.CountLog(row.line), 1) << run.Log();
    const std::vector<std::string> requests = api.RawRequests();
    if (row.created.empty()) {
      EXPECT_EQ(requests.size(), 2u);
      EXPECT_EQ(run.CountLog("Response: no A record home.example.com (Create=0)"), 1) << run.Log();
      EXPECT_TRUE(api.Records().empty());
      EXPECT_EQ(Value(run, "Srv1", "LastUpdate"), "");
      continue;
    }
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(RequestLine(requests[2]), "POST /client/v4/zones/z1/dns_records HTTP/1.0");
    EXPECT_EQ(BodyOf(requests[2]), row.created);
    ASSERT_EQ(api.Records().size(), 1u);
    EXPECT_EQ(Value(run, "Srv1", "RecordId"), api.Records()[0].Id);
  }
}

TEST(Cloudflare, KeptIdsMakeOneRequestAndAGoneRecordIsLookedUpAgain) {
  CloudflareApi api(kToken);
  api.AddZone("z1", "example.com");
  api.AddRecord(ARecord("rec-a", "198.51.100.1"));
  ServiceRun run;
  run.WriteIni(Head() + Server(api, ""));
  run.Run({"/ONCE"}, kLimit);
  ASSERT_EQ(api.Calls().size(), 4u) << run.Log();

  // A later update with the ids kept: one request.
  run.Run({"/ONCE", "/FORCE"}, kLimit);
  ASSERT_EQ(api.Calls().size(), 5u) << run.Log();
  EXPECT_EQ(api.Calls()[4], "PATCH /client/v4/zones/z1/dns_records/rec-a");

  // The record was deleted and made anew in the dashboard: its new id is found.
  api.RemoveRecord("rec-a");
  api.AddRecord(ARecord("rec-b", "198.51.100.9"));
  run.Run({"/ONCE", "/FORCE"}, kLimit);
  const std::vector<std::string> calls = api.Calls();
  ASSERT_EQ(calls.size(), 8u) << run.Log();
  EXPECT_EQ(calls[5], "PATCH /client/v4/zones/z1/dns_records/rec-a");
  EXPECT_EQ(calls[6], "GET /client/v4/zones/z1/dns_records?type=A&name=home.example.com");
  EXPECT_EQ(calls[7], "PATCH /client/v4/zones/z1/dns_records/rec-b");
  EXPECT_EQ(Value(run, "Srv1", "RecordId"), "rec-b");
  EXPECT_EQ(api.Records()[0].Content, kIp);
  EXPECT_EQ(run.CountLog("Updated [Srv1] home.example.com A 203.0.113.7"), 3) << run.Log();

  // A zone id the API no longer knows: the zone and the record are found again.
  run.WriteIni([&] {
    std::string ini = run.Ini();
    ini.replace(ini.find("ZoneId=z1"), 9, "ZoneId=z9");
    return ini;
  }());
  api.RemoveRecord("rec-b");
  api.AddRecord(ARecord("rec-c", "198.51.100.9"));
  run.Run({"/ONCE", "/FORCE"}, kLimit);
  EXPECT_EQ(Value(run, "Srv1", "ZoneId"), "z1") << run.Log();
  EXPECT_EQ(Value(run, "Srv1", "RecordId"), "rec-c");
  EXPECT_EQ(api.Records()[0].Content, kIp);
}

TEST(Cloudflare, ARefusedTokenHoldsTheServer) {
  struct Row {
    std::string name;
    std::string token;
    std::vector<ScriptedReply> pushed;
    std::string held;  // what the hold line quotes
  };
  const auto reply = [](int status, const std::string& reason, const std::string& body) {
    ScriptedReply r;
    r.Raw = "HTTP/1.1 " + std::to_string(status) + " " + reason +
            "\r\nContent-Type: application/json\r\n\r\n" + body;
    return r;
  };
  const std::vector<Row> rows = {
      {"a wrong token: 403 and code 10000", "wrong-token", {}, "10000: Authentication error"},
      {"a malformed Authorization line: 400 and code 6003",
       kToken,
       {reply(400, "Bad Request",
              R"({"success":false,"errors":[{"code":6003,"message":"Invalid request headers"}],)"
              R"("messages":[],"result":null})")},
       "6003: Invalid request headers"},
      {"401 without the API's envelope", kToken, {reply(401, "Unauthorized", "")}, "HTTP 401"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CloudflareApi api(kToken);
    api.AddZone("z1", "example.com");
    api.AddRecord(ARecord("rec-a", "198.51.100.1"));
    for (const auto& r : row.pushed) api.Push(r);
    ServiceRun run;
    run.WriteIni(Head() + Server(api, "", row.token));
    run.Run({"/ONCE"}, kLimit);
    EXPECT_EQ(run.CountLog("UPDATE [Srv1] held: the server answered \"" + row.held +
                           "\"; fix the settings of [Srv1]"),
              1)
        << run.Log();
    EXPECT_NE(Value(run, "Srv1", "Held"), "");
    EXPECT_EQ(api.Calls().size(), 1u);
    // Held: the next run asks nothing.
    run.Run({"/ONCE"}, kLimit);
    EXPECT_EQ(api.Calls().size(), 1u);
    EXPECT_EQ(api.Records()[0].Content, "198.51.100.1");
    EXPECT_EQ(run.CountLog(row.token), 0) << "the token reached the log";
  }
}

TEST(Cloudflare, TooManyRequestsDefersTheServerAcrossARestart) {
  CloudflareApi api(kToken);
  api.AddZone("z1", "example.com");
  api.AddRecord(ARecord("rec-a", "198.51.100.1"));
  ScriptedReply tooMany;
  tooMany.Raw =
      "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 600\r\nContent-Type: application/json\r\n\r\n"
      R"({"success":false,"errors":[{"code":971,"message":"Please wait and consider throttling your request speed"}]})";
  api.Push(tooMany);
  ServiceRun run;
  run.WriteIni(Head() + Server(api, ""));
  run.Run({"/ONCE"}, kLimit);
  const std::string until = Value(run, "Srv1", "DeferredUntil");
  ASSERT_NE(until, "") << run.Log();
  EXPECT_EQ(run.CountLog("UPDATE [Srv1] deferred until " + until +
                         ": the server answered 429 with Retry-After: 600"),
            1)
      << run.Log();
  EXPECT_EQ(Value(run, "Srv1", "DeferredFor"), "600");
  // A new process, even with /FORCE, asks nothing before that time.
  run.Run({"/ONCE", "/FORCE"}, kLimit);
  EXPECT_EQ(api.Calls().size(), 1u);
  EXPECT_EQ(run.CountLog("[Srv1] deferred until " + until + " - no UPDATE"), 1) << run.Log();
  run.Run({"/STATUS"}, kLimit);
  EXPECT_NE(run.Stdout().find("next cycle: deferred until " + until), std::string::npos)
      << run.Stdout();
  run.Run({"/STATUS", "--json"}, kLimit);
  EXPECT_NE(run.Stdout().find("deferred until " + until + " (the server asked to wait)"),
            std::string::npos)
      << run.Stdout();
}

// The shipped example's three sections (one record, both families, a new
// record) pass the check and update their records.
TEST(Cloudflare, TheShippedExampleSectionsDoWhatTheySay) {
  std::string example = ReadFileOrEmpty(ZELVO_SOURCE_DIR "/examples/cloudflare.ini");
  ASSERT_NE(example.find("[Srv3]"), std::string::npos);
  CloudflareApi api(kToken);
  api.AddZone("z1", "zelvo.test");
  api.AddRecord({"rec-home", "z1", "A", "home.zelvo.test", "198.51.100.1", 300, true});
  api.AddRecord({"rec-nas", "z1", "A", "nas.zelvo.test", "198.51.100.2", 1, false});
  api.AddRecord({"rec-nas6", "z1", "AAAA", "nas.zelvo.test", "2001:db8::2", 1, false});
  for (size_t at = example.find("your-api-token"); at != std::string::npos;
       at = example.find("your-api-token"))
    example.replace(at, 14, kToken);
  // The example's names are placeholders that /CHECK refuses: a user puts in
  // their own, as this test does.
  for (size_t at = example.find("example.com"); at != std::string::npos;
       at = example.find("example.com"))
    example.replace(at, 11, "zelvo.test");
  for (const char* section : {"[Srv1]\n", "[Srv2]\n", "[Srv3]\n"}) {
    const size_t at = example.find(section) + 7;
    example.insert(at, "URL=" + api.Base() + "\nCAFile=" + CloudflareApiCaFile() + "\n");
  }
  ServiceRun run;
  run.WriteIni(Head(true) + example);
  chmod(run.IniPath().c_str(), 0600);
  EXPECT_EQ(run.Run({"/CHECK"}, kLimit).Code, 0) << run.Stdout();
  run.Run({"/ONCE"}, kLimit);
  // With an IPv6 source, home.zelvo.test's missing AAAA record is created too.
  for (const char* line : {"Updated [Srv1] home.zelvo.test A 203.0.113.7, AAAA 2001:db8::7",
                           "Updated [Srv2] nas.zelvo.test A 203.0.113.7, AAAA 2001:db8::7",
                           "Updated [Srv3] vpn.zelvo.test A 203.0.113.7, AAAA 2001:db8::7"})
    EXPECT_EQ(run.CountLog(line), 1) << run.Log();
  EXPECT_EQ(api.Records().size(), 6u);
  for (const auto& record : api.Records()) {
    SCOPED_TRACE(record.Name + " " + record.Type);
    EXPECT_EQ(record.Content, record.Type == "A" ? kIp : kIp6);
    if (record.Name == "vpn.zelvo.test") {
      EXPECT_EQ(record.Ttl, 120);
      EXPECT_FALSE(record.Proxied);
    }
  }
}
