// The administrator's tools end to end with the built executable: /ONCE and
// /FORCE against loopback servers, /STATUS and the STATUS= summary, /CHECK on
// files, unknown options and the exit codes, the journal copy under a
// systemd-like start, the one-instance lock and the event hook.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config/IniFile.h"
#include "support/Harness.h"
#include "support/NotifyListener.h"
#include "support/Steps.h"
#include "support/TestServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kIp = "203.0.113.7";
constexpr auto kLimit = 30s;

// A source page with the address and one server section per update answer.
std::string Ini(const TestServer& source, const std::vector<std::string>& serverUrls,
                const std::string& extraSource = "") {
  std::string ini =
      "[Source]\nInterval=3600\nLog=2\nPrefix=IP: \nURL=" + source.Url() + "\n" + extraSource;
  for (size_t i = 0; i < serverUrls.size(); ++i) {
    ini += "[Srv" + std::to_string(i + 1) + "]\nURL=" + serverUrls[i] +
           "\nStatusOK=good\nMinInterval=0\n";
  }
  return ini;
}

// The STATUS= summaries sent after the cycles so far, for the address 203.0.113.7.
std::vector<std::string> CycleSummaries(NotifyListener& notify) {
  std::vector<std::string> found;
  for (const auto& m : notify.Messages())
    if (m.rfind("STATUS=203.0.113.7 since ", 0) == 0) found.push_back(m);
  return found;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A run started as systemd starts it, with a notify socket: the source page
// gives 203.0.113.7 and the two servers of Ini() answer "good".
struct NotifiedRun {
  NotifiedRun() {
    source.SetDefault(ScriptedReply::Ok("IP: 203.0.113.7"));
    update.SetDefault(ScriptedReply::Ok("good"));
    run.Env = {"NOTIFY_SOCKET=" + notify.Address()};
  }
  std::string Ini() const {
    return ::Ini(source, {update.Url("/?ip=%s"), update.Url("/?ip=%s&b")});
  }

  TestServer source, update;
  NotifyListener notify{false};
  ServiceRun run;
};

}  // namespace

