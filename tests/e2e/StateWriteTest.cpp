// State writes of the running service against an administrator's editor and
// against kill -9: an edit saved in place or by rename while the service
// writes its state is never lost or undone, a file caught half-written is not
// written over, and no temporary copy of the INI outlives a restart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/Harness.h"
#include "support/Steps.h"
#include "support/TestServer.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Nothing listens on port 1: every update is refused at once, so each cycle
// writes LastAttmpt for every server as fast as the service can.
constexpr int kServers = 40;

std::string ServerSections() {
  std::string text;
  for (int n = 1; n <= kServers; ++n)
    text += "[Srv" + std::to_string(n) + "]\nURL=http://127.0.0.1:1/?ip=%s&n=" + std::to_string(n) +
            "\nMinInterval=0\n";
  return text;
}

// The servers first and [Source] last, so that a file cut short lacks Interval.
std::string BusyIni(int note) {
  return ServerSections() + "[Status]\nLastIP=192.0.2.7\nChanged=" + StampFromNow(-3600) +
         "\n[Source]\nNote=" + std::to_string(note) + "\nLog=1\nInterval=1\n";
}

// True when `ini` holds the administrator's whole configuration with `note`.
bool HoldsAdminContent(const std::string& ini, int note) {
  return Count(ini, "\nURL=http://127.0.0.1:1/") == kServers &&
         ini.find("\nNote=" + std::to_string(note) + "\n") != std::string::npos &&
         ini.find("\nInterval=1\n") != std::string::npos;
}

// `ini` without the LastAttmpt and LastUpdate lines the service adds.
std::string WithoutServerStamps(const std::string& ini) {
  std::string kept;
  for (size_t pos = 0; pos < ini.size();) {
    const size_t end = std::min(ini.find('\n', pos), ini.size() - 1) + 1;
    const std::string line = ini.substr(pos, end - pos);
    if (!line.starts_with("LastAttmpt=") && !line.starts_with("LastUpdate=")) kept += line;
    pos = end;
  }
  return kept;
}

std::vector<std::string> TemporaryCopies(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const std::string stem = ".ZelvoSvc.ini.zelvo-";
    if (name.size() == stem.size() + 6 && name.starts_with(stem) &&
        std::all_of(name.begin() + static_cast<long>(stem.size()), name.end(),
                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
      names.push_back(name);
  }
  return names;
}

void SaveInPlace(const std::string& path, const std::string& content) {
  // Truncate, then write in two pieces: a reader may see an empty or a cut file.
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  const size_t half = content.size() / 2;
  ASSERT_EQ(write(fd, content.data(), half), static_cast<ssize_t>(half));
  ASSERT_EQ(write(fd, content.data() + half, content.size() - half),
            static_cast<ssize_t>(content.size() - half));
  close(fd);
}

void SaveByRename(const std::string& path, const std::string& content) {
  const std::string temp = path + ".editor~";
  WriteFileOrDie(temp, content);
  ASSERT_EQ(rename(temp.c_str(), path.c_str()), 0);
}

// Edits the note in the INI again and again while the service writes its
// state; before each edit the previous one must still be there.
void RaceEdits(ServiceRun& run, void (*save)(const std::string&, const std::string&)) {
  run.WriteIni(BusyIni(0));
  run.Start();
  ASSERT_TRUE(ServiceRun::WaitUntil(
      [&] { return run.Ini().find("LastAttmpt=") != std::string::npos; }, 20s));
  std::mt19937 rng(12);
  std::uniform_int_distribution<int> pause(0, 15);
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  int note = 0;
  while (note < 150 && std::chrono::steady_clock::now() < deadline) {
    // A state write that met the last edit gives it back at once; only
    // between its exchange and the put-back does the name show the write's
    // own version. An edit that stays away is lost.
    std::string ini;
    ASSERT_TRUE(ServiceRun::WaitUntil(
        [&] {
          ini = run.Ini();
          return HoldsAdminContent(ini, note);
        },
        5s))
        << "edit " << note << " lost:\n"
        << ini;
    std::string next = ini;
    const std::string from = "\nNote=" + std::to_string(note) + "\n";
    next.replace(next.find(from), from.size(), "\nNote=" + std::to_string(note + 1) + "\n");
    save(run.IniPath(), next);
    ++note;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(rng)));  // spread the edits
  }
  ASSERT_TRUE(run.Running()) << run.Log();
  // A few more state writes after the last edit, then stop.
  const int attempts = run.CountLog("Exception at UPDATE");
  ASSERT_TRUE(ServiceRun::WaitUntil(
      [&] { return run.CountLog("Exception at UPDATE") > attempts + kServers; }, 20s));
  run.Signal(SIGTERM);
  ExitStatus st = run.Wait(20s);
  EXPECT_TRUE(st.Exited && st.Code == 0) << run.Stderr();
  EXPECT_TRUE(HoldsAdminContent(run.Ini(), note)) << run.Ini();
  EXPECT_EQ(run.CountLog("Unable to write"), 0);
  EXPECT_TRUE(TemporaryCopies(run.Dir()).empty());
}

