// The status report: the stored address, each server section with its host
// (never its credentials or query), its stamps and the next cycle's decision,
// computed with the scheduling rules of the update pass.
#include "service/Status.h"

#include <algorithm>
#include <cstdio>

#include "config/IniNames.h"
#include "config/SecretKey.h"
#include "config/SectionSecrets.h"
#include "config/Sections.h"
#include "config/TimeStamp.h"
#include "config/Version.h"
#include "log/SecretMask.h"
#include "platform/base/Text.h"
#include "platform/net/Url.h"
#include "update/Addresses.h"
#include "update/Protocol.h"
#include "update/Schedule.h"
#include "update/ServerState.h"
#include "update/UpdateRequest.h"
#include "update/UpdateStep.h"

namespace {

bool HasAddress(const std::string& ip) { return !ip.empty() && ip != kNoAddress; }

std::string StampOrNever(const TIniFile& ini, const std::string& section, const std::string& key) {
  std::string text = ini.ReadText(section, key, "");
  return text.empty() ? "never" : text;
}

// The server's state for the outlook; false when a stamp it needs cannot be
// read (the service would stop on it).
bool ReadOutlookState(const TIniFile& ini, const std::string& section, TServerState& state) {
  try {
    state = ReadServerState(ini, section);
    return true;
  } catch (const TUnreadableStamp&) {
    return false;
  }
}

// "; publishes 2001:db8:1:2::10" for a server with "HostId6": the address
// its next update sends, or why it has none.
std::string PublishedPart(const TIniFile& ini, const std::string& section) {
  if (!HasHostId6(ini, section)) return "";
  std::vector<std::string> addresses;
  switch (ServerAddresses(ini, section, kFamily6, addresses)) {
    case TServerAddresses::Ok:
      return "; publishes " + addresses[1];
    case TServerAddresses::NoAddress:
      return "; publishes no IPv6 address yet";
    case TServerAddresses::BadHostId:
      return "; publishes nothing: invalid HostId6";
    case TServerAddresses::BadPrefixLength:
      return "; publishes nothing: PrefixLength6 is not 48 to 64";
    case TServerAddresses::NotHostAddress:
      break;
  }
  return "; publishes nothing: HostId6 gives no global unicast host address";
}

// The host of the address the server's protocol talks to; "unknown protocol
// <name>" for a protocol no table holds.
std::string ServerHost(const TIniFile& ini, const std::string& section) {
  const TProtocol* protocol = ProtocolOf(ini, section);
  if (protocol == nullptr)
    return "? (unknown protocol " + ini.ReadText(section, IniName::Protocol, "") + ")";
  return UrlHost(protocol->Target(ini, section));
}

// "; last failure <stamp>: <reason>" when the last attempt failed: a success
// clears LastFailure, and it is not older than the last attempt.
std::string LastFailurePart(const TIniFile& ini, const std::string& section) {
  const std::string attempt = ini.ReadText(section, IniName::LastAttmpt, "");
  const std::string failure = ini.ReadText(section, IniName::LastFailure, "");
  const size_t stamp = kStampChars;
  if (attempt.empty() || failure.size() <= stamp || failure[stamp] != ' ' ||
      failure.compare(0, stamp, attempt) < 0)
    return "";
  // A server may quote the credentials back: they are never shown.
  return "; last failure " + failure.substr(0, stamp) + ": " +
         MaskSecrets(failure.substr(stamp + 1), SectionSecrets(ini, section));
}

std::string ServerLine(const TIniFile& ini, const std::string& section, double now) {
  std::string line =
      "[" + section + "] host " + ServerHost(ini, section) + PublishedPart(ini, section) +
      "; last update " + StampOrNever(ini, section, IniName::LastUpdate) + "; last attempt " +
      StampOrNever(ini, section, IniName::LastAttmpt) + LastFailurePart(ini, section);
  const THold hold = HoldOf(ini, section);
  if (hold == THold::Held) {
    // A "Held" kept by an older version may still quote a secret.
    const std::string held = MaskSecrets(ini.ReadText(section, IniName::Held, ""),
                                         MaskableSecrets(SectionSecrets(ini, section)));
    return line + "; next cycle: held: the server answered \"" + held +
           "\"; fix the settings of [" + section + "]\n";
  }
  if (const std::optional<std::string> until = DeferredUntil(ini, section, now)) {
    return line + "; next cycle: deferred until " + *until +
           " (the server asked to wait); next due: " + *until + "\n";
  }
  TServerState state;
  if (!ReadOutlookState(ini, section, state))
    return line + "; next cycle: the service would stop on an unreadable time stamp\n";
  TServerOutlook outlook = OutlookOf(state, now);
  if (hold == THold::Released)
    outlook.Next = "hold released (its settings changed), then " + outlook.Next;
  return line + "; next cycle: " + outlook.Next + "; next due: " + outlook.NextDue + "\n";
}

// "Address: 203.0.113.7; changed ..." for IPv4, "IPv6 address: ..." for IPv6.
std::string AddressLine(const TIniFile& ini, int family) {
  const TAddressKeys keys = AddressKeys(family);
  const std::string ip = ini.ReadText(IniName::Status, keys.Address, "");
  const std::string changed = ini.ReadText(IniName::Status, keys.Changed, "");
  return std::string(family == 6 ? "IPv6 address: " : "Address: ") +
         (ip.empty() ? std::string("none stored") : ip) + "; changed " +
         (changed.empty() ? std::string("never") : changed) + "\n";
}

// True when the INI file has a source of IPv6 or an IPv6 address stored.
bool UsesIPv6(const TIniFile& ini) {
  if (!ini.ReadText(IniName::Status, AddressKeys(6).Address, "").empty()) return true;
  for (int number = 0;; ++number) {
    const std::string section = SourceSectionName(number);
    if (number > 0 && !ini.HasSection(section)) return false;
    if (SourceFamilyOf(ini, section) == 6) return true;
  }
}

// Nothing due before `maxDue` (0: only an address change makes it due).
TServerOutlook NothingDue(double maxDue) {
  if (maxDue == 0) return {"nothing due", "at the next address change"};
  return {"nothing due", StampOfDateTime(maxDue) + " (MaxInterval) or at the next address change"};
}

std::string SinceText(const std::string& changed, double now) {
  if (changed.size() < 16) return changed;
  bool today = changed.compare(0, 10, StampOfDateTime(now), 0, 10) == 0;
  return today ? changed.substr(11, 5) : changed.substr(0, 16);
}

}  // namespace

