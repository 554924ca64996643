// The hook's process on Windows: RunProgram through CreateProcessW with the
// ZELVO_* environment, its output and exit code, the job object that ends the
// program and every process it started at the limit, and the program file
// held open from its check to its run. The hook is support/HookProgram.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/windows/WideText.h"
#include "platform/host/Process.h"

namespace {

// The hook is looked for in the folder of the running test executable, so "...\x\t.exe" gives
// "...\x\zelvo_windows_hook.exe".
std::string HookPath() {
  const std::string own = ExecutablePath();
  return own.substr(0, own.rfind('\\')) + "\\zelvo_windows_hook.exe";
}

// The file is opened first and then run under the same path. EXPECT is used instead of ASSERT
// because the function returns a value. A failed open still reaches RunProgram with a closed file,
// which yields Started false, as the start-failure test shows.
TProgramRun RunHook(const std::vector<std::string>& env, int64_t limitMs) {
  TFileFacts facts;
  std::string error;
  const TProgramFile program = OpenProgram(HookPath(), facts, error);
  EXPECT_TRUE(program.IsOpen()) << error;
  return RunProgram(program, HookPath(), env, TDeadline::InMs(limitMs));
}

// True when the process `pid` has ended (or is gone) within `ms`.
bool ProcessEnds(unsigned long pid, DWORD ms) {
  // If OpenProcess fails for this id, the process counts as ended. SYNCHRONIZE is the only right
  // needed to wait on it.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return true;
  const bool ended = WaitForSingleObject(process, ms) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

}  // namespace

TEST(RunProgram, PassesTheEnvironmentAndCollectsOutputAndExitCode) {
  // These are set in the test's own environment. The hook still shows notify=-, so NOTIFY_SOCKET
  // is not passed on. ZELVO_SECTION reaches the hook unless a row replaces or removes it.
  SetEnvironmentVariableW(L"NOTIFY_SOCKET", L"/run/notify");
  SetEnvironmentVariableW(L"ZELVO_SECTION", L"inherited");
  struct Row {
    std::vector<std::string> env;
    std::string output;
    int exitCode;
  };
  // The hook prints a line naming its event, section and notify values, then writes a line to
  // standard error. Output holds both lines with CRLF endings. The exit code follows ZELVO_RESULT,
  // so 7 in gives exit code 7.
  const std::vector<Row> rows = {
      // The extra variables replace inherited ones; NOTIFY_SOCKET never passes.
      {{"ZELVO_EVENT=update", "ZELVO_SECTION=Srv1", "ZELVO_RESULT=0"},
       "event=update section=Srv1 notify=-\r\nto standard error\r\n",
       0},
      // A bare name removes the variable, in any letter case.
      {{"zelvo_section", "ZELVO_EVENT=change", "ZELVO_RESULT=7"},
       "event=change section=- notify=-\r\nto standard error\r\n",
       7},
      {{"ZELVO_RESULT=0"}, "event=- section=inherited notify=-\r\nto standard error\r\n", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.output);
    const TProgramRun run = RunHook(row.env, 30000);
    ASSERT_TRUE(run.Started) << run.StartError;
    EXPECT_FALSE(run.TimedOut);
    EXPECT_EQ(run.ExitCode, row.exitCode);
    EXPECT_EQ(run.Output, row.output);
  }
  // Passing nullptr removes both variables, so later tests do not inherit them.
  SetEnvironmentVariableW(L"NOTIFY_SOCKET", nullptr);
  SetEnvironmentVariableW(L"ZELVO_SECTION", nullptr);
}

TEST(RunProgram, TheLimitEndsTheProgramAndEveryProcessItStarted) {
  const auto started = std::chrono::steady_clock::now();
  // With the "hang" event the hook does not end by itself. The 2,000 ms limit must end it.
  const TProgramRun run = RunHook({"ZELVO_EVENT=hang"}, 2000);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(run.Started) << run.StartError;
  EXPECT_TRUE(run.TimedOut);
  // The run must have lasted about its 2,000 ms limit, with 100 ms of slack, and well under 20 s.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(20));
  unsigned long child = 0;
  // The hook's output starts with "child <pid>". The pid is parsed so the test can check that the
  // child ended too, allowing it 10 s.
  ASSERT_EQ(std::sscanf(run.Output.c_str(), "child %lu", &child), 1) << run.Output;
  EXPECT_TRUE(ProcessEnds(child, 10000)) << "the hook's child outlived the limit";
}

TEST(RunProgram, AStopEndsTheRunAtTheStopsDeadline) {
  TFileFacts facts;
  std::string error;
  const TProgramFile program = OpenProgram(HookPath(), facts, error);
  ASSERT_TRUE(program.IsOpen()) << error;
  TStopDeadline stop;
  // Until(&stop) ties the 60 s limit to the stop deadline, so a stop request can cut the run
  // short.
  const TDeadline limit = TDeadline::InMs(60000).Until(&stop);
  // RunProgram shows no sign of its wait: the stop comes a moment into it.
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The stop is asked for 500 ms into the run with 1,000 ms to spare, so the run should end
    // after about 1,500 ms. That is why the lower bound is 1,400 ms.
    stop.Request(1000);
  });
  const auto started = std::chrono::steady_clock::now();
  const TProgramRun run = RunProgram(program, HookPath(), {"ZELVO_EVENT=hang"}, limit);
  const auto took = std::chrono::steady_clock::now() - started;
  stopper.join();
  ASSERT_TRUE(run.Started) << run.StartError;
  EXPECT_TRUE(run.TimedOut);
  EXPECT_GE(took, std::chrono::milliseconds(1400));
  EXPECT_LT(took, std::chrono::seconds(15)) << "the stop did not wake the wait";
}

