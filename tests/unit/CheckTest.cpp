// /CHECK's rules over INI texts: a table of files with the lines each must
// give (and none for a clean file), the exit code, the key table and the
// nearest-name guess.
#include "service/Check.h"
#include "service/IniKeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kClean =
    "[Source]\nInterval=600\nLog=1\nURL=https://ip.example.net/\nPrefix=Address: \n"
    "[Status]\nLastIP=203.0.113.7\nChanged=2026.12.01 10:00:00\n"
    "[Srv1]\nURL=https://dyn.example.com/nic/update?hostname=h&myip=%s\nUser=u\nPass=p\n"
    "MinInterval=300\nStatusOK=good\nStatusOK1=nochg\nLastUpdate=2026.12.01 10:00:05\n";

std::vector<std::string> Lines(const std::vector<TFinding>& findings) {
  std::vector<std::string> lines;
  for (const auto& f : findings) lines.push_back(FindingLine(f));
  return lines;
}

}  // namespace

TEST(Check, EachProblemGivesOneLineNamingSectionAndKey) {
  struct Row {
    std::string ini;
    std::vector<std::string> lines;
    int code;
  };
  const std::vector<Row> rows = {
      {kClean, {}, 0},
      {"[Source]\nInterval=600s\n",
       {"line 2: error: [Source] Interval \"600s\" is not a number: the service would read 0 and "
        "stop at once"},
       2},
      {"[Source]\nInterval=600 ; ten minutes\n",
       {"line 2: error: [Source] Interval \"600 ; ten minutes\" is not a number: the service would "
        "read 0 and stop at once (a comment behind a value is part of the value)"},
       2},
      {"[Source]\nInterval=0\n",
       {"line 2: error: [Source] Interval is 0: the service would stop at once (\"Zero Interval "
        "set - Execution terminated\")"},
       2},
      {"[Source]\nInterval=60\nPrefix=IP: ; the router's page\n",
       {"line 3: warning: [Source] Prefix \"IP: ; the router's page\" looks like it holds a "
        "comment: the service reads all of it (put comments on a line of their own)"},
       0},
      {"[Source]\nInterval=60\n[Srv1]\nURL=https://x/\nMinInterval=5m\n",
       {"line 5: warning: [Srv1] MinInterval \"5m\" is not a number: the service would read 0"},
       0},
      {"[Source]\nInterval=60\n[Srv1]\nURL=https://x/\nPasword=secret\n",
       {"line 5: warning: [Srv1] unknown key \"Pasword\": did you mean \"Pass\"?"},
       0},
      {"[Source]\nInterval=60\n[Server1]\nURL=x\n",
       {"line 3: warning: unknown section [Server1]: did you mean [Srv1]?"},
       0},
      {"[Source]\nInterval=60\n[Srv1]\nURL=https://a/\n[Srv3]\nURL=https://c/\n",
       {"line 5: warning: [Srv3] is never visited: the server list ends at [Srv2], which is "
        "missing"},
       0},
      {"[Source]\nInterval=60\n[Srv1]\n[Srv2]\nURL=https://b/\n",
       {"line 4: warning: [Srv2] is never visited: the server list ends at [Srv1], which has no "
        "keys"},
       0},
      {"[Source]\nInterval=60\n[Srv1]\nURL=https://a/\nStatusOK1=good\nStatusOK3=nochg\n",
       {"line 6: warning: [Srv1] StatusOK3 is never read: the list ends at StatusOK2, which is "
        "missing or empty"},
       0},
      {"[Source]\nInterval=60\n[Srv1]\nURL=https://x/?h=a%2Cb&ip=%s\n",
       {"line 4: error: [Srv1] URL: Format '%2C' invalid or incompatible with argument: the "
        "service would stop at the first update of this server (write \"%%\" for a literal "
        "\"%\")"},
       2},
      // A second "%s" is the IPv6 address; a third names no address.
      {"[Source]\nInterval=60\n[Srv1]\nURL=https://x/?a=%s&b=%s&c=%s\n",
       {"line 4: error: [Srv1] URL: No argument for format '%s': the service would stop at the "
        "first update of this server (write \"%%\" for a literal \"%\")"},
       2},
      {"[Source]\nInterval=60\n[Srv1]\nURL=https://x/?a=%0:s&b=%1:s\n", {}, 0},
      {"[Source]\nInterval=60\n[Srv1]\nURL=https://x/\nMethod=PUT\nData={\"ip\":\"%d\"}\n",
       {"line 6: error: [Srv1] Data: Format '%d' invalid or incompatible with argument: the "
        "service would stop at the first update of this server (write \"%%\" for a literal "
        "\"%\")"},
       2},
      {"[Source]\nInterval=60\n[Srv1]\nURL=https://x/\nData=ip=%s\n",
       {"line 5: warning: [Srv1] Data is not sent with Method GET (the default): only POST, PUT "
        "and PATCH send a body"},
       0},
      {"[Source]\nInterval=60\n[Srv1]\nURL=https://x/\nMethod=delete\nData=ip=%s\n",
       {"line 6: warning: [Srv1] Data is not sent with Method delete: only POST, PUT and PATCH "
        "send a body"},
       0},
      {"[Source]\nInterval=60\n[Srv1]\nURL=http://x/update?ip=%s\nUser=u\nPass=p\n",
       {"line 4: warning: [Srv1] URL is plain http://: User and Pass of [Srv1] go over the "
        "network in clear (use https://)"},
       0},
      {"[Source]\nInterval=60\n[Srv1]\nURL=http://x/update?domains=h&token=abc&ip=%s\n",
       {"line 4: warning: [Srv1] URL is plain http:// with \"token\" in its query: the secret "
        "goes over the network in clear (use https://)"},
       0},
      {"[Source]\nInterval=60\n[Srv1]\nURL=https://x/\nLastUpdate=yesterday\n",
       {"line 5: error: [Srv1] LastUpdate \"yesterday\" is no time stamp \"yyyy.mm.dd "
        "hh:nn:ss\": the service would stop when it reads it (delete the key to reset it)"},
       2},
      {"[Source]\nInterval=60\nInterval=70\n[Source]\nLog=1\n",
       {"line 3: warning: [Source] Interval is given twice in its section: only the first is "
        "read",
        "line 4: warning: [Source] appears again: only its first appearance is read"},
       0},
      // Keys other helpers add are known: TLS, IPv6 sources, update methods, the hook.
      {"[Source]\nInterval=60\nContact=me@example.org\nHook=/opt/zelvo/hook\nCAFile=ca.pem\n"
       "[Source2]\nFamily=6\nInterface=eth0\nAllowPrivate=0\nURL=https://x/\n"
       "[Status]\nLastIP6=2001:db8::1\nChanged6=2026.12.01 10:00:00\n"
       "[Srv1]\nURL=https://x/\nMethod=POST\nData=ip=%s\nContentType=text/plain\nHeader1=A: b\n"
       "StatusStop=badauth\nStatusStop1=abuse\nHeld=1\nCertSHA256=" +
           std::string(64, 'a') + "\n",
       {},
       0},
      // Settings that make every request of a section fail are errors.
      {"[Source]\nInterval=60\n[Srv1]\nURL=https://x/\nMethod=FETCH\n",
       {"line 5: error: [Srv1] Method \"FETCH\" is none of GET, POST, PUT, PATCH, DELETE: the "
        "request would never be sent (\"UPDATE [Srv1] failed - invalid method FETCH\")"},
       2},
      {"[Source]\nInterval=60\n[Srv1]\nURL=https://x/\nHeader1=X Token: abc\n",
       {"line 5: error: [Srv1] Header1 is no header line the service sends: its name \"X Token\" "
        "holds a blank or a character no name may hold: the request would never be sent "
        "(\"UPDATE [Srv1] failed - invalid header line Header1\")"},
       2},
      {"[Source]\nInterval=60\n[Srv1]\nURL=https://x/\nHeader1=Bearer abc\n",
       {"line 5: error: [Srv1] Header1 is no header line the service sends: it has no colon "
        "between name and value: the request would never be sent (\"UPDATE [Srv1] failed - "
        "invalid header line Header1\")"},
       2},
      {"[Source]\nInterval=60\n[Srv1]\nURL=https://x/\nHeader1=host: other.example\n",
       {"line 5: error: [Srv1] Header1 is no header line the service sends: host is written by "
        "the program itself: the request would never be sent (\"UPDATE [Srv1] failed - invalid "
        "header line Header1\")"},
       2},
      {"[Source]\nInterval=60\n[Srv1]\nURL=https://x/\nCertSHA256=ab:cd\n",
       {"line 5: error: [Srv1] CertSHA256 is no SHA-256 fingerprint (64 hex digits, colons "
        "allowed): the request would never be sent"},
       2},
      {"[Source]\nInterval=60\nTimeout=-1\n[Srv1]\nURL=https://x/\nTimeout=0\n",
       {"line 3: error: [Source] Timeout is -1: a negative time limit: the request would never be "
        "sent (\"Invalid time limit\"; 0 waits without limit)"},
       2},
      {"[Source]\nInterval=60\n[Srv1]\nURL=https://x/\nProxy=p\nProxyPort=65536\n[Srv2]\n"
       "URL=https://x/\nProxy=p\nProxyPort=65535\n[Srv3]\nURL=https://x/\nProxyPort=-1\n",
       {"line 6: error: [Srv1] ProxyPort is 65536, outside 1-65535: the request would never be "
        "sent through the proxy (\"Invalid proxy port 65536\")"},
       2},
      // A value that holds a secret is never printed: only what follows the mark.
      {"[Source]\nInterval=60\n[Srv1]\nURL=https://u:pw1234@x/?ip=%s ; old\nPass=hunter22 # old\n"
       "Data=key=k3y4567 ;x\nHeader1=Authorization: Bearer t0k3n99 ; new\n",
       {"line 4: warning: [Srv1] URL \"... ; old\" at the end of its value looks like it holds a "
        "comment: the service reads all of it (put comments on a line of their own)",
        "line 5: warning: [Srv1] Pass \"... # old\" at the end of its value looks like it holds "
        "a comment: the service reads all of it (put comments on a line of their own)",
        "line 6: warning: [Srv1] Data \"... ;x\" at the end of its value looks like it holds a "
        "comment: the service reads all of it (put comments on a line of their own)",
        "line 6: warning: [Srv1] Data is not sent with Method GET (the default): only POST, PUT "
        "and PATCH send a body",
        "line 7: warning: [Srv1] Header1 \"... ; new\" at the end of its value looks like it "
        "holds a comment: the service reads all of it (put comments on a line of their own)"},
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.ini);
    std::vector<TFinding> findings = CheckIniText(row.ini);
    EXPECT_EQ(Lines(findings), row.lines);
    EXPECT_EQ(CheckExitCode(findings), row.code);
  }
}

