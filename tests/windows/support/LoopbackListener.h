// The far side of the Windows socket tests, in the test itself: a TCP
// listener (or a UDP socket) on 127.0.0.1 or ::1 with a port the system
// chose, whose accepted connections the test drives with blocking calls, each
// bounded by a timeout.
#pragma once

#include <string>

#include "platform/net/Connection.h"

enum class TLoopback { IPv4, IPv6 };

// The accept queue the system chooses (Winsock's SOMAXCONN).
constexpr int kSystemBacklog = 0x7fffffff;

// "127.0.0.1" or "::1".
std::string LoopbackText(TLoopback family);

// The socket address of the loopback address of `family` and `port`.
TSocketAddress LoopbackSocketAddress(TLoopback family, int port);

// A port of `family`'s loopback address on which nothing listens now (it was
// bound and closed): a connect to it is refused.
int ClosedLoopbackPort(TLoopback family);

// One accepted connection, closed by the destructor.
class TAcceptedConnection {
 public:
  explicit TAcceptedConnection(unsigned long long socket) : socket_(socket) {}
  ~TAcceptedConnection();
  TAcceptedConnection(const TAcceptedConnection&) = delete;
  TAcceptedConnection& operator=(const TAcceptedConnection&) = delete;

  // Reads until `size` bytes came, the peer closed, or 10 s passed.
  std::string ReadBytes(size_t size);
  void Send(const std::string& data);
  // Ends the sending side: the peer reads the end.
  void EndSending();

 private:
  unsigned long long socket_;
};

class TLoopbackListener {
 public:
  // Listens (TCP, with an accept queue of `backlog`) or binds (UDP) on the
  // loopback address of `family`.
  explicit TLoopbackListener(TLoopback family, bool udp = false, int backlog = kSystemBacklog);
  ~TLoopbackListener();
  TLoopbackListener(const TLoopbackListener&) = delete;
  TLoopbackListener& operator=(const TLoopbackListener&) = delete;

  int Port() const { return port_; }
  TSocketAddress Address() const { return LoopbackSocketAddress(family_, port_); }
  // The next connection, waiting at most 10 s; throws when none came.
  TAcceptedConnection Accept();
  // UDP: the next datagram, waiting at most 10 s, answered with `reply`.
  std::string AnswerDatagram(const std::string& reply);

 private:
  TLoopback family_;
  unsigned long long socket_;
  int port_ = 0;
};