TEST(AdminTools, OnceRunsOneCycleAndTellsByItsExitCode) {
  struct Row {
    const char* name;
    std::string sourceBody;
    std::string updateAnswer;
    int code;
    bool addressStored, updated;
  };
  const std::vector<Row> rows = {
      {"success", "IP: 203.0.113.7", "good 203.0.113.7", 0, true, true},
      {"failed update", "IP: 203.0.113.7", "badauth", 3, true, false},
      {"no address", "the router is offline", "good", 3, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TestServer source, update;
    source.SetDefault(ScriptedReply::Ok(row.sourceBody));
    update.SetDefault(ScriptedReply::Ok(row.updateAnswer));
    ServiceRun run;
    run.WriteIni(Ini(source, {update.Url("/nic/update?myip=%s")}));
    ExitStatus st = run.Run({"/ONCE"}, kLimit);
    ASSERT_TRUE(st.Exited);
    EXPECT_EQ(st.Code, row.code) << run.Log();
    EXPECT_EQ(Value(run, "Status", "LastIP") == kIp, row.addressStored) << run.Ini();
    EXPECT_EQ(!Value(run, "Srv1", "LastUpdate").empty(), row.updated) << run.Ini();
    EXPECT_EQ(update.RequestCount(), row.addressStored ? 1u : 0u);
    // One cycle, then the closing empty line of a stopped run.
    EXPECT_EQ(source.RequestCount(), 1u);
    EXPECT_EQ(run.LogMessages().back(), "") << run.Log();
  }
}

TEST(AdminTools, OnceWithNothingDueSucceedsAndForceUpdatesEveryServer) {
  TestServer source, update;
  source.SetDefault(ScriptedReply::Ok("IP: 203.0.113.7"));
  update.SetDefault(ScriptedReply::Ok("good"));
  ServiceRun run;
  run.WriteIni(Ini(source, {update.Url("/a?ip=%s"), update.Url("/b?ip=%s")}));
  ASSERT_EQ(run.Run({"/ONCE"}, kLimit).Code, 0) << run.Log();
  EXPECT_EQ(update.RequestCount(), 2u);
  // Same address, nothing due: no update, still a success.
  ASSERT_EQ(run.Run({"-once"}, kLimit).Code, 0) << run.Log();
  EXPECT_EQ(update.RequestCount(), 2u);
  // /FORCE (here as "--force") sends both again, whatever the schedule.
  ASSERT_EQ(run.Run({"--once", "--force"}, kLimit).Code, 0) << run.Log();
  EXPECT_EQ(update.RequestCount(), 4u);
  EXPECT_EQ(run.CountLog("[Srv1] /FORCE given - force update"), 1) << run.Log();
  EXPECT_EQ(run.CountLog("[Srv2] /FORCE given - force update"), 1) << run.Log();
}

TEST(AdminTools, StatusReadsTheIniWithoutNetworkAndNeverShowsCredentials) {
  ServiceRun run;
  // Nothing listens at this address: /STATUS must not try it.
  const std::string ini =
      "[Source]\nInterval=3600\nURL=http://" + kUnresolvableHost +
      "/\n"
      "[Srv1]\nURL=http://user:secret@dyn.example.com/nic/update?token=abc&ip=%s\n"
      "Pass=secret\nMinInterval=3600\n";
  run.WriteIni(ini);
  ExitStatus st = run.Run({"/STATUS"}, kLimit);
  ASSERT_TRUE(st.Exited);
  EXPECT_EQ(st.Code, 0);
  EXPECT_EQ(run.Stdout(), "INI file " + run.IniPath() +
                              "\nAddress: none stored; changed never\n"
                              "[Srv1] host dyn.example.com; last update never; last attempt "
                              "never; next cycle: nothing due; next due: at the next address "
                              "change\n");
  EXPECT_FALSE(Contains(run.Stdout(), "secret"));
  EXPECT_FALSE(Contains(run.Stdout(), "abc"));
  EXPECT_EQ(run.Ini(), ini);
  EXPECT_FALSE(fs::exists(run.LogPath()));

  // After an update, and with MinInterval holding the next attempt back.
  const std::string attempt = StampFromNow(-60);
  run.WriteIni(ini + "LastAttmpt=" + attempt + "\nLastUpdate=" + attempt +
               "\n[Status]\nLastIP=203.0.113.7\nChanged=" + StampFromNow(-30) + "\n");
  ASSERT_EQ(run.Run({"/status"}, kLimit).Code, 0);
  EXPECT_TRUE(Contains(run.Stdout(), "Address: 203.0.113.7; changed ")) << run.Stdout();
  EXPECT_TRUE(Contains(run.Stdout(), "; last update " + attempt + "; last attempt " + attempt +
                                         "; next cycle: held back by MinInterval until "))
      << run.Stdout();

  ServiceRun missing;
  EXPECT_EQ(missing.Run({"/STATUS"}, kLimit).Code, 2);
}

TEST(AdminTools, EveryCycleReportsASummaryToSystemd) {
  NotifiedRun fixture;
  NotifyListener& notify = fixture.notify;
  ServiceRun& run = fixture.run;
  run.WriteIni(fixture.Ini());
  run.Start({"/RUN"});
  std::string summary;
  ASSERT_TRUE(ServiceRun::WaitUntil(
      [&] {
        const std::vector<std::string> found = CycleSummaries(notify);
        if (!found.empty()) summary = found.back();
        return !summary.empty();
      },
      kLimit));
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(kLimit).Code, 0);
  const std::string changed = Value(run, "Status", "Changed");
  ASSERT_EQ(changed.size(), 19u);
  EXPECT_EQ(summary,
            "STATUS=203.0.113.7 since " + changed.substr(11, 5) + "; 2 of 2 servers up to date");
}

