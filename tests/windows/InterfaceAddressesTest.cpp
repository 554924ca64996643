// The interface reader against what Windows lists. Under Wine the interfaces
// are the host's, named as on Linux, so the loopback interface is "lo"; its
// addresses are the ones every host has. An interface that is down cannot be
// made from here: Wine lists the interfaces of its own service process, whose
// network is the host's.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/net/IpAddress.h"

namespace {

bool Has(const std::vector<TInterfaceAddress>& list, int family, std::array<uint8_t, 16> bytes) {
  return std::any_of(list.begin(), list.end(), [&](const TInterfaceAddress& a) {
    return a.Family == family && a.Bytes == bytes && !a.Temporary && !a.Deprecated &&
           !a.Tentative && !a.DadFailed && a.PreferredLifetime > 0;
  });
}

TEST(InterfaceAddresses, LoopbackIsFoundByItsNameInAnyLetterCase) {
  for (const char* name : {"lo", "LO"}) {
    std::vector<TInterfaceAddress> list;
    std::string error;
    ASSERT_EQ(ReadInterfaceAddresses(name, list, error), TInterfaceState::Up) << name;
    EXPECT_TRUE(Has(list, 4, {127, 0, 0, 1})) << name;
    EXPECT_TRUE(Has(list, 6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})) << name;
    EXPECT_TRUE(std::all_of(list.begin(), list.end(), [](const TInterfaceAddress& a) {
      return a.Family == 4 || a.Family == 6;
    })) << name;
  }
}

TEST(InterfaceAddresses, UnknownOrEmptyNameIsMissingWithNoAddresses) {
  for (const char* name : {"", "no-such-interface", "l", "lo "}) {
    std::vector<TInterfaceAddress> list(1);
    std::string error;
    EXPECT_EQ(ReadInterfaceAddresses(name, list, error), TInterfaceState::Missing) << name;
    EXPECT_TRUE(list.empty()) << name;
  }
}

}  // namespace
