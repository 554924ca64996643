// The status listener's server on Windows: it answers a request on
// 127.0.0.1 and ::1 with the handler's answer and the peer's address, refuses
// a bad request, stops with a silent client connected, and refuses a Unix
// socket address, which Windows' listener does not take.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/base/Clock.h"
#include "platform/base/Exception.h"
#include "platform/net/HttpServer.h"
#include "platform/net/Socket.h"
#include "support/LoopbackListener.h"

namespace {

// Each call builds a fresh limit, so no deadline is shared between the Connect, SendAll and
// Receive calls of one exchange.
TWaitLimit Limit() { return TWaitLimit{10'000, TDeadline::InMs(30'000)}; }

// Sends `request` to the server at `address` and reads the answer to its end.
std::string Exchange(const TSocketAddress& address, const std::string& request) {
  TSocket socket;
  socket.Connect({address}, Limit());
  socket.SendAll(request, Limit());
  std::string out;
  char buffer[1024];
  // The answer is read until the server closes the connection, which the answers here announce
  // with Connection: close. At most 1000 reads of up to 1024 bytes are made, so a server that
  // keeps sending without closing makes the test throw instead of hanging.
  for (int reads = 0; reads < 1000; ++reads) {
    const std::optional<size_t> n = socket.Receive(buffer, sizeof buffer, Limit());
    // An empty optional means the receive wait ran out. A count of zero means the server closed
    // the connection, which ends the answer.
    if (!n) throw std::runtime_error("the answer timed out");
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
  throw std::runtime_error("the answer does not end");
}

// A server on the loopback address of `family`, recording what it was asked.
struct TRecordingServer {
  THttpServer Server;
  // Guards Last, which the handler writes and the test reads once the exchange is over.
  std::mutex Mutex;
  TServerRequest Last;
  int Port = 0;

  explicit TRecordingServer(TLoopback family) {
    Port = ClosedLoopbackPort(family);
    TListenAddress spec;
    std::string error;
    // An IPv6 literal needs brackets so the colon before the port can be told apart from its own,
    // as in "[::1]:8245".
    const std::string host = family == TLoopback::IPv6 ? "[::1]" : "127.0.0.1";
    if (!ParseListenAddress(host + ":" + std::to_string(Port), spec, error))
      throw std::runtime_error(error);
    // The handler records the request under the lock and answers 200 with "hello " + path + "\n".
    // For the path "/status" that is 6 + 7 + 1 = 14 bytes, which the first test checks as
    // Content-Length: 14.
    Server.Start(spec, [this](const TServerRequest& request) {
      std::lock_guard<std::mutex> lock(Mutex);
      Last = request;
      return TServerAnswer{200, "text/plain; charset=utf-8", "hello " + request.Path + "\n", {}};
    });
  }
};

class StatusListenerFamily : public testing::TestWithParam<TLoopback> {};

TEST_P(StatusListenerFamily, AnswersARequestWithTheHandlersAnswer) {
  TRecordingServer server(GetParam());
  const std::string answer =
      Exchange(LoopbackSocketAddress(GetParam(), server.Port),
               "GET /status?x=1 HTTP/1.0\r\nHost: localhost\r\nX-Probe: yes\r\n\r\n");
  // The request is HTTP/1.0, but the status line is expected to say HTTP/1.1.
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_NE(answer.find("\r\nContent-Length: 14\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nhello /status\n")) << answer;
  std::lock_guard<std::mutex> lock(server.Mutex);
  // Target keeps the query "?x=1", while Path, echoed in the body, is only "/status".
  EXPECT_EQ(server.Last.Target, "/status?x=1");
  // The header was sent as "X-Probe" and is looked up as "x-probe", so the lookup must ignore
  // letter case.
  EXPECT_EQ(RequestHeader(server.Last, "x-probe"), "yes");
  const std::string peerStart = GetParam() == TLoopback::IPv6 ? "[::1]:" : "127.0.0.1:";
  EXPECT_TRUE(server.Last.Peer.starts_with(peerStart)) << server.Last.Peer;
  EXPECT_FALSE(server.Last.UnixPeer);
}

// The name generator gives the two instances the suffixes IPv4 and IPv6 instead of index numbers.
INSTANTIATE_TEST_SUITE_P(Winsock, StatusListenerFamily,
                         testing::Values(TLoopback::IPv4, TLoopback::IPv6),
                         [](const testing::TestParamInfo<TLoopback>& family) {
                           return family.param == TLoopback::IPv6 ? "IPv6" : "IPv4";
                         });

TEST(WinsockStatusListener, RefusesABadRequestAndAHeadTooLarge) {
  TRecordingServer server(TLoopback::IPv4);
  const TSocketAddress address = LoopbackSocketAddress(TLoopback::IPv4, server.Port);
  // The target "nopath" does not start with '/', and it must be answered with 400.
  EXPECT_TRUE(Exchange(address, "GET nopath HTTP/1.0\r\n\r\n").starts_with("HTTP/1.1 400 "));
  // This head never reaches its blank line, and it is longer than kMaxRequestHeadBytes by its
  // prefix. The server must therefore give up on size with a 431 rather than wait for the head to
  // end.
  const std::string huge = "GET / HTTP/1.0\r\nX: " + std::string(kMaxRequestHeadBytes, 'a');
  EXPECT_TRUE(Exchange(address, huge).starts_with("HTTP/1.1 431 "));
}

TEST(WinsockStatusListener, StopsAtOnceWithASilentClientConnected) {
  auto server = std::make_unique<TRecordingServer>(TLoopback::IPv4);
  // The silent client connects and sends nothing, so the server is left waiting on its read when
  // Stop is called.
  TSocket silent;
  silent.Connect({LoopbackSocketAddress(TLoopback::IPv4, server->Port)}, Limit());
  const int64_t start = MonotonicMs();
  server->Server.Stop();
  EXPECT_FALSE(server->Server.Running());
  // The 2,000 ms bound shows that Stop did not wait for the silent client's read to run out.
  EXPECT_LT(MonotonicMs() - start, 2000) << "Stop does not wait for the client's deadline";
  char buffer[16];
  // A count of zero, rather than an empty optional, means the server closed the connection.
  EXPECT_EQ(silent.Receive(buffer, sizeof buffer, Limit()), 0u) << "its connection was closed";
}

TEST(WinsockStatusListener, AUnixSocketAddressIsRefusedWithAClearMessage) {
  TListenAddress spec;
  std::string error;
  EXPECT_FALSE(ParseListenAddress("unix:/run/zelvo/zelvo.sock", spec, error));
  EXPECT_EQ(error,
            "a Unix socket is not available on Windows: listen on an address and port "
            "(127.0.0.1:8245, [::1]:8245)");
  // The same spec and error then accept a TCP address, and ListenAddressText renders it back
  // exactly as it was given.
  EXPECT_TRUE(ParseListenAddress("127.0.0.1:8245", spec, error));
  EXPECT_EQ(ListenAddressText(spec), "127.0.0.1:8245");
}

}  // namespace
