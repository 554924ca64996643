// The published IPv6 address of a host: the site's delegated prefix joined
// with the host's own suffix, and the checks that keep a joined address a
// unicast address of that host.
#include "update/HostAddress.h"

#include <algorithm>

#include "platform/base/Text.h"
#include "source/InterfaceAddress.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = LowerAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "aa:bb:cc:dd:ee:ff" (or with "-") as six bytes.
bool ParseMac(std::string_view text, uint8_t (&mac)[6]) {
  if (text.size() != 17) return false;
  for (size_t i = 0; i < 6; ++i) {
    const int high = HexDigit(text[i * 3]);
    const int low = HexDigit(text[i * 3 + 1]);
    if (high < 0 || low < 0) return false;
    if (i < 5 && text[i * 3 + 2] != ':' && text[i * 3 + 2] != '-') return false;
    mac[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return text[2] == text[5] && text[5] == text[8] && text[8] == text[11] && text[11] == text[14];
}

}  // namespace

bool ParseHostId6(std::string_view text, TIPv6Bytes& id) {
  constexpr std::string_view kMac = "mac:";
  if (text.size() > kMac.size() && SameName(text.substr(0, kMac.size()), kMac)) {
    uint8_t mac[6];
    if (!ParseMac(text.substr(kMac.size()), mac)) return false;
    // Modified EUI-64 (RFC 4291 appendix A): FF FE in the middle, and the
    // universal/local bit of the first byte inverted.
    id = TIPv6Bytes{};
    const uint8_t eui[8] = {
        static_cast<uint8_t>(mac[0] ^ 0x02), mac[1], mac[2], 0xFF, 0xFE, mac[3], mac[4], mac[5]};
    for (size_t i = 0; i < 8; ++i) id[8 + i] = eui[i];
    return true;
  }
  return ParseIPv6(text, id);
}

TIPv6Bytes JoinPrefix6(const TIPv6Bytes& site, const TIPv6Bytes& id, int prefixLength) {
  TIPv6Bytes out{};
  for (int i = 0; i < 16; ++i) {
    const int bitsFromSite = std::clamp(prefixLength - i * 8, 0, 8);
    const uint8_t siteMask = static_cast<uint8_t>(0xFF00 >> bitsFromSite);
    out[i] = static_cast<uint8_t>((site[i] & siteMask) | (id[i] & ~siteMask));
  }
  return out;
}

bool IsHostAddress6(const TIPv6Bytes& address) {
  if (!IsGlobalUnicast6(address)) return false;
  bool zero = true;
  for (int i = 8; i < 16; ++i) zero = zero && address[i] == 0;
  if (zero) return false;
  const bool reservedAnycast = address[8] == 0xFD && address[9] == 0xFF && address[10] == 0xFF &&
                               address[11] == 0xFF && address[12] == 0xFF && address[13] == 0xFF &&
                               address[14] == 0xFF && address[15] >= 0x80;
  return !reservedAnycast;
}

THostAddress6 PublishedAddress6(const std::string& site, std::string_view hostId, int prefixLength,
                                std::string& published) {
  TIPv6Bytes id{};
  if (!ParseHostId6(hostId, id)) return THostAddress6::BadHostId;
  if (prefixLength < kMinPrefixLength6 || prefixLength > kMaxPrefixLength6)
    return THostAddress6::BadPrefixLength;
  TIPv6Bytes siteBytes{};
  if (!ParseIPv6(site, siteBytes)) return THostAddress6::BadSite;
  const TIPv6Bytes joined = JoinPrefix6(siteBytes, id, prefixLength);
  if (!IsHostAddress6(joined)) return THostAddress6::NotHostAddress;
  published = FormatIPv6(joined);
  return THostAddress6::Ok;
}