TEST(StateWrite, InPlaceSavesRacingStateWritesAlwaysSurvive) {
  ServiceRun run;
  RaceEdits(run, SaveInPlace);
}

TEST(StateWrite, RenameSavesRacingStateWritesAreNeverUndone) {
  ServiceRun run;
  RaceEdits(run, SaveByRename);
}

// An editor that has written only part of the file (no [Source] Interval yet)
// when a state write comes: the write waits 2 s, then is skipped with a line,
// and the service goes on with the file the editor completes.
TEST(StateWrite, HalfWrittenFileIsNotWrittenOver) {
  TestServer server;
  server.SetDefault(ScriptedReply::Ok("good"));
  ScriptedReply slow = ScriptedReply::Ok("good");
  slow.DelayBefore = 1500ms;
  server.Push(slow);
  ServiceRun run;
  const std::string servers =
      "[Srv1]\nURL=" + server.Url("/nic/update?myip=%s") +
      "\nStatusOK=good\n[Status]\nLastIP=192.0.2.7\nChanged=" + StampFromNow(-60) + "\n";
  const std::string partial = servers + "[Source]\nLog=1\n";
  const std::string full = partial + "Interval=1\n";
  run.WriteIni(full);
  run.Start();
  // While the update request is under way, the editor leaves the file cut.
  ASSERT_TRUE(server.WaitForRequests(1, 20s));
  WriteFileOrDie(run.IniPath(), partial);
  const std::string skipped =
      "INI file " + run.IniPath() +
      " is being rewritten by another program - [Srv1] LastUpdate not written";
  ASSERT_TRUE(run.WaitForLog(skipped, 20s)) << run.Log();
  EXPECT_EQ(run.Ini(), partial);  // not written over
  // The result line follows the skipped write.
  ASSERT_TRUE(run.WaitForLog("Updated [Srv1]", 20s)) << run.Log();
  EXPECT_EQ(run.CountLog("Updated [Srv1]"), 1);
  WriteFileOrDie(run.IniPath(), full);
  // The next state write lands in the completed file.
  ASSERT_TRUE(ServiceRun::WaitUntil(
      [&] { return run.Ini().find("LastUpdate=") != std::string::npos; }, 20s))
      << run.Log();
  EXPECT_TRUE(run.Running());
  run.Signal(SIGTERM);
  EXPECT_TRUE(run.Wait(20s).Exited);
  EXPECT_EQ(WithoutServerStamps(run.Ini()), full);
  EXPECT_EQ(run.CountLog("not written"), 1);
}

