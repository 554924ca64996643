// Winsock 2 sockets behind the HTTP client: the Windows Sockets numbers are
// the system's own, getaddrinfo runs on the lookup thread of SocketParts.h
// (a stuck resolver is abandoned at the limit, as on Linux, rather than
// GetAddrInfoExW's timeout, which needs overlapped calls Wine lacks), and each
// socket signals one event (WSAEventSelect) that a wait watches beside the
// stop's wake.
#include "platform/net/Socket.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/net/SocketParts.h"
#include "platform/net/windows/Winsock.h"

namespace {

// The events a socket signals while open.
constexpr long kSocketEvents = FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE;

// A socket with its event, closed together.
struct TEventSocket {
  SOCKET Socket = INVALID_SOCKET;
  WSAEVENT Event = WSA_INVALID_EVENT;
};

void CloseEventSocket(TEventSocket& s) {
  if (s.Socket != INVALID_SOCKET) closesocket(s.Socket);
  if (s.Event != WSA_INVALID_EVENT) WSACloseEvent(s.Event);
  s = {};
}

// A non-blocking socket of `family` and `type` that signals its own event;
// the failure's number in `err` when it cannot be made.
bool OpenEventSocket(int family, int type, int protocol, TEventSocket& s, int& err) {
  StartWinsock();
  s.Socket = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s.Socket == INVALID_SOCKET) {
    err = WSAGetLastError();
    return false;
  }
  s.Event = WSACreateEvent();
  // WSAEventSelect also makes the socket non-blocking.
  if (s.Event == WSA_INVALID_EVENT || WSAEventSelect(s.Socket, s.Event, kSocketEvents) != 0) {
    err = WSAGetLastError();
    CloseEventSocket(s);
    return false;
  }
  return true;
}

addrinfo LookupHints(int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  return hints;
}

std::vector<TSocketAddress> CopyAddresses(const addrinfo* list) {
  std::vector<TSocketAddress> out;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    TSocketAddress s;
    if (a->ai_addrlen > sizeof s.Addr) continue;
    std::memcpy(&s.Addr, a->ai_addr, a->ai_addrlen);
    s.Len = static_cast<uint32_t>(a->ai_addrlen);
    out.push_back(s);
  }
  return out;
}

// getaddrinfo's answer for `host`; false when it gave none.
bool LookUp(const std::string& host, const std::string& service, int flags,
            std::vector<TSocketAddress>& out) {
  addrinfo hints = LookupHints(flags);
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0) return false;
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(res, freeaddrinfo);
  out = CopyAddresses(res);
  return !out.empty();
}

// The attempts a wait can watch at once beside the stop's wake
// (WaitForMultipleObjects takes at most 64 handles); a further address waits
// until one of them ends.
constexpr size_t kMostAttempts = MAXIMUM_WAIT_OBJECTS - 1;

// One connection attempt under way.
struct TAttempt {
  TEventSocket Socket;
  TDeadline Deadline;
};

// Starts a connect to `a`: false with `err` set when the attempt failed at
// once; `connected` tells a connect that completed at once.
bool StartConnect(const TSocketAddress& a, TAttempt& attempt, bool& connected, int& err) {
  if (!OpenEventSocket(a.Family(), SOCK_STREAM, IPPROTO_TCP, attempt.Socket, err)) return false;
  connected = connect(attempt.Socket.Socket, reinterpret_cast<const sockaddr*>(&a.Addr),
                      static_cast<int>(a.Len)) == 0;
  if (!connected && WSAGetLastError() != WSAEWOULDBLOCK) {
    err = WSAGetLastError();
    CloseEventSocket(attempt.Socket);
    return false;
  }
  return true;
}

