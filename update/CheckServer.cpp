// The update decision for one server section, made every polling cycle from
// the stamps in the INI file: minimum interval, maximum interval, change.
#include "service/Main.h"
#include "update/Addresses.h"
#include "update/Schedule.h"

namespace {

// A stored stamp as a date-time value; "" (missing) is never, 0.
double ReadStamp(TZelvoSvc& svc, const std::string& section, const std::string& key) {
  const std::string text = svc.IniFile->ReadText(section, key, "");
  return text.empty() ? 0.0 : svc.ParseTimeStamp(text);
}

// The latest change time of the address families the server's URL names.
double LatestChange(TZelvoSvc& svc, const std::string& section) {
  const unsigned families = UrlFamilies(svc.IniFile->ReadText(section, "URL", ""));
  double latest = 0.0;
  for (int family : {4, 6}) {
    if ((families & (family == 4 ? kFamily4 : kFamily6)) == 0) continue;
    const double changed = ReadStamp(svc, "Status", AddressKeys(family).Changed);
    if (changed > latest) latest = changed;
  }
  return latest;
}

}  // namespace

// Each value is read at the step that uses it, so a rule that ends the check
// leaves the later stamps unread (and an unreadable one unreported).
void TZelvoSvc::CheckServer(const std::string& section) {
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
