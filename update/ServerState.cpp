// The stored state of a server section read in one place: stamps, latest
// change, hold. A stamp is parsed only when it is asked for.
#include "update/ServerState.h"

#include "config/IniNames.h"
#include "config/SecretKey.h"
#include "config/Sections.h"
#include "update/Addresses.h"
#include "update/Protocol.h"
#include "update/UpdateRequest.h"

namespace {

// The last stamps decoded, per thread: a cycle reads [Status] Changed for
// every server, and servers updated in one pass share their stamps' text.
struct TDecodedStamps {
  static constexpr size_t kSize = 4;
  std::string Text[kSize];
  double Value[kSize] = {};
  size_t Next = 0;
};

}  // namespace

double ReadStamp(const TIniFile& ini, const std::string& section, const std::string& key) {
  const std::string text = ini.ReadText(section, key, "");
  thread_local TDecodedStamps decoded;
  for (size_t i = 0; i < TDecodedStamps::kSize; ++i)
    if (!decoded.Text[i].empty() && decoded.Text[i] == text) return decoded.Value[i];
  double value = 0;
  const TStampParse result = DecodeTimeStamp(text, value);
  if (result != TStampParse::Ok) throw TUnreadableStamp(text, result);
  decoded.Text[decoded.Next] = text;
  decoded.Value[decoded.Next] = value;
  decoded.Next = (decoded.Next + 1) % TDecodedStamps::kSize;
  return value;
}

double LatestChange(const TIniFile& ini, const std::string& section) {
  return LatestChange(ini, section, ServerFamilies(ini, section));
}

double LatestChange(const TIniFile& ini, const std::string& section, unsigned families) {
  double latest = 0.0;
  for (int family : {4, 6}) {
    if ((families & (family == 4 ? kFamily4 : kFamily6)) == 0) continue;
    double changed = ReadStamp(ini, IniName::Status, AddressKeys(family).Changed);
    if (family == 6) changed = ServerChange6(ini, section, changed);
    if (changed > latest) latest = changed;
  }
  return latest;
}

bool HaveAddresses(const TIniFile& ini, const std::string& section) {
  std::vector<std::string> addresses;
  return ServerAddresses(ini, section, ServerFamilies(ini, section), addresses) ==
         TServerAddresses::Ok;
}

double TServerStateReader::LastAttempt() {
  if (!lastAttempt_) lastAttempt_ = ReadStamp(ini_, section_, IniName::LastAttmpt);
  return *lastAttempt_;
}

int TServerStateReader::MinInterval() { return ini_.ReadNumber(section_, IniName::MinInterval, 0); }

double TServerStateReader::LastUpdate() {
  if (!lastUpdate_) lastUpdate_ = ReadStamp(ini_, section_, IniName::LastUpdate);
  return *lastUpdate_;
}

int TServerStateReader::MaxInterval() { return ini_.ReadNumber(section_, IniName::MaxInterval, 0); }

double TServerStateReader::Changed() {
  if (!changed_) {
    const TProtocol& protocol = ScheduleProtocolOf(ini_, section_);
    texts_ = protocol.ReadTexts(ini_, section_);
    changed_ = LatestChange(ini_, section_, protocol.FamiliesFor(ini_, section_, texts_));
  }
  return *changed_;
}

TServerState ReadServerState(const TIniFile& ini, const std::string& section) {
  TServerStateReader reader(ini, section);
  TServerState state;
  state.LastAttempt = reader.LastAttempt();
  state.MinInterval = reader.MinInterval();
  state.LastUpdate = reader.LastUpdate();
  state.MaxInterval = reader.MaxInterval();
  state.Changed = reader.Changed();
  state.HaveAddress = HaveAddresses(ini, section);
  return state;
}

TServerCheck CheckServerState(TStampReader& reader, double now, bool updateChangedNow) {
  TServerCheck check;
  check.Decision = DecideUpdate(reader, now);
  check.Due = UpdateDue(check.Decision);
  if (!check.Due && updateChangedNow && check.Decision.Reason == TUpdateReason::HeldByMinInterval &&
      ChangedSinceUpdate(reader.Changed(), reader.LastUpdate())) {
    check.Due = true;
    check.InsideMinInterval = true;
  }
  return check;
}

THold HoldOf(const TIniFile& ini, const std::string& section) {
  if (ini.ReadText(section, IniName::Held, "").empty()) return THold::None;
  const std::string heldFor = ini.ReadText(section, IniName::HeldFor, "");
  return heldFor == SettingsFingerprint(SettingsWithSecretFiles(ini, section)) ? THold::Held
                                                                               : THold::Released;
}

void ReleaseHold(TIniFile& ini, const std::string& section) {
  ini.WriteTexts(section, {{IniName::Held, ""}, {IniName::HeldFor, ""}});
}

void WriteHold(TIniFile& ini, const std::string& section, const std::string& held) {
  // The fingerprint leaves the state keys out, "Held" and "HeldFor" among them.
  const std::string heldFor = SettingsFingerprint(SettingsWithSecretFiles(ini, section));
  ini.WriteTexts(section, {{IniName::Held, held}, {IniName::HeldFor, heldFor}});
}
