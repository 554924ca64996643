// The IPv6 address published for a host: the site's prefix joined with the
// host's suffix at each prefix length, MAC addresses as EUI-64 identifiers,
// and the suffixes and settings that give no address.
#include <gtest/gtest.h>

#include <string>

#include "update/HostAddress.h"

namespace {

struct TJoinCase {
  const char* Site;
  const char* HostId;
  int Length;
  THostAddress6 Result;
  const char* Published;  // with Ok
};

TEST(HostAddress, PrefixOfTheSiteJoinsTheSuffixOfTheHost) {
  const TJoinCase cases[] = {
      // /64: the suffix gives the interface identifier.
      {"2001:db8:aa:bb:1:2:3:4", "::1234:5678:9abc:def0", 64, THostAddress6::Ok,
       "2001:db8:aa:bb:1234:5678:9abc:def0"},
      // /56: the last byte of the fourth group comes from the suffix.
      {"2001:db8:aa:bb01:1:2:3:4", "::42:1234:5678:9abc:def0", 56, THostAddress6::Ok,
       "2001:db8:aa:bb42:1234:5678:9abc:def0"},
      // Bits of the suffix inside the prefix are not used.
      {"2001:db8:aa:bb01::1", "::ff42:0:0:0:10", 56, THostAddress6::Ok, "2001:db8:aa:bb42::10"},
      // /48: the whole fourth group comes from the suffix.
      {"2001:db8:aa:bb01::1", "::7:0:0:0:10", 48, THostAddress6::Ok, "2001:db8:aa:7::10"},
      {"2001:db8:aa:bb01::1", "::10", 48, THostAddress6::Ok, "2001:db8:aa::10"},
      // A host's whole current address as its suffix.
      {"2001:db8:1:2::99", "2001:db8:9:9::10", 64, THostAddress6::Ok, "2001:db8:1:2::10"},
      // MAC addresses: FF FE inserted, the universal/local bit inverted.
      {"2001:db8:1:2::99", "mac:00:11:22:33:44:55", 64, THostAddress6::Ok,
       "2001:db8:1:2:211:22ff:fe33:4455"},
      {"2001:db8:1:2::99", "MAC:02-11-22-33-44-55", 64, THostAddress6::Ok,
       "2001:db8:1:2:11:22ff:fe33:4455"},
      {"2001:db8:1:2ff::99", "mac:aa:bb:cc:dd:ee:ff", 56, THostAddress6::Ok,
       "2001:db8:1:200:a8bb:ccff:fedd:eeff"},
      // The reserved interface identifiers give no host address.
      {"2001:db8:1:2::99", "::", 64, THostAddress6::NotHostAddress, ""},
      {"2001:db8:1:2::99", "2001:db8:1:2::", 64, THostAddress6::NotHostAddress, ""},
      {"2001:db8:1:2::99", "::fdff:ffff:ffff:ff80", 64, THostAddress6::NotHostAddress, ""},
      {"2001:db8:1:2::99", "::fdff:ffff:ffff:ffff", 64, THostAddress6::NotHostAddress, ""},
      {"2001:db8:1:2::99", "::fdff:ffff:ffff:ff7f", 64, THostAddress6::Ok,
       "2001:db8:1:2:fdff:ffff:ffff:ff7f"},
      // A site prefix outside global unicast stays outside.
      {"fd00:1:2:3::1", "::10", 64, THostAddress6::NotHostAddress, ""},
      {"fe80::1", "::10", 64, THostAddress6::NotHostAddress, ""},
      // Settings that give nothing.
      {"2001:db8:1:2::99", "::10", 47, THostAddress6::BadPrefixLength, ""},
      {"2001:db8:1:2::99", "::10", 65, THostAddress6::BadPrefixLength, ""},
      {"2001:db8:1:2::99", "::10", 0, THostAddress6::BadPrefixLength, ""},
      {"2001:db8:1:2::99", "", 64, THostAddress6::BadHostId, ""},
      {"2001:db8:1:2::99", "1234", 64, THostAddress6::BadHostId, ""},
      {"2001:db8:1:2::99", "::1:2:3:4:5:6:7:8:9", 64, THostAddress6::BadHostId, ""},
      {"2001:db8:1:2::99", "mac:00:11:22:33:44", 64, THostAddress6::BadHostId, ""},
      {"2001:db8:1:2::99", "mac:00:11:22:33:44:5g", 64, THostAddress6::BadHostId, ""},
      {"2001:db8:1:2::99", "mac:00:11-22:33:44:55", 64, THostAddress6::BadHostId, ""},
      {"2001:db8:1:2::99", "mac:00:11:22:33:44:55:", 64, THostAddress6::BadHostId, ""},
      {"2001:db8:1:2::99", "00:11:22:33:44:55", 64, THostAddress6::BadHostId, ""},
      {"203.0.113.7", "::10", 64, THostAddress6::BadSite, ""},
  };
  for (const TJoinCase& c : cases) {
    SCOPED_TRACE(std::string(c.Site) + " + " + c.HostId + " /" + std::to_string(c.Length));
    std::string published = "untouched";
    EXPECT_EQ(PublishedAddress6(c.Site, c.HostId, c.Length, published), c.Result);
    EXPECT_EQ(published, c.Result == THostAddress6::Ok ? c.Published : "untouched");
  }
}

TEST(HostAddress, JoinTakesExactlyThePrefixBitsOfTheSite) {
  TIPv6Bytes ones{}, zeros{};
  ones.fill(0xFF);
  for (int length : {0, 1, 7, 8, 9, 48, 55, 56, 57, 63, 64, 127, 128}) {
    SCOPED_TRACE(length);
    const TIPv6Bytes joined = JoinPrefix6(ones, zeros, length);
    for (int bit = 0; bit < 128; ++bit) {
      const bool set = (joined[bit / 8] >> (7 - bit % 8)) & 1;
      ASSERT_EQ(set, bit < length) << "bit " << bit;
    }
  }
}

}  // namespace
