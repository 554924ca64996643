// The one IP address parser and printer of both systems: a table of the
// cases that matter, and the same texts and addresses checked against the C
// library's inet_pton and inet_ntop, whose behaviour the plain code keeps.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/net/IpAddress.h"

namespace {

TEST(IpAddressText, ParsesIPv6AsInetPtonDoes) {
  struct Row {
    std::string Text;
    bool Valid;
  };
  const std::vector<Row> rows = {
      {"::", true},
      {"::1", true},
      {"1::", true},
      {"2001:db8::1", true},
      {"2001:DB8:0:0:0:0:0:1", true},
      {"1:2:3:4:5:6:7:8", true},
      {"::ffff:203.0.113.7", true},
      {"::203.0.113.7", true},
      {"1:2:3:4:5:6:1.2.3.4", true},
      {"0001:0002::", true},
      {"", false},
      {":", false},
      {":::", false},
      {":1::2", false},
      {"1::2::3", false},
      {"1:2:3:4:5:6:7:8:9", false},
      {"1:2:3:4:5:6:7::8", false},  // "::" must stand for a group
      {"1:2:3:4:5:6:7:8::", false},
      {"12345::", false},
      {"1::2:", false},
      {"g::1", false},
      {"::1.2.3", false},
      {"::01.2.3.4", false},  // a leading zero in an octet
      {"::256.0.0.1", false},
      {"1:2:3:4:5:6:7:1.2.3.4", false},
      {"::1.2.3.4:5", false},
      {"fe80::1%eth0", false},
      {" ::1", false},
      {std::string("::1\0", 4), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Text);
    TIPv6Bytes ours{};
    in6_addr theirs{};
    const bool libc =
        r.Text.find('\0') == std::string::npos && inet_pton(AF_INET6, r.Text.c_str(), &theirs) == 1;
    EXPECT_EQ(libc, r.Valid) << "the table disagrees with the C library";
    EXPECT_EQ(ParseIPv6(r.Text, ours), r.Valid);
    if (r.Valid) {
      EXPECT_EQ(std::memcmp(ours.data(), &theirs, ours.size()), 0);
    }
  }
}

TEST(IpAddressText, ParsesIPv4AsInetPtonDoes) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"127.0.0.1", true},  {"0.0.0.0", true},   {"255.255.255.255", true}, {"1.2.3", false},
      {"1.2.3.4.5", false}, {"01.2.3.4", false}, {"1.2.3.256", false},      {"1..3.4", false},
      {"1.2.3.4.", false},  {".1.2.3", false},   {"1.2.3.4 ", false},       {"0x1.2.3.4", false},
      {"", false},          {"1.2.3.-4", false}, {"1.2.3.00", false},
  };
  for (const auto& [text, valid] : rows) {
    SCOPED_TRACE(text);
    TIPv4Bytes ours{};
    in_addr theirs{};
    EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &theirs) == 1, valid)
        << "the table disagrees with the C library";
    EXPECT_EQ(ParseIPv4(text, ours), valid);
    if (valid) {
      EXPECT_EQ(std::memcmp(ours.data(), &theirs, ours.size()), 0);
    }
  }
}

TEST(IpAddressText, FormatsTheCompressedFormAsInetNtopDoes) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"0:0:0:0:0:0:0:0", "::"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of equal runs
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // the longest run
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"1:0:0:0:0:0:0:0", "1::"},
      {"0:0:0:0:0:ffff:cb00:7107", "::ffff:203.0.113.7"},
      {"0:0:0:0:0:0:cb00:7107", "::203.0.113.7"},
      {"0:0:0:0:0:0:0:2", "::2"},
      {"0:0:0:0:1:ffff:cb00:7107", "::1:ffff:cb00:7107"},
      {"FE80:0:0:0:0:0:0:ABCD", "fe80::abcd"},
  };
  for (const auto& [full, expected] : rows) {
    SCOPED_TRACE(full);
    TIPv6Bytes bytes{};
    ASSERT_TRUE(ParseIPv6(full, bytes));
    char libc[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, bytes.data(), libc, sizeof libc);
    EXPECT_EQ(std::string(libc), expected) << "the table disagrees with the C library";
    EXPECT_EQ(FormatIPv6(bytes), expected);
  }
  EXPECT_EQ(FormatIPv4({203, 0, 113, 7}), "203.0.113.7");
  EXPECT_EQ(FormatIPv4({0, 0, 0, 0}), "0.0.0.0");
  EXPECT_EQ(FormatIPv4({255, 255, 255, 255}), "255.255.255.255");
}

}  // namespace
