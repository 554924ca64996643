// /CHECK on what a file shows (servers without success or stop texts, half
// credentials, a CAFile without a certificate, a Hook that cannot run, the
// examples' placeholders, keys outside sections, an unreadable file), /CHECK
// FILE for a candidate file, and /STATUS on an unreadable file and around an
// update.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Harness.h"
#include "support/Steps.h"
#include "support/TestServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kLimit = 30s;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

const std::string kSource = "[Source]\nInterval=600\n";

}  // namespace

TEST(CheckFile, EachMistakeTheFileShowsIsOneLineNamingSectionKeyAndLine) {
  struct Row {
    const char* name;
    std::string ini;
    std::vector<std::string> lines;   // lines the output holds
    std::vector<std::string> absent;  // texts it must not hold
    int code;
  };
  const std::string dyn = "https://members.dyndns.org/nic/update?hostname=home.dyn.test&myip=%s";
  const std::vector<Row> rows = {
      {"a server without success texts",
       kSource + "[Srv1]\nURL=https://api.provider.test/?ip=%s\n",
       {"line 3: warning: [Srv1] StatusOK is missing: every answer would count as a failure (set "
        "it to a text of the provider's success answer; see the examples)\n"},
       {"StatusStop is missing"},
       0},
      {"a dyndns2 server without success and stop texts",
       kSource + "[Srv1]\nURL=" + dyn + "\nStatusOK=\n",
       {"line 3: warning: [Srv1] StatusOK is missing: every answer would count as a failure (a "
        "dyndns2 server answers \"good\" or \"nochg\": StatusOK=good and StatusOK1=nochg)\n",
        "line 3: warning: [Srv1] StatusStop is missing: a dyndns2 server's refusals (badauth, "
        "nohost, notfqdn, !yours, abuse, badagent, numhost, 911, dnserr) would be sent again and "
        "again (StatusStop=badauth, StatusStop1=nohost, ...)\n"},
       {},
       0},
      {"success text only in StatusOK1 and a stop text",
       kSource + "[Srv1]\nURL=" + dyn + "\nStatusOK=\nStatusOK1=good\nStatusStop=badauth\n",
       {": no problems found\n"},
       {},
       0},
      {"User without Pass, Pass without User",
       kSource + "Pass=secret\n[Srv1]\nURL=https://a.test/\nStatusOK=ok\nUser=me\n",
       {"line 3: warning: [Source] Pass is set but User is not: no credentials are sent (set "
        "both)\n",
        "line 7: warning: [Srv1] User is set but Pass is not: no credentials are sent (set "
        "both)\n"},
       {"secret"},
       0},
      {"CAFile that is no PEM",
       kSource + "[Srv1]\nURL=https://a.test/\nStatusOK=ok\nCAFile=ca.txt\n",
       {"line 6: warning: [Srv1] CAFile \"ca.txt\" is not PEM: it holds no \"-----BEGIN "
        "CERTIFICATE-----\" block\n"},
       {},
       0},
      {"CAFile in DER",
       kSource + "[Srv1]\nURL=https://a.test/\nStatusOK=ok\nCAFile=ca.der\n",
       {"line 6: warning: [Srv1] CAFile \"ca.der\" is DER, not PEM (convert it: openssl x509 "
        "-inform der -in FILE -out FILE.pem)\n"},
       {},
       0},
      {"CAFile with a key and no certificate",
       kSource + "[Srv1]\nURL=https://a.test/\nStatusOK=ok\nCAFile=key.pem\n",
       {"line 6: warning: [Srv1] CAFile \"key.pem\" holds no certificate (a PEM file, but no "
        "\"-----BEGIN CERTIFICATE-----\" block)\n"},
       {},
       0},
      {"CAFile with a certificate",
       kSource + "[Srv1]\nURL=https://a.test/\nStatusOK=ok\nCAFile=ca.pem\n",
       {": no problems found\n"},
       {},
       0},
      {"Hook that is not executable",
       kSource + "Hook=plain.sh\n",
       {"line 3: warning: [Source] Hook \"plain.sh\" would not run: it is no executable file\n"},
       {},
       0},
      {"placeholders of the examples",
       kSource +
           "[Srv1]\nURL=https://members.dyndns.org/nic/update?hostname=myhost.example.org&myip=%s\n"
           "User=myuser\nPass=mypassword\nStatusOK=good\nStatusStop=badauth\n"
           "[Srv2]\nURL=https://api.provider.test/zones/YOUR_ZONE_ID/records\nStatusOK=ok\n"
           "Header1=Authorization: Bearer your-api-token\n",
       {"line 4: error: [Srv1] URL holds \"myhost.example.org\", a placeholder of the examples: "
        "put in your own value\n",
        "line 5: error: [Srv1] User holds \"myuser\", a placeholder of the examples: put in your "
        "own value\n",
        "line 6: error: [Srv1] Pass holds \"mypassword\", a placeholder of the examples: put in "
        "your own value\n",
        "line 10: error: [Srv2] URL holds \"YOUR_ZONE_ID\", a placeholder of the examples",
        "line 12: error: [Srv2] Header1 holds \"your-api-token\", a placeholder of the examples"},
       {},
       2},
      {"placeholders in a section the service never reads, and real names like them",
       kSource + "URL=https://dynamicdns.park-your-domain.com/?h=myexample.com&s=your-server.de\n"
                 "[Srv1]\nURL=https://a.test/\nStatusOK=ok\nUser=myusername\nPass=x\n"
                 "[Srv3]\nURL=https://x.example.com/\nUser=myuser\n",
       {"line 9: warning: [Srv3] is never visited"},
       {"placeholder"},
       0},
      {"keys before any section header",
       "Interval=600\n; a comment\nLog=1\n[Source]\nInterval=600\n",
       {"line 1: error: key \"Interval\" stands before any section header: the service never reads "
        "it (move it under its section, such as [Source])\n",
        "line 3: error: key \"Log\" stands before any section header"},
       {},
       2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ServiceRun run;
    run.WriteIni(row.ini);
    chmod(run.IniPath().c_str(), 0600);
    WriteFileOrDie(run.Dir() + "/plain.sh", "#!/bin/sh\n");
    chmod((run.Dir() + "/plain.sh").c_str(), 0600);
    WriteFileOrDie(run.Dir() + "/ca.txt", "my router's certificate\n");
    WriteFileOrDie(run.Dir() + "/ca.der", std::string("\x30\x82\x01\x0a", 4));
    WriteFileOrDie(run.Dir() + "/key.pem",
                   "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    WriteFileOrDie(run.Dir() + "/ca.pem",
                   "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    const ExitStatus st = run.Run({"/CHECK"}, kLimit);
    ASSERT_TRUE(st.Exited);
    EXPECT_EQ(st.Code, row.code) << run.Stdout();
    for (const auto& line : row.lines) EXPECT_TRUE(Contains(run.Stdout(), line)) << run.Stdout();
    for (const auto& text : row.absent) EXPECT_FALSE(Contains(run.Stdout(), text)) << run.Stdout();
    EXPECT_EQ(run.Ini(), row.ini);
  }
}

TEST(CheckFile, AnUnreadableIniIsNamedWithItsReasonForCheckAndStatus) {
  struct Row {
    const char* name;
    bool folder;  // a folder where the INI file should be; else nothing there
    std::string reason;
  };
  const std::vector<Row> rows = {
      {"missing", false, "No such file or directory"},
      {"a folder", true, "not a regular file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ServiceRun run;
    if (row.folder) fs::create_directory(run.IniPath());
    ExitStatus st = run.Run({"/CHECK"}, kLimit);
    ASSERT_TRUE(st.Exited);
    EXPECT_EQ(st.Code, 2);
    EXPECT_TRUE(Contains(run.Stdout(), "error: INI file " + run.IniPath() +
                                           " cannot be read or is missing: the service would "
                                           "refuse to start (" +
                                           row.reason + ")\n"))
        << run.Stdout();
    ServiceRun status;  // a fresh run: its output is the /STATUS output alone
    if (row.folder) fs::create_directory(status.IniPath());
    st = status.Run({"/STATUS"}, kLimit);
    ASSERT_TRUE(st.Exited);
    EXPECT_EQ(st.Code, 2);
    EXPECT_EQ(status.Stderr(), "ZelvoSvc: INI file " + status.IniPath() +
                                   (row.folder ? " cannot be read: " : " not found: ") +
                                   row.reason + "\n");
    EXPECT_EQ(status.Stdout(), "");
  }
}

// A candidate file is checked with the same rules and exit codes, its
// relative paths taken from its own folder; the INI beside the program is
// not read.
TEST(CheckFile, CheckFileChecksTheNamedFileInstead) {
  ServiceRun run;
  run.WriteIni("Interval=600\n");  // would be an error
  TempDir candidates;
  const std::string good = candidates.File("good.ini");
  const std::string bad = candidates.File("bad.ini");
  WriteFileOrDie(good, kSource + "[Srv1]\nURL=https://a.test/\nStatusOK=ok\nCAFile=ca.pem\n");
  WriteFileOrDie(bad, kSource + "[Srv1]\nURL=https://a.test/\nStatusOK=ok\nUser=myuser\nPass=p\n");
  WriteFileOrDie(candidates.File("ca.pem"),
                 "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  for (const std::string& file : {good, bad}) chmod(file.c_str(), 0600);
  struct Row {
    std::vector<std::string> args;
    int code;
    std::string line;
  };
  const std::vector<Row> rows = {
      {{"/CHECK", good}, 0, good + ": no problems found\n"},
      {{"--check", bad}, 2, "line 6: error: [Srv1] User holds \"myuser\""},
      {{"/CHECK", candidates.File("none.ini")}, 2, "(No such file or directory)"},
      {{"/CHECK"}, 2, "line 1: error: key \"Interval\" stands before any section header"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.back());
    const ExitStatus st = run.Run(row.args, kLimit);
    ASSERT_TRUE(st.Exited);
    EXPECT_EQ(st.Code, row.code) << run.Stdout();
    EXPECT_TRUE(Contains(run.Stdout(), row.line)) << run.Stdout();
    // A path after /CHECK is no unknown option.
    EXPECT_EQ(run.Stderr(), "");
  }
}

TEST(CheckFile, StatusSaysNothingDueAfterAnUpdateAndShowsTheLastFailure) {
  TestServer source, server;
  source.SetDefault(ScriptedReply::Ok("IP: 203.0.113.7"));
  server.SetDefault(ScriptedReply::Ok("good 203.0.113.7"));
  ServiceRun run;
  run.WriteIni("[Source]\nInterval=600\nPrefix=IP:\nURL=" + source.Url() +
               "\n[Srv1]\nURL=" + server.Url("/?ip=%s") + "\nStatusOK=good\nMinInterval=3600\n");
  // The output of one /STATUS (a run's output grows from run to run).
  auto status = [&run] {
    const size_t before = run.Stdout().size();
    EXPECT_EQ(run.Run({"/STATUS"}, kLimit).Code, 0);
    return run.Stdout().substr(before);
  };
  ASSERT_EQ(run.Run({"/ONCE", "--quiet"}, kLimit).Code, 0);
  std::string out = status();
  EXPECT_TRUE(Contains(out, "; next cycle: nothing due; next due: at the next address change\n"))
      << out;
  EXPECT_FALSE(Contains(out, "last failure")) << out;

  // A refused update: its time and the answer's first line, while it is the last attempt.
  server.SetDefault(ScriptedReply::Ok("badauth\nsecond line"));
  ASSERT_EQ(run.Run({"/ONCE", "/FORCE", "--quiet"}, kLimit).Code, 3);
  const std::string attempt = Value(run, "Srv1", "LastAttmpt");
  out = status();
  EXPECT_TRUE(Contains(out, "; last attempt " + attempt + "; last failure ")) << out;
  EXPECT_TRUE(Contains(out, ": badauth; next cycle: ")) << out;
  EXPECT_FALSE(Contains(out, "second line")) << out;

  // Once an update succeeds again, the failure is history.
  server.SetDefault(ScriptedReply::Ok("good 203.0.113.7"));
  ASSERT_EQ(run.Run({"/ONCE", "/FORCE", "--quiet"}, kLimit).Code, 0);
  out = status();
  EXPECT_FALSE(Contains(out, "last failure")) << out;
  // The recorded failure is a state key: /CHECK knows it.
  EXPECT_TRUE(Contains(run.Ini(), "\nLastFailure=")) << run.Ini();
  chmod(run.IniPath().c_str(), 0600);
  const size_t before = run.Stdout().size();
  EXPECT_EQ(run.Run({"/CHECK"}, kLimit).Code, 0) << run.Stdout();
  EXPECT_FALSE(Contains(run.Stdout().substr(before), "LastFailure")) << run.Stdout();
}
