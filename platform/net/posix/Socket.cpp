// POSIX sockets behind the HTTP client: the errno table of Windows Sockets
// numbers, getaddrinfo on the lookup thread of SocketParts.h so that a stuck
// resolver cannot outlast the time limit, and non-blocking connect, send and
// receive.
#include "platform/net/Socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/base/Exception.h"
#include "platform/net/SocketParts.h"

namespace {

struct TErrnoEntry {
  int Errno;
  int Number;
};

// The one mapping of errno to Windows Sockets numbers (their words are in
// the portable table).
constexpr TErrnoEntry kErrnoTable[] = {
    {EINTR, 10004},           {EBADF, 10038},        {ENOTSOCK, 10038},     {EACCES, 10013},
    {EFAULT, 10014},          {EINVAL, 10022},       {EMFILE, 10024},       {ENFILE, 10024},
    {EAGAIN, 10035},          {EINPROGRESS, 10036},  {EALREADY, 10037},     {EMSGSIZE, 10040},
    {EPROTONOSUPPORT, 10043}, {EOPNOTSUPP, 10045},   {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},     {ENETUNREACH, 10051},  {ENETRESET, 10052},
    {ECONNABORTED, 10053},    {ECONNRESET, 10054},   {ENOBUFS, 10055},      {ENOMEM, 10055},
    {EISCONN, 10056},         {ENOTCONN, 10057},     {EPIPE, 10058},        {ESHUTDOWN, 10058},
    {ETIMEDOUT, 10060},       {ECONNREFUSED, 10061}, {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},
};

const TErrnoEntry* FindErrno(int err) {
  for (const auto& e : kErrnoTable)
    if (e.Errno == err) return &e;
  return nullptr;
}

// Waits until `fd` is ready for `events`; false when `deadline` passed first.
// A stop requested meanwhile wakes the wait so that it takes the stop's
// deadline. Restarts after signals. A failed poll counts as ready so that the
// next call reports.
bool WaitReady(int fd, short events, const TDeadline& deadline) {
  for (;;) {
    if (deadline.Passed()) return false;
    pollfd p[2] = {{fd, events, 0}, {static_cast<int>(deadline.WakeHandle()), POLLIN, 0}};
    int rc = poll(p, p[1].fd >= 0 ? 2 : 1, deadline.PollMs());
    if (rc > 0 && p[0].revents != 0) return true;
    if (rc < 0 && errno != EINTR) return true;
  }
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

// A literal address needs no resolver; empty when `host` is a name. What the
// own parser does not take (a scope id: "fe80::1%eth0") goes to getaddrinfo.
std::vector<TSocketAddress> ResolveLiteral(const std::string& host, int port) {
  TSocketAddress parsed;
  if (LiteralSocketAddress(host, port, parsed)) return {parsed};
  const std::string service = std::to_string(port);
  addrinfo hints = LookupHints(AI_NUMERICHOST | AI_NUMERICSERV);
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0) return {};
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(res, freeaddrinfo);
  return CopyAddresses(res);
}

std::vector<TSocketAddress> ResolveName(const std::string& host, const std::string& service,
                                        const TDeadline& deadline) {
  return LookUpOnThread(
      [host, service](std::vector<TSocketAddress>& out) {
        addrinfo hints = LookupHints(AI_NUMERICSERV);
        addrinfo* res = nullptr;
        if (getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0) return false;
        std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(res, freeaddrinfo);
        out = CopyAddresses(res);
        return true;
      },
      deadline);
}

// One connection attempt under way.
struct TAttempt {
  int Fd = -1;
  TDeadline Deadline;
};

// Starts a non-blocking connect to `a`: the socket, connecting or connected,
// or -1 with `err` set when the attempt failed at once.
int StartConnect(const TSocketAddress& a, int& err) {
  int fd = socket(a.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a.Addr), a.Len) != 0 && errno != EINPROGRESS &&
      errno != EINTR) {
    err = errno;
    close(fd);
    return -1;
  }
  return fd;
}

