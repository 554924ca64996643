// The update decision for one server section, made every polling cycle from
// the stamps in the INI file: a hold after a stop answer, minimum interval,
// maximum interval, change.
#include "config/IniNames.h"
#include "config/SecretKey.h"
#include "service/Main.h"
#include "update/Addresses.h"
#include "update/Protocol.h"
#include "update/Schedule.h"
#include "update/UpdateRequest.h"

namespace {

// A stored stamp as a date-time value; "" (missing) is never, 0.
double ReadStamp(TZelvoSvc& svc, const std::string& section, const std::string& key) {
  const std::string text = svc.IniFile->ReadText(section, key, "");
  return text.empty() ? 0.0 : svc.ParseTimeStamp(text);
}

// The latest change time of the address families the server publishes.
double LatestChange(TZelvoSvc& svc, const std::string& section) {
  const unsigned families = ServerFamilies(*svc.IniFile, section);
  double latest = 0.0;
  for (int family : {4, 6}) {
    if ((families & (family == 4 ? kFamily4 : kFamily6)) == 0) continue;
    double changed = ReadStamp(svc, IniName::Status, AddressKeys(family).Changed);
    if (family == 6) changed = ServerChange6(*svc.IniFile, section, changed);
    if (changed > latest) latest = changed;
  }
  return latest;
}

// The stamps of one server section, each read from the INI file when the
// decision asks for it; an unreadable stamp is logged and thrown.
class TIniStamps : public TStampReader {
 public:
  TIniStamps(TZelvoSvc& svc, const std::string& section) : svc_(svc), section_(section) {}
  double LastAttempt() override { return ReadStamp(svc_, section_, IniName::LastAttmpt); }
  int MinInterval() override { return svc_.IniFile->ReadNumber(section_, IniName::MinInterval, 0); }
  double LastUpdate() override { return ReadStamp(svc_, section_, IniName::LastUpdate); }
  int MaxInterval() override { return svc_.IniFile->ReadNumber(section_, IniName::MaxInterval, 0); }
  double Changed() override { return LatestChange(svc_, section_); }

 private:
  TZelvoSvc& svc_;
  const std::string& section_;
};

// True while a stop answer holds the server. A hold ends when "Held" is
// emptied or deleted, or when any setting of the section changed since the
// hold: then "Held" and "HeldFor" are emptied and the server is checked as usual.
bool Held(TZelvoSvc& svc, const std::string& section) {
  if (svc.IniFile->ReadText(section, IniName::Held, "").empty()) return false;
  const std::string heldFor = svc.IniFile->ReadText(section, IniName::HeldFor, "");
  if (heldFor == SettingsFingerprint(SettingsWithSecretFiles(*svc.IniFile, section))) return true;
  svc.IniFile->WriteTexts(section, {{IniName::Held, ""}, {IniName::HeldFor, ""}});
  svc.WriteLog("UPDATE [%s] hold released: the settings of [%s] changed", section, section);
  return false;
}

}  // namespace

// The hold is checked first; then each value is read at the rule that uses it
// (TIniStamps), so a rule that ends the check leaves the later stamps unread
// (and an unreadable one unreported).
void TZelvoSvc::CheckServer(const std::string& section) {
  if (Held(*this, section) || ServerDeferred(section, 2)) return;
  TIniStamps stamps(*this, section);
  const TUpdateDecision decision = DecideUpdate(stamps, Now());
  if (decision.Reason == TUpdateReason::ForcedByMaxInterval)
    WriteLog("[%s] MaxInterval passed - force update", section);
  if (UpdateDue(decision)) {
    UpdateServer(section);
  } else if (UpdateChangedNow && decision.Reason == TUpdateReason::HeldByMinInterval &&
             ChangedSinceUpdate(stamps.Changed(), stamps.LastUpdate())) {
    WriteLog("[%s] trigger after an address change - update inside MinInterval", section);
    UpdateServer(section);
  }
}
