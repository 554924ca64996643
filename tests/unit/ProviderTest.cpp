// The pure pieces of the providers: the wait a 429 or 503 answer asks for
// (Retry-After as seconds or an HTTP date, the doubled wait without one), the
// protocol a section names, and how Cloudflare's zone candidates and answers
// are read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/Check.h"
#include "update/CloudflareProtocol.h"
#include "update/Deferral.h"
#include "update/Protocol.h"
#include "update/UpdateRequest.h"

namespace {

// 1994-11-06 08:49:37 UTC, the date of RFC 9110's examples.
constexpr long long kExampleDate = 784111777;

std::string Header(const std::string& lines) { return "HTTP/1.1 429 Too Many\r\n" + lines; }

}  // namespace

TEST(Provider, HttpDatesInTheirThreeForms) {
  struct Row {
    std::string text;
    bool valid;
    long long seconds;
  };
  const std::vector<Row> rows = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true, kExampleDate},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true, kExampleDate},
      {"Sun Nov  6 08:49:37 1994", true, kExampleDate},
      {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
      {"Sat, 29 Feb 2036 23:59:59 GMT", true, 2087942399},
      {"Sun, 06 Nov 1994 08:49:37 UTC", false, 0},    // only GMT
      {"Sun, 06 Nov 1994 08:49:37 GMT x", false, 0},  // text after the date
      {"Sun, 06 Foo 1994 08:49:37 GMT", false, 0},
      {"Sun, 06 Nov 1994 25:49:37 GMT", false, 0},
      {"120", false, 0},
      {"", false, 0},
  };
  for (const Row& row : rows) {
    long long seconds = -1;
    EXPECT_EQ(ParseHttpDate(row.text, seconds), row.valid) << row.text;
    if (row.valid) {
      EXPECT_EQ(seconds, row.seconds) << row.text;
    }
  }
}

TEST(Provider, RetryAfterAsSecondsOrAsADate) {
  struct Row {
    std::string value;
    bool valid;
    long long seconds;
  };
  const std::vector<Row> rows = {
      {"120", true, 120},
      {" 0 ", true, 0},
      {"Sun, 06 Nov 1994 08:59:37 GMT", true, 600},  // ten minutes after now
      {"Sun, 06 Nov 1994 08:00:00 GMT", true, 0},    // a date that has passed
      {"99999999999999999999", true, kLongestRequestedWait},
      {"Mon, 06 Nov 1995 08:49:37 GMT", true, kLongestRequestedWait},
      {"-5", false, 0},
      {"1.5", false, 0},
      {"soon", false, 0},
  };
  for (const Row& row : rows) {
    long long seconds = -1;
    EXPECT_EQ(RetryAfterSeconds(row.value, kExampleDate, seconds), row.valid) << row.value;
    if (row.valid) {
      EXPECT_EQ(seconds, row.seconds) << row.value;
    }
  }
}

TEST(Provider, WhichAnswersDeferAndForHowLong) {
  struct Row {
    std::string name;
    int status;
    std::string headerLines;
    int minInterval;
    long long lastWait;
    std::optional<long long> wait;
  };
  const std::vector<Row> rows = {
      {"429 with seconds", 429, "Retry-After: 90\r\n", 300, 0, 90},
      {"503 with seconds, the name in small letters", 503, "retry-after:45\r\n", 0, 0, 45},
      {"503 with a date", 503, "Retry-After: Sun, 06 Nov 1994 09:49:37 GMT\r\n", 0, 0, 3600},
      {"429 without a time: MinInterval doubled", 429, "", 300, 0, 600},
      {"429 again: the last wait doubled", 429, "", 300, 600, 1200},
      {"never longer than an hour", 429, "", 300, 2400, 3600},
      {"MinInterval 0 doubles a minute", 429, "", 0, 0, 120},
      {"an unreadable time counts as none", 429, "Retry-After: soon\r\n", 100, 0, 200},
      {"503 without Retry-After is judged as any answer", 503, "", 300, 0, std::nullopt},
      {"503 with an unreadable one too", 503, "Retry-After: soon\r\n", 300, 0, std::nullopt},
      {"200 never", 200, "Retry-After: 90\r\n", 300, 0, std::nullopt},
      {"500 never", 500, "Retry-After: 90\r\n", 300, 0, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RequestedWait(row.status, Header(row.headerLines + "Server: t\r\n"), kExampleDate,
                            row.minInterval, row.lastWait),
              row.wait)
        << row.name;
  }
}

TEST(Provider, ProtocolByNameAndItsStateKeys) {
  EXPECT_NE(FindProtocol(""), nullptr);
  EXPECT_EQ(FindProtocol(""), FindProtocol("http"));
  EXPECT_EQ(FindProtocol("HTTP"), FindProtocol("http"));
  EXPECT_NE(FindProtocol("Cloudflare"), nullptr);
  EXPECT_NE(FindProtocol("cloudflare"), FindProtocol("http"));
  for (const char* unknown : {"dyndns3", "http ", "cloud"})
    EXPECT_EQ(FindProtocol(unknown), nullptr) << unknown;
  // Keys the service writes never count as edits that end a hold.
  for (const char* key : {"ZoneId", "recordid", "RecordId6", "DeferredUntil", "DeferredFor"})
    EXPECT_TRUE(IsServerStateKey(key)) << key;
  for (const char* key : {"Token", "Name", "Zone", "Protocol"})
    EXPECT_FALSE(IsServerStateKey(key)) << key;
}

