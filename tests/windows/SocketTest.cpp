// Winsock sockets against listeners in the test itself on 127.0.0.1 and ::1:
// an exchange, the Windows Sockets numbers of failures, the step limit, happy
// eyeballs past a dead address, a stop that ends a wait at once, and UDP.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/base/Clock.h"
#include "platform/base/Exception.h"
#include "platform/net/Socket.h"
#include "support/LoopbackListener.h"
#include "support/Wine.h"

namespace {

// Winsock's AF_INET and AF_INET6, written out as numbers so the expected family compares with
// Family(). On Windows the IPv6 value is 23.
constexpr int kAfInet = 2;
constexpr int kAfInet6 = 23;

// A step of 10 s by default, under a whole deadline of 60 s from the call. Tests shorten only the
// step: Limit(300) ends one wait after about 300 ms, while the whole limit stays far off.
TWaitLimit Limit(int64_t stepMs = 10'000) { return TWaitLimit{stepMs, TDeadline::InMs(60'000)}; }

// Reads until the peer ends the connection.
std::string ReadToEnd(TSocket& socket) {
  std::string out;
  char buffer[1024];
  // At most 1000 reads of up to 1024 bytes each. A peer that never ends the connection throws here
  // instead of looping.
  for (int reads = 0; reads < 1000; ++reads) {
    // nullopt means the wait ran out. Zero bytes means the peer ended its sending, which ends the
    // answer.
    const std::optional<size_t> n = socket.Receive(buffer, sizeof buffer, Limit());
    if (!n) throw std::runtime_error("the answer timed out");
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
  throw std::runtime_error("the answer does not end");
}

// Each test of this fixture runs once for IPv4 and once for IPv6.
class LoopbackFamily : public testing::TestWithParam<TLoopback> {};

TEST_P(LoopbackFamily, ResolvesConnectsAndExchangesWithALoopbackServer) {
  TLoopbackListener listener(GetParam());
  // The literal loopback text resolves to exactly one address, of the same family as the text.
  const std::vector<TSocketAddress> addresses =
      ResolveHost(LoopbackText(GetParam()), listener.Port(), Limit());
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(addresses[0].Family(), GetParam() == TLoopback::IPv6 ? kAfInet6 : kAfInet);

  TSocket socket;
  socket.Connect(addresses, Limit());
  ASSERT_TRUE(socket.IsOpen());
  // The connection has already completed into the listener's queue. Accept waits at most 10 s for
  // it.
  TAcceptedConnection server = listener.Accept();
  // Larger than one socket buffer, so that the send waits for room.
  const std::string request(3 * 1024 * 1024, 'q');
  // The server reads on its own thread: SendAll cannot finish 3 MiB until the peer drains its
  // receive buffer.
  std::thread reader([&] { EXPECT_EQ(server.ReadBytes(request.size()), request); });
  socket.SendAll(request, Limit());
  // The reader must finish before the server answers, so that the request and the answer do not
  // overlap.
  reader.join();
  server.Send("pong");
  // Shutting down the server's sending is what gives ReadToEnd its zero-byte read.
  server.EndSending();
  EXPECT_EQ(ReadToEnd(socket), "pong");
  socket.Close();
  EXPECT_FALSE(socket.IsOpen());
}

TEST_P(LoopbackFamily, ARefusedPortGivesTheWindowsSocketsNumberAndItsText) {
  TSocket socket;
  try {
    // The port was just bound and released, so nothing listens there and the connect is refused.
    socket.Connect({LoopbackSocketAddress(GetParam(), ClosedLoopbackPort(GetParam()))}, Limit());
    FAIL() << "connected to a closed port";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Kind(), TErrorKind::Socket);
    // 10061 is WSAECONNREFUSED. The message puts the number before its text.
    EXPECT_EQ(e.Code(), 10061);
    EXPECT_EQ(e.Message(), "10061: Connection refused");
  }
  // A failed connect leaves the socket closed.
  EXPECT_FALSE(socket.IsOpen());
}

TEST_P(LoopbackFamily, ASilentServerEndsTheReceiveAtTheStepLimit) {
  TLoopbackListener listener(GetParam());
  TSocket socket;
  socket.Connect({listener.Address()}, Limit());
  TAcceptedConnection server = listener.Accept();
  char buffer[16];
  const int64_t start = MonotonicMs();
  // A 300 ms step against a server that sends nothing: Receive returns nullopt instead of
  // throwing. The upper bound shows that the 60 s whole limit did not decide.
  EXPECT_EQ(socket.Receive(buffer, sizeof buffer, Limit(300)), std::nullopt);
  const int64_t waited = MonotonicMs() - start;
  EXPECT_GE(waited, 250) << "the wait ends at the step limit, not before";
  EXPECT_LT(waited, 5000);
}

INSTANTIATE_TEST_SUITE_P(Winsock, LoopbackFamily, testing::Values(TLoopback::IPv4, TLoopback::IPv6),
                         [](const testing::TestParamInfo<TLoopback>& family) {
                           // Names the instances by family, such as IPv6, instead of by index.
                           return family.param == TLoopback::IPv6 ? "IPv6" : "IPv4";
                         });

