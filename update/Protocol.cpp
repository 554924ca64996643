// The table of protocols a server section may name in "Protocol", and the
// questions the schedule, the hold and /STATUS ask of a section's protocol.
#include "update/Protocol.h"

#include "config/IniNames.h"
#include "platform/base/Text.h"
#include "source/ClientSettings.h"
#include "update/Addresses.h"
#include "update/CloudflareProtocol.h"
#include "update/GenericProtocol.h"
#include "update/Rfc2136Protocol.h"

namespace {

struct TNamedProtocol {
  const char* Name;
  const TProtocol* Protocol;
};

// Every protocol by its name in "Protocol"; the first is the default.
const std::vector<TNamedProtocol>& KnownProtocols() {
  static const std::vector<TNamedProtocol> table = {
      {"http", &GenericProtocol()},
      {"cloudflare", &CloudflareProtocol()},
      {"rfc2136", &Rfc2136Protocol()},
  };
  return table;
}

}  // namespace

std::string TUpdateSession::ReadSecret(const TIniFile& ini, const std::string& section,
                                       const std::string& key, std::string& refusal, bool* hidden) {
  std::string value, why;
  if (!ReadSecretSetting(ini, section, key, Mask(), value, why, hidden) && refusal.empty())
    refusal = why;
  return value;
}

std::optional<TStep> TUpdateSession::TakeServerAddresses(const TIniFile& ini,
                                                         const std::string& section,
                                                         unsigned families,
                                                         std::vector<std::string>& addresses) {
  // A stored value that is no address (an edit, an older version) is none.
  const TServerAddresses found = ServerAddresses(ini, section, families, addresses);
  if (found == TServerAddresses::NoAddress) return TStep{TStepKind::NoAddress};
  if (found != TServerAddresses::Ok) return RefusedStep(ServerAddressProblem(found, ini, section));
  Sent = SentAddresses(families, addresses);
  return std::nullopt;
}

TStep RefusedStep(std::string why) {
  TStep step{TStepKind::Refused};
  step.Text = std::move(why);
  return step;
}

const TProtocol* FindProtocol(const std::string& name) {
  if (name.empty()) return KnownProtocols().front().Protocol;
  for (const auto& known : KnownProtocols())
    if (SameName(name, known.Name)) return known.Protocol;
  return nullptr;
}

const TProtocol* ProtocolOf(const TIniFile& ini, const std::string& section) {
  return FindProtocol(ini.ReadText(section, IniName::Protocol, ""));
}

const TProtocol& ScheduleProtocolOf(const TIniFile& ini, const std::string& section) {
  const TProtocol* protocol = ProtocolOf(ini, section);
  return protocol != nullptr ? *protocol : GenericProtocol();
}

unsigned ServerFamilies(const TIniFile& ini, const std::string& section) {
  return ScheduleProtocolOf(ini, section).Families(ini, section);
}

std::string ProtocolNames() {
  std::string names;
  for (const auto& known : KnownProtocols())
    names += (names.empty() ? "" : ", ") + std::string(known.Name);
  return names;
}

bool IsProtocolStateKey(const std::string& key) {
  for (const auto& known : KnownProtocols())
    for (const auto& stateKey : known.Protocol->StateKeys())
      if (SameName(key, stateKey)) return true;
  return false;
}