// The outcome of a finished connect: 0 when connected, else its errno.
int ConnectError(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  return err;
}

// Waits for the attempts (and, while more addresses wait, for `nextStart`):
// returns the socket of the earliest that connected, or -1 when the wait
// ended without one; failed and timed-out attempts are closed and removed,
// their error left in `err`.
int AwaitAttempts(std::vector<TAttempt>& attempts, const TDeadline& nextStart, bool moreWaiting,
                  int& err) {
  std::vector<pollfd> fds;
  TDeadline until = moreWaiting ? nextStart : TDeadline();
  for (const TAttempt& a : attempts) {
    fds.push_back({a.Fd, POLLOUT, 0});
    until = until.Earlier(a.Deadline);
  }
  const int wake = static_cast<int>(attempts.front().Deadline.WakeHandle());
  if (wake >= 0) fds.push_back({wake, POLLIN, 0});
  const int rc = poll(fds.data(), fds.size(), until.PollMs());
  if (rc < 0 && errno != EINTR) err = errno;
  // The earliest attempt that connected wins; failed and timed-out ones are
  // closed; the others go on unless one connected.
  int connected = -1;
  std::vector<TAttempt> trying;
  for (size_t i = 0; i < attempts.size(); ++i) {
    const TAttempt& a = attempts[i];
    const short revents = rc > 0 ? fds[i].revents : 0;
    const bool ready = revents != 0;
    // Writable without an error or hang-up is connected: only a failed
    // attempt needs its error asked for.
    const bool failed = (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    const int failure = failed                ? ConnectError(a.Fd)
                        : ready               ? 0
                        : a.Deadline.Passed() ? ETIMEDOUT
                                              : 0;
    if (ready && failure == 0 && connected < 0) {
      connected = a.Fd;
    } else if (ready || failure != 0) {
      if (failure != 0) err = failure;
      close(a.Fd);
    } else {
      trying.push_back(a);
    }
  }
  if (connected >= 0) {
    for (const TAttempt& a : trying) close(a.Fd);
    trying.clear();
  }
  attempts = std::move(trying);
  return connected;
}

int Fd(TSocketHandle socket) { return static_cast<int>(socket); }

TSocketHandle Handle(int fd) { return fd < 0 ? kNoSocket : static_cast<TSocketHandle>(fd); }

}  // namespace

static_assert(sizeof(sockaddr_storage) <= kSocketAddressBytes &&
              alignof(sockaddr_storage) <= alignof(TSocketAddress));

int TSocketAddress::Family() const {
  return reinterpret_cast<const sockaddr_storage*>(Addr)->ss_family;
}

void FillSocketAddress(TSocketAddress& out, const uint8_t* bytes, size_t size, int port) {
  out = TSocketAddress{};
  if (size == 4) {
    auto* a = reinterpret_cast<sockaddr_in*>(out.Addr);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&a->sin_addr, bytes, size);
    out.Len = sizeof(sockaddr_in);
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(out.Addr);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&a->sin6_addr, bytes, size);
    out.Len = sizeof(sockaddr_in6);
  }
}

Exception NotASocket() { return SocketFailure(ENOTSOCK); }

int WindowsSocketsNumber(int err) {
  const TErrnoEntry* e = FindErrno(err);
  return e ? e->Number : kSystemCallFailure;
}

std::string SocketErrorMessage(int err) {
  const TErrnoEntry* e = FindErrno(err);
  if (e) return std::to_string(e->Number) + ": " + SocketsNumberDescription(e->Number);
  return std::to_string(kSystemCallFailure) + ": System call failure (" + std::strerror(err) + ")";
}

std::vector<TSocketAddress> ResolveHost(const std::string& host, int port,
                                        const TWaitLimit& limit) {
  if (host.empty()) throw NoRemoteAddress();
  std::vector<TSocketAddress> literal = ResolveLiteral(host, port);
  if (!literal.empty()) return literal;
  return ResolveName(host, std::to_string(port), limit.NextStep());
}