// The servers are counted again only when the INI changed: cycles without a
// change repeat the summary, and an edit between cycles shows in the next one.
TEST(AdminTools, TheSummaryFollowsEditsBetweenCycles) {
  NotifiedRun fixture;
  NotifyListener& notify = fixture.notify;
  ServiceRun& run = fixture.run;
  const TestServer& update = fixture.update;
  std::string ini = fixture.Ini();
  const std::string hourly = "Interval=3600";
  ini.replace(ini.find(hourly), hourly.size(), "Interval=1");
  run.WriteIni(ini);
  run.Start({"/RUN"});
  ASSERT_TRUE(ServiceRun::WaitUntil([&] { return CycleSummaries(notify).size() >= 3; }, kLimit));
  for (const std::string& s : CycleSummaries(notify))
    EXPECT_TRUE(s.ends_with("; 2 of 2 servers up to date")) << s;
  // A third server whose update fails: counted, never up to date.
  TIniFile file(run.IniPath());
  file.WriteTexts("Srv3", {{"URL", update.Url("/?ip=%s&c")}, {"StatusOK", "never-answered"}});
  ASSERT_TRUE(ServiceRun::WaitUntil(
      [&] { return CycleSummaries(notify).back().ends_with("; 2 of 3 servers up to date"); },
      kLimit))
      << CycleSummaries(notify).back();
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(kLimit).Code, 0);
}