// Waits for the attempts (and, while more addresses wait, for `nextStart`):
// returns the index of the earliest that connected, or -1 when the wait ended
// without one; failed and timed-out attempts are closed and removed, their
// error left in `err`.
int AwaitAttempts(std::vector<TAttempt>& attempts, const TDeadline& nextStart, bool moreWaiting,
                  int& err) {
  std::vector<HANDLE> handles;
  TDeadline until = moreWaiting ? nextStart : TDeadline();
  for (const TAttempt& a : attempts) {
    handles.push_back(a.Socket.Event);
    until = until.Earlier(a.Deadline);
  }
  const TWakeHandle wake = attempts.front().Deadline.WakeHandle();
  if (wake != kNoWake) handles.push_back(reinterpret_cast<HANDLE>(wake));
  const DWORD rc = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                          WaitTimeoutMs(until));
  if (rc == WAIT_FAILED) err = static_cast<int>(GetLastError());
  // The earliest attempt that connected wins; failed and timed-out ones are
  // closed; the others go on unless one connected.
  int connected = -1;
  std::vector<TAttempt> trying;
  for (TAttempt& a : attempts) {
    WSANETWORKEVENTS events{};
    const bool ready = WSAEnumNetworkEvents(a.Socket.Socket, a.Socket.Event, &events) == 0 &&
                       (events.lNetworkEvents & FD_CONNECT) != 0;
    const int failure = ready                 ? events.iErrorCode[FD_CONNECT_BIT]
                        : a.Deadline.Passed() ? WSAETIMEDOUT
                                              : 0;
    if (ready && failure == 0 && connected < 0) {
      connected = static_cast<int>(trying.size());
      trying.push_back(std::move(a));
    } else if (ready || failure != 0) {
      if (failure != 0) err = failure;
      CloseEventSocket(a.Socket);
    } else {
      trying.push_back(std::move(a));
    }
  }
  if (connected >= 0) {
    for (int i = 0; i < static_cast<int>(trying.size()); ++i)
      if (i != connected) CloseEventSocket(trying[static_cast<size_t>(i)].Socket);
    attempts = {std::move(trying[static_cast<size_t>(connected)])};
    return 0;
  }
  attempts = std::move(trying);
  return -1;
}

SOCKET Native(TSocketHandle socket) { return static_cast<SOCKET>(socket); }

WSAEVENT NativeEvent(std::intptr_t event) { return reinterpret_cast<WSAEVENT>(event); }

// A chunk of at most INT_MAX bytes, the most one Winsock call takes.
int Chunk(size_t size) { return static_cast<int>(std::min<size_t>(size, INT_MAX)); }

}  // namespace

void StartWinsock() {
  static const int started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) throw SocketFailure(started);
}

std::string WindowsErrorText(unsigned long error) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string words = n && text ? std::string(text, n) : "error " + std::to_string(error);
  if (text) LocalFree(text);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.'))
    words.pop_back();
  return words;
}

DWORD WaitTimeoutMs(const TDeadline& deadline) {
  const int ms = deadline.PollMs();
  return ms < 0 ? INFINITE : static_cast<DWORD>(ms);
}

bool WaitSocketEvent(SOCKET socket, WSAEVENT event, const TDeadline& deadline) {
  for (;;) {
    if (deadline.Passed()) return false;
    HANDLE handles[2] = {event, reinterpret_cast<HANDLE>(deadline.WakeHandle())};
    const DWORD count = deadline.WakeHandle() != kNoWake ? 2 : 1;
    const DWORD rc = WaitForMultipleObjects(count, handles, FALSE, WaitTimeoutMs(deadline));
    if (rc == WAIT_OBJECT_0 || rc == WAIT_FAILED) {
      WSANETWORKEVENTS events{};
      WSAEnumNetworkEvents(socket, event, &events);
      return true;
    }
  }
}

static_assert(sizeof(sockaddr_storage) <= kSocketAddressBytes &&
              alignof(sockaddr_storage) <= alignof(TSocketAddress));

int TSocketAddress::Family() const {
  return reinterpret_cast<const sockaddr_storage*>(Addr)->ss_family;
}

