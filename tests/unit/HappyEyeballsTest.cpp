// Connecting to a host with addresses of both families: the order in which
// they are tried, and an address that never answers costing 250 ms instead of
// the whole time limit (in a network namespace of the test's own).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/Exception.h"
#include "platform/net/Socket.h"
#include "support/Steps.h"

namespace {

TSocketAddress V4(const char* text, int port) {
  TSocketAddress a;
  auto* in = reinterpret_cast<sockaddr_in*>(&a.Addr);
  in->sin_family = AF_INET;
  in->sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, text, &in->sin_addr);
  a.Len = sizeof(sockaddr_in);
  return a;
}

TSocketAddress V6(const char* text, int port) {
  TSocketAddress a;
  auto* in = reinterpret_cast<sockaddr_in6*>(&a.Addr);
  in->sin6_family = AF_INET6;
  in->sin6_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET6, text, &in->sin6_addr);
  a.Len = sizeof(sockaddr_in6);
  return a;
}

std::string Text(const TSocketAddress& a) {
  char buffer[INET6_ADDRSTRLEN] = {};
  if (a.Family() == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a.Addr)->sin_addr, buffer,
              sizeof buffer);
  else
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&a.Addr)->sin6_addr, buffer,
              sizeof buffer);
  return buffer;
}

TEST(HappyEyeballs, FamiliesAlternateStartingWithTheFirstAddress) {
  struct Row {
    std::vector<TSocketAddress> In;
    std::vector<std::string> Out;
  };
  const std::vector<Row> rows = {
      {{}, {}},
      {{V4("192.0.2.1", 80)}, {"192.0.2.1"}},
      {{V6("2001:db8::1", 80), V6("2001:db8::2", 80), V4("192.0.2.1", 80), V4("192.0.2.2", 80)},
       {"2001:db8::1", "192.0.2.1", "2001:db8::2", "192.0.2.2"}},
      {{V4("192.0.2.1", 80), V6("2001:db8::1", 80), V6("2001:db8::2", 80), V6("2001:db8::3", 80)},
       {"192.0.2.1", "2001:db8::1", "2001:db8::2", "2001:db8::3"}},
      {{V4("192.0.2.1", 80), V4("192.0.2.2", 80)}, {"192.0.2.1", "192.0.2.2"}},
  };
  for (const Row& r : rows) {
    std::vector<std::string> out;
    for (const TSocketAddress& a : InterleaveFamilies(r.In)) out.push_back(Text(a));
    EXPECT_EQ(out, r.Out);
  }
}

// A listening socket on 127.0.0.1; its port.
int Listen(int& fd) {
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  TSocketAddress a = V4("127.0.0.1", 0);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a.Addr), a.Len), 0);
  EXPECT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof a.Addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a.Addr), &len);
  return ntohs(reinterpret_cast<sockaddr_in*>(&a.Addr)->sin_port);
}

TEST(HappyEyeballs, AnAddressThatFailsAtOnceHandsOverAtOnce) {
  int listener = -1;
  const int port = Listen(listener);
  int closedPort = 0;
  {
    int other = -1;
    closedPort = Listen(other);
    close(other);  // nothing listens there any more: refused
  }
  TSocket socket;
  const auto start = std::chrono::steady_clock::now();
  socket.Connect({V4("127.0.0.1", closedPort), V4("127.0.0.1", port)}, TWaitLimit{10000, {}});
  EXPECT_TRUE(socket.IsOpen());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  close(listener);
  TSocket refused;
  try {
    refused.Connect({V4("127.0.0.1", closedPort)}, TWaitLimit{10000, {}});
    ADD_FAILURE() << "connected to a closed port";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "10061: Connection refused");
  }
}

// In a network namespace, 2001:db8:1::99 is on a link where nobody answers:
// its connect hangs in neighbour discovery for seconds. The IPv4 address
// after it is tried 250 ms later and wins.
TEST(HappyEyeballs, AnUnansweredIPv6AddressCostsAQuarterSecondNotTheTimeLimit) {
  const std::string veth =
      "ip link add zv0 type veth peer name zv1 && ip link set zv0 up && ip link set zv1 up && "
      "ip -6 addr add 2001:db8:1::1/64 dev zv0 nodad";
  InNetworkNamespace(veth, [] {
    int listener = -1;
    const int port = Listen(listener);
    TSocket socket;
    const auto start = std::chrono::steady_clock::now();
    try {
      socket.Connect({V6("2001:db8:1::99", port), V4("127.0.0.1", port)}, TWaitLimit{10000, {}});
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(socket.IsOpen());
    EXPECT_GE(took, std::chrono::milliseconds(240));
    EXPECT_LT(took, std::chrono::milliseconds(2000)) << "the IPv6 attempt was waited out";
  });
}

}  // namespace
