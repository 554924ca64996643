// Literal host addresses turned into socket addresses without a name lookup:
// the family, port and scope id each gets, and a connection to each.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/base/Deadline.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketParts.h"
#include "support/Steps.h"
#include "support/TestServer.h"

namespace {

using namespace std::chrono_literals;

// The address of `a` as text and its port.
std::string AddressText(const TSocketAddress& a, int& port, uint32_t& scope) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a.Family() == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a.Addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
    scope = 0;
  } else {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(&a.Addr);
    inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    port = ntohs(in->sin6_port);
    scope = in->sin6_scope_id;
  }
  return text;
}

TEST(LiteralAddress, EachFormResolvesToItselfAndConnects) {
  struct Row {
    const char* host;
    TLoopback server;
    int family;
    std::string address;
    uint32_t scope;
  };
  const std::vector<Row> rows = {
      {"127.0.0.1", TLoopback::IPv4, AF_INET, "127.0.0.1", 0},
      {"::1", TLoopback::IPv6, AF_INET6, "::1", 0},
      {"0:0:0:0:0:0:0:1", TLoopback::IPv6, AF_INET6, "::1", 0},
      // An IPv4 address mapped into IPv6 reaches the IPv4 server.
      {"::ffff:127.0.0.1", TLoopback::IPv4, AF_INET6, "::ffff:127.0.0.1", 0},
      // The short form inet_aton takes, as the system's parser reads it.
      {"127.1", TLoopback::IPv4, AF_INET, "127.0.0.1", 0},
  };
  for (const Row& row : rows) {
    TestServer server(row.server);
    const TWaitLimit limit{5000, TDeadline::InMs(5000)};
    const std::vector<TSocketAddress> addresses = ResolveHost(row.host, server.Port(), limit);
    ASSERT_EQ(addresses.size(), 1u) << row.host;
    EXPECT_EQ(addresses[0].Family(), row.family) << row.host;
    int port = 0;
    uint32_t scope = 0;
    EXPECT_EQ(AddressText(addresses[0], port, scope), row.address) << row.host;
    EXPECT_EQ(port, server.Port()) << row.host;
    EXPECT_EQ(scope, row.scope) << row.host;
    TSocket socket;
    socket.Connect(addresses, limit);
    socket.SendAll("GET / HTTP/1.0\r\n\r\n", limit);
    EXPECT_TRUE(server.WaitForRequests(1, 5s)) << row.host;
  }
}

// What the project's own parser takes needs no lookup at all; the rest (scope
// ids, the short and octal forms inet_aton reads, names) is left to the system.
TEST(LiteralAddress, OnlyWhatTheOwnParserTakesSkipsTheSystemsLookup) {
  struct Row {
    const char* host;
    bool literal;
    std::string address;
  };
  const std::vector<Row> rows = {
      {"203.0.113.7", true, "203.0.113.7"},
      {"2001:db8::7", true, "2001:db8::7"},
      {"::ffff:198.51.100.1", true, "::ffff:198.51.100.1"},
      {"fe80::1%eth0", false, ""},
      {"127.1", false, ""},
      {"010.0.0.1", false, ""},
      {"1.2.3.4.5", false, ""},
      {"example.org", false, ""},
      {"dead:beef", false, ""},
      {"", false, ""},
  };
  for (const Row& row : rows) {
    TSocketAddress out;
    EXPECT_EQ(LiteralSocketAddress(row.host, 8245, out), row.literal) << row.host;
    if (!row.literal) continue;
    int port = 0;
    uint32_t scope = 0;
    EXPECT_EQ(AddressText(out, port, scope), row.address) << row.host;
    EXPECT_EQ(port, 8245) << row.host;
    EXPECT_EQ(scope, 0u) << row.host;
  }
}

// A link-local address with its interface named, as only the system's parser
// takes it, in a network namespace of the test's own.
TEST(LiteralAddress, ALinkLocalAddressWithAScopeIdConnectsThroughItsInterface) {
  const std::string veth =
      "ip link add zl0 type veth peer name zl1 && ip link set zl0 up && ip link set zl1 up && "
      "ip -6 addr add fe80::5/64 dev zl0 nodad";
  InNetworkNamespace(veth, [] {
    const int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    socklen_t len = sizeof any;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&any), &len), 0);
    const int listenPort = ntohs(any.sin6_port);
    const TWaitLimit limit{5000, TDeadline::InMs(5000)};
    const std::vector<TSocketAddress> addresses = ResolveHost("fe80::5%zl0", listenPort, limit);
    ASSERT_EQ(addresses.size(), 1u);
    int port = 0;
    uint32_t scope = 0;
    EXPECT_EQ(AddressText(addresses[0], port, scope), "fe80::5");
    EXPECT_EQ(port, listenPort);
    EXPECT_EQ(scope, if_nametoindex("zl0"));
    TSocket socket;
    try {
      socket.Connect(addresses, limit);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
    }
    EXPECT_TRUE(socket.IsOpen());
    close(listener);
  });
}

}  // namespace