TEST(AdminTools, CheckNamesFileProblemsAndChangesNothing) {
  struct Row {
    const char* name;
    std::string ini;  // "" for no file
    unsigned mode;
    std::string line;  // a line the output must hold
    int code;
  };
  const std::vector<Row> rows = {
      {"clean", "[Source]\nInterval=600\n", 0600, ": no problems found\n", 0},
      {"readable by others", "[Source]\nInterval=600\n", 0644,
       "warning: INI file can be read by other users, but it holds passwords and tokens (chmod "
       "600)\n",
       0},
      {"no Interval", "[Source]\nLog=1\n", 0600,
       "error: [Source] Interval is missing: the service would refuse to start", 2},
      {"no file", "", 0600, "cannot be read or is missing: the service would refuse to start", 2},
      {"CAFile unreadable", "[Source]\nInterval=60\n[Srv1]\nURL=https://x/\nCAFile=none.pem\n",
       0600, "line 5: warning: [Srv1] CAFile \"none.pem\" cannot be read\n", 0},
      {"hook writable by others", "[Source]\nInterval=60\nHook=hook.sh\n", 0600,
       "line 3: warning: [Source] Hook \"hook.sh\" would not run: it can be written by other "
       "users than its owner\n",
       0},
      {"interval with a unit", "[Source]\nInterval=600s\n", 0600,
       "line 2: error: [Source] Interval \"600s\" is not a number: the service would read 0 and "
       "stop at once\n",
       2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ServiceRun run;
    if (!row.ini.empty()) {
      run.WriteIni(row.ini);
      chmod(run.IniPath().c_str(), row.mode);
    }
    WriteFileOrDie(run.Dir() + "/hook.sh", "#!/bin/sh\n");
    chmod((run.Dir() + "/hook.sh").c_str(), 0777);
    ExitStatus st = run.Run({"/CHECK"}, kLimit);
    ASSERT_TRUE(st.Exited);
    EXPECT_EQ(st.Code, row.code) << run.Stdout();
    EXPECT_TRUE(Contains(run.Stdout(), row.line)) << run.Stdout();
    EXPECT_TRUE(Contains(run.Stdout(), run.IniPath() + ": ")) << run.Stdout();
    EXPECT_EQ(run.Ini(), row.ini);
    EXPECT_FALSE(fs::exists(run.LogPath()));
  }
  if (geteuid() == 0) {
    ServiceRun run;
    run.WriteIni("[Source]\nInterval=600\n");
    ASSERT_EQ(chown(run.IniPath().c_str(), 65534, 65534), 0);
    EXPECT_EQ(run.Run({"/CHECK"}, kLimit).Code, 2);
    EXPECT_TRUE(Contains(run.Stdout(),
                         "error: INI file belongs to user 65534, not to the "
                         "service's user 0"))
        << run.Stdout();
  }
}

TEST(AdminTools, UnknownOptionsAreNamedAndTheExitCodesTellTheOutcome) {
  struct Row {
    std::vector<std::string> args;
    std::string ini;
    int code;
    std::string err;  // a text standard error must hold ("" for nothing at all)
  };
  const std::string zero = "[Source]\nInterval=0\nLog=1\n";
  const std::string hour = "[Source]\nInterval=3600\nLog=1\n";
  const std::vector<Row> rows = {
      {{"-x"}, hour, 1, "ZelvoSvc: unknown option \"-x\" (see ZelvoSvc --help)\n"},
      {{"/verbose", "foo"}, hour, 1, "unknown option \"/verbose\""},
      {{"--bogus", "--help"}, hour, 0, "unknown option \"--bogus\""},
      // A known switch elsewhere on the line still acts.
      {{"-nope", "--run"}, zero, 0, "unknown option \"-nope\""},
      // The end on a zero Interval leaves a trace in the system log.
      {{"/RUN"}, zero, 0, "ZelvoSvc: Zero Interval set - Execution terminated\n"},
      {{"/RUN"}, "[Source]\nLog=1\n", 2, "INI file invalid or not found"},
      {{"/ONCE"}, zero, 3, "Zero Interval set"},
      {{"foo"}, hour, 1, ""},
  };
  for (const auto& row : rows) {
    std::string joined;
    for (const auto& a : row.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    ServiceRun run;
    run.WriteIni(row.ini);
    ExitStatus st = run.Run(row.args, kLimit);
    ASSERT_TRUE(st.Exited);
    EXPECT_EQ(st.Code, row.code);
    if (row.err.empty()) {
      EXPECT_EQ(run.Stderr(), "");
    } else {
      EXPECT_TRUE(Contains(run.Stderr(), row.err)) << run.Stderr();
    }
  }
}

TEST(AdminTools, UnderSystemdEveryAdmittedLogLineAlsoGoesToTheJournal) {
  TestServer source, update;
  source.SetDefault(ScriptedReply::Ok("IP: 203.0.113.7"));
  update.SetDefault(ScriptedReply::Ok("badauth"));
  struct Row {
    const char* name;
    std::string log;
    bool matchingStream;
    bool expectLines;
  };
  const std::vector<Row> rows = {
      {"journal", "1", true, true},
      {"log level 0", "0", true, false},
      {"stdout is not the journal stream", "1", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ServiceRun run;
    run.WriteIni("[Source]\nInterval=3600\nLog=" + row.log + "\nPrefix=IP: \nURL=" + source.Url() +
                 "\n[Srv1]\nURL=" + update.Url("/?ip=%s") + "\nStatusOK=good\n");
    const std::string out = run.Dir() + "/journal";
    WriteFileOrDie(out, "");
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    const std::string stream = std::to_string(st.st_dev) + ":" +
                               std::to_string(row.matchingStream ? st.st_ino : st.st_ino + 1);
    std::string output;
    int code = RunShell("cd '" + run.Dir() + "' && env -u NOTIFY_SOCKET JOURNAL_STREAM=" + stream +
                            " INVOCATION_ID=test ./ZelvoSvc /ONCE >>journal",
                        output);
    EXPECT_EQ(code, 3) << output;
    const std::string journal = ReadFileOrEmpty(out);
    if (!row.expectLines) {
      EXPECT_EQ(journal, "");
      continue;
    }
    EXPECT_TRUE(
        Contains(journal, "<6>Zelvo Service 1.3.3.0 started. INI file " + run.IniPath() + "\n"))
        << journal;
    EXPECT_TRUE(Contains(journal, "<6>IP changed from () to (203.0.113.7)\n")) << journal;
    EXPECT_TRUE(Contains(journal, "<4>Unsuccessful UPDATE [Srv1] ")) << journal;
    // Level 2 lines stay out at Log=1, as in the log file.
    EXPECT_FALSE(Contains(journal, "connecting")) << journal;
  }
}

TEST(AdminTools, ASecondInstanceForTheSameIniRefusesAndWritesNothing) {
  ServiceRun first;
  first.WriteIni("[Source]\nInterval=3600\nLog=1\n");
  first.Start({"/RUN"});
  ASSERT_TRUE(first.WaitForLog("started", kLimit));
  // Its first cycle (no source: no address) has ended and it waits.
  ASSERT_TRUE(first.WaitForLog("Empty IP string", kLimit)) << first.Log();
  const std::string ini = first.Ini();
  const std::string log = first.Log();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/RUN"}, std::vector<std::string>{"/ONCE", "/FORCE"}}) {
    // Another path to the same executable: the same INI file.
    ServiceRun second;
    fs::remove(second.ExePath());
    fs::create_symlink(first.ExePath(), second.ExePath());
    ExitStatus st = second.Run(args, kLimit);
    ASSERT_TRUE(st.Exited);
    EXPECT_EQ(st.Code, 2);
    EXPECT_TRUE(Contains(second.Stderr(), "ZelvoSvc is already running for INI file " +
                                              first.IniPath() + " (process " +
                                              std::to_string(first.Pid()) + ")"))
        << second.Stderr();
    EXPECT_EQ(first.Ini(), ini);
    EXPECT_EQ(first.Log(), log);
  }
  // The read-only tools run beside it.
  ServiceRun reader;
  fs::remove(reader.ExePath());
  fs::create_symlink(first.ExePath(), reader.ExePath());
  EXPECT_EQ(reader.Run({"/STATUS"}, kLimit).Code, 0);
  EXPECT_EQ(reader.Run({"/CHECK"}, kLimit).Code, 0) << reader.Stdout();
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(kLimit).Code, 0);
  // Once it has stopped, the next one starts.
  ServiceRun next;
  fs::remove(next.ExePath());
  fs::create_symlink(first.ExePath(), next.ExePath());
  EXPECT_EQ(next.Run({"/ONCE"}, kLimit).Code, 3);  // no source: no address, but it ran
  EXPECT_GT(first.CountLog("started"), 1);
}

TEST(AdminTools, HookRunsAfterEachChangeAndUpdateResult) {
  TestServer source, good, bad;
  source.SetDefault(ScriptedReply::Ok("IP: 203.0.113.7"));
  good.SetDefault(ScriptedReply::Ok("good 203.0.113.7"));
  bad.SetDefault(ScriptedReply::Ok("badauth"));
  ServiceRun run;
  const std::string hook = run.Dir() + "/hook.sh";
  WriteFileOrDie(hook,
                 "#!/bin/sh\necho \"$ZELVO_EVENT|$ZELVO_SECTION|$ZELVO_ADDRESS|"
                 "$ZELVO_RESULT\" >>'" +
                     run.Dir() + "/events'\necho hook says hi\n");
  chmod(hook.c_str(), 0700);
  run.WriteIni(Ini(source, {good.Url("/?ip=%s"), bad.Url("/?ip=%s")}, "Hook=hook.sh\n"));
  EXPECT_EQ(run.Run({"/ONCE"}, kLimit).Code, 3) << run.Log();
  EXPECT_EQ(ReadFileOrEmpty(run.Dir() + "/events"),
            "changed|Source|203.0.113.7|\n"
            "updated|Srv1|203.0.113.7|good 203.0.113.7\n"
            "failed|Srv2|203.0.113.7|badauth\n");
  EXPECT_EQ(run.CountLog("Hook output: hook says hi"), 3) << run.Log();

  // A hook file others may write is refused and never run.
  chmod(hook.c_str(), 0722);
  fs::remove(run.Dir() + "/events");
  EXPECT_EQ(run.Run({"/ONCE", "/FORCE"}, kLimit).Code, 3);
  EXPECT_FALSE(fs::exists(run.Dir() + "/events"));
  EXPECT_EQ(run.CountLog("Hook refused: hook.sh: it can be written by other users than its owner"),
            2)
      << run.Log();
  if (geteuid() == 0) {
    chmod(hook.c_str(), 0755);
    ASSERT_EQ(chown(hook.c_str(), 65534, 65534), 0);
    EXPECT_EQ(run.Run({"/ONCE", "/FORCE"}, kLimit).Code, 3);
    EXPECT_FALSE(fs::exists(run.Dir() + "/events"));
    EXPECT_EQ(run.CountLog("Hook refused: hook.sh: it belongs to user 65534, not to the "
                           "service's user 0"),
              2)
        << run.Log();
  }
}

TEST(AdminTools, AHookThatRunsTooLongIsKilledAfterThirtySeconds) {
  TestServer source;
  source.SetDefault(ScriptedReply::Ok("IP: 203.0.113.7"));
  ServiceRun run;
  const std::string hook = run.Dir() + "/slow.sh";
  // The child keeps the output pipe open too: the whole group must go.
  WriteFileOrDie(hook, "#!/bin/sh\necho before\nsleep 120 &\nsleep 120\n");
  chmod(hook.c_str(), 0700);
  run.WriteIni(Ini(source, {}, "Hook=" + hook + "\n"));
  const auto start = std::chrono::steady_clock::now();
  ExitStatus st = run.Run({"/ONCE"}, 90s);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(st.Exited);
  EXPECT_EQ(st.Code, 0);
  EXPECT_GE(took, 29s);
  EXPECT_LT(took, 60s);
  EXPECT_EQ(run.CountLog("Hook output: before"), 1) << run.Log();
  EXPECT_EQ(run.CountLog("Hook killed: " + hook + " ran longer than 30 seconds"), 1) << run.Log();
}

// The man page and --help list the same switches, and the man page lists
// every exit status the program has.
TEST(AdminTools, ManPageSynopsisAndExitStatusesMatchTheProgram) {
  ServiceRun run;
  ASSERT_EQ(run.Run({"--help"}, kLimit).Code, 0);
  const std::string usage = run.Stdout();
  const std::string man = ReadFileOrEmpty(ZELVO_SOURCE_DIR "/docs/ZelvoSvc.8");
  const size_t synopsis = man.find(".SH SYNOPSIS");
  const size_t description = man.find(".SH DESCRIPTION");
  ASSERT_LT(synopsis, description);
  const std::string synopsisText = man.substr(synopsis, description - synopsis);
  for (const char* sw : {"/INSTALL", "/UNINSTALL", "/SILENT", "/RUN", "/ONCE", "/FORCE", "/CHECK",
                         "/STATUS", "/?"}) {
    EXPECT_TRUE(Contains(usage, std::string("  ") + sw)) << sw;
    EXPECT_TRUE(Contains(synopsisText, sw)) << sw;
  }
  for (const char* option : {"\\-h", "\\-\\-help", "\\-\\-version"})
    EXPECT_TRUE(Contains(synopsisText, option)) << option;
  const std::string exitStatus = man.substr(man.find(".SH \"EXIT STATUS\""));
  for (const char* code : {"0", "1", "2", "3"}) {
    EXPECT_TRUE(Contains(exitStatus, std::string(".TP\n.B ") + code + "\n")) << code;
    EXPECT_TRUE(Contains(usage, std::string("\n  ") + code + "  ")) << code;
  }
  EXPECT_FALSE(Contains(exitStatus, ".TP\n.B 4\n"));
}

// The restart policy and the read-only executable loosen nothing: the exposure
// systemd-analyze gives the unit stays at 1.7, plus the one step that
// AF_NETLINK (interface addresses) costs.
TEST(AdminTools, UnitExposureStaysAtOrBelowOnePointEight) {
  if (access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze";
  TempDir units;
  ServiceRun run;
  run.Env = {"ZELVOSVC_UNIT_DIR=" + units.Path()};
  ASSERT_EQ(run.Run({"/INSTALL", "/SILENT"}, kLimit).Code, 0) << run.Stderr();
  std::string output;
  int code = RunShell(
      "/usr/bin/systemd-analyze security --offline=true '" + units.File("ZelvoSvc.service") + "'",
      output);
  EXPECT_EQ(code, 0) << output;
  const std::string marker = "Overall exposure level for ZelvoSvc.service: ";
  const size_t at = output.find(marker);
  ASSERT_NE(at, std::string::npos) << output;
  EXPECT_LE(std::stod(output.substr(at + marker.size(), 4)), 1.8) << output;
}