TEST(WinsockSocket, HappyEyeballsFallsBackFromADeadAddressToALiveOne) {
  struct TCase {
    TLoopback Dead;
    TLoopback Live;
  };
  // Both orders are tried, so the fallback does not depend on which family comes first.
  for (const TCase& c :
       {TCase{TLoopback::IPv6, TLoopback::IPv4}, TCase{TLoopback::IPv4, TLoopback::IPv6}}) {
    SCOPED_TRACE(LoopbackText(c.Dead) + " dead, " + LoopbackText(c.Live) + " live");
    TLoopbackListener live(c.Live);
    const TSocketAddress dead = LoopbackSocketAddress(c.Dead, ClosedLoopbackPort(c.Dead));
    TSocket socket;
    // The dead address comes first. After its refusal Connect must go on to the live one and open
    // that connection.
    socket.Connect({dead, live.Address()}, Limit());
    ASSERT_TRUE(socket.IsOpen());
    TAcceptedConnection server = live.Accept();
    socket.SendAll("ping", Limit());
    EXPECT_EQ(server.ReadBytes(4), "ping");
  }
}

// A listener whose accept queue is full: the system drops further
// connection requests, so a connect to it hangs as one to a silent host.
TEST(WinsockSocket, AHangingConnectEndsAtTheStepLimitAndTheNextAddressIsTriedBesideIt) {
  // A backlog of 0 with no Accept ever called, so queued connections are never taken out.
  TLoopbackListener full(TLoopback::IPv4, /*udp=*/false, /*backlog=*/0);
  // The queued sockets stay open until the test ends, keeping the queue full for the connects
  // below.
  std::vector<std::unique_ptr<TSocket>> queued;
  bool hangs = false;
  // At most 16 connects with a 200 ms step each. The first timeout, 10060 (WSAETIMEDOUT), shows
  // the queue is full. Any other error fails the test.
  for (int i = 0; i < 16 && !hangs; ++i) {
    auto socket = std::make_unique<TSocket>();
    try {
      socket->Connect({full.Address()}, Limit(200));
      queued.push_back(std::move(socket));
    } catch (const Exception& e) {
      ASSERT_EQ(e.Code(), 10060) << e.Message();
      hangs = true;
    }
  }
  ASSERT_TRUE(hangs) << "the accept queue never filled";

  TSocket timedOut;
  int64_t start = MonotonicMs();
  try {
    timedOut.Connect({full.Address()}, Limit(300));
    FAIL() << "connected to a full queue";
  } catch (const Exception& e) {
    // A timeout has its own kind, TimedOut, yet its message carries the Winsock number like other
    // socket errors.
    EXPECT_EQ(e.Kind(), TErrorKind::TimedOut);
    EXPECT_EQ(e.Message(), "10060: Connection timed out");
  }
  EXPECT_GE(MonotonicMs() - start, 250) << "the attempt had its step";
  EXPECT_FALSE(timedOut.IsOpen());

  // The hanging address first: the live one is tried 250 ms later and wins
  // long before the hanging attempt's 10 s step.
  TLoopbackListener live(TLoopback::IPv6);
  TSocket socket;
  start = MonotonicMs();
  socket.Connect({full.Address(), live.Address()}, Limit());
  const int64_t took = MonotonicMs() - start;
  EXPECT_TRUE(socket.IsOpen());
  // The lower bound shows the second attempt was not started at once. The upper bound shows the
  // first attempt's 10 s step was not waited out.
  EXPECT_GE(took, 240);
  EXPECT_LT(took, 5000) << "the hanging attempt was waited out";
  TAcceptedConnection server = live.Accept();
  socket.SendAll("ping", Limit());
  EXPECT_EQ(server.ReadBytes(4), "ping");
}

TEST(WinsockSocket, AllAddressesDeadGivesTheLastFailure) {
  TSocket socket;
  try {
    // Both addresses are refused, and IPv4 is tried last. The text checked is the refusal, 10061.
    socket.Connect({LoopbackSocketAddress(TLoopback::IPv6, ClosedLoopbackPort(TLoopback::IPv6)),
                    LoopbackSocketAddress(TLoopback::IPv4, ClosedLoopbackPort(TLoopback::IPv4))},
                   Limit());
    FAIL() << "connected";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "10061: Connection refused");
  }
}

TEST(WinsockSocket, AStopRequestEndsAWaitWithoutLimitAtOnce) {
  TLoopbackListener listener(TLoopback::IPv4);
  TSocket socket;
  socket.Connect({listener.Address()}, Limit());
  TAcceptedConnection server = listener.Accept();
  TStopDeadline stop;
  // No step limit and no whole limit: only the stop can end this wait.
  const TWaitLimit unlimited{0, TDeadline().Until(&stop)};
  // The stop comes from another thread 200 ms after the wait began. Receive then returns nullopt,
  // as it does for a timeout.
  std::thread requester([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.Request(0);
  });
  char buffer[16];
  const int64_t start = MonotonicMs();
  EXPECT_EQ(socket.Receive(buffer, sizeof buffer, unlimited), std::nullopt);
  requester.join();
  EXPECT_LT(MonotonicMs() - start, 5000) << "the stop's event woke the wait";
  EXPECT_TRUE(stop.Requested());
}

