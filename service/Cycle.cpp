// One polling cycle, shared by the service loop and /ONCE: the source query,
// the server pass up to the first missing section, the log flushed and the
// summary reported to systemd's STATUS=.
#include "config/IniNames.h"
#include "platform/host/System.h"
#include "service/Listener.h"
#include "service/Main.h"
#include "service/Status.h"

void TZelvoSvc::RunCycle() {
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