TSocket::~TSocket() { Close(); }

void TSocket::Close() {
  if (socket_ != kNoSocket) close(Fd(socket_));
  socket_ = kNoSocket;
  likelyEmpty_ = false;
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
  int err = EADDRNOTAVAIL;
  for (;;) {
    if (next < order.size() && (attempts.empty() || nextStart.Passed())) {
      const int fd = StartConnect(order[next++], err);
      if (fd >= 0) attempts.push_back({fd, limit.NextStep()});
      nextStart = TDeadline::InMs(kAttemptDelayMs);
      continue;
    }
    if (attempts.empty()) throw SocketFailure(err);
    socket_ = Handle(AwaitAttempts(attempts, nextStart, next < order.size(), err));
    if (socket_ != kNoSocket) return;
  }
}

void TSocket::SendAll(const std::string& data, const TWaitLimit& limit) {
  if (socket_ == kNoSocket) throw NotASocket();
  size_t done = 0;
  // Each send is tried at once; only a full socket buffer waits in poll.
  bool wait = false;
  while (done < data.size()) {
    const TDeadline deadline = limit.NextStep();
    if (deadline.Passed() || (wait && !WaitReady(Fd(socket_), POLLOUT, deadline)))
      throw SocketTimedOut();
    ssize_t n = send(Fd(socket_), data.data() + done, data.size() - done, MSG_NOSIGNAL);
    wait = n < 0 && errno == EAGAIN;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) throw SocketFailure(errno);
    done += static_cast<size_t>(n);
  }
  likelyEmpty_ = true;  // the answer is a round trip away
}

std::optional<size_t> TSocket::Receive(char* buffer, size_t size, const TWaitLimit& limit) {
  if (socket_ == kNoSocket) throw NotASocket();
  const TDeadline deadline = limit.NextStep();
  // Bytes already received are taken without a poll; a socket that is likely
  // empty is waited for first rather than asked in vain.
  bool wait = likelyEmpty_;
  for (;;) {
    if (deadline.Passed() || (wait && !WaitReady(Fd(socket_), POLLIN, deadline)))
      return std::nullopt;
    ssize_t n = recv(Fd(socket_), buffer, size, 0);
    if (n >= 0) {
      likelyEmpty_ = n > 0 && static_cast<size_t>(n) < size;
      return static_cast<size_t>(n);
    }
    if (errno != EAGAIN && errno != EINTR) throw SocketFailure(errno);
    wait = errno == EAGAIN;
  }
}

TDatagramSocket::~TDatagramSocket() { Close(); }

void TDatagramSocket::Close() {
  if (socket_ != kNoSocket) close(Fd(socket_));
  socket_ = kNoSocket;
}

void TDatagramSocket::Open(const TSocketAddress& address) {
  Close();
  socket_ = Handle(socket(address.Family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket_ == kNoSocket) throw SocketFailure(errno);
  if (connect(Fd(socket_), reinterpret_cast<const sockaddr*>(&address.Addr), address.Len) != 0) {
    const int err = errno;
    Close();
    throw SocketFailure(err);
  }
}

void TDatagramSocket::Send(const std::string& data) {
  if (socket_ == kNoSocket) throw NotASocket();
  for (;;) {
    const ssize_t n = send(Fd(socket_), data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) return;
    if (errno != EINTR) throw SocketFailure(errno);
  }
}

std::optional<std::string> TDatagramSocket::Receive(const TDeadline& deadline) {
  if (socket_ == kNoSocket) throw NotASocket();
  std::string buffer(65535, '\0');
  for (;;) {
    if (!WaitReady(Fd(socket_), POLLIN, deadline)) return std::nullopt;
    const ssize_t n = recv(Fd(socket_), buffer.data(), buffer.size(), 0);
    if (n >= 0) {
      buffer.resize(static_cast<size_t>(n));
      return buffer;
    }
    if (errno != EAGAIN && errno != EINTR) throw SocketFailure(errno);
  }
}
