// Which address of an interface is the public one.
#include "source/InterfaceAddress.h"

#include <algorithm>

namespace {

// Only the first two bytes are kept, which suffices because every listed prefix length is between
// 4 and 16.
struct TRange4 {
  uint8_t A, B;      // first two bytes of the network
  int PrefixLength;  // 4 to 16
  bool Private;      // lifted by AllowPrivate
};

// Never published: this network, private, shared (carrier NAT), loopback,
// link-local, multicast and reserved.
constexpr TRange4 kUnpublishable4[] = {
    {0, 0, 8, false},     {10, 0, 8, true},      {100, 64, 10, true},
    {127, 0, 8, false},   {169, 254, 16, false}, {172, 16, 12, true},
    {192, 168, 16, true}, {224, 0, 4, false},    {240, 0, 4, false},
};

bool InRange(const TIPv4Bytes& address, const TRange4& range) {
  const uint32_t value = uint32_t{address[0]} << 8 | address[1];
  const uint32_t network = uint32_t{range.A} << 8 | range.B;
  // For 172.16/12 the mask is 0xFFF0: 172.20.x.x gives 0xAC14, masked 0xAC10, equal to the
  // network's, so it lies inside.
  const uint32_t mask = (0xFFFFu << (16 - range.PrefixLength)) & 0xFFFFu;
  return (value & mask) == (network & mask);
}

bool IsUsable6(const TInterfaceAddress& a) {
  TIPv6Bytes bytes;
  std::copy(a.Bytes.begin(), a.Bytes.end(), bytes.begin());
  return IsGlobalUnicast6(bytes) && !a.Temporary && !a.Deprecated && !a.Tentative && !a.DadFailed &&
         a.PreferredLifetime != 0;
}

}  // namespace

bool IsPublishableIPv4(const TIPv4Bytes& address, bool allowPrivate) {
  for (const TRange4& range : kUnpublishable4)
    if (InRange(address, range) && !(allowPrivate && range.Private)) return false;
  return true;
}

std::optional<std::string> ChooseInterfaceAddress(const std::vector<TInterfaceAddress>& list,
                                                  int family, bool allowPrivate) {
  const TInterfaceAddress* best = nullptr;
  for (const TInterfaceAddress& a : list) {
    if (a.Family != family) continue;
    if (family == 4) {
      const TIPv4Bytes bytes{a.Bytes[0], a.Bytes[1], a.Bytes[2], a.Bytes[3]};
      // IPv4 returns at once with the first publishable address in list order.
      if (IsPublishableIPv4(bytes, allowPrivate)) return FormatIPv4(bytes);
      continue;
    }
    // The strict comparison keeps the first of equal lifetimes.
    if (IsUsable6(a) && (!best || a.PreferredLifetime > best->PreferredLifetime)) best = &a;
  }
  // Nothing when no address of the family qualified.
  if (!best) return std::nullopt;
  TIPv6Bytes bytes;
  std::copy(best->Bytes.begin(), best->Bytes.end(), bytes.begin());
  return FormatIPv6(bytes);
}
