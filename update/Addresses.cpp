// Which stored addresses an update URL takes, and the check that only a
// valid address is ever put into one.
#include "update/Addresses.h"

#include "config/IniNames.h"
#include "platform/net/IpAddress.h"
#include "service/Main.h"
#include "source/AddressExtract.h"
#include "source/InterfaceAddress.h"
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
