// The running service and a log file that cannot be written for a while: the
// first failure and the recovery each reach the system log once (under /RUN
// its entries are echoed on standard error), naming the file and the reason.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "support/Harness.h"
#include "support/Steps.h"

using namespace std::chrono_literals;

namespace {

// True when process `pid` has `path` open.
bool HoldsOpen(pid_t pid, const std::string& path) { return DescriptorsOpenOn(pid, path) > 0; }

// Waits until the log holds more "Empty IP string" lines (one per cycle) than `lines`.
bool WaitForCycles(ServiceRun& run, int lines) {
  return ServiceRun::WaitUntil([&] { return run.CountLog("Empty IP string") > lines; }, 20s);
}

TEST(LogHealth, FailureAndRecoveryReachTheSystemLogOnceEach) {
  ServiceRun run;
  // No URL: every one-second cycle writes "Empty IP string ..." at level 1.
  run.WriteIni("[Source]\nInterval=1\nLog=1\n");
  run.Start();
  ASSERT_TRUE(WaitForCycles(run, 0)) << run.Log();

  // A write fails: the log may not grow past its size (a full disk).
  rlimit full{static_cast<rlim_t>(run.Log().size()), RLIM_INFINITY};
  ASSERT_EQ(prlimit(run.Pid(), RLIMIT_FSIZE, &full, nullptr), 0);
  const std::string frozen = run.Log();
  std::this_thread::sleep_for(3500ms);  // three cycles whose lines cannot be written
  EXPECT_EQ(run.Log(), frozen);
  rlimit room{RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(prlimit(run.Pid(), RLIMIT_FSIZE, &room, nullptr), 0);
  ASSERT_TRUE(WaitForCycles(run, run.CountLog("Empty IP string") + 1)) << run.Log();

  // An open fails: the log is closed (level 0) and a folder takes its place.
  run.WriteIni("[Source]\nInterval=1\nLog=0\n");
  ASSERT_TRUE(ServiceRun::WaitUntil([&] { return !HoldsOpen(run.Pid(), run.LogPath()); }, 20s));
  ASSERT_EQ(unlink(run.LogPath().c_str()), 0);
  ASSERT_EQ(mkdir(run.LogPath().c_str(), 0700), 0);
  run.WriteIni("[Source]\nInterval=1\nLog=1\n");
  std::this_thread::sleep_for(3500ms);  // three cycles whose lines find no file
  ASSERT_EQ(rmdir(run.LogPath().c_str()), 0);
  ASSERT_TRUE(WaitForCycles(run, 0)) << run.Log();
  ASSERT_TRUE(WaitForCycles(run, 1)) << run.Log();

  run.Signal(SIGTERM);
  ASSERT_TRUE(run.Wait(20s).Exited);
  const std::string err = run.Stderr();
  const std::string prefix = "ZelvoSvc: Log file " + run.LogPath();
  EXPECT_EQ(Count(err, prefix + " cannot be written: File too large\n"), 1) << err;
  EXPECT_EQ(Count(err, prefix + " cannot be written: Is a directory\n"), 1) << err;
  EXPECT_EQ(Count(err, prefix + " is written again\n"), 2) << err;
  EXPECT_EQ(Count(err, prefix), 4) << err;
}

}  // namespace