Exception NotASocket() { return SocketFailure(WSAENOTSOCK); }

void FillSocketAddress(TSocketAddress& out, const uint8_t* bytes, size_t size, int port) {
  out = TSocketAddress{};
  if (size == 4) {
    auto* a = reinterpret_cast<sockaddr_in*>(out.Addr);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<u_short>(port));
    std::memcpy(&a->sin_addr, bytes, size);
    out.Len = sizeof(sockaddr_in);
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(out.Addr);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<u_short>(port));
    std::memcpy(&a->sin6_addr, bytes, size);
    out.Len = sizeof(sockaddr_in6);
  }
}

int WindowsSocketsNumber(int err) {
  return SocketsNumberDescription(err) ? err : kSystemCallFailure;
}

std::string SocketErrorMessage(int err) {
  if (const char* description = SocketsNumberDescription(err))
    return std::to_string(err) + ": " + description;
  return std::to_string(kSystemCallFailure) + ": System call failure (" +
         WindowsErrorText(static_cast<unsigned long>(err)) + ")";
}

std::vector<TSocketAddress> ResolveHost(const std::string& host, int port,
                                        const TWaitLimit& limit) {
  if (host.empty()) throw NoRemoteAddress();
  StartWinsock();
  TSocketAddress parsed;
  if (LiteralSocketAddress(host, port, parsed)) return {parsed};
  // What the own parser does not take (a scope id: "fe80::1%7") is still a literal.
  const std::string service = std::to_string(port);
  std::vector<TSocketAddress> literal;
  if (LookUp(host, service, AI_NUMERICHOST | AI_NUMERICSERV, literal)) return literal;
  return LookUpOnThread(
      [host, service](std::vector<TSocketAddress>& out) {
        return LookUp(host, service, AI_NUMERICSERV, out);
      },
      limit.NextStep());
}

TSocket::~TSocket() { Close(); }

void TSocket::Close() {
  if (socket_ != kNoSocket) closesocket(Native(socket_));
  if (event_ != 0) WSACloseEvent(NativeEvent(event_));
  socket_ = kNoSocket;
  event_ = 0;
}

// Happy eyeballs: the addresses in alternating families, each attempt given
// 250 ms alone before the next starts beside it (at once when it fails); the
// first to connect is kept, the others closed.
void TSocket::Connect(const std::vector<TSocketAddress>& addresses, const TWaitLimit& limit) {
  Close();
  const std::vector<TSocketAddress> order = InterleaveFamilies(addresses);
  std::vector<TAttempt> attempts;
  TDeadline nextStart;
  size_t next = 0;
  int err = WSAEADDRNOTAVAIL;
  auto keep = [this](TAttempt& a) {
    socket_ = static_cast<TSocketHandle>(a.Socket.Socket);
    event_ = reinterpret_cast<std::intptr_t>(a.Socket.Event);
    a.Socket = {};
  };
  try {
    for (;;) {
      if (next < order.size() && (attempts.empty() || nextStart.Passed()) &&
          attempts.size() < kMostAttempts) {
        TAttempt attempt;
        bool connected = false;
        if (StartConnect(order[next++], attempt, connected, err)) {
          if (connected) {
            for (TAttempt& a : attempts) CloseEventSocket(a.Socket);
            keep(attempt);
            return;
          }
          attempt.Deadline = limit.NextStep();
          attempts.push_back(std::move(attempt));
        }
        nextStart = TDeadline::InMs(kAttemptDelayMs);
        continue;
      }
      if (attempts.empty()) throw SocketFailure(err);
      const bool moreWaiting = next < order.size() && attempts.size() < kMostAttempts;
      if (AwaitAttempts(attempts, nextStart, moreWaiting, err) == 0) {
        keep(attempts.front());
        return;
      }
    }
  } catch (...) {
    for (TAttempt& a : attempts) CloseEventSocket(a.Socket);
    throw;
  }
}