TEST(WinsockSocket, ErrorNumbersAreWordedFromTheOneTable) {
  struct TCase {
    int Error;
    int Number;
    std::string Message;
  };
  // Each listed number maps to itself and to a fixed text: WSAECONNREFUSED, WSAETIMEDOUT,
  // WSAECONNRESET, WSAENOTSOCK and WSAEHOSTUNREACH.
  for (const TCase& c : {TCase{10061, 10061, "10061: Connection refused"},
                         TCase{10060, 10060, "10060: Connection timed out"},
                         TCase{10054, 10054, "10054: Connection reset by peer"},
                         TCase{10038, 10038, "10038: Socket operation on nonsocket"},
                         TCase{10065, 10065, "10065: No route to host"}}) {
    EXPECT_EQ(WindowsSocketsNumber(c.Error), c.Number);
    EXPECT_EQ(SocketErrorMessage(c.Error), c.Message);
  }
  // WSANOTINITIALISED is outside the table: the system's own words follow.
  EXPECT_EQ(WindowsSocketsNumber(10093), 10107);
  EXPECT_TRUE(SocketErrorMessage(10093).starts_with("10107: System call failure ("))
      << SocketErrorMessage(10093);
  // SocketTimedOut and NotASocket build the exceptions for 10060 and 10038, using the same texts
  // as the table.
  EXPECT_EQ(SocketTimedOut().Kind(), TErrorKind::TimedOut);
  EXPECT_EQ(SocketTimedOut().Message(), "10060: Connection timed out");
  EXPECT_EQ(NotASocket().Message(), "10038: Socket operation on nonsocket");
  TSocket closed;
  // Sending on a socket that was never connected throws instead of returning.
  EXPECT_THROW(closed.SendAll("x", Limit()), Exception);
}

TEST(WinsockSocket, ANameResolvesUnderTheLimitAndAnEmptyOneDoesNot) {
  TLoopbackListener listener(TLoopback::IPv4);
  // localhost comes from the hosts file, so nothing leaves the machine.
  const std::vector<TSocketAddress> addresses = ResolveHost("localhost", listener.Port(), Limit());
  ASSERT_FALSE(addresses.empty());
  TSocket socket;
  socket.Connect(addresses, Limit());
  EXPECT_TRUE(socket.IsOpen());
  try {
    ResolveHost("", 80, Limit());
    FAIL() << "an empty name resolved";
  } catch (const Exception& e) {
    // An empty name fails as a NameLookup error. Its text carries no Winsock number.
    EXPECT_EQ(e.Kind(), TErrorKind::NameLookup);
    EXPECT_EQ(e.Message(), "Null Remote Address");
  }
}

TEST(WinsockDatagram, SendsAndReceivesOneDatagramAndTimesOutWithoutAnswer) {
  for (const TLoopback family : {TLoopback::IPv4, TLoopback::IPv6}) {
    SCOPED_TRACE(LoopbackText(family));
    TLoopbackListener peer(family, /*udp=*/true);
    TDatagramSocket socket;
    // Open takes the peer's address, and Send needs no address after it.
    socket.Open(peer.Address());
    socket.Send("question");
    // AnswerDatagram returns what the peer received and sends the reply back to the sender, which
    // Receive then reads.
    EXPECT_EQ(peer.AnswerDatagram("answer"), "question");
    EXPECT_EQ(socket.Receive(TDeadline::InMs(10'000)), "answer");
    const int64_t start = MonotonicMs();
    // With no further reply, Receive returns nullopt once the 300 ms deadline has passed.
    EXPECT_EQ(socket.Receive(TDeadline::InMs(300)), std::nullopt);
    EXPECT_GE(MonotonicMs() - start, 250);
  }
}

TEST(WinsockDatagram, AClosedPortIsARefusal) {
  // Windows reports the ICMP port-unreachable of a connected UDP socket as
  // WSAECONNRESET on the next recv (taken as the refusal it is); Wine 8
  // reports nothing, recv stays at WSAEWOULDBLOCK, and the wait times out.
  if (RunningUnderWine()) GTEST_SKIP() << "Wine does not report a UDP refusal";
  TDatagramSocket socket;
  // No listener is on this port, so the datagram is answered only by the port-unreachable report.
  socket.Open(LoopbackSocketAddress(TLoopback::IPv4, ClosedLoopbackPort(TLoopback::IPv4)));
  socket.Send("question");
  try {
    const std::optional<std::string> answer = socket.Receive(TDeadline::InMs(5000));
    // Both an answer and a plain timeout fail the test. Only the thrown refusal passes, with the
    // same text as a refused TCP connect.
    FAIL() << (answer ? "an answer came" : "the wait timed out without the refusal");
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "10061: Connection refused");
  }
}

}  // namespace
