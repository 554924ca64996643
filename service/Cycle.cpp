// One polling cycle, shared by the service loop and /ONCE: the source query,
// the server pass up to the first missing section, the log flushed and the
// summary reported to systemd's STATUS=.
#include <exception>

#include "config/IniFile.h"
#include "config/IniNames.h"
#include "log/TerminalCopy.h"
#include "platform/base/Memory.h"
#include "platform/host/System.h"
#include "service/Listener.h"
#include "service/Main.h"
#include "service/Status.h"

namespace {

// What the terminal copy adds to the end on a zero Interval: the text read.
std::string IntervalCause(const std::string& text, int interval) {
  if (text.empty()) return "[Source] Interval is empty or missing";
  return "[Source] Interval=" + text + " reads as " + std::to_string(interval);
}

// A received answer's buffer up to this size is kept for the next cycle.
constexpr size_t kKeptBufferBytes = 64 * 1024;

// The INI file's cycle from the start of RunCycle to its end: one stat per
// step and the state writes flushed together at the end. A cycle that throws
// still flushes what it wrote (a failure of that flush is not reported over
// the error that ended the cycle).
class TIniCycleScope {
 public:
  explicit TIniCycleScope(TIniFile& ini) : ini_(ini) { ini_.BeginCycle(); }
  ~TIniCycleScope() {
    if (ended_) return;
    try {
      ini_.EndCycle();
    } catch (const std::exception&) {
    }
  }
  TIniCycleScope(const TIniCycleScope&) = delete;
  TIniCycleScope& operator=(const TIniCycleScope&) = delete;
  // Flushes the cycle's writes; throws what TIniFile::EndCycle throws.
  void End() {
    ended_ = true;
    ini_.EndCycle();
  }

 private:
  TIniFile& ini_;
  bool ended_ = false;
};

}  // namespace

int TZelvoSvc::RunCycle() {
  // The interval is read in the cycle's first step, so that the look at the
  // file that finds it complete serves the source query too.
  TIniCycleScope iniCycle(*IniFile);
  // A file that an editor is saving in place may lack the key for a moment:
  // only a complete file (or one still incomplete after 2 s) decides.
  IniFile->AwaitCompleteFile(TIniFile::kEditorWaitMs);
  const int interval = IniFile->ReadNumber(IniName::Source, IniName::Interval, 0);
  if (interval < 1) {
    WriteLogWithCause(
        IntervalCause(IniFile->ReadText(IniName::Source, IniName::Interval, ""), interval),
        "Zero Interval set - Execution terminated");
    // A service that ends on its own leaves a trace even without a log file;
    // the terminal copy showed it already, with its cause.
    WriteSystemLog("Zero Interval set - Execution terminated", EVENTLOG_WARNING_TYPE,
                   !TerminalCopyOn());
    return interval;
  }
  CycleSources = 0;
  CycleAddresses = 0;
  CycleFailures = 0;
  Secrets.Clear();  // each value is read anew (a rotated token) and masked again
  CycleChanges = 0;
  if (!RunOnce) UpdateListener();  // a change of Listen takes effect here
  const bool triggered = TakeTrigger();
  if (triggered && Listener) WriteLog("Cycle triggered by %s", Listener->TakeTriggerPeer());
  PublishNextCycle(-1);  // none planned while this one runs
  QuerySource();
  PublishAddresses();
  // A trigger after an address change sends it now, as /FORCE would.
  UpdateChangedNow = triggered && CycleChanges > 0;
  // The source requests took time: the server pass looks at the file anew.
  IniFile->NewStep();
  int n = 1;
  CurrentSection = IniName::Srv + std::string("1");
  // Past a stop's deadline no further server is visited.
  while (!StopDeadline().Passed() && IniFile->HasSectionOfCompleteFile(CurrentSection)) {
    if (ForceUpdate) {
      WriteLog("[%s] /FORCE given - force update", CurrentSection);
      UpdateServer(CurrentSection);
    } else {
      CheckServer(CurrentSection);
    }
    PublishServer(n, CurrentSection);
    ++n;
    CurrentSection = IniName::Srv + std::to_string(n);
  }
  ForceUpdate = false;
  UpdateChangedNow = false;
  PublishCycleEnd(n - 1);
  if (LogStream.Good()) LogStream.Flush();
  // The summary reads the servers' state again: only for a listener.
  if (ServiceManagerListens()) NotifyServiceManager("STATUS=" + CycleSummary());
  iniCycle.End();
  ReleaseCycleBuffers();
  return interval;
}

void TZelvoSvc::ReleaseCycleBuffers() {
  bool released = false;
  for (THttpClient* client : {&httpSrc, &httpDst}) {
    // In file mode Body names the file; a received text is not needed after the cycle.
    if (client->InputFileMode || client->Body.capacity() <= kKeptBufferBytes) continue;
    std::string().swap(client->Body);
    released = true;
  }
  if (released) ReleaseFreeHeap();
}

std::string TZelvoSvc::CycleSummary() {
  // The version before counting: a change made during the count shows next time.
  const uint64_t version = IniFile->ContentVersion();
  if (!SummaryCounts || version != SummaryVersion) {
    SummaryCounts = CountServers(*IniFile);
    SummaryVersion = version;
  }
  return StatusSummary(*IniFile, Now(), *SummaryCounts);
}

bool TZelvoSvc::CycleSucceeded() const {
  return CycleSources > 0 && CycleAddresses >= CycleSources && CycleFailures == 0;
}
