// The built service against what a hostile path, a hostile local user and an
// administrator's typos can do: an https page cut without close_notify, the
// instance lock taken by another user, unsafe hook folders, a stop during a
// hook, hook output with control bytes, secrets a server quotes back, /CHECK
// output with secrets in it, framing header lines, and a dumpable process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/Harness.h"
#include "support/Steps.h"
#include "support/TestPki.h"
#include "support/TestServer.h"
#include "support/TlsTestServer.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 30s;
constexpr int kNobody = 65534;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

ScriptedReply Raw(const std::string& raw, bool closeNotify = true) {
  ScriptedReply reply;
  reply.Raw = raw;
  reply.NoCloseNotify = !closeNotify;
  return reply;
}

// A process of user nobody that does `hold` (bind a socket, lock a file) and
// keeps what it holds until the test ends; the child's own failures end it
// at once, so Ready() turns false.
class ForeignHolder {
 public:
  explicit ForeignHolder(const std::function<bool()>& hold) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0 || !hold()) _exit(1);
      (void)!write(ready[1], "r", 1);
      char c;
      (void)!read(release[0], &c, 1);  // until the test closes its end
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    struct pollfd fd = {ready[0], POLLIN, 0};
    char c = 0;
    ready_ = poll(&fd, 1, 10000) == 1 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  ~ForeignHolder() {
    if (release_ >= 0) close(release_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool Ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool ready_ = false;
};

// The source section of a run whose address comes from `source`, with `extra` lines.
std::string SourceIni(const TestServer& source, const std::string& extra = "") {
  return "[Source]\nInterval=3600\nLog=2\nPrefix=IP: \nURL=" + source.Url() + "\n" + extra;
}

TEST(Hardening, AnHttpsAnswerCutWithoutCloseNotifyIsACutOffAnswer) {
  struct Row {
    std::string name;
    ScriptedReply page;
    std::string lastIp;   // "" when no address may be taken
    std::string logLine;  // a line the log must hold
  };
  const std::string head = "HTTP/1.0 200 OK\r\n";
  const std::vector<Row> rows = {
      {"cut at the address, no length", Raw(head + "\r\nIP: 198.51.100.7", false), "",
       "Incomplete IP string \"198.51.100.7\" at the end of a cut-off answer - not taken"},
      {"ended by close_notify", Raw(head + "\r\nIP: 198.51.100.7"), "198.51.100.7",
       "Found [Source] IP:   198.51.100.7"},
      {"whole length, no close_notify",
       Raw(head + "Content-Length: 16\r\n\r\nIP: 198.51.100.7", false), "198.51.100.7",
       "Found [Source] IP:   198.51.100.7"},
      {"short of its length, no close_notify",
       Raw(head + "Content-Length: 17\r\n\r\nIP: 198.51.100.7", false), "",
       "Exception at GET source"},
      {"address before the cut", Raw(head + "\r\nIP: 198.51.100.7 <br>", false), "198.51.100.7",
       "Found [Source] IP:   198.51.100.7"},
  };
  const TestPki& pki = SharedTestPki();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TlsTestServer source({pki.CertFile(TestPki::kLeaf), pki.KeyFile(TestPki::kLeaf)});
    source.Push(row.page);
    // An update answer ended without close_notify is judged on what came.
    TlsTestServer provider({pki.CertFile(TestPki::kLeaf), pki.KeyFile(TestPki::kLeaf)});
    provider.Push(Raw(head + "\r\ngood", false));
    ServiceRun run;
    WriteFileOrDie(run.Dir() + "/test-ca.pem", ReadFileOrEmpty(pki.CaFile()));
    run.WriteIni("[Source]\nInterval=3600\nLog=2\nPrefix=IP: \nCAFile=test-ca.pem\nURL=" +
                 source.Url("/ip", "localhost") +
                 "\n[Srv1]\nURL=" + provider.Url("/?ip=%s", "localhost") +
                 "\nCAFile=test-ca.pem\nStatusOK=good\nMinInterval=0\n");
    run.Run({"/ONCE"}, kLimit);
    EXPECT_EQ(Value(run, "Status", "LastIP"), row.lastIp) << run.Log();
    EXPECT_EQ(run.CountLog(row.logLine), 1) << run.Log();
    EXPECT_EQ(run.CountLog("Updated [Srv1]"), row.lastIp.empty() ? 0 : 1) << run.Log();
  }
}