void TSocket::SendAll(const std::string& data, const TWaitLimit& limit) {
  if (socket_ == kNoSocket) throw NotASocket();
  size_t done = 0;
  // Each send is tried at once; only a full socket buffer waits for its event.
  bool wait = false;
  while (done < data.size()) {
    const TDeadline deadline = limit.NextStep();
    if (deadline.Passed() ||
        (wait && !WaitSocketEvent(Native(socket_), NativeEvent(event_), deadline)))
      throw SocketTimedOut();
    const int n = send(Native(socket_), data.data() + done, Chunk(data.size() - done), 0);
    const int err = n < 0 ? WSAGetLastError() : 0;
    wait = err == WSAEWOULDBLOCK;
    if (err == WSAEWOULDBLOCK || err == WSAEINTR) continue;
    if (n < 0) throw SocketFailure(err);
    done += static_cast<size_t>(n);
  }
}

std::optional<size_t> TSocket::Receive(char* buffer, size_t size, const TWaitLimit& limit) {
  if (socket_ == kNoSocket) throw NotASocket();
  const TDeadline deadline = limit.NextStep();
  // Bytes already received are taken without a wait; only an empty socket waits.
  bool wait = false;
  for (;;) {
    if (deadline.Passed() ||
        (wait && !WaitSocketEvent(Native(socket_), NativeEvent(event_), deadline)))
      return std::nullopt;
    const int n = recv(Native(socket_), buffer, Chunk(size), 0);
    if (n >= 0) return static_cast<size_t>(n);
    const int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK && err != WSAEINTR) throw SocketFailure(err);
    wait = err == WSAEWOULDBLOCK;
  }
}

TDatagramSocket::~TDatagramSocket() { Close(); }

void TDatagramSocket::Close() {
  if (socket_ != kNoSocket) closesocket(Native(socket_));
  if (event_ != 0) WSACloseEvent(NativeEvent(event_));
  socket_ = kNoSocket;
  event_ = 0;
}

void TDatagramSocket::Open(const TSocketAddress& address) {
  Close();
  TEventSocket s;
  int err = 0;
  if (!OpenEventSocket(address.Family(), SOCK_DGRAM, IPPROTO_UDP, s, err)) throw SocketFailure(err);
  if (connect(s.Socket, reinterpret_cast<const sockaddr*>(&address.Addr),
              static_cast<int>(address.Len)) != 0) {
    err = WSAGetLastError();
    CloseEventSocket(s);
    throw SocketFailure(err);
  }
  socket_ = static_cast<TSocketHandle>(s.Socket);
  event_ = reinterpret_cast<std::intptr_t>(s.Event);
}

void TDatagramSocket::Send(const std::string& data) {
  if (socket_ == kNoSocket) throw NotASocket();
  for (;;) {
    if (send(Native(socket_), data.data(), Chunk(data.size()), 0) >= 0) return;
    const int err = WSAGetLastError();
    if (err != WSAEINTR) throw SocketFailure(err);
  }
}

std::optional<std::string> TDatagramSocket::Receive(const TDeadline& deadline) {
  if (socket_ == kNoSocket) throw NotASocket();
  std::string buffer(65535, '\0');
  bool wait = false;
  for (;;) {
    if (wait && !WaitSocketEvent(Native(socket_), NativeEvent(event_), deadline))
      return std::nullopt;
    const int n = recv(Native(socket_), buffer.data(), Chunk(buffer.size()), 0);
    if (n >= 0) {
      buffer.resize(static_cast<size_t>(n));
      return buffer;
    }
    const int err = WSAGetLastError();
    // Windows reports the ICMP refusal of a connected UDP socket as a reset.
    if (err == WSAECONNRESET) throw SocketFailure(WSAECONNREFUSED);
    if (err != WSAEWOULDBLOCK && err != WSAEINTR) throw SocketFailure(err);
    wait = err == WSAEWOULDBLOCK;
    if (!wait && deadline.Passed()) return std::nullopt;
  }
}