TEST(Check, KeyTableKnowsNumberedFamiliesWithoutLeadingZeros) {
  struct Row {
    std::string section, key;
    bool known;
  };
  const std::vector<Row> rows = {
      {"source", "url", true},       {"Source", "URL12", true},   {"Source", "URL01", false},
      {"Srv7", "StatusOK3", true},   {"Srv7", "StatusOK", true},  {"Srv1", "URL1", false},
      {"Srv0", "URL", false},        {"Srv01", "URL", false},     {"Status", "LastIP", true},
      {"Status", "Interval", false}, {"Source3", "Family", true}, {"Source3", "Interval", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(IsKnownKey(row.section, row.key), row.known) << row.section << " " << row.key;
  }
}

TEST(Check, NearestNameGuessesOnlyWhenClose) {
  struct Row {
    std::string name;
    std::string guess;
  };
  const std::vector<Row> rows = {
      {"Pasword", "Pass"},        {"Intervall", "Interval"},  {"minintervall", "MinInterval"},
      {"StatusOk1x", "StatusOK"}, {"zzzzzzzzzzzzzzzzzz", ""},
  };
  const std::vector<std::string> names = {"Pass", "User", "Interval", "MinInterval", "StatusOK"};
  for (const auto& row : rows) EXPECT_EQ(NearestName(row.name, names), row.guess) << row.name;
}

TEST(Check, SummaryCountsErrorsAndWarnings) {
  const TFinding error{TSeverity::Error, 2, "x"};
  const TFinding warning{TSeverity::Warning, 0, "y"};
  EXPECT_EQ(CheckSummary("/a.ini", {}), "/a.ini: no problems found");
  EXPECT_EQ(CheckSummary("/a.ini", {warning}), "/a.ini: 0 errors, 1 warning");
  EXPECT_EQ(CheckSummary("/a.ini", {error, warning, warning}),
            "/a.ini: 1 error, 2 warnings: the service would stop or refuse to start");
  EXPECT_EQ(FindingLine(warning), "warning: y");
}

// Only the first appearance of a section is read by the cycle and /STATUS, so
// /CHECK judges a section written twice by that one: keys of the second
// appearance neither complete nor spoil the first.
TEST(Check, SectionWrittenTwiceIsJudgedAsTheServiceReadsIt) {
  const std::string again = "warning: [Srv1] appears again: only its first appearance is read";
  struct Row {
    std::string ini;
    std::vector<std::string> lines;
  };
  const std::vector<Row> rows = {
      // The credentials of the second appearance are never sent in clear.
      {"[Source]\nInterval=60\n[Srv1]\nURL=http://x/update?ip=%s\n[Srv1]\nUser=u\nPass=p\n",
       {"line 5: " + again}},
      // With the credentials in the first appearance they are.
      {"[Source]\nInterval=60\n[Srv1]\nURL=http://x/update?ip=%s\nUser=u\nPass=p\n[Srv1]\n",
       {"line 4: warning: [Srv1] URL is plain http://: User and Pass of [Srv1] go over the "
        "network in clear (use https://)",
        "line 7: " + again}},
      // A Pass of the second appearance does not clash with the first's PassFile.
      {"[Source]\nInterval=60\n[Srv1]\nURL=https://x/\nUser=u\nPassFile=pass\n[Srv1]\nPass=p\n",
       {"line 7: " + again}},
      // A Protocol of the second appearance is not the server's protocol.
      {"[Source]\nInterval=60\n[Srv1]\nURL=https://x/?ip=%s\n[Srv1]\nProtocol=carrier-pigeon\n",
       {"line 5: " + again}},
      // A first appearance without keys ends the server list, whatever follows.
      {"[Source]\nInterval=60\n[Srv1]\n[Srv1]\nURL=https://x/?ip=%s\n[Srv2]\nURL=https://y/\n",
       {"line 4: " + again,
        "line 6: warning: [Srv2] is never visited: the server list ends at [Srv1], which has no "
        "keys"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.ini);
    EXPECT_EQ(Lines(CheckIniText(row.ini)), row.lines);
  }
}