TServerOutlook OutlookOf(const TServerState& s, double now) {
  const TUpdateDecision decision = DecideUpdate(s, now);
  if (UpdateDue(decision) && !s.HaveAddress) return {"no update: no address stored yet", "now"};
  switch (decision.Reason) {
    case TUpdateReason::HeldByMinInterval: {
      // MinInterval holds back only an update that would otherwise be due.
      TServerState unheld = s;
      unheld.LastAttempt = 0;
      unheld.MinInterval = 0;
      const TUpdateDecision pending = DecideUpdate(unheld, now);
      if (pending.Reason == TUpdateReason::None)
        return NothingDue(pending.NextDue == 0 ? 0 : std::max(pending.NextDue, decision.NextDue));
      const std::string until = StampOfDateTime(decision.NextDue);
      return {"held back by MinInterval until " + until, until};
    }
    case TUpdateReason::ForcedByMaxInterval:
      return {"update (MaxInterval passed)", "now"};
    case TUpdateReason::AddressChanged:
      return {"update (the address changed after the last update)", "now"};
    case TUpdateReason::None:
      break;
  }
  return NothingDue(decision.NextDue);
}

std::string StatusReport(const TIniFile& ini, double now) {
  std::string out = "INI file " + ini.FileName() + "\n" + AddressLine(ini, 4);
  if (UsesIPv6(ini)) out += AddressLine(ini, 6);
  int servers = 0;
  for (int n = 1; ini.HasSection(IniName::Srv + std::to_string(n)); ++n, ++servers) {
    out += ServerLine(ini, IniName::Srv + std::to_string(n), now);
  }
  if (servers == 0) out += "No server sections ([Srv1] is missing or empty)\n";
  return out;
}

std::string StatusSummary(const TIniFile& ini, double now) {
  return StatusSummary(ini, now, CountServers(ini));
}

