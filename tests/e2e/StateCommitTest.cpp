// State writes of a cycle are flushed together at its end: each one must still
// be in the file the moment it returns (a reader sees it, kill -9 keeps it),
// and an editor's save that comes between two writes of one cycle is never
// undone by the later one. The cycle may keep the file open between its
// writes, never in the wait that follows it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <chrono>
#include <string>

#include "support/Harness.h"
#include "support/Steps.h"
#include "support/TestServer.h"

using namespace std::chrono_literals;

namespace {

// Every state key already stored with a value of the new value's length, so
// the cycle's writes are all in-place overwrites, the kind it no longer
// flushes one by one.
std::string IniWithStoredState(const TestServer& source, const TestServer& provider) {
  return "[Source]\nInterval=3600\nLog=1\nURL=" + source.Url("/ip") +
         "\nPrefix=Address:\n[Status]\nLastIP=198.51.100.23\nChanged=" + StampFromNow(-7200) +
         "\n[Srv1]\nURL=" + provider.Url("/update?ip=%s") +
         "\nStatusOK=good\nLastAttmpt=" + StampFromNow(-7200) +
         "\nLastUpdate=" + StampFromNow(-7200) + "\n";
}

// The provider answers late: the cycle has written LastIP, Changed and
// LastAttmpt and waits for the answer while the test looks at the file.
constexpr auto kLateAnswer = 3000ms;

TEST(StateCommit, AWriteIsInTheFileAtOnceAndSurvivesKill9) {
  TestServer source;
  source.Push(ScriptedReply::Ok("Address: 198.51.100.24"));
  TestServer provider;
  ScriptedReply late = ScriptedReply::Ok("good");
  late.DelayBefore = 60s;
  provider.Push(late);
  ServiceRun run;
  run.WriteIni(IniWithStoredState(source, provider));
  const std::string before = run.Ini();
  run.Start();
  ASSERT_TRUE(provider.WaitForRequests(1, kStepLimit));
  const std::string during = run.Ini();
  EXPECT_EQ(Value(during, "Status", "LastIP"), "198.51.100.24");
  EXPECT_NE(Value(during, "Status", "Changed"), Value(before, "Status", "Changed"));
  EXPECT_NE(Value(during, "Srv1", "LastAttmpt"), Value(before, "Srv1", "LastAttmpt"));
  EXPECT_EQ(Value(during, "Srv1", "LastUpdate"), Value(before, "Srv1", "LastUpdate"));
  run.Signal(SIGKILL);
  const ExitStatus status = run.Wait(kStepLimit);
  EXPECT_EQ(status.Signal, SIGKILL);
  EXPECT_EQ(run.Ini(), during);
}

// The cycle's writes share one open file, which its end closes: the service
// holds no descriptor of the INI while it waits for the next cycle (an
// hour away), and the writes are all there.
TEST(StateCommit, NoDescriptorOfTheFileIsHeldInTheWait) {
  TestServer source;
  source.Push(ScriptedReply::Ok("Address: 198.51.100.24"));
  TestServer provider;
  provider.Push(ScriptedReply::Ok("good"));
  ServiceRun run;
  run.WriteIni(IniWithStoredState(source, provider));
  const std::string before = run.Ini();
  run.Start();
  ASSERT_TRUE(run.WaitForLog("Updated [Srv1]", kStepLimit)) << run.Log();
  EXPECT_TRUE(ServiceRun::WaitUntil(
      [&] { return DescriptorsOpenOn(run.Pid(), run.IniPath()) == 0; }, kStepLimit))
      << "the INI is still open after the cycle";
  const std::string after = run.Ini();
  EXPECT_EQ(Value(after, "Status", "LastIP"), "198.51.100.24");
  EXPECT_NE(Value(after, "Srv1", "LastAttmpt"), Value(before, "Srv1", "LastAttmpt"));
  EXPECT_NE(Value(after, "Srv1", "LastUpdate"), Value(before, "Srv1", "LastUpdate"));
  EXPECT_EQ(after.size(), before.size()) << "every write was made in place";
  EXPECT_TRUE(run.Running());
  Stop(run);
}

// How an editor saves the file: over the old one by rename, or in place.
enum class Save { ByRename, InPlace };

void SaveAsEditor(const ServiceRun& run, const std::string& text, Save how) {
  if (how == Save::InPlace) {
    WriteFileOrDie(run.IniPath(), text);
    return;
  }
  const std::string temp = run.Dir() + "/ZelvoSvc.ini~";
  WriteFileOrDie(temp, text);
  ASSERT_EQ(rename(temp.c_str(), run.IniPath().c_str()), 0);
}

TEST(StateCommit, AnEditorsSaveBetweenTwoWritesOfACycleIsNeverUndone) {
  for (const Save how : {Save::ByRename, Save::InPlace}) {
    SCOPED_TRACE(how == Save::ByRename ? "by rename" : "in place");
    TestServer source;
    source.Push(ScriptedReply::Ok("Address: 198.51.100.24"));
    TestServer provider;
    ScriptedReply late = ScriptedReply::Ok("good");
    late.DelayBefore = kLateAnswer;
    provider.Push(late);
    ServiceRun run;
    run.WriteIni(IniWithStoredState(source, provider));
    run.Start();
    ASSERT_TRUE(provider.WaitForRequests(1, kStepLimit));
    // The editor's file: what it read after LastAttmpt, with a line of its own.
    std::string edited = run.Ini();
    const size_t status = edited.find("[Status]");
    ASSERT_NE(status, std::string::npos);
    edited.insert(status, "Contact=admin@example.org\n");
    SaveAsEditor(run, edited, how);
    ASSERT_TRUE(run.WaitForLog("Updated [Srv1]", kStepLimit));
    const std::string after = run.Ini();
    EXPECT_EQ(Value(after, "Source", "Contact"), "admin@example.org") << after;
    EXPECT_EQ(Value(after, "Srv1", "LastAttmpt"), Value(edited, "Srv1", "LastAttmpt"));
    EXPECT_NE(Value(after, "Srv1", "LastUpdate"), Value(edited, "Srv1", "LastUpdate"));
    Stop(run);
  }
}

}  // namespace
