// The status listener's pure pieces: the Listen address, the request head,
// the answer's headers, the masking of secrets, the health verdict, the
// routes and the trigger's guards, and the secrets of every example kept out
// of every answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/IniFile.h"
#include "platform/host/Process.h"
#include "platform/net/HttpServer.h"
#include "service/Check.h"
#include "service/Listener.h"
#include "service/Status.h"
#include "service/StatusViews.h"
#include "support/Harness.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TServerRequest Request(const std::string& method, const std::string& path, THeaderList headers = {},
                       bool unixPeer = false) {
  TServerRequest r;
  r.Method = method;
  r.Target = path;
  r.Path = path;
  r.Headers = std::move(headers);
  r.Peer = unixPeer ? "unix (pid 1, uid 0)" : "127.0.0.1:40000";
  r.UnixPeer = unixPeer;
  return r;
}

}  // namespace

TEST(StatusListener, ListenAddressesAreParsedAndNonsenseRefused) {
  struct Row {
    const char* text;
    bool ok;
    bool unixSocket;
    const char* shown;
    bool loopback;
  };
  const std::vector<Row> rows = {
      {"127.0.0.1:8245", true, false, "127.0.0.1:8245", true},
      {"127.8.9.10:1", true, false, "127.8.9.10:1", true},
      {"[::1]:8245", true, false, "[::1]:8245", true},
      {"[0:0::1]:8245", true, false, "[::1]:8245", true},
      {"0.0.0.0:8245", true, false, "0.0.0.0:8245", false},
      {"192.168.1.2:80", true, false, "192.168.1.2:80", false},
      {"[2001:db8::5]:8245", true, false, "[2001:db8::5]:8245", false},
      {"unix:/run/zelvo/zelvo.sock", true, true, "unix:/run/zelvo/zelvo.sock", true},
      {"unix:relative.sock", false, false, "", false},
      {"localhost:8245", false, false, "", false},
      {"127.0.0.1", false, false, "", false},
      {"127.0.0.1:0", false, false, "", false},
      {"127.0.0.1:65536", false, false, "", false},
      {"127.0.0.1:08245", false, false, "", false},
      {"::1:8245", false, false, "", false},
      {"[::1]:", false, false, "", false},
      {"", false, false, "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    TListenAddress spec;
    std::string error;
    ASSERT_EQ(ParseListenAddress(row.text, spec, error), row.ok) << error;
    if (!row.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(spec.Unix, row.unixSocket);
    EXPECT_EQ(ListenAddressText(spec), row.shown);
    EXPECT_EQ(spec.Loopback, row.loopback);
  }
  TListenAddress spec;
  std::string error;
  EXPECT_FALSE(ParseListenAddress("unix:/" + std::string(200, 'a'), spec, error));
}

TEST(StatusListener, RequestHeadsAreParsedWithinTheirBounds) {
  struct Row {
    std::string bytes;
    THeadParse result;
    const char* method;
    const char* path;
  };
  const std::string big(kMaxRequestHeadBytes, 'a');
  const std::vector<Row> rows = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", THeadParse::Complete, "GET", "/"},
      {"HEAD /status.json?a=b HTTP/1.0\r\n\r\n", THeadParse::Complete, "HEAD", "/status.json"},
      {"GET /metrics HTTP/1.1\n\n", THeadParse::Complete, "GET", "/metrics"},
      {"POST /trigger HTTP/1.1\r\nAuthorization: Bearer t\r\nContent-Length: 0\r\n\r\n",
       THeadParse::Complete, "POST", "/trigger"},
      {"GET / HTTP/1.1\r\nHost: x\r\n", THeadParse::Incomplete, "", ""},
      {"GET / HTTP/1.1\r\nX: " + big, THeadParse::TooLarge, "", ""},
      {"GET /" + big + " HTTP/1.1\r\n\r\n", THeadParse::TooLarge, "", ""},
      {"GET / HTTP/2.0\r\n\r\n", THeadParse::Bad, "", ""},
      {"GET http://x/ HTTP/1.1\r\n\r\n", THeadParse::Bad, "", ""},
      {"GET  / HTTP/1.1\r\n\r\n", THeadParse::Bad, "", ""},
      {"G(T / HTTP/1.1\r\n\r\n", THeadParse::Bad, "", ""},
      {"GET / HTTP/1.1\r\nNo colon\r\n\r\n", THeadParse::Bad, "", ""},
      {"GET / HTTP/1.1\r\nA: b\r\n folded\r\n\r\n", THeadParse::Bad, "", ""},
      {"GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", THeadParse::Bad, "", ""},
      {"GET /\x01 HTTP/1.1\r\n\r\n", THeadParse::Bad, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes.substr(0, 60));
    TServerRequest request;
    ASSERT_EQ(ParseRequestHead(row.bytes, request), row.result);
    if (row.result != THeadParse::Complete) continue;
    EXPECT_EQ(request.Method, row.method);
    EXPECT_EQ(request.Path, row.path);
  }
  TServerRequest request;
  ASSERT_EQ(ParseRequestHead("GET / HTTP/1.1\r\nauthorization:  Bearer  abc \r\n\r\n", request),
            THeadParse::Complete);
  EXPECT_EQ(RequestHeader(request, "Authorization"), "Bearer  abc");
}

TEST(StatusListener, AnswersCarryTheSecurityHeadersAndHeadHasNoBody) {
  const TServerAnswer answer{429, "text/plain", "wait\n", {{"Retry-After", "7\r\nX: y"}}};
  const std::string full = FormatAnswer(answer, false);
  EXPECT_EQ(full.substr(0, full.find("\r\n")), "HTTP/1.1 429 Too Many Requests");
  for (const char* line :
       {"\r\nCache-Control: no-store\r\n", "\r\nX-Content-Type-Options: nosniff\r\n",
        "\r\nContent-Length: 5\r\n", "\r\nConnection: close\r\n", "\r\nRetry-After: 7X: y\r\n"})
    EXPECT_TRUE(Contains(full, line)) << line;
  EXPECT_TRUE(Contains(full, "\r\nContent-Security-Policy: default-src 'none';"));
  EXPECT_EQ(full.substr(full.size() - 9), "\r\n\r\nwait\n");
  const std::string head = FormatAnswer(answer, true);
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
  EXPECT_TRUE(Contains(head, "Content-Length: 5\r\n"));
}

TEST(StatusListener, SecretsAreMaskedInTheirPlainAndEncodedForms) {
  struct Row {
    std::string text;
    std::vector<std::string> secrets;
    std::string masked;
  };
  const std::vector<Row> rows = {
      {"badauth for token s3cr3t", {"s3cr3t"}, "badauth for token ***"},
      {"a/b+c and a%2Fb%2Bc", {"a/b+c"}, "*** and ***"},
      {"key abcdef and abc", {"abc", "abcdef"}, "key *** and ***"},
      {"flag 1 stays", {"1", ""}, "flag 1 stays"},
      {"nothing here", {"secret"}, "nothing here"},
  };
  for (const Row& row : rows) EXPECT_EQ(MaskSecrets(row.text, row.secrets), row.masked);
}

TEST(StatusListener, SameSecretComparesWholeValues) {
  EXPECT_TRUE(SameSecret("token", "token"));
  for (const char* other : {"", "toke", "tokens", "Token", "tokeN", "xoken"})
    EXPECT_FALSE(SameSecret(other, "token")) << other;
}

TEST(StatusListener, HealthNamesEveryReasonOnOneLine) {
  const double now = 46000.5;  // a date-time value
  TStatusSnapshot base;
  base.Now = now;
  base.Cycles = 1;
  base.Addresses = {{4, "203.0.113.7", "", "Source", true, true}};
  TServerStatus server;
  server.Section = "Srv1";
  base.Servers = {server};
  struct Row {
    const char* name;
    std::function<void(TStatusSnapshot&)> change;
    bool ok;
    const char* reason;
  };
  const std::vector<Row> rows = {
      {"healthy", [](TStatusSnapshot&) {}, true, "ok"},
      {"before the first cycle", [](TStatusSnapshot& s) { s.Cycles = 0; }, false,
       "no cycle has ended yet"},
      {"no IPv4 found", [](TStatusSnapshot& s) { s.Addresses[0].FoundLastCycle = false; }, false,
       "no IPv4 address found in the last cycle"},
      {"a family without source is no reason",
       [](TStatusSnapshot& s) {
         s.Addresses.push_back({6, "", "", "", false, false});
       },
       true, "ok"},
      {"held",
       [](TStatusSnapshot& s) {
         s.Servers[0].Held = true;
         s.Servers[0].HeldReason = "badauth";
       },
       false, "[Srv1] held: the server answered \"badauth\""},
      {"failing within MaxInterval",
       [now](TStatusSnapshot& s) {
         s.Servers[0].MaxInterval = 3600;
         s.Servers[0].FailingSince = now - 1800.0 / 86400;
       },
       true, "ok"},
      {"failing past MaxInterval, two lines in the failure",
       [now](TStatusSnapshot& s) {
         s.Servers[0].MaxInterval = 3600;
         s.Servers[0].FailingSince = now - 7200.0 / 86400;
         s.Servers[0].LastFailure = "10061: Connection refused\nagain";
       },
       false, "[Srv1] failing for longer than 3600 seconds: 10061: Connection refused again"},
      {"failing a day without MaxInterval",
       [now](TStatusSnapshot& s) {
         s.Servers[0].FailingSince = now - 2;
         s.Servers[0].LastFailure = "nohost";
       },
       false, "[Srv1] failing for longer than 86400 seconds: nohost"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TStatusSnapshot s = base;
    row.change(s);
    const THealth health = HealthOf(s);
    EXPECT_EQ(health.Ok, row.ok);
    EXPECT_EQ(health.Reason, row.reason);
  }
}

TEST(StatusListener, RoutesRefuseOtherMethodsAndGuardTheTrigger) {
  int cycles = 0;
  TStatusListener listener({[] { return int64_t{1234}; }, [&cycles] { ++cycles; }});
  struct Row {
    const char* name;
    TServerRequest request;
    int status;
    const char* header;  // a header line the answer must carry, or ""
  };
  const std::vector<Row> rows = {
      {"page", Request("GET", "/"), 200, ""},
      {"head", Request("HEAD", "/status.json"), 200, ""},
      {"metrics", Request("GET", "/metrics"), 200, ""},
      {"health before a cycle", Request("GET", "/healthz"), 503, ""},
      {"unknown path", Request("GET", "/admin"), 404, ""},
      {"POST elsewhere", Request("POST", "/"), 405, "GET, HEAD"},
      {"PUT", Request("PUT", "/status.json"), 405, "GET, HEAD"},
      {"GET on the trigger", Request("GET", "/trigger"), 405, "POST"},
      {"TCP trigger without a token set", Request("POST", "/trigger"), 403, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TServerAnswer answer = listener.Answer(row.request);
    EXPECT_EQ(answer.Status, row.status);
    if (*row.header) {
      ASSERT_EQ(answer.Headers.size(), 1u);
      EXPECT_EQ(answer.Headers[0].first, "Allow");
      EXPECT_EQ(answer.Headers[0].second, row.header);
    }
  }
  EXPECT_EQ(cycles, 0);

  listener.SetToken("t0ken-value");
  for (const char* authorization : {"", "Bearer wrong", "Basic t0ken-value", "Bearer t0ken-valu"}) {
    SCOPED_TRACE(authorization);
    const TServerAnswer answer =
        listener.Answer(Request("POST", "/trigger", {{"Authorization", authorization}}));
    EXPECT_EQ(answer.Status, 401);
  }
  EXPECT_EQ(cycles, 0);
  const THeaderList good = {{"Authorization", "Bearer t0ken-value"}};
  EXPECT_EQ(listener.Answer(Request("POST", "/trigger", good)).Status, 202);
  EXPECT_EQ(cycles, 1);
  EXPECT_EQ(listener.TakeTriggerPeer(), "127.0.0.1:40000");
  const TServerAnswer again = listener.Answer(Request("POST", "/trigger", good));
  EXPECT_EQ(again.Status, 429);
  ASSERT_EQ(again.Headers.size(), 1u);
  EXPECT_EQ(again.Headers[0].first, "Retry-After");
  const int wait = std::stoi(again.Headers[0].second);
  EXPECT_GE(wait, 1);
  EXPECT_LE(wait, 10);
  EXPECT_EQ(cycles, 1);
  EXPECT_TRUE(
      Contains(listener.Answer(Request("GET", "/metrics")).Body, "\nzelvo_triggers_total 1\n"));
}

TEST(StatusListener, AUnixPeerMayTriggerWithoutAToken) {
  int cycles = 0;
  TStatusListener listener({nullptr, [&cycles] { ++cycles; }});
  EXPECT_EQ(listener.Answer(Request("POST", "/trigger", {}, true)).Status, 202);
  EXPECT_EQ(cycles, 1);
}

TEST(StatusListener, JsonAndHtmlEscapeWhatTheIniHolds) {
  TStatusSnapshot s;
  s.Service = true;
  s.Cycles = 1;
  TServerStatus server;
  server.Section = "Srv1";
  server.Host = "h\"<script>x</script>";
  server.LastFailure = "tab\there\nline \x01";
  s.Servers = {server};
  const std::string json = StatusJson(s);
  EXPECT_TRUE(Contains(json, "\"host\":\"h\\\"<script>x</script>\"")) << json;
  EXPECT_TRUE(Contains(json, "\"last_failure\":\"tab\\there\\nline \\u0001\"")) << json;
  EXPECT_TRUE(Contains(json, "{\"version\":1,")) << json;
  const std::string html = StatusHtml(s);
  EXPECT_FALSE(Contains(html, "<script>"));
  EXPECT_TRUE(Contains(html, "h&quot;&lt;script&gt;x&lt;/script&gt;"));
}

// Every example's credentials, tokens and header values, filled with
// recognisable values, never reach the page, the JSON document or the metrics,
// also when a failure text quotes them back.
TEST(StatusListener, NoExampleSecretReachesAnyAnswer) {
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZELVO_SOURCE_DIR "/examples")) {
    const std::string path = entry.path().string();
    if (entry.path().extension() != ".ini" && entry.path().extension() != ".example") continue;
    SCOPED_TRACE(path);
    TempDir dir;
    std::string text = ReadFileOrEmpty(path);
    WriteFileOrDie(dir.File("ZelvoSvc.ini"), text);
    TIniFile ini(dir.File("ZelvoSvc.ini"));
    const double now = 46000.5;
    TStatusSnapshot s = SnapshotOfIni(ini, now);
    s.Service = true;
    std::vector<std::string> secrets;
    for (int n = 1; ini.HasSection("Srv" + std::to_string(n)); ++n) {
      const std::string section = "Srv" + std::to_string(n);
      std::vector<std::string> found = SectionSecrets(ini, section);
      // A provider that quotes the request back in its failure answer.
      std::string quoted = "error: ";
      for (const std::string& secret : found) quoted += secret + " ";
      s.Servers[n - 1].LastFailure = MaskSecrets(quoted, found);
      s.Servers[n - 1].Outcome = "failed";
      for (const std::string& secret : found)
        if (secret.size() >= 3 && secret.find('%') == std::string::npos) secrets.push_back(secret);
    }
    const std::string answers = StatusJson(s) + StatusHtml(s) + MetricsText(s, 1);
    for (const std::string& secret : secrets) {
      // A host name written as a query value is shown as the host, not as a secret.
      bool isHost = false;
      for (const TServerStatus& server : s.Servers) isHost |= server.Host == secret;
      if (isHost) continue;
      EXPECT_FALSE(Contains(answers, secret)) << secret;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);  // the examples hold secrets to look for
}

TEST(StatusListener, CheckNamesAListenTheServiceWouldNotStart) {
  struct Row {
    const char* source;
    const char* line;  // "" for none
  };
  const std::vector<Row> rows = {
      {"Listen=127.0.0.1:8245\n", ""},
      {"Listen=unix:/run/zelvo/zelvo.sock\n", ""},
      {"Listen=192.168.1.10:8245\nListenToken=t0ken\n", ""},
      {"Listen=192.168.1.10:8245\n",
       "line 3: warning: [Source] Listen \"192.168.1.10:8245\" is no loopback address and [Source] "
       "ListenToken is empty: the service would start no listener"},
      {"Listen=localhost:8245\n",
       "line 3: warning: [Source] Listen \"localhost:8245\": \"localhost\" is not an IPv4 address "
       "(write an IPv6 address in brackets): the service would start no listener"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    TempDir dir;
    WriteFileOrDie(dir.File("ZelvoSvc.ini"), std::string("[Source]\nInterval=60\n") + row.source);
    std::vector<std::string> lines;
    for (const TFinding& f : CheckIniFile(dir.File("ZelvoSvc.ini"), ServiceUserId()))
      // The findings about Listen itself (a ListenToken in clear gets its own).
      if (Contains(FindingLine(f), "[Source] Listen \"")) lines.push_back(FindingLine(f));
    EXPECT_EQ(lines, *row.line ? std::vector<std::string>{row.line} : std::vector<std::string>{});
  }
}

TEST(StatusListener, ALoopbackListenerAnswersOnlyForLoopbackHostNames) {
  struct Row {
    const char* host;
    bool loopback;
  };
  const std::vector<Row> rows = {
      {"", true},
      {"localhost", true},
      {"LocalHost:8245", true},
      {"127.0.0.1:8245", true},
      {"127.1.2.3", true},
      {"[::1]:8245", true},
      {"[::1]", true},
      {"attacker.example:8245", false},
      {"192.168.1.10:8245", false},
      {"[2001:db8::1]:8245", false},
      {"[::1]x", false},
      {"localhost.attacker.example", false},
      {":8245", false},
  };
  TStatusListener listener({nullptr, nullptr});
  listener.LoopbackHostsOnly = true;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    EXPECT_EQ(IsLoopbackHost(row.host), row.loopback);
    THeaderList headers;
    if (*row.host) headers.emplace_back("Host", row.host);
    EXPECT_EQ(listener.Answer(Request("GET", "/status.json", headers)).Status,
              row.loopback ? 200 : 421);
  }
}
