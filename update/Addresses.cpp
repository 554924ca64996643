// Which stored addresses an update URL takes, and the check that only a
// valid address is ever put into one.
#include "update/Addresses.h"

#include "config/IniNames.h"
#include "config/Sections.h"
#include "platform/net/IpAddress.h"
#include "source/AddressExtract.h"
#include "source/InterfaceAddress.h"
#include "update/HostAddress.h"
#include "update/UrlFormat.h"

unsigned RequestFamilies(const std::string& url, const std::string& data) {
  const unsigned used = (FormatArguments(url) | FormatArguments(data)) & (kFamily4 | kFamily6);
  return used == 0 ? kFamily4 : used;
}

unsigned SourceFamilies(const TIniFile& ini) {
  unsigned families = 0;
  for (int number = 0;; ++number) {
    const std::string section = SourceSectionName(number);
    if (number > 0 && !ini.HasSection(section)) return families;
    families |= SourceFamilyOf(ini, section) == 6 ? kFamily6 : kFamily4;
  }
}

bool IsSendableAddress(const std::string& text, int family) {
  if (family == 4) return text != kNoAddress && IsDottedDecimalIPv4(text);
  TIPv6Bytes bytes{};
  return ParseIPv6(text, bytes) && IsGlobalUnicast6(bytes);
}

bool StoredAddresses(const TIniFile& ini, unsigned families, std::vector<std::string>& args) {
  args.clear();
  for (int family : {4, 6}) {
    const std::string stored = ini.ReadText(IniName::Status, AddressKeys(family).Address, "");
    const unsigned bit = family == 4 ? kFamily4 : kFamily6;
    if ((families & bit) != 0 && !IsSendableAddress(stored, family)) return false;
    args.push_back(stored);
  }
  return true;
}

std::string SentAddresses(unsigned families, const std::vector<std::string>& args) {
  std::string sent;
  for (size_t i = 0; i < args.size(); ++i) {
    if ((families & (1u << i)) == 0) continue;
    if (!sent.empty()) sent += ' ';
    sent += args[i];
  }
  return sent;
}

bool HasHostId6(const TIniFile& ini, const std::string& section) {
  return !ini.ReadText(section, IniName::HostId6, "").empty();
}

namespace {

// The address `section` publishes from the stored site address `site`.
TServerAddresses Published6(const TIniFile& ini, const std::string& section,
                            const std::string& site, std::string& published) {
  const int length = ini.ReadNumber(section, IniName::PrefixLength6, IniDefault::PrefixLength6);
  switch (PublishedAddress6(site, ini.ReadText(section, IniName::HostId6, ""), length, published)) {
    case THostAddress6::Ok:
      return TServerAddresses::Ok;
    case THostAddress6::BadHostId:
      return TServerAddresses::BadHostId;
    case THostAddress6::BadPrefixLength:
      return TServerAddresses::BadPrefixLength;
    case THostAddress6::BadSite:
      return TServerAddresses::NoAddress;
    case THostAddress6::NotHostAddress:
      break;
  }
  return TServerAddresses::NotHostAddress;
}

}  // namespace

TServerAddresses ServerAddresses(const TIniFile& ini, const std::string& section, unsigned families,
                                 std::vector<std::string>& args) {
  if (!StoredAddresses(ini, families, args)) return TServerAddresses::NoAddress;
  if ((families & kFamily6) == 0 || !HasHostId6(ini, section)) return TServerAddresses::Ok;
  std::string published;
  const TServerAddresses result = Published6(ini, section, args[1], published);
  if (result == TServerAddresses::Ok) args[1] = published;
  return result;
}

double ServerChange6(const TIniFile& ini, const std::string& section, double changed6) {
  if (!HasHostId6(ini, section)) return changed6;
  const std::string site = ini.ReadText(IniName::Status, AddressKeys(6).Address, "");
  std::string published;
  if (!IsSendableAddress(site, 6) ||
      Published6(ini, section, site, published) != TServerAddresses::Ok)
    return changed6;
  return published == ini.ReadText(section, IniName::Published6, "") ? 0.0 : kPublishedChanged;
}

std::string ServerAddressProblem(TServerAddresses result, const TIniFile& ini,
                                 const std::string& section) {
  switch (result) {
    case TServerAddresses::Ok:
    case TServerAddresses::NoAddress:
      break;
    case TServerAddresses::BadHostId:
      return "invalid HostId6 " + ini.ReadText(section, IniName::HostId6, "");
    case TServerAddresses::BadPrefixLength:
      return "PrefixLength6 " + ini.ReadText(section, IniName::PrefixLength6, "") +
             " is not 48 to 64";
    case TServerAddresses::NotHostAddress:
      return "HostId6 " + ini.ReadText(section, IniName::HostId6, "") +
             " gives no global unicast host address";
  }
  return "";
}

std::vector<std::pair<std::string, std::string>> PublishedWrites(
    const TIniFile& ini, const std::string& section, unsigned families,
    const std::vector<std::string>& args) {
  if ((families & kFamily6) == 0 || !HasHostId6(ini, section) || args.size() < 2) return {};
  return {{IniName::Published6, args[1]}};
}

void UsePublishedAddress6(const TIniFile& ini, const std::string& section,
                          std::vector<std::string>& stored) {
  if (stored.size() < 2 || !HasHostId6(ini, section)) return;
  std::string published;
  if (!IsSendableAddress(stored[1], 6) ||
      Published6(ini, section, stored[1], published) != TServerAddresses::Ok)
    published.clear();
  stored[1] = published;
}
