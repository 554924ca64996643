// The shipped provider examples, run by the service: each file's server
// section is pointed at a loopback server that answers what the provider
// answers (success, no change, each stop answer), and its success and stop
// texts must judge those answers right.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "config/IniFile.h"
#include "real/RealServers.h"
#include "support/Harness.h"
#include "support/TestServer.h"
#include "update/UpdateRequest.h"
#include "update/UrlFormat.h"

using namespace std::chrono_literals;

namespace {

const std::string kAddress = "203.0.113.7";

// The dyndns2 answers after which a client must stop.
const std::vector<std::string> kDyndns2Stops = {"badauth",  "nohost",  "notfqdn", "!yours", "abuse",
                                                "badagent", "numhost", "911",     "dnserr"};

const std::vector<std::string> kProviders = {
    "dyndns2.ini", "noip.ini",      "duckdns.ini", "dynv6.ini",
    "freedns.ini", "he.ini",        "desec.ini",   "dynu.ini",
    "ovh.ini",     "namecheap.ini", "ipv64.ini",   "cloudflare-generic.ini",
    "porkbun.ini", "gandi.ini",     "hetzner.ini"};

// The providers that answer in the dyndns2 way.
const std::vector<std::string> kDyndns2Family = {"dyndns2.ini", "noip.ini", "he.ini",   "desec.ini",
                                                 "dynu.ini",    "ovh.ini",  "ipv64.ini"};

std::string Example(const std::string& name) {
  return ReadFileOrEmpty(std::string(ZELVO_SOURCE_DIR "/examples/") + name);
}

// `url` with its scheme and host replaced by the loopback server's.
std::string ToLoopback(const std::string& url, const TestServer& server) {
  size_t path = url.find('/', url.find("://") + 3);
  return server.Url(url.substr(path));
}

// The fragment with its section renumbered, as the README tells to paste it.
std::string AsSection(const std::string& fragment, int number) {
  std::string text = fragment;
  const size_t at = text.find("\n[Srv1]\n");
  if (at != std::string::npos) text.replace(at + 1, 6, "[Srv" + std::to_string(number) + "]");
  return text;
}

// The texts of `key`, `key`1, ... up to the first empty numbered one.
std::vector<std::string> Texts(const TIniFile& ini, const std::string& key) {
  std::vector<std::string> texts;
  if (!ini.ReadText("Srv1", key, "").empty()) texts.push_back(ini.ReadText("Srv1", key, ""));
  for (int n = 1;; ++n) {
    std::string text = ini.ReadText("Srv1", key + std::to_string(n), "");
    if (text.empty()) return texts;
    texts.push_back(text);
  }
}

enum class Verdict { Updated, Unsuccessful, Held };

struct Answer {
  std::string File;
  std::string Body;
  Verdict Expected;
  int Status = 200;
};

// What each provider answers: success, no change, each stop answer, and
// something unexpected.
std::vector<Answer> ProviderAnswers() {
  std::vector<Answer> rows;
  for (const std::string& file : kDyndns2Family) {
    rows.push_back({file, "good " + kAddress, Verdict::Updated});
    rows.push_back({file, "nochg " + kAddress, Verdict::Updated});
    for (const std::string& stop : kDyndns2Stops) rows.push_back({file, stop, Verdict::Held});
    rows.push_back({file, "<html>Bad Gateway</html>", Verdict::Unsuccessful, 502});
  }
  rows.push_back({"noip.ini", "!donator", Verdict::Held});
  const std::vector<Answer> others = {
      {"duckdns.ini", "OK", Verdict::Updated},
      {"duckdns.ini", "KO", Verdict::Held},
      {"dynv6.ini", "addresses updated", Verdict::Updated},
      {"dynv6.ini", "addresses unchanged", Verdict::Updated},
      {"dynv6.ini", "invalid authentication token", Verdict::Held, 401},
      {"dynv6.ini", "internal error", Verdict::Unsuccessful, 500},
      {"freedns.ini", "Updated myhost.mooo.com to " + kAddress + " in 0.031 seconds",
       Verdict::Updated},
      {"freedns.ini", "ERROR: Address " + kAddress + " has not changed.", Verdict::Updated},
      {"freedns.ini", "ERROR: Unable to locate this record", Verdict::Held},
      {"namecheap.ini",
       "<?xml version=\"1.0\"?>\r\n<interface-response><Command>SETDNSHOST</Command>"
       "<Language>eng</Language><IP>" +
           kAddress + "</IP><ErrCount>0</ErrCount><Done>true</Done></interface-response>",
       Verdict::Updated},
      {"namecheap.ini",
       "<?xml version=\"1.0\"?>\r\n<interface-response><Command>SETDNSHOST</Command>"
       "<ErrCount>1</ErrCount><errors><Err1>Passwords do not match</Err1></errors>"
       "<Done>true</Done></interface-response>",
       Verdict::Held},
      {"cloudflare-generic.ini",
       "{\"result\":{\"id\":\"r1\",\"type\":\"A\",\"name\":\"myhost.example.com\",\"content\":\"" +
           kAddress +
           "\",\"proxied\":false,\"ttl\":1},\"success\":true,\"errors\":[],"
           "\"messages\":[]}",
       Verdict::Updated},
      {"cloudflare-generic.ini", "{\n  \"result\": {},\n  \"success\": true,\n  \"errors\": []\n}",
       Verdict::Updated},
      {"cloudflare-generic.ini",
       "{\"success\":false,\"errors\":[{\"code\":10000,\"message\":\"Authentication error\"}],"
       "\"messages\":[],\"result\":null}",
       Verdict::Held, 403},
      {"cloudflare-generic.ini",
       "{\"success\":false,\"errors\":[{\"code\":9109,\"message\":\"Invalid access token\"}]}",
       Verdict::Held, 403},
      {"cloudflare-generic.ini",
       "{\"success\":false,\"errors\":[{\"code\":7003,\"message\":\"Could not route to "
       "/zones/z/dns_records/r, perhaps your object identifier is invalid?\"}]}",
       Verdict::Held, 400},
      {"cloudflare-generic.ini",
       "{\"success\":false,\"errors\":[{\"code\":81044,\"message\":\"Record does not exist.\"}]}",
       Verdict::Held, 404},
      {"cloudflare-generic.ini",
       "{\"success\":false,\"errors\":[{\"code\":1000,\"message\":\"x\"}]}", Verdict::Unsuccessful,
       500},
      {"porkbun.ini", "{\"status\":\"SUCCESS\"}", Verdict::Updated},
      {"porkbun.ini", "{\"status\":\"ERROR\",\"message\":\"Invalid API key. (002)\"}",
       Verdict::Held, 400},
      {"porkbun.ini",
       "{\"status\":\"ERROR\",\"message\":\"Domain is not opted in to API access.\"}",
       Verdict::Held, 400},
      {"porkbun.ini", "{\"status\":\"ERROR\",\"message\":\"Edit error\"}", Verdict::Unsuccessful,
       400},
      {"gandi.ini", "{\"message\": \"DNS Record Created\"}", Verdict::Updated, 201},
      {"gandi.ini",
       "{\"code\": 401, \"message\": \"The server could not verify that you authorized to "
       "access the document you requested.\", \"object\": \"HTTPUnauthorized\", \"cause\": "
       "\"Unauthorized\"}",
       Verdict::Held, 401},
      {"gandi.ini",
       "{\"code\": 403, \"message\": \"Access was denied to this resource.\", \"object\": "
       "\"HTTPForbidden\", \"cause\": \"Forbidden\"}",
       Verdict::Held, 403},
      {"hetzner.ini",
       "{\n  \"action\": {\n    \"id\": 42,\n    \"command\": \"set_rrset_records\",\n"
       "    \"status\": \"running\",\n    \"progress\": 0,\n    \"resources\": [{\"id\": 7, "
       "\"type\": \"zone\"}],\n    \"error\": null\n  }\n}",
       Verdict::Updated, 201},
      {"hetzner.ini",
       "{\"error\":{\"code\":\"unauthorized\",\"message\":\"unable to authenticate\","
       "\"details\":{}}}",
       Verdict::Held, 401},
      {"hetzner.ini",
       "{\n  \"error\": {\n    \"code\": \"forbidden\",\n    \"message\": \"insufficient "
       "permissions\",\n    \"details\": {}\n  }\n}",
       Verdict::Held, 403},
      {"hetzner.ini",
       "{\"error\":{\"code\":\"not_found\",\"message\":\"rrset not found\",\"details\":{}}}",
       Verdict::Held, 404},
      {"hetzner.ini",
       "{\"error\":{\"code\":\"incorrect_zone_mode\",\"message\":\"zone is secondary\"}}",
       Verdict::Held, 422},
      {"hetzner.ini", "{\"error\":{\"code\":\"server_error\",\"message\":\"x\"}}",
       Verdict::Unsuccessful, 500},
  };
  rows.insert(rows.end(), others.begin(), others.end());
  return rows;
}

std::string VerdictLine(Verdict verdict) {
  switch (verdict) {
    case Verdict::Updated:
      return "Updated [Srv1]";
    case Verdict::Unsuccessful:
      return "Unsuccessful UPDATE [Srv1]";
    case Verdict::Held:
      return "UPDATE [Srv1] held: the server answered";
  }
  return "";
}

}  // namespace

