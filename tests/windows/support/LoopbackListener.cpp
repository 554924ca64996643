/*
 * Winsock endpoints that the tests run on the loopback addresses: a listener on a free port that
 * the system chooses, the connections it accepts, UDP answering, and a port with no listener.
 * Winsock is started once per process, before the first socket. Each wait for a peer goes through
 * select with a 10 s limit, so a silent peer fails the test instead of hanging it. Failed calls
 * throw runtime_error carrying the WSAGetLastError number.
 */
#include "LoopbackListener.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <stdexcept>

namespace {

constexpr long kWaitSeconds = 10;

void StartWinsock() {
  // The static initialiser runs WSAStartup only on the first call. Its result is remembered, so a
  // failed start throws on this and every later call.
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("Winsock did not start");
}

[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(std::string(what) + " failed: " + std::to_string(WSAGetLastError()));
}

// True when `s` has something to read (or a connection to accept) within
// the wait.
bool Readable(SOCKET s) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv{kWaitSeconds, 0};
  // Winsock ignores select's first argument. The result is 1 only when this one socket is ready.
  // Both 0 (the 10 s passed) and SOCKET_ERROR give false.
  return select(0, &set, nullptr, nullptr, &tv) == 1;
}

int BoundPort(SOCKET s) {
  sockaddr_storage bound{};
  int length = sizeof bound;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length) != 0) Fail("getsockname");
  // The port is read from the structure that matches the bound family, then turned to host order
  // by ntohs.
  return ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

SOCKET OpenBound(TLoopback family, bool udp) {
  StartWinsock();
  // Port 0 lets the system pick a free port, which BoundPort reads back afterwards.
  const TSocketAddress address = LoopbackSocketAddress(family, 0);
  const SOCKET s = socket(family == TLoopback::IPv6 ? AF_INET6 : AF_INET,
                          udp ? SOCK_DGRAM : SOCK_STREAM, udp ? IPPROTO_UDP : IPPROTO_TCP);
  if (s == INVALID_SOCKET) Fail("socket");
  if (bind(s, reinterpret_cast<const sockaddr*>(address.Addr), static_cast<int>(address.Len)) !=
      0) {
    closesocket(s);
    // The socket is closed before Fail throws, so a failed bind does not leave it open.
    Fail("bind");
  }
  return s;
}

}  // namespace

std::string LoopbackText(TLoopback family) {
  return family == TLoopback::IPv6 ? "::1" : "127.0.0.1";
}

TSocketAddress LoopbackSocketAddress(TLoopback family, int port) {
  TSocketAddress out;
  if (family == TLoopback::IPv6) {
    sockaddr_in6 in{};
    in.sin6_family = AF_INET6;
    in.sin6_port = htons(static_cast<u_short>(port));
    in.sin6_addr = in6addr_loopback;
    std::memcpy(out.Addr, &in, sizeof in);
    out.Len = sizeof in;
  } else {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<u_short>(port));
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::memcpy(out.Addr, &in, sizeof in);
    out.Len = sizeof in;
  }
  return out;
}

int ClosedLoopbackPort(TLoopback family) {
  // Binds a TCP socket to a free port without listening, then closes it, so a connect to that port
  // meets no listener and is refused.
  const SOCKET s = OpenBound(family, false);
  const int port = BoundPort(s);
  closesocket(s);
  return port;
}

TAcceptedConnection::~TAcceptedConnection() { closesocket(static_cast<SOCKET>(socket_)); }

std::string TAcceptedConnection::ReadBytes(size_t size) {
  const auto s = static_cast<SOCKET>(socket_);
  std::string out;
  char buffer[4096];
  while (out.size() < size && Readable(s)) {
    // Asks for no more than is still missing, so bytes past size stay in the socket. A closed
    // connection, an error or 10 s of silence ends the loop early, returning fewer bytes than
    // size.
    const int n = recv(s, buffer, static_cast<int>(std::min(sizeof buffer, size - out.size())), 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

void TAcceptedConnection::Send(const std::string& data) {
  // A single send must take all of data. A shorter count throws just as an error does.
  if (send(static_cast<SOCKET>(socket_), data.data(), static_cast<int>(data.size()), 0) !=
      static_cast<int>(data.size()))
    Fail("send");
}

// Shuts down only this side's sending. The peer's reads then see the end of the connection, while
// this side can still read.
void TAcceptedConnection::EndSending() { shutdown(static_cast<SOCKET>(socket_), SD_SEND); }

TLoopbackListener::TLoopbackListener(TLoopback family, bool udp, int backlog)
    : family_(family), socket_(OpenBound(family, udp)) {
  // bind in OpenBound has already fixed the port, so it can be read before listen.
  port_ = BoundPort(static_cast<SOCKET>(socket_));
  // A UDP socket is not listened on. For TCP, backlog goes to listen unchanged, and on failure the
  // socket is closed before throwing.
  if (!udp && listen(static_cast<SOCKET>(socket_), backlog) != 0) {
    closesocket(static_cast<SOCKET>(socket_));
    Fail("listen");
  }
}

TLoopbackListener::~TLoopbackListener() { closesocket(static_cast<SOCKET>(socket_)); }

TAcceptedConnection TLoopbackListener::Accept() {
  const auto s = static_cast<SOCKET>(socket_);
  // A listening socket is readable when a connection waits in its queue, so accept below does not
  // block.
  if (!Readable(s)) throw std::runtime_error("no connection came");
  const SOCKET accepted = accept(s, nullptr, nullptr);
  if (accepted == INVALID_SOCKET) Fail("accept");
  return TAcceptedConnection(accepted);
}

std::string TLoopbackListener::AnswerDatagram(const std::string& reply) {
  const auto s = static_cast<SOCKET>(socket_);
  if (!Readable(s)) throw std::runtime_error("no datagram came");
  char buffer[2048];
  sockaddr_storage from{};
  int fromLength = sizeof from;
  const int n =
      recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n < 0) Fail("recvfrom");
  // The reply goes to the address the datagram came from, which is the client socket that sent it.
  if (sendto(s, reply.data(), static_cast<int>(reply.size()), 0,
             reinterpret_cast<const sockaddr*>(&from), fromLength) < 0)
    Fail("sendto");
  return std::string(buffer, static_cast<size_t>(n));
}
