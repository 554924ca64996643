// The service's address discovery members: the visit of the source sections
// in turn, each queried by the source steps (source/SourceQuery.h); a found
// address is counted, stored when it changed, logged and reported.
#include "config/IniNames.h"
#include "config/Sections.h"
#include "service/Main.h"
#include "source/SourceQuery.h"

namespace {

// The step of the current source section of `svc`.
TSourceStep SourceStepOf(TZelvoSvc& svc) {
  return {*svc.IniFile,       svc.httpSrc,
          svc.Secrets,        svc,
          svc.StopDeadline(), [&svc](int64_t timeoutMs) { svc.WaitForControlRequest(timeoutMs); },
          svc.SourceURL,      svc.CurrentSection,
          svc.SourceFamily};
}

// Counts a usable address and stores, logs and reports a change; true when
// `result` found one.
bool TakeFoundAddress(TZelvoSvc& svc, const TSourceResult& result) {
  if (!result.Found) return false;
  svc.NoteAddressFound();
  const int family = svc.SourceFamily;
  const std::optional<std::string> last =
      StoreChangedAddress(*svc.IniFile, family, result.Address, svc.TimeStampNow());
  if (!last) return true;
  svc.WriteLog(family == 6 ? "IPv6 changed from (%s) to (%s)" : "IP changed from (%s) to (%s)",
               *last, result.Address);
  svc.ReportEvent("changed", svc.CurrentSection, result.Address, "");
  return true;
}

}  // namespace

void TZelvoSvc::QuerySource() {
  bool found4 = false, found6 = false;
  bool counted4 = false, counted6 = false;
  for (int number = 0;; ++number) {
    const std::string section = SourceSectionName(number);
    if (number > 0 && !IniFile->HasSectionOfCompleteFile(section)) break;
    const int family = SourceFamilyOf(*IniFile, section);
    bool& found = family == 6 ? found6 : found4;
    bool& counted = family == 6 ? counted6 : counted4;
    if (!counted) ++CycleSources;  // /ONCE needs an address of each family with a source
    counted = true;
    if (!found && !StopDeadline().Passed()) {
      CurrentSection = section;
      SourceFamily = family;
      TSourceStep step = SourceStepOf(*this);
      found = TakeFoundAddress(*this, QuerySourceSection(step));
      NoteSourceResult(section, family, found);
    }
  }
  CurrentSection = IniName::Source;
}

bool TZelvoSvc::httpSrcSuccess() {
  TSourceStep step = SourceStepOf(*this);
  return TakeFoundAddress(*this, AddressOfAnswer(step));
}