// Rules every example keeps: one server section and nothing else, https://
// URLs, no comment behind a value, the address in the URL or the body,
// success and stop texts, valid methods and header lines, and intervals within
// the providers' rules against abuse. The annotated full file keeps the rules
// of a whole INI file.
TEST(Examples, KeepTheRulesOfTheFileAndOfTheProviders) {
  for (const std::string& name : kProviders) {
    SCOPED_TRACE(name);
    TempDir dir;
    WriteFileOrDie(dir.File("ZelvoSvc.ini"), Example(name));
    TIniFile ini(dir.File("ZelvoSvc.ini"));
    ASSERT_TRUE(ini.HasSection("Srv1"));
    EXPECT_FALSE(ini.HasSection("Source"));
    EXPECT_TRUE(IniSectionEntries("[Before]\n" + Example(name), "Before").empty())
        << "keys before the section";
    const std::string url = ini.ReadText("Srv1", "URL", "");
    EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
    const std::string expanded =
        ExpandUrl(url, kAddress) + ExpandUrl(ini.ReadText("Srv1", "Data", ""), kAddress);
    EXPECT_NE(expanded.find(kAddress), std::string::npos) << expanded;
    std::string method;
    EXPECT_TRUE(ParseMethod(ini.ReadText("Srv1", "Method", ""), method));
    EXPECT_EQ(ini.ReadText("Srv1", "Data", "").empty(), !MethodSendsBody(method));
    for (int n = 1; !ini.ReadText("Srv1", "Header" + std::to_string(n), "").empty(); ++n) {
      std::pair<std::string, std::string> header;
      EXPECT_TRUE(ParseHeaderLine(ini.ReadText("Srv1", "Header" + std::to_string(n), ""), header));
    }
    EXPECT_FALSE(Texts(ini, "StatusOK").empty());
    EXPECT_FALSE(Texts(ini, "StatusStop").empty());
    EXPECT_GE(ini.ReadNumber("Srv1", "MinInterval", 0), 300);
    int32_t maxInterval = ini.ReadNumber("Srv1", "MaxInterval", 0);
    EXPECT_TRUE(maxInterval == 0 || (maxInterval >= 7 * 86400 && maxInterval <= 30 * 86400))
        << maxInterval;
    for (const auto& [key, value] : ini.ReadSection("Srv1"))
      EXPECT_EQ(value.find(';'), std::string::npos) << key;
  }
  for (const std::string& name : kDyndns2Family) {
    TempDir dir;
    WriteFileOrDie(dir.File("ZelvoSvc.ini"), Example(name));
    TIniFile ini(dir.File("ZelvoSvc.ini"));
    const std::vector<std::string> stops = Texts(ini, "StatusStop");
    for (const std::string& stop : kDyndns2Stops)
      EXPECT_NE(std::find(stops.begin(), stops.end(), stop), stops.end()) << name << " " << stop;
  }

  TempDir dir;
  WriteFileOrDie(dir.File("ZelvoSvc.ini"), Example("ZelvoSvc.ini.example"));
  TIniFile ini(dir.File("ZelvoSvc.ini"));
  ASSERT_TRUE(ini.HasKey("Source", "Interval"));
  EXPECT_GE(ini.ReadNumber("Source", "Interval", 0), 300);
  EXPECT_EQ(ini.ReadText("Srv1", "URL", "").rfind("https://", 0), 0u);
  EXPECT_EQ(Texts(ini, "StatusStop"), kDyndns2Stops);
  // The dyndns2 example's advice for several hosts: "%%2C" sends "%2C".
  EXPECT_EQ(ExpandUrl("hostname=a.example.org%%2Cb.example.org&myip=%s", kAddress),
            "hostname=a.example.org%2Cb.example.org&myip=" + kAddress);
}

