// The update decision for one server section, made every polling cycle from
// the stamps in the INI file: a hold after a stop answer, minimum interval,
// maximum interval, change.
#include "service/Main.h"
#include "update/Addresses.h"
#include "update/Schedule.h"
#include "update/UpdateRequest.h"

namespace {

// A stored stamp as a date-time value; "" (missing) is never, 0.
double ReadStamp(TZelvoSvc& svc, const std::string& section, const std::string& key) {
  const std::string text = svc.IniFile->ReadText(section, key, "");
  return text.empty() ? 0.0 : svc.ParseTimeStamp(text);
}

// The latest change time of the address families the server's URL names.
double LatestChange(TZelvoSvc& svc, const std::string& section) {
  const unsigned families = RequestFamilies(svc.IniFile->ReadText(section, "URL", ""),
                                            svc.IniFile->ReadText(section, "Data", ""));
  double latest = 0.0;
  for (int family : {4, 6}) {
    if ((families & (family == 4 ? kFamily4 : kFamily6)) == 0) continue;
    const double changed = ReadStamp(svc, "Status", AddressKeys(family).Changed);
    if (changed > latest) latest = changed;
  }
  return latest;
}

// True while a stop answer holds the server. A hold ends when "Held" is
// emptied or deleted, or when any setting of the section changed since the
// hold: then "Held" and "HeldFor" are emptied and the server is checked as usual.
bool Held(TZelvoSvc& svc, const std::string& section) {
  if (svc.IniFile->ReadText(section, "Held", "").empty()) return false;
  const std::string heldFor = svc.IniFile->ReadText(section, "HeldFor", "");
  if (heldFor == SettingsFingerprint(svc.IniFile->ReadSection(section))) return true;
  svc.IniFile->WriteText(section, "Held", "");
  svc.IniFile->WriteText(section, "HeldFor", "");
  svc.WriteLog("UPDATE [%s] hold released: the settings of [%s] changed", section, section);
  return false;
}

}  // namespace

// Each value is read at the step that uses it, so a rule that ends the check
// leaves the later stamps unread (and an unreadable one unreported).
void TZelvoSvc::CheckServer(const std::string& section) {
  if (Held(*this, section)) return;
  const double lastAttempt = ReadStamp(*this, section, "LastAttmpt");
  const int minInterval = IniFile->ReadNumber(section, "MinInterval", 0);
  if (MinIntervalHolds(lastAttempt, minInterval, Now())) return;

  const double lastUpdate = ReadStamp(*this, section, "LastUpdate");
  const int maxInterval = IniFile->ReadNumber(section, "MaxInterval", 0);
  if (MaxIntervalPassed(lastUpdate, maxInterval, Now())) {
    WriteLog("[%s] MaxInterval passed - force update", section);
    UpdateServer(section);
    return;
  }

  if (ChangedSinceUpdate(LatestChange(*this, section), lastUpdate)) UpdateServer(section);
}