TEST(Hardening, TheLockFileLiesBesideTheIniRealPathWithItsOwnerAndMode0600) {
  // The INI is a link into a writable folder, the program's folder stays as it is.
  TempDir config;
  ServiceRun first;
  const std::string realIni = config.File("ZelvoSvc.ini");
  WriteFileOrDie(realIni, "[Source]\nInterval=3600\nLog=1\n");
  chmod(realIni.c_str(), 0600);
  fs::create_symlink(realIni, first.IniPath());
  const bool root = geteuid() == 0;
  if (root) {
    // A root service for a user's INI makes the lock file that user's.
    ASSERT_EQ(chown(config.Path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(realIni.c_str(), kNobody, kNobody), 0);
  }
  first.Start({"/RUN"});
  ASSERT_TRUE(first.WaitForLog("started", kLimit)) << first.Stderr();
  struct stat st {};
  ASSERT_EQ(stat(config.File("ZelvoSvc.ini.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, root ? static_cast<uid_t>(kNobody) : geteuid());
  EXPECT_EQ(ReadFileOrEmpty(config.File("ZelvoSvc.ini.lock")), std::to_string(first.Pid()) + "\n");
  EXPECT_FALSE(fs::exists(first.Dir() + "/ZelvoSvc.ini.lock"));

  // Another link to the same INI file: the same lock, and the holder is named.
  ServiceRun second;
  fs::create_symlink(realIni, second.IniPath());
  const ExitStatus st2 = second.Run({"/ONCE"}, kLimit);
  EXPECT_EQ(st2.Code, 2);
  EXPECT_TRUE(Contains(second.Stderr(), "ZelvoSvc is already running for INI file " +
                                            second.IniPath() + " (process " +
                                            std::to_string(first.Pid()) + ")"))
      << second.Stderr();
  Stop(first);
  // The lock file stays behind; it is taken again by the next one.
  EXPECT_EQ(second.Run({"/ONCE"}, kLimit).Code, 3) << second.Stderr();
}

TEST(Hardening, AnotherUserCannotKeepTheServiceFromStarting) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ServiceRun run;
  // A folder others may write, with the sticky bit (like /tmp), holds the INI.
  chmod(run.Dir().c_str(), 0755);
  const std::string shared = run.Dir() + "/shared";
  fs::create_directory(shared);
  chmod(shared.c_str(), 01777);
  const std::string realIni = shared + "/ZelvoSvc.ini";
  WriteFileOrDie(realIni, "[Source]\nInterval=3600\nLog=1\n");
  chmod(realIni.c_str(), 0600);
  fs::create_symlink(realIni, run.IniPath());
  const std::string lockPath = realIni + ".lock";

  struct Row {
    std::string name;
    std::function<bool()> hold;
  };
  const std::vector<Row> rows = {
      // What held the old lock: an abstract socket named after the INI path.
      {"abstract socket of the INI path",
       [&] {
         const std::string name = "ZelvoSvc-instance:" + realIni;
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::memcpy(addr.sun_path + 1, name.data(), name.size());
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
         return fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
                listen(fd, 1) == 0;
       }},
      // The lock file made first by another user, and locked.
      {"lock file of another user",
       [&] {
         const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT, 0644);
         return fd >= 0 && flock(fd, LOCK_EX) == 0 && write(fd, "1\n", 2) == 2;
       }},
      // A link put where the lock file goes.
      {"link in place of the lock file",
       [&] { return symlink(realIni.c_str(), lockPath.c_str()) == 0; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(lockPath);
    ForeignHolder holder(row.hold);
    ASSERT_TRUE(holder.Ready());
    const ExitStatus st = run.Run({"/ONCE"}, kLimit);
    EXPECT_EQ(st.Code, 3) << run.Stderr();  // it ran: no source, so no address
    EXPECT_FALSE(Contains(run.Stderr(), "already running")) << run.Stderr();
    struct stat lock {};
    ASSERT_EQ(lstat(lockPath.c_str(), &lock), 0);
    EXPECT_TRUE(S_ISREG(lock.st_mode));
    EXPECT_EQ(lock.st_uid, 0u);
    EXPECT_EQ(lock.st_mode & 07777, 0600u);
  }
}

TEST(Hardening, AHookInAFolderOthersMayWriteOrOwnIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
  struct Row {
    std::string name;
    mode_t folderMode;
    int folderOwner;
    bool throughLink;     // Hook= names a link in a safe folder
    std::string refusal;  // "" when the hook runs
  };
  const std::vector<Row> rows = {
      {"safe folder", 0755, 0, false, ""},
      {"sticky folder others may write", 01777, 0, false, ""},
      {"folder others may write", 0777, 0, false, "can be written by other users"},
      {"folder its group may write", 0775, 0, false, "can be written by other users"},
      {"folder of another user", 0755, kNobody, false,
       "belongs to user 65534, not to the service's user 0 or root"},
      {"link into a folder others may write", 0777, 0, true, "can be written by other users"},
  };
  TestServer source;
  source.SetDefault(ScriptedReply::Ok("IP: 203.0.113.7"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ServiceRun run;
    const std::string folder = run.Dir() + "/hooks";
    fs::create_directory(folder);
    const std::string hook = folder + "/hook.sh";
    WriteFileOrDie(hook, "#!/bin/sh\necho \"$ZELVO_EVENT\" >>'" + run.Dir() + "/events'\n");
    chmod(hook.c_str(), 0700);
    chmod(folder.c_str(), row.folderMode);
    ASSERT_EQ(chown(folder.c_str(), static_cast<uid_t>(row.folderOwner), 0), 0);
    std::string named = hook;
    if (row.throughLink) {
      named = run.Dir() + "/hook-link.sh";
      fs::create_symlink(hook, named);
    }
    run.WriteIni(SourceIni(source, "Hook=" + named + "\n"));
    run.Run({"/ONCE"}, kLimit);
    const ExitStatus check = run.Run({"/CHECK"}, kLimit);
    if (row.refusal.empty()) {
      EXPECT_EQ(ReadFileOrEmpty(run.Dir() + "/events"), "changed\n") << run.Log();
      EXPECT_FALSE(Contains(run.Stdout(), "would not run")) << run.Stdout();
      continue;
    }
    EXPECT_FALSE(fs::exists(run.Dir() + "/events"));
    const std::string why = "its folder " + folder + " " + row.refusal;
    EXPECT_EQ(run.CountLog("Hook refused: " + named + ": " + why), 1) << run.Log();
    EXPECT_TRUE(
        Contains(run.Stdout(), "warning: [Source] Hook \"" + named + "\" would not run: " + why))
        << run.Stdout();
    EXPECT_EQ(check.Code, 0);  // a warning: the service itself runs
  }
}

TEST(Hardening, AStopEndsASleepingHookAndItsGroupWithinSixSeconds) {
  TestServer source;
  source.SetDefault(ScriptedReply::Ok("IP: 203.0.113.7"));
  ServiceRun run;
  const std::string hook = run.Dir() + "/slow.sh";
  const std::string pidFile = run.Dir() + "/hook.pid";
  // A child of the hook sleeps in its process group too.
  WriteFileOrDie(hook, "#!/bin/sh\nsleep 300 &\necho $$ >'" + pidFile + ".new'\nmv '" + pidFile +
                           ".new' '" + pidFile + "'\nwait\n");
  chmod(hook.c_str(), 0700);
  run.WriteIni(SourceIni(source, "Hook=slow.sh\n"));
  run.Start({"/RUN"});
  ASSERT_TRUE(ServiceRun::WaitUntil([&] { return fs::exists(pidFile); }, kLimit)) << run.Log();
  const pid_t group = std::stoi(ReadFileOrEmpty(pidFile));
  const auto stopped = std::chrono::steady_clock::now();
  run.Signal(SIGTERM);
  const ExitStatus st = run.Wait(kLimit);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 6s);
  EXPECT_TRUE(st.Exited);
  EXPECT_EQ(st.Code, 0);
  EXPECT_EQ(run.CountLog("Hook killed: slow.sh still ran when the service stopped"), 1)
      << run.Log();
  // The whole group is gone (the sleeping child was reparented and is reaped).
  EXPECT_TRUE(ServiceRun::WaitUntil([&] { return kill(-group, 0) != 0 && errno == ESRCH; }, 5s));
}

TEST(Hardening, HookOutputIsWrittenLikeServerText) {
  TestServer source, provider;
  source.SetDefault(ScriptedReply::Ok("IP: 203.0.113.7"));
  provider.SetDefault(ScriptedReply::Ok("bad\x1b[2Janswer"));
  ServiceRun run;
  const std::string hook = run.Dir() + "/echo.sh";
  // The hook echoes ZELVO_RESULT and writes a line with a lone CR of its own.
  WriteFileOrDie(hook,
                 "#!/bin/sh\n[ \"$ZELVO_EVENT\" = failed ] || exit 0\necho \"result: "
                 "$ZELVO_RESULT\"\nprintf 'one\\rtwo\\001\\n'\n");
  chmod(hook.c_str(), 0700);
  run.WriteIni(SourceIni(source, "Hook=echo.sh\n") + "[Srv1]\nURL=" + provider.Url("/?ip=%s") +
               "\nStatusOK=good\n");
  EXPECT_EQ(run.Run({"/ONCE"}, kLimit).Code, 3);
  const std::string log = run.Log();
  EXPECT_TRUE(Contains(log, " Hook output: result: bad\\x1B[2Janswer\n")) << log;
  EXPECT_TRUE(Contains(log, " Hook output: one\n\ttwo\\x01\n")) << log;
  EXPECT_FALSE(Contains(log, "\x1b")) << log;
}

TEST(Hardening, SecretsAServerQuotesBackAreMasked) {
  struct Row {
    std::string name;
    std::string secret;
    std::string settings;  // lines of [Srv1] and [Srv2] that carry the secret
  };
  const std::vector<Row> rows = {
      {"Pass", "pa55-word-9", "User=me\nPass=pa55-word-9\n"},
      {"Header1", "t0ken-abc-123", "Header1=Authorization: Bearer t0ken-abc-123\n"},
      {"URL query", "qu3ry-t0k", ""},
      {"Data", "d4ta-key-77", "Method=POST\nData=domain=h.example&key=d4ta-key-77&ip=%s\n"},
  };
  for (int level : {1, 4}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name + " at Log=" + std::to_string(level));
      TestServer source, provider;
      source.SetDefault(ScriptedReply::Ok("IP: 203.0.113.7"));
      provider.SetDefault(ScriptedReply::Ok("error: key " + row.secret + " is not valid"));
      ServiceRun run;
      WriteFileOrDie(run.Dir() + "/hook.sh",
                     "#!/bin/sh\necho \"$ZELVO_RESULT\" >>'" + run.Dir() + "/results'\n");
      chmod((run.Dir() + "/hook.sh").c_str(), 0700);
      const std::string url =
          provider.Url(row.name == "URL query" ? "/?token=qu3ry-t0k&ip=%s" : "/?ip=%s");
      // [Srv1] is held by its stop text; [Srv2] logs the unsuccessful answer.
      run.WriteIni("[Source]\nInterval=3600\nLog=" + std::to_string(level) +
                   "\nPrefix=IP: \nHook=hook.sh\nURL=" + source.Url() + "\n[Srv1]\nURL=" + url +
                   "\n" + row.settings + "StatusOK=good\nStatusStop=error\n[Srv2]\nURL=" + url +
                   "\n" + row.settings + "StatusOK=good\n");
      EXPECT_EQ(run.Run({"/ONCE"}, kLimit).Code, 3);
      const std::string masked = "error: key *** is not valid";
      for (const std::string& line : run.LogMessages()) {
        // The URL the program logs itself is no server text: only the answer counts.
        const size_t quoted = std::min(line.find("Response: "), line.find("data rcvd.: "));
        if (quoted == std::string::npos || line.starts_with("[Source]")) continue;
        EXPECT_FALSE(Contains(line.substr(quoted), row.secret)) << line;
        EXPECT_TRUE(Contains(line.substr(quoted), masked)) << line;
      }
      EXPECT_EQ(run.CountLog("Unsuccessful UPDATE [Srv2]"), 1) << run.Log();
      EXPECT_EQ(run.CountLog("data rcvd.: " + masked), level == 4 ? 2 : 0) << run.Log();
      EXPECT_EQ(Value(run, "Srv1", "Held"), masked);
      // The change of the address first (no result), then both failures.
      EXPECT_EQ(ReadFileOrEmpty(run.Dir() + "/results"), "\n" + masked + "\n" + masked + "\n");
      EXPECT_EQ(run.Run({"/STATUS"}, kLimit).Code, 0);
      EXPECT_TRUE(Contains(run.Stdout(), "held: the server answered \"" + masked + "\""))
          << run.Stdout();
      EXPECT_FALSE(Contains(run.Stdout(), row.secret)) << run.Stdout();
    }
  }
}

TEST(Hardening, CheckPrintsNoSecretAndFindsSettingsThatStopEveryRequest) {
  ServiceRun run;
  run.WriteIni(
      "[Source]\nInterval=600\nURL=https://ip.example/ ; router\nTimeout=-5\n"
      "[Srv1]\nURL=https://me:url-pw-1234@dyn.example/?token=tok-5678&ip=%s ; old\n"
      "Pass=pass-9012 # old one\nMethod=FETCH\nData=key=data-3456 ;x\n"
      "Header1=Authorization: Bearer hdr-7890 ; new\nHeader2=Content-Length: 5\n"
      "Header3=Bad Name: v\nCertSHA256=12:34\nProxy=proxy.example\nProxyPort=70000\n");
  const ExitStatus st = run.Run({"/CHECK"}, kLimit);
  EXPECT_EQ(st.Code, 2);
  const std::string out = run.Stdout();
  for (const char* secret : {"url-pw-1234", "tok-5678", "pass-9012", "data-3456", "hdr-7890"})
    EXPECT_FALSE(Contains(out, secret)) << secret << "\n" << out;
  for (const char* line :
       {"line 4: error: [Source] Timeout is -5: a negative time limit",
        "line 6: warning: [Srv1] URL \"... ; old\" at the end of its value looks like",
        "line 7: warning: [Srv1] Pass \"... # old one\" at the end of its value looks like",
        "line 8: error: [Srv1] Method \"FETCH\" is none of GET, POST, PUT, PATCH, DELETE",
        "line 10: warning: [Srv1] Header1 \"... ; new\" at the end of its value looks like",
        "line 11: error: [Srv1] Header2 is no header line the service sends: Content-Length is "
        "written by the program itself",
        "line 12: error: [Srv1] Header3 is no header line the service sends: its name \"Bad "
        "Name\" holds a blank",
        "line 13: error: [Srv1] CertSHA256 is no SHA-256 fingerprint",
        "line 15: error: [Srv1] ProxyPort is 70000, outside 1-65535"})
    EXPECT_TRUE(Contains(out, line)) << line << "\n" << out;
}

TEST(Hardening, HeaderLinesThatFrameTheRequestAreRefused) {
  TestServer source, provider;
  source.SetDefault(ScriptedReply::Ok("IP: 203.0.113.7"));
  provider.SetDefault(ScriptedReply::Ok("good"));
  for (const char* line : {"Content-Length: 0", "Transfer-Encoding: chunked", "host: other.example",
                           "Connection: keep-alive", "X-Trace: 1"}) {
    SCOPED_TRACE(line);
    const size_t before = provider.RequestCount();
    const bool allowed = std::string(line) == "X-Trace: 1";
    ServiceRun run;
    run.WriteIni(SourceIni(source) + "[Srv1]\nURL=" + provider.Url("/?ip=%s") +
                 "\nStatusOK=good\nHeader1=" + line + "\n");
    EXPECT_EQ(run.Run({"/ONCE"}, kLimit).Code, allowed ? 0 : 3);
    EXPECT_EQ(run.CountLog("UPDATE [Srv1] failed - invalid header line Header1"), allowed ? 0 : 1)
        << run.Log();
    EXPECT_EQ(provider.RequestCount(), before + (allowed ? 1 : 0));
    EXPECT_EQ(run.Run({"/CHECK"}, kLimit).Code, allowed ? 0 : 2) << run.Stdout();
  }
}

TEST(Hardening, TheServiceIsNotDumpable) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the service as another user";
  // Run as nobody: the private /proc entries of a dumpable process belong to
  // its user, those of a process that is not dumpable to root.
  ServiceRun run;
  run.User = kNobody;
  run.WriteIni("[Source]\nInterval=3600\nLog=1\n");
  chmod(run.IniPath().c_str(), 0600);
  ASSERT_EQ(chown(run.Dir().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chown(run.IniPath().c_str(), kNobody, kNobody), 0);
  run.Start({"/RUN"});
  ASSERT_TRUE(run.WaitForLog("started", kLimit)) << run.Stderr();
  struct stat st {};
  ASSERT_EQ(stat(("/proc/" + std::to_string(run.Pid()) + "/environ").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_TRUE(Contains(ReadFileOrEmpty("/proc/" + std::to_string(run.Pid()) + "/status"),
                       "\nUid:\t65534\t65534\t65534\t65534\n"));
  Stop(run);
}

}  // namespace
