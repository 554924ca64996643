// The administrator at the terminal: the failure and result lines copied to
// standard error by /ONCE, /FORCE and /RUN on a terminal (with --quiet and
// --verbose, never under systemd), the causes the copy adds to prescribed
// lines, the hints for a command without its slash or a start outside
// systemd, and messages printed once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "support/Harness.h"
#include "support/Steps.h"
#include "support/TestServer.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kLimit = 30s;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// [Source] with the loopback page and one server, at `log` level.
std::string Ini(const std::string& sourceUrl, const std::string& prefix,
                const std::string& serverUrl, const std::string& log = "0") {
  return "[Source]\nInterval=3600\nLog=" + log + "\nPrefix=" + prefix + "\nURL=" + sourceUrl +
         "\n[Srv1]\nURL=" + serverUrl + "\nStatusOK=good\n";
}

}  // namespace

TEST(Terminal, OnceCopiesFailureAndResultLinesToStandardErrorWhateverLogSays) {
  TestServer source, server;
  source.SetDefault(ScriptedReply::Ok("IP: 203.0.113.7"));
  server.SetDefault(ScriptedReply::Ok("badauth"));
  TestServer good;
  good.SetDefault(ScriptedReply::Ok("good 203.0.113.7"));
  // A port nothing listens on: the connection is refused.
  const std::string refused = "http://127.0.0.1:1/nic/update?myip=%s";
  struct Row {
    const char* name;
    std::string ini;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int code;
    std::vector<std::string> shown;   // texts standard error holds
    std::vector<std::string> hidden;  // texts it must not hold
  };
  const std::vector<Row> rows = {
      {"unreachable server, Log=0",
       Ini(source.Url(), "IP: ", refused),
       {"/ONCE"},
       {},
       3,
       {"ZelvoSvc: IP changed from () to (203.0.113.7)\n",
        "ZelvoSvc: Exception at UPDATE [Srv1] http://127.0.0.1:1/nic/update?myip=203.0.113.7: "
        "10061"},
       {"started", "connecting"}},
      {"wrong Prefix",
       Ini(source.Url(), "Address:", refused),
       {"-once"},
       {},
       3,
       {"ZelvoSvc: Not found Prefix: \"Address:\" (Count=1)\n"},
       {}},
      {"no success text in the answer",
       Ini(source.Url(), "IP: ", server.Url("/?ip=%s")),
       {"/FORCE", "/ONCE"},
       {},
       3,
       {"ZelvoSvc: Unsuccessful UPDATE [Srv1] " + server.Url("/?ip=203.0.113.7") +
        " Response: badauth\n"},
       {}},
      {"a stop answer holds the server, said once",
       Ini(source.Url(), "IP: ", server.Url("/?ip=%s")) + "StatusStop=badauth\n",
       {"/ONCE"},
       {},
       3,
       {"ZelvoSvc: UPDATE [Srv1] held: the server answered \"badauth\"; fix the settings of "
        "[Srv1]\n"},
       {"\"badauth\"; fix the settings of [Srv1]\nZelvoSvc: UPDATE [Srv1] held"}},
      {"success",
       Ini(source.Url(), "IP: ", good.Url("/?ip=%s")),
       {"/ONCE"},
       {},
       0,
       {"ZelvoSvc: Updated [Srv1] " + good.Url("/?ip=203.0.113.7") + "\n"},
       {"started"}},
      {"--quiet",
       Ini(source.Url(), "IP: ", refused),
       {"/ONCE", "--quiet"},
       {},
       3,
       {},
       {"IP changed", "Exception at UPDATE"}},
      {"--verbose copies every level",
       Ini(source.Url(), "IP: ", refused),
       {"--once", "--verbose"},
       {},
       3,
       {"ZelvoSvc: [Source] connecting: " + source.Url(),
        "ZelvoSvc: [Srv1] connecting: ", "ZelvoSvc: Exception at UPDATE [Srv1] "},
       {}},
      {"a CAFile that is missing: the system's reason, not a number",
       "[Source]\nInterval=3600\nLog=0\nURL=https://127.0.0.1:1/\nCAFile=missing.pem\n",
       {"/ONCE"},
       {},
       3,
       {"ZelvoSvc: Exception at GET source https://127.0.0.1:1/: TLS: cannot read CAFile ",
        "/missing.pem: No such file or directory\n"},
       {}},
      {"under systemd nothing changes",
       Ini(source.Url(), "IP: ", refused),
       {"/ONCE"},
       {"JOURNAL_STREAM=1:1"},
       3,
       {},
       {"IP changed", "Exception at UPDATE"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ServiceRun run;
    run.Env = row.env;
    run.WriteIni(row.ini);
    const ExitStatus st = run.Run(row.args, kLimit);
    ASSERT_TRUE(st.Exited);
    EXPECT_EQ(st.Code, row.code) << run.Stderr();
    for (const auto& text : row.shown) EXPECT_TRUE(Contains(run.Stderr(), text)) << run.Stderr();
    for (const auto& text : row.hidden) EXPECT_FALSE(Contains(run.Stderr(), text)) << run.Stderr();
    // Log=0 stays Log=0: the copy writes no log file.
    EXPECT_FALSE(FileExists(run.LogPath()));
  }
}

// /RUN copies only when standard error is a terminal; the log keeps the
// prescribed text while the terminal also learns the cause.
TEST(Terminal, RunCopiesOnATerminalAndTheCopyNamesTheCause) {
  struct Row {
    const char* name;
    std::string ini;
    bool terminal;
    std::vector<std::string> args;
    std::string logLine;  // the log's line, as prescribed
    std::string copied;   // the terminal's line ("" for no copy)
  };
  const std::string unresolvable = "http://" + kUnresolvableHost + "/?ip=%s";
  TestServer source;
  source.SetDefault(ScriptedReply::Ok("IP: 203.0.113.7"));
  const std::vector<Row> rows = {
      {"zero Interval on a terminal",
       "[Source]\nInterval=0\nLog=1\n",
       true,
       {"/RUN"},
       "Zero Interval set - Execution terminated",
       "ZelvoSvc: Zero Interval set - Execution terminated: [Source] Interval=0 reads as 0\n"},
      {"unreadable Interval on a terminal",
       "[Source]\nInterval=ten\nLog=1\n",
       true,
       {"/RUN"},
       "Zero Interval set - Execution terminated",
       "ZelvoSvc: Zero Interval set - Execution terminated: [Source] Interval=ten reads as 0\n"},
      {"zero Interval in a pipe",
       "[Source]\nInterval=0\nLog=1\n",
       false,
       {"/RUN"},
       "Zero Interval set - Execution terminated",
       ""},
      {"a name that does not resolve",
       "[Source]\nInterval=3600\nLog=1\nPrefix=IP:\nURL=" + source.Url() +
           "\n[Srv1]\nURL=" + unresolvable + "\n",
       false,
       {"/ONCE"},
       "UPDATE [Srv1] failed - unable to connect to http://" + kUnresolvableHost +
           "/?ip=203.0.113.7",
       "ZelvoSvc: UPDATE [Srv1] failed - unable to connect to http://" + kUnresolvableHost +
           "/?ip=203.0.113.7: the name " + kUnresolvableHost + " did not resolve\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ServiceRun run;
    run.StderrTerminal = row.terminal;
    run.WriteIni(row.ini);
    const ExitStatus st = run.Run(row.args, kLimit);
    ASSERT_TRUE(st.Exited);
    EXPECT_EQ(run.CountLog(row.logLine), 1) << run.Log();
    EXPECT_EQ(run.CountLog(row.logLine + ":"), 0) << run.Log();
    if (row.copied.empty()) {
      EXPECT_FALSE(Contains(run.Stderr(), "reads as")) << run.Stderr();
    } else {
      EXPECT_EQ(Count(run.Stderr(), row.copied), 1) << run.Stderr();
    }
    // The system log's echo does not say it a second time.
    EXPECT_LE(Count(run.Stderr(), "Zero Interval set"), 1) << run.Stderr();
  }
}

TEST(Terminal, ACommandWithoutItsSlashOrOutsideSystemdSaysWhatToType) {
  struct Row {
    std::vector<std::string> args;
    bool terminal;
    std::string said;  // "" for nothing on standard error
  };
  const std::string hint =
      "ZelvoSvc: not started by systemd; to run in the foreground: ZelvoSvc /RUN; see ZelvoSvc "
      "--help\n";
  const std::vector<Row> rows = {
      {{"check"},
       false,
       "ZelvoSvc: \"check\" is no switch: did you mean /CHECK? (see ZelvoSvc --help)\n"},
      {{"Run"}, true, "ZelvoSvc: \"Run\" is no switch: did you mean /RUN? (see ZelvoSvc --help)\n"},
      {{"Run"}, true, hint},
      {{"foo"}, true, hint},
      {{}, true, hint},
      {{"foo"}, false, ""},
  };
  for (const auto& row : rows) {
    std::string joined;
    for (const auto& a : row.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined + (row.terminal ? " on a terminal" : " in a pipe"));
    ServiceRun run;
    run.StderrTerminal = row.terminal;
    run.WriteIni("[Source]\nInterval=3600\nLog=1\n");
    const ExitStatus st = run.Run(row.args, kLimit);
    ASSERT_TRUE(st.Exited);
    EXPECT_EQ(st.Code, 1);
    if (row.said.empty())
      EXPECT_EQ(run.Stderr(), "");
    else
      EXPECT_TRUE(Contains(run.Stderr(), row.said)) << run.Stderr();
    EXPECT_FALSE(FileExists(run.LogPath()));
  }
}

// A missing INI file is said once, by the box, not again by the echo of the
// system-log entry.
TEST(Terminal, AMissingIniIsReportedOnce) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/ONCE"}, std::vector<std::string>{"/RUN"}}) {
    SCOPED_TRACE(args[0]);
    ServiceRun run;
    const ExitStatus st = run.Run(args, kLimit);
    ASSERT_TRUE(st.Exited);
    EXPECT_EQ(st.Code, 2);
    EXPECT_EQ(Count(run.Stderr(), "INI file invalid or not found: " + run.IniPath()), 1)
        << run.Stderr();
  }
}