// Two cases cannot start. In the first, an open file is run under a different path that does not
// exist. In the second, the TProgramFile is default-made and never opened. Both must give Started
// false along with a reason.
TEST(RunProgram, AProgramThatCannotStartSaysWhy) {
  TFileFacts facts;
  std::string error;
  const TProgramFile program = OpenProgram(ExecutablePath(), facts, error);
  ASSERT_TRUE(program.IsOpen()) << error;
  const TProgramRun run =
      RunProgram(program, ExecutablePath() + ".missing.exe", {}, TDeadline::InMs(10000));
  EXPECT_FALSE(run.Started);
  EXPECT_FALSE(run.StartError.empty());
  const TProgramRun closed = RunProgram(TProgramFile(), HookPath(), {}, TDeadline::InMs(10000));
  EXPECT_FALSE(closed.Started);
  EXPECT_FALSE(closed.StartError.empty());
}

TEST(OpenProgram, HoldsTheFileSoNobodyCanChangeReplaceOrRemoveIt) {
  // A copy of the hook is used, so trying to delete or move it cannot touch the real hook.
  const std::string copy = ExecutablePath() + ".held.exe";
  ASSERT_TRUE(CopyFileW(WideText(HookPath()).c_str(), WideText(copy).c_str(), FALSE));
  {
    TFileFacts facts;
    std::string error;
    TProgramFile program = OpenProgram(copy, facts, error);
    ASSERT_TRUE(program.IsOpen()) << error;
    EXPECT_TRUE(facts.Exists);
    EXPECT_TRUE(facts.Regular);
    // Mode uses POSIX-style bits: 0111 requires at least one execute bit, and 022 requires that
    // neither group nor others may write.
    EXPECT_NE(facts.Mode & 0111, 0u);
    EXPECT_EQ(facts.Mode & 022, 0u);
    // While the file is held open, deleting it, renaming it and opening it for writing must all
    // fail.
    EXPECT_FALSE(DeleteFileW(WideText(copy).c_str()));
    EXPECT_FALSE(MoveFileExW(WideText(copy).c_str(), WideText(copy + ".moved").c_str(), 0));
    HANDLE writer = CreateFileW(WideText(copy).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    // Moved, it still holds the file, and the moved-from one closes it.
    TProgramFile moved = std::move(program);
    EXPECT_FALSE(program.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    EXPECT_FALSE(DeleteFileW(WideText(copy).c_str()));
  }
  // Leaving the scope closes the handle, so the delete now succeeds, which also removes the copy.
  EXPECT_TRUE(DeleteFileW(WideText(copy).c_str()));
}

TEST(OpenProgram, NamesWhyAPathCannotBeOpened) {
  TFileFacts facts;
  std::string error;
  const TProgramFile missing = OpenProgram(ExecutablePath() + ".none", facts, error);
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_FALSE(error.empty());
  // A path that cannot be opened must give a closed file, a reason and Exists false.
  EXPECT_FALSE(facts.Exists);
}

TEST(RealPath, ResolvesToTheFullPathOrSaysWhyNot) {
  const std::string own = ExecutablePath();
  const std::string folder = own.substr(0, own.rfind('\\'));
  const std::string name = own.substr(own.rfind('\\') + 1);
  struct Row {
    std::string path;
    bool ok;
    std::string real;
  };
  // The "sub" folder is created so that "sub\.." has a real folder to step out of. It is removed
  // after the rows.
  CreateDirectoryW(WideText(folder + "\\sub").c_str(), nullptr);
  const std::vector<Row> rows = {
      {own, true, own},
      {folder + "\\.\\" + name, true, own},
      {folder + "\\sub\\..\\" + name, true, own},
      {folder + "/" + name, true, own},
      {folder + "\\missing.exe", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::string real, error;
    EXPECT_EQ(RealPath(row.path, real, error), row.ok) << error;
    // On failure, real stays empty and error is filled. On success, error stays empty.
    EXPECT_EQ(real, row.ok ? row.real : "");
    EXPECT_EQ(error.empty(), row.ok);
  }
  RemoveDirectoryW(WideText(folder + "\\sub").c_str());
}

TEST(HostFacts, EnvironmentMemoryAndTheServiceUser) {
  // "Zélvo", set in UTF-16, must come back as UTF-8, with é as the bytes C3 A9.
  SetEnvironmentVariableW(L"ZELVO_TEST_VALUE", L"Z\u00e9lvo");
  EXPECT_EQ(EnvironmentValue("ZELVO_TEST_VALUE"), std::optional<std::string>("Z\xC3\xA9lvo"));
  // A variable set to the empty string still exists and gives "". Passing nullptr removes it,
  // which gives nullopt.
  SetEnvironmentVariableW(L"ZELVO_TEST_VALUE", L"");
  EXPECT_EQ(EnvironmentValue("ZELVO_TEST_VALUE"), std::optional<std::string>(""));
  SetEnvironmentVariableW(L"ZELVO_TEST_VALUE", nullptr);
  EXPECT_EQ(EnvironmentValue("ZELVO_TEST_VALUE"), std::nullopt);
  EXPECT_GT(ResidentMemoryBytes(), 1024 * 1024);
  EXPECT_EQ(ServiceUserId(), 0u);
  EXPECT_TRUE(CanReadFile(ExecutablePath()));
  EXPECT_FALSE(CanReadFile(ExecutablePath() + ".none"));
}