// Every fragment pasted after a [Source] section, renumbered as the README
// says, gives one file in which each section keeps its own keys.
TEST(Examples, FragmentsPastedIntoOneFileKeepTheirKeys) {
  std::string content = "[Source]\nInterval=600\n";
  for (size_t i = 0; i < kProviders.size(); ++i)
    content += "\n" + AsSection(Example(kProviders[i]), static_cast<int>(i + 1));
  for (size_t i = 0; i < kProviders.size(); ++i) {
    SCOPED_TRACE(kProviders[i]);
    EXPECT_EQ(IniSectionEntries(content, "Srv" + std::to_string(i + 1)),
              IniSectionEntries(Example(kProviders[i]), "Srv1"));
  }
}

TEST(Examples, SuccessAndStopTextsJudgeTheProvidersAnswers) {
  for (const Answer& row : ProviderAnswers()) {
    SCOPED_TRACE(row.File + ": " + row.Body);
    TestServer provider;
    provider.SetDefault(row.Status == 200 ? ScriptedReply::Ok(row.Body)
                                          : ScriptedReply::Status(row.Status, "Refused", row.Body));
    ServiceRun run;
    // No source requests: the address is taken as already found.
    run.WriteIni("[Source]\nInterval=3600\nLog=1\n[Status]\nLastIP=" + kAddress +
                 "\nChanged=" + StampFromNow(-60) + "\n" + Example(row.File));
    TIniFile ini(run.IniPath());
    std::string url = ToLoopback(ini.ReadText("Srv1", "URL", ""), provider);
    ini.WriteText("Srv1", "URL", url);
    run.Start();
    ASSERT_TRUE(run.WaitForLog(VerdictLine(row.Expected), 30s)) << run.Log();
    run.Signal(SIGTERM);
    run.Wait(15s);
    ASSERT_EQ(provider.RequestCount(), 1u);
    const std::string request = provider.Requests()[0];
    std::string method;
    ASSERT_TRUE(ParseMethod(ini.ReadText("Srv1", "Method", ""), method));
    EXPECT_EQ(request.rfind(method + " " + ExpandUrl(url.substr(url.find('/', 7)), kAddress), 0),
              0u)
        << request;
    const std::string data = ini.ReadText("Srv1", "Data", "");
    if (!data.empty()) {
      EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), ExpandUrl(data, kAddress));
    }
    // Credentials go as basic authentication where the example has them, and
    // a token of the example's header lines in their place.
    bool hasUser = !ini.ReadText("Srv1", "User", "").empty();
    EXPECT_EQ(request.find("Authorization: Basic ") != std::string::npos, hasUser) << request;
    const std::string header1 = ini.ReadText("Srv1", "Header1", "");
    if (!header1.empty()) {
      EXPECT_NE(request.find("\r\n" + header1 + "\r\n"), std::string::npos) << request;
    }
    EXPECT_EQ(ini.ReadText("Srv1", "LastUpdate", "").empty(), row.Expected != Verdict::Updated);
    EXPECT_EQ(ini.ReadText("Srv1", "Held", "").empty(), row.Expected != Verdict::Held);
  }
}

