// The IPv6 address a server publishes for a host behind the site's router:
// the first PrefixLength6 bits of the site's IPv6 address (its delegated
// prefix) and every later bit from the host's own suffix, HostId6. Pure
// functions over text and bytes, so that a table tests them.
#pragma once

#include <string>
#include <string_view>

#include "platform/net/IpAddress.h"

// The bounds and the default of "PrefixLength6": a delegated prefix is /48
// to /64; below 64 the suffix also gives the subnet bits.
constexpr int kMinPrefixLength6 = 48;
constexpr int kMaxPrefixLength6 = 64;
constexpr int kDefaultPrefixLength6 = 64;

// Reads a "HostId6" value into `id`: an IPv6 address text ("::1234:5678:9abc:
// def0", a host's whole current address also works, its prefix bits are not
// used) or "mac:aa:bb:cc:dd:ee:ff" (also with "-" between the bytes), which
// gives the modified EUI-64 identifier of that MAC address in the last 64
// bits. False for anything else.
bool ParseHostId6(std::string_view text, TIPv6Bytes& id);

// The first `prefixLength` bits of `site` followed by the later bits of `id`.
// `prefixLength` is 0 to 128; never fails.
TIPv6Bytes JoinPrefix6(const TIPv6Bytes& site, const TIPv6Bytes& id, int prefixLength);

// True when `address` may be published as a host's address: global unicast
// (2000::/3) with an interface identifier (its last 64 bits) that is neither
// zero (the subnet-router anycast address) nor one of the reserved subnet
// anycast identifiers fdff:ffff:ffff:ff80 to fdff:ffff:ffff:ffff (RFC 2526).
bool IsHostAddress6(const TIPv6Bytes& address);

// What computing a published address found.
enum class THostAddress6 {
  Ok,               // `published` holds the compressed text
  BadHostId,        // HostId6 is no identifier ParseHostId6 reads
  BadPrefixLength,  // PrefixLength6 is outside 48 to 64
  BadSite,          // the site's address is no IPv6 address
  NotHostAddress,   // the joined address fails IsHostAddress6
};

// The address published for the site's IPv6 address `site` with `hostId`
// and `prefixLength`; `published` is set only with Ok.
THostAddress6 PublishedAddress6(const std::string& site, std::string_view hostId, int prefixLength,
                                std::string& published);