TEST(Provider, CloudflareZoneCandidatesLongestFirst) {
  struct Row {
    std::string name;
    std::vector<std::string> zones;
  };
  const std::vector<Row> rows = {
      {"a.b.example.com", {"a.b.example.com", "b.example.com", "example.com"}},
      {"home.example.co.uk.", {"home.example.co.uk", "example.co.uk", "co.uk"}},
      {"example.com", {"example.com"}},
      {"localhost", {}},
      {"", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(ZoneCandidates(row.name), row.zones) << row.name;
}

TEST(Provider, CloudflareAnswersAndTheirErrors) {
  struct Row {
    std::string body;
    bool readable;
    bool success;
    std::string errors;
    std::vector<int> codes;
  };
  const std::vector<Row> rows = {
      {R"({"success":true,"errors":[],"messages":[],"result":[]})", true, true, "", {}},
      {R"({"success":false,"errors":[{"code":81044,"message":"Record does not exist."}]})",
       true,
       false,
       "81044: Record does not exist.",
       {81044}},
      {R"({"success":false,"errors":[{"code":9109,"message":"Invalid access token"},)"
       R"({"message":"second"}]})",
       true,
       false,
       "9109: Invalid access token; second",
       {9109}},
      {R"({"success":"true"})", true, false, "", {}},  // only a JSON true counts
      {R"({"errors":{"code":1}})", true, false, "", {}},
      {R"([{"success":true}])", false, false, "", {}},
      {"<html>502 Bad Gateway</html>", false, false, "", {}},
      {"", false, false, "", {}},
  };
  for (const Row& row : rows) {
    const TCloudflareAnswer answer = ReadCloudflareAnswer(row.body);
    EXPECT_EQ(answer.Readable, row.readable) << row.body;
    EXPECT_EQ(answer.Success, row.success) << row.body;
    EXPECT_EQ(answer.Errors, row.errors) << row.body;
    EXPECT_EQ(answer.Codes, row.codes) << row.body;
  }
  EXPECT_TRUE(IsCloudflareAuthFailure(401, {}));
  EXPECT_TRUE(IsCloudflareAuthFailure(403, {}));
  EXPECT_TRUE(IsCloudflareAuthFailure(400, {6003}));
  EXPECT_TRUE(IsCloudflareAuthFailure(400, {7003, 10000}));
  EXPECT_FALSE(IsCloudflareAuthFailure(404, {81044}));
  EXPECT_FALSE(IsCloudflareAuthFailure(200, {}));
  EXPECT_EQ(QueryValue("home.example.com"), "home.example.com");
  EXPECT_EQ(QueryValue("*.ex ample&x=1"), "%2A.ex%20ample%26x%3D1");
}

TEST(Provider, CheckReportsWhatKeepsAProtocolFromWorking) {
  struct Row {
    std::string keys;
    std::string finding;  // "" for none
  };
  const std::string cf = "Protocol=cloudflare\n";
  const std::vector<Row> rows = {
      {"URL=http://h/?ip=%s\n", ""},
      {"URL=http://h/?ip=%s\nProtocol=Http\n", ""},
      {cf + "Token=t\nName=home.example.com\n", ""},
      {cf + "Token=t\nName=home.example.com\nTTL=1\nProxied=0\nCreate=0\nZone=example.com\n", ""},
      {"Protocol=nsupdate\n",
       "line 4: error: [Srv1] Protocol \"nsupdate\" is unknown: the service would not update this "
       "server (\"UPDATE [Srv1] failed - unknown protocol nsupdate\"); known: http, cloudflare"},
      {cf + "Name=home.example.com\n",
       "line 3: error: [Srv1] Protocol cloudflare: Token is missing (an API token with the "
       "permission Zone DNS Edit)"},
      {cf + "Token=t\n", "line 3: error: [Srv1] Protocol cloudflare: Name is missing"},
      {cf + "Token=t\nName=router\n",
       "line 3: error: [Srv1] Protocol cloudflare: Name router has no parent domain: give its "
       "Zone"},
      {cf + "Token=t\nName=h.example.com\nTTL=10\n",
       "line 3: error: [Srv1] Protocol cloudflare: TTL 10 is neither 1 (automatic) nor 30 to 86400 "
       "seconds"},
      {cf + "Token=t\nName=h.example.com\nProxied=yes\n",
       "line 3: error: [Srv1] Protocol cloudflare: Proxied yes is neither 1 nor 0"},
      {cf + "Token=t\nName=h.example.com\nCreate=true\n",
       "line 3: error: [Srv1] Protocol cloudflare: Create true is neither 1 nor 0"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> lines;
    for (const TFinding& f : CheckIniText("[Source]\nInterval=60\n[Srv1]\n" + row.keys))
      lines.push_back(FindingLine(f));
    SCOPED_TRACE(row.keys);
    if (row.finding.empty()) {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].substr(0, row.finding.size()), row.finding);
    }
  }
}
