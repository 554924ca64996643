// TCP sockets for the HTTP client: the name lookup and every wait bounded by
// an inactivity limit, and socket failures turned into exceptions of kind
// Socket whose code and message carry the Windows Sockets numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Deadline.h"
#include "platform/base/ErrorCode.h"
#include "platform/base/Exception.h"
#include "platform/net/Connection.h"

// A socket of the system as a number (a descriptor on POSIX, a SOCKET on
// Windows); kNoSocket when none is open.
using TSocketHandle = std::uintptr_t;
constexpr TSocketHandle kNoSocket = ~TSocketHandle{0};

// "<number>: <description>" for the system's socket error `err`, from the one
// mapping table; an error outside the table gives "10107: System call failure
// (<the system's text>)".
std::string SocketErrorMessage(TErrorCode err);

// The Windows Sockets number the table gives `err`; 10107 outside it.
int WindowsSocketsNumber(TErrorCode err);

// The failure of a socket call with the system's error `err`: kind Socket
// (TimedOut for a time-out) with the Windows Sockets number as its code and
// SocketErrorMessage(err) as its text.
Exception SocketFailure(TErrorCode err);

// The failure of a wait whose time limit passed before the answer: kind
// TimedOut, "10060: Connection timed out".
Exception SocketTimedOut();

// The failure of a call on a connection that is not open: kind Socket,
// "10038: Socket operation on nonsocket".
Exception NotASocket();

// The failure of a host name that gave no address: kind NameLookup,
// "Null Remote Address".
Exception NoRemoteAddress();

// Resolves `host` (name or literal, IPv4 and IPv6) for TCP `port`. Waits at
// most one step of `limit`. Throws Exception("Null Remote Address") when the
// name does not resolve and the 10060 message when the limit passes.
std::vector<TSocketAddress> ResolveHost(const std::string& host, int port, const TWaitLimit& limit);

// `addresses` reordered for connecting: the first address's family first,
// then the other family and back, in turn (RFC 8305); order within a family
// kept.
std::vector<TSocketAddress> InterleaveFamilies(const std::vector<TSocketAddress>& addresses);

// A connected TCP socket; closed by Close or the destructor.
class TSocket : public TConnection {
 public:
  TSocket() = default;
  ~TSocket() override;
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;

  bool IsOpen() const override { return socket_ != kNoSocket; }
  // Connects to one of `addresses` the way RFC 8305 describes: families
  // alternating, the next attempt started 250 ms after the previous one (at
  // once when it failed), the first that connects kept; each attempt waits at
  // most one step of `limit`. Throws Exception with the socket message of the
  // last failure.
  void Connect(const std::vector<TSocketAddress>& addresses, const TWaitLimit& limit) override;
  // Sends all of `data`; throws Exception on a failure or when a step of
  // `limit` passes without progress (10060).
  void SendAll(const std::string& data, const TWaitLimit& limit) override;
  // Reads what is there, up to `size` bytes, waiting at most one step of
  // `limit`: the byte count, 0 at the end of the connection, nothing when the
  // limit passed. Throws Exception on a socket failure.
  std::optional<size_t> Receive(char* buffer, size_t size, const TWaitLimit& limit) override;
  // Closes the socket if open.
  void Close() override;

 private:
  TSocketHandle socket_ = kNoSocket;
  // Windows: the event the socket signals (a WSAEVENT); unused on POSIX.
  [[maybe_unused]] std::intptr_t event_ = 0;
  // POSIX: the socket has likely nothing to read (a request was just sent, or the
  // last read took less than it could): the next Receive waits first.
  [[maybe_unused]] bool likelyEmpty_ = false;
};

// A UDP socket connected to one address (so that only its datagrams come
// in), for DNS; closed by Close or the destructor.
class TDatagramSocket {
 public:
  TDatagramSocket() = default;
  ~TDatagramSocket();
  TDatagramSocket(const TDatagramSocket&) = delete;
  TDatagramSocket& operator=(const TDatagramSocket&) = delete;

  // Opens the socket towards `address`; throws Exception with the socket
  // message of the failure.
  void Open(const TSocketAddress& address);
  // Sends `data` as one datagram; throws Exception with the socket message.
  void Send(const std::string& data);
  // The next datagram, waiting until `deadline`; nothing when it passed.
  // Throws Exception with the socket message (an ICMP refusal comes as 10061).
  std::optional<std::string> Receive(const TDeadline& deadline);
  // Closes the socket if open.
  void Close();

 private:
  TSocketHandle socket_ = kNoSocket;
  // Windows: the event the socket signals (a WSAEVENT); unused on POSIX.
  [[maybe_unused]] std::intptr_t event_ = 0;
};
