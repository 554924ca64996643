// The service's update members: the check of one server section (its hold,
// a deferral, the decision read through update/ServerState.h) and its update
// (update/UpdateStep.h), with the lines and the counts of the cycle.
#include "config/IniNames.h"
#include "service/Main.h"
#include "update/Protocol.h"
#include "update/ServerState.h"
#include "update/UpdateStep.h"

namespace {

// True while a stop answer holds the server. A hold ends when "Held" is
// emptied or deleted, or when any setting of the section changed since the
// hold: then "Held" and "HeldFor" are emptied and the server is checked as usual.
bool Held(TZelvoSvc& svc, const std::string& section) {
  switch (HoldOf(*svc.IniFile, section)) {
    case THold::None:
      return false;
    case THold::Held:
      return true;
    case THold::Released:
      break;
  }
  ReleaseHold(*svc.IniFile, section);
  svc.WriteLog("UPDATE [%s] hold released: the settings of [%s] changed", section, section);
  return false;
}

}  // namespace

// The hold is checked first; then each value is read at the rule that uses it
// (TServerStateReader), so a rule that ends the check leaves the later stamps
// unread (and an unreadable one unreported).
void TZelvoSvc::CheckServer(const std::string& section) {
  if (Held(*this, section) || ServerDeferred(section, 2)) return;
  TServerStateReader stamps(*IniFile, section);
  TServerCheck check;
  try {
    check = CheckServerState(stamps, Now(), UpdateChangedNow);
  } catch (const TUnreadableStamp& e) {
    WriteLog("Invalid timestamp format: '%s' (must be 'YYYY.MM.DD HH:MM:SS'", e.Text);
    throw;
  }
  if (check.Decision.Reason == TUpdateReason::ForcedByMaxInterval)
    WriteLog("[%s] MaxInterval passed - force update", section);
  if (check.InsideMinInterval)
    WriteLog("[%s] trigger after an address change - update inside MinInterval", section);
  // The deferral was read above, URL and Data by the decision: the update
  // does not read them again.
  if (check.Due) UpdateUndeferredServer(section, stamps.Texts());
}

bool TZelvoSvc::ServerDeferred(const std::string& section, int level) {
  const std::optional<std::string> until = DeferredUntil(*IniFile, section, Now());
  if (!until) return false;
  WriteLogLevel(level, "[%s] deferred until %s - no UPDATE", section, *until);
  return true;
}

void TZelvoSvc::UpdateServer(const std::string& section) {
  if (ProtocolOf(*IniFile, section) != nullptr && ServerDeferred(section, 1)) return;
  UpdateUndeferredServer(section);
}

void TZelvoSvc::UpdateUndeferredServer(const std::string& section, const TRequestTexts* texts) {
  const TProtocol* protocol = ProtocolOf(*IniFile, section);
  if (protocol == nullptr) {
    WriteLog("UPDATE [%s] failed - unknown protocol %s", section,
             IniFile->ReadText(section, IniName::Protocol, ""));
    ReportEvent("failed", section, "", "");
    return;
  }
  TUpdateStep step{*IniFile, httpDst, Secrets, *this, *this, StopDeadline(), UpdateURL, section};
  if (RunUpdate(step, *protocol, UpdateAddresses(*IniFile, section), texts) ==
      TUpdateEnd::NoAddress)
    ++CycleFailures;  // a due update that cannot be sent
}

void TZelvoSvc::httpDstAboutToSend(THttpClient&) {
  httpDst.SetHeaderValue("User-Agent", "ZelvoSvc/" + GetFileVersion() + " " + ContactOf(*IniFile));
}