// The whole-file examples pass the service's own check once their
// placeholders are replaced: nothing else in them would stop or refuse the
// service (warnings, such as an interface missing here, allowed). Left as
// shipped, the check names each placeholder as an error.
TEST(Examples, WholeFileExamplesPassTheCheck) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> placeholders;  // and their replacements
  };
  const std::vector<Row> rows = {
      {"ZelvoSvc.ini.example",
       {{"myhost.example.org", "home.dyn.test"}, {"myuser", "home"}, {"mypassword", "s3cret"}}},
      {"dual-stack.ini", {{"mytoken", "t0ken"}}},
      {"host-suffix.ini", {{"mytoken", "t0ken"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string text = ReadFileOrEmpty(std::string(ZELVO_SOURCE_DIR "/examples/") + row.name);
    ServiceRun shipped;
    shipped.WriteIni(text);
    chmod(shipped.IniPath().c_str(), 0600);
    EXPECT_EQ(shipped.Run({"/CHECK"}, std::chrono::seconds(30)).Code, 2);
    for (const auto& [placeholder, own] : row.placeholders) {
      EXPECT_NE(shipped.Stdout().find("holds \"" + placeholder + "\", a placeholder"),
                std::string::npos)
          << shipped.Stdout();
      for (size_t at; (at = text.find(placeholder)) != std::string::npos;)
        text.replace(at, placeholder.size(), own);
    }
    ServiceRun run;
    run.WriteIni(text);
    chmod(run.IniPath().c_str(), 0600);
    const ExitStatus st = run.Run({"/CHECK"}, std::chrono::seconds(30));
    EXPECT_TRUE(st.Exited);
    EXPECT_EQ(st.Code, 0) << run.Stdout() << run.Stderr();
  }
}