// An editor saving in place may leave the file without [Source] Interval just
// when a cycle reads it: the cycle waits up to 2 s for the file to be
// complete, and only a file still cut after that ends the service as a
// missing Interval does.
TEST(StateWrite, CycleWaitsForAFileAnEditorIsSaving) {
  struct Row {
    const char* Name;
    std::chrono::milliseconds CutFor;  // how long the file stays cut
    bool Survives;
  };
  const std::vector<Row> rows = {{"completed within the wait", 800ms, true},
                                 {"still cut after the wait", 4000ms, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TestServer server;
    server.SetDefault(ScriptedReply::Ok("198.51.100.4"));
    ServiceRun run;
    const std::string source = "[Source]\nLog=1\nURL=" + server.Url("/ip") + "\n";
    const std::string full = source + "Interval=1\n";
    run.WriteIni(full);
    run.Start();
    ASSERT_TRUE(run.WaitForLog("IP changed from () to (198.51.100.4)", 20s)) << run.Log();
    const size_t requests = server.RequestCount();
    WriteFileOrDie(run.IniPath(), source);  // the editor has written half of it
    std::this_thread::sleep_for(r.CutFor);
    WriteFileOrDie(run.IniPath(), full);
    if (r.Survives) {
      EXPECT_TRUE(server.WaitForRequests(requests + 2, 20s)) << "the cycles go on";
      EXPECT_TRUE(run.Running());
      run.Signal(SIGTERM);
    }
    const ExitStatus st = run.Wait(20s);
    EXPECT_TRUE(st.Exited && st.Code == 0);
    EXPECT_EQ(run.Stderr().find("Zero Interval set") == std::string::npos, r.Survives)
        << run.Stderr();
  }
}

// kill -9 at random moments of a busy cycle; each next start removes what an
// interrupted write left, and only that.
TEST(StateWrite, KilledWritesLeaveNoCopyAfterTheNextStart) {
  ServiceRun run;
  run.WriteIni(BusyIni(0));
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> moment(0, 300);
  int leftBehind = 0;
  for (int round = 0; round < 6; ++round) {
    const int updates = run.CountLog("Exception at UPDATE");
    run.Start();
    ASSERT_TRUE(
        ServiceRun::WaitUntil([&] { return run.CountLog("Exception at UPDATE") > updates; }, 20s))
        << run.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(rng)));  // a random moment
    run.Signal(SIGKILL);
    run.Wait(10s);
    leftBehind += static_cast<int>(TemporaryCopies(run.Dir()).size());
    ASSERT_TRUE(HoldsAdminContent(run.Ini(), 0)) << run.Ini();
  }
  // One copy planted as a killed write leaves it, and names that are not ours.
  WriteFileOrDie(run.Dir() + "/.ZelvoSvc.ini.zelvo-Ab3xYz", "[Source]\nPass=secret\n");
  const std::vector<std::string> others = {".ZelvoSvc.ini.Ab3xYz", ".ZelvoSvc.ini.zelvo-Ab3xY",
                                           ".Other.ini.zelvo-Ab3xYz", "ZelvoSvc.ini.zelvo-Ab3xYz",
                                           ".ZelvoSvc.ini.zelvo-Ab3x-z"};
  for (const std::string& name : others) WriteFileOrDie(run.Dir() + "/" + name, "x");
  fs::create_directory(run.Dir() + "/.ZelvoSvc.ini.zelvo-Folder");
  const int updates = run.CountLog("Exception at UPDATE");
  run.Start();
  ASSERT_TRUE(
      ServiceRun::WaitUntil([&] { return run.CountLog("Exception at UPDATE") > updates; }, 20s));
  run.Signal(SIGTERM);
  EXPECT_TRUE(run.Wait(20s).Exited);
  const std::vector<std::string> copies = TemporaryCopies(run.Dir());
  EXPECT_EQ(copies, std::vector<std::string>{".ZelvoSvc.ini.zelvo-Folder"})
      << leftBehind << " copies were left by the kills";
  for (const std::string& name : others) EXPECT_TRUE(fs::exists(run.Dir() + "/" + name)) << name;
}

}  // namespace