TServerCounts CountServers(const TIniFile& ini) {
  int servers = 0, upToDate = 0;
  for (int n = 1; ini.HasSection(IniName::Srv + std::to_string(n)); ++n, ++servers) {
    const std::string section = IniName::Srv + std::to_string(n);
    TServerState state;
    if (HoldOf(ini, section) == THold::None && ReadOutlookState(ini, section, state) &&
        state.LastUpdate != 0 && !ChangedSinceUpdate(state.Changed, state.LastUpdate))
      ++upToDate;
  }
  return {servers, upToDate};
}

std::string StatusSummary(const TIniFile& ini, double now, const TServerCounts& counts) {
  std::string addresses;
  for (int family : {4, 6}) {
    const TAddressKeys keys = AddressKeys(family);
    const std::string ip = ini.ReadText(IniName::Status, keys.Address, "");
    if (!HasAddress(ip)) continue;
    if (!addresses.empty()) addresses += ", ";
    addresses += ip + " since " + SinceText(ini.ReadText(IniName::Status, keys.Changed, ""), now);
  }
  if (addresses.empty()) addresses = "no address yet";
  return addresses + "; " + std::to_string(counts.UpToDate) + " of " +
         std::to_string(counts.Servers) + " servers up to date";
}

TServerStatus ServerStatusOf(const TIniFile& ini, const std::string& section, double now) {
  TServerStatus s;
  s.Section = section;
  s.Host = ServerHost(ini, section);
  const unsigned families = ServerFamilies(ini, section);
  if (families & kFamily4) s.Families.push_back(4);
  if (families & kFamily6) s.Families.push_back(6);
  s.LastAttempt = ini.ReadText(section, IniName::LastAttmpt, "");
  s.LastUpdate = ini.ReadText(section, IniName::LastUpdate, "");
  s.MaxInterval = ini.ReadNumber(section, IniName::MaxInterval, 0);
  const THold hold = HoldOf(ini, section);
  if (hold == THold::Held) {
    s.Held = true;
    s.HeldReason =
        MaskSecrets(ini.ReadText(section, IniName::Held, ""), SectionSecrets(ini, section));
    s.Next =
        "held: the server answered \"" + s.HeldReason + "\"; fix the settings of [" + section + "]";
    s.NextDue = "when its settings change";
    return s;
  }
  if (const std::optional<std::string> until = DeferredUntil(ini, section, now)) {
    s.NextDue = *until;
    s.Next = "deferred until " + s.NextDue + " (the server asked to wait)";
    return s;
  }
  TServerState state;
  if (!ReadOutlookState(ini, section, state)) {
    s.Next = "the service would stop on an unreadable time stamp";
    return s;
  }
  s.LastUpdateValue = state.LastUpdate;
  TServerOutlook outlook = OutlookOf(state, now);
  if (hold == THold::Released)
    outlook.Next = "hold released (its settings changed), then " + outlook.Next;
  s.Next = outlook.Next;
  s.NextDue = outlook.NextDue;
  return s;
}

std::vector<TAddressStatus> AddressStatusesOf(const TIniFile& ini) {
  std::vector<TAddressStatus> out;
  bool source6 = false, source4 = false;
  for (int number = 0;; ++number) {
    const std::string section = SourceSectionName(number);
    if (number > 0 && !ini.HasSection(section)) break;
    (SourceFamilyOf(ini, section) == 6 ? source6 : source4) = true;
  }
  for (int family : {4, 6}) {
    if (family == 6 && !UsesIPv6(ini)) continue;
    TAddressStatus a;
    a.Family = family;
    a.Address = ini.ReadText(IniName::Status, AddressKeys(family).Address, "");
    a.Changed = ini.ReadText(IniName::Status, AddressKeys(family).Changed, "");
    a.HasSource = family == 6 ? source6 : source4;
    out.push_back(a);
  }
  return out;
}

TStatusSnapshot SnapshotOfIni(const TIniFile& ini, double now) {
  TStatusSnapshot snapshot;
  snapshot.ProgramVersion = kFileVersion;
  snapshot.IniFile = ini.FileName();
  snapshot.Now = now;
  snapshot.Generated = StampOfDateTime(now);
  snapshot.Addresses = AddressStatusesOf(ini);
  for (int n = 1; ini.HasSection(IniName::Srv + std::to_string(n)); ++n)
    snapshot.Servers.push_back(ServerStatusOf(ini, IniName::Srv + std::to_string(n), now));
  return snapshot;
}
