// The rules that pick a public address: IPv6 runs on realistic pages, the
// IPv4 ranges an interface address must avoid, the choice among an
// interface's addresses with their flags, and the kernel's list for "lo".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net/IpAddress.h"
#include "source/InterfaceAddress.h"

namespace {

using O = TExtractOutcome;

TEST(Address6, CutsAGlobalAddressOutOfRealisticPages) {
  struct Row {
    const char* Name;
    std::string Text;
    std::string Prefix;
    O Outcome;
    std::string Address;  // compressed form when found
  };
  const std::vector<Row> rows = {
      {"bare", "2001:db8:85a3::8a2e:370:7334", "", O::Address, "2001:db8:85a3::8a2e:370:7334"},
      {"in html", "<p>Your IPv6: 2a01:4f8:c17:1::1</p>", "IPv6:", O::Address, "2a01:4f8:c17:1::1"},
      {"uncompressed", "IP=2001:0db8:0000:0000:0000:0000:0000:0001", "IP=", O::Address,
       "2001:db8::1"},
      {"upper case", "IP=2001:DB8::A", "IP=", O::Address, "2001:db8::a"},
      {"longest zero run compressed", "2001:db8:0:0:1:0:0:1", "", O::Address, "2001:db8::1:0:0:1"},
      {"trailing full stop", "Address 2001:db8::7.", "Address", O::Address, "2001:db8::7"},
      {"with zone", "addr 2001:db8::7%eth0", "addr", O::Address, "2001:db8::7"},
      // Global unicast is 2000::/3: 3000::/4 as well as 2000::/4.
      {"from 3000::/4", "IPv6: 3ffe:1::1", "IPv6:", O::Address, "3ffe:1::1"},
      {"link-local", "fe80::1%eth0", "", O::Invalid, ""},
      {"unique-local", "fd12:3456:789a::1", "", O::Invalid, ""},
      {"loopback", "::1", "", O::Invalid, ""},
      {"multicast", "ff02::1", "", O::Invalid, ""},
      {"unspecified", "::", "", O::Invalid, ""},
      {"ipv4-mapped", "::ffff:203.0.113.7", "", O::Invalid, ""},
      {"an IPv4 address", "IP: 203.0.113.7", "IP:", O::Invalid, ""},
      {"two double colons", "2001:db8::1::2", "", O::Invalid, ""},
      {"too many groups", "2001:db8:1:2:3:4:5:6:7", "", O::Invalid, ""},
      {"nothing after prefix", "IPv6: <br>", "IPv6:", O::Empty, ""},
      {"prefix missing", "no address here", "IPv6:", O::PrefixNotFound, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    const TExtractResult found = ExtractAddress6(r.Text, r.Prefix, 1);
    EXPECT_EQ(found.Outcome, r.Outcome);
    EXPECT_EQ(found.Address, r.Address);
  }
}

TEST(Address6, DifferentSpellingsOfOneAddressStoreTheSameText) {
  const char* spellings[] = {"2001:DB8:0:0:0:0:0:1", "2001:db8::1", "2001:0db8::0001",
                             "2001:db8:0000::1"};
  for (const char* s : spellings) EXPECT_EQ(ExtractAddress6(s, "", 1).Address, "2001:db8::1") << s;
}

TEST(InterfaceAddress, IPv4RangesThatAreNeverPublished) {
  struct Row {
    TIPv4Bytes Address;
    bool Publishable;
    bool WithAllowPrivate;
  };
  const std::vector<Row> rows = {
      {{203, 0, 113, 7}, true, true},       {{198, 51, 100, 1}, true, true},
      {{81, 2, 3, 45}, true, true},         {{0, 1, 2, 3}, false, false},
      {{10, 0, 0, 1}, false, true},         {{100, 64, 0, 1}, false, true},
      {{100, 127, 255, 255}, false, true},  {{100, 128, 0, 1}, true, true},
      {{127, 0, 0, 1}, false, false},       {{169, 254, 1, 1}, false, false},
      {{172, 16, 0, 1}, false, true},       {{172, 31, 255, 255}, false, true},
      {{172, 32, 0, 1}, true, true},        {{192, 168, 1, 1}, false, true},
      {{224, 0, 0, 1}, false, false},       {{240, 0, 0, 1}, false, false},
      {{255, 255, 255, 255}, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(FormatIPv4(r.Address));
    EXPECT_EQ(IsPublishableIPv4(r.Address, false), r.Publishable);
    EXPECT_EQ(IsPublishableIPv4(r.Address, true), r.WithAllowPrivate);
  }
}

TInterfaceAddress V4(TIPv4Bytes b) {
  TInterfaceAddress a;
  a.Family = 4;
  std::copy(b.begin(), b.end(), a.Bytes.begin());
  return a;
}

TInterfaceAddress V6(const char* text, uint32_t preferred = 0xFFFFFFFF) {
  TInterfaceAddress a;
  a.Family = 6;
  TIPv6Bytes bytes{};
  EXPECT_TRUE(ParseIPv6(text, bytes)) << text;
  std::copy(bytes.begin(), bytes.end(), a.Bytes.begin());
  a.PreferredLifetime = preferred;
  return a;
}

TEST(InterfaceAddress, ChoosesThePublicAndStableAddress) {
  TInterfaceAddress temporary = V6("2001:db8::aaaa", 86400);
  temporary.Temporary = true;
  TInterfaceAddress deprecated = V6("2001:db8::dead", 0);
  deprecated.Deprecated = true;
  TInterfaceAddress tentative = V6("2001:db8::7e47");
  tentative.Tentative = true;
  TInterfaceAddress failed = V6("2001:db8::fa11");
  failed.DadFailed = true;
  struct Row {
    const char* Name;
    std::vector<TInterfaceAddress> List;
    int Family;
    bool AllowPrivate;
    std::optional<std::string> Expected;
  };
  const std::vector<Row> rows = {
      {"first public IPv4",
       {V4({192, 168, 1, 2}), V4({203, 0, 113, 9}), V4({198, 51, 100, 1})},
       4,
       false,
       "203.0.113.9"},
      {"private allowed", {V4({127, 0, 0, 1}), V4({192, 168, 1, 2})}, 4, true, "192.168.1.2"},
      {"only private", {V4({10, 1, 2, 3}), V4({169, 254, 0, 1})}, 4, false, std::nullopt},
      {"link-local allowed never", {V4({169, 254, 0, 1})}, 4, true, std::nullopt},
      {"IPv6 ignored for IPv4", {V6("2001:db8::1")}, 4, false, std::nullopt},
      {"stable over temporary", {temporary, V6("2001:db8::1", 3600)}, 6, false, "2001:db8::1"},
      {"longest preferred lifetime",
       {V6("2001:db8::1", 600), V6("2001:db8::2", 7200)},
       6,
       false,
       "2001:db8::2"},
      {"first of equals", {V6("2001:db8::3"), V6("2001:db8::4")}, 6, false, "2001:db8::3"},
      {"deprecated, tentative, failed skipped",
       {deprecated, tentative, failed},
       6,
       false,
       std::nullopt},
      {"link-local and ULA skipped",
       {V6("fe80::1"), V6("fd00::1"), V6("2a00:1::5")},
       6,
       false,
       "2a00:1::5"},
      {"global unicast from 3000::/4", {V6("fd00::1"), V6("3ffe:1::1")}, 6, false, "3ffe:1::1"},
      {"empty list", {}, 6, false, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    EXPECT_EQ(ChooseInterfaceAddress(r.List, r.Family, r.AllowPrivate), r.Expected);
  }
}

TEST(InterfaceAddress, ReadsTheLoopbackInterfaceAndNamesAMissingOne) {
  std::vector<TInterfaceAddress> list;
  std::string error;
  ASSERT_EQ(ReadInterfaceAddresses("lo", list, error), TInterfaceState::Up) << error;
  bool loopback4 = false;
  for (const TInterfaceAddress& a : list)
    if (a.Family == 4 &&
        FormatIPv4({a.Bytes[0], a.Bytes[1], a.Bytes[2], a.Bytes[3]}) == "127.0.0.1")
      loopback4 = true;
  EXPECT_TRUE(loopback4);
  EXPECT_EQ(ChooseInterfaceAddress(list, 4, true), std::nullopt);  // 127/8 is never public
  EXPECT_EQ(ReadInterfaceAddresses("nosuchif0", list, error), TInterfaceState::Missing);
  EXPECT_EQ(ReadInterfaceAddresses(std::string(40, 'x'), list, error), TInterfaceState::Missing);
}

}  // namespace
