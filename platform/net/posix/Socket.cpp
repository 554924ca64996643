// POSIX sockets behind the HTTP client: the errno table of Windows Sockets
// numbers, a name lookup on a helper thread so that a stuck resolver cannot
// outlast the time limit, and non-blocking connect, send and receive.
#include "platform/net/Socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/base/Exception.h"

namespace {

struct TErrnoEntry {
  int Errno;
  int Number;
  const char* Description;
};

// The one mapping of errno to Windows Sockets numbers and descriptions.
constexpr TErrnoEntry kErrnoTable[] = {
    {EINTR, 10004, "Interrupted function call"},
    {EBADF, 10038, "Socket operation on nonsocket"},
    {ENOTSOCK, 10038, "Socket operation on nonsocket"},
    {EACCES, 10013, "Permission denied"},
    {EFAULT, 10014, "Bad address"},
    {EINVAL, 10022, "Invalid argument"},
    {EMFILE, 10024, "Too many open files"},
    {ENFILE, 10024, "Too many open files"},
    {EAGAIN, 10035, "Resource temporarily unavailable"},
    {EINPROGRESS, 10036, "Operation now in progress"},
    {EALREADY, 10037, "Operation already in progress"},
    {EMSGSIZE, 10040, "Message too long"},
    {EPROTONOSUPPORT, 10043, "Protocol not supported"},
    {EOPNOTSUPP, 10045, "Operation not supported"},
    {EAFNOSUPPORT, 10047, "Address family not supported by protocol family"},
    {EADDRINUSE, 10048, "Address already in use"},
    {EADDRNOTAVAIL, 10049, "Cannot assign requested address"},
    {ENETDOWN, 10050, "Network is down"},
    {ENETUNREACH, 10051, "Network is unreachable"},
    {ENETRESET, 10052, "Network dropped connection on reset"},
    {ECONNABORTED, 10053, "Software caused connection abort"},
    {ECONNRESET, 10054, "Connection reset by peer"},
    {ENOBUFS, 10055, "No buffer space available"},
    {ENOMEM, 10055, "No buffer space available"},
    {EISCONN, 10056, "Socket is already connected"},
    {ENOTCONN, 10057, "Socket is not connected"},
    {EPIPE, 10058, "Cannot send after socket shutdown"},
    {ESHUTDOWN, 10058, "Cannot send after socket shutdown"},
    {ETIMEDOUT, 10060, "Connection timed out"},
    {ECONNREFUSED, 10061, "Connection refused"},
    {EHOSTDOWN, 10064, "Host is down"},
    {EHOSTUNREACH, 10065, "No route to host"},
};

constexpr int kSystemCallFailure = 10107;
// How often a name lookup looks for a stop requested while it runs.
constexpr int64_t kStopLookMs = 200;
// Longer waits for a lookup are slept in pieces (far from the nanosecond
// overflow of the condition variable's clock).
constexpr int64_t kLongestSliceMs = 3'600'000;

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
    pollfd p[2] = {{fd, events, 0}, {deadline.WakeFd(), POLLIN, 0}};
    int rc = poll(p, p[1].fd >= 0 ? 2 : 1, deadline.PollMs());
    if (rc > 0 && p[0].revents != 0) return true;
    if (rc < 0 && errno != EINTR) return true;
  }
}

// Shared between a lookup and its helper thread, which may outlive a lookup
// that gave up; the last owner frees the result.
struct TLookup {
  std::mutex Mutex;
  std::condition_variable Done;
  bool Finished = false;
  int Rc = EAI_FAIL;
  addrinfo* Result = nullptr;
  ~TLookup() {
    if (Result) freeaddrinfo(Result);
  }
};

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
  if (out.empty()) throw NoRemoteAddress();
  return out;
}

// A literal address needs no resolver; empty when `host` is a name.
std::vector<TSocketAddress> ResolveLiteral(const std::string& host, const std::string& service) {
  addrinfo hints = LookupHints(AI_NUMERICHOST | AI_NUMERICSERV);
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0) return {};
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(res, freeaddrinfo);
  return CopyAddresses(res);
}

std::vector<TSocketAddress> ResolveName(const std::string& host, const std::string& service,
                                        const TDeadline& deadline) {
  auto lookup = std::make_shared<TLookup>();
  try {
    std::thread([lookup, host, service] {
      addrinfo hints = LookupHints(AI_NUMERICSERV);
      addrinfo* res = nullptr;
      int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
      std::lock_guard<std::mutex> lock(lookup->Mutex);
      lookup->Rc = rc;
      lookup->Result = rc == 0 ? res : nullptr;
      lookup->Finished = true;
      lookup->Done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    throw SocketFailure(EAGAIN);
  }
  std::unique_lock<std::mutex> lock(lookup->Mutex);
  auto finished = [&] { return lookup->Finished; };
  // A stop requested during the lookup cannot signal the condition variable:
  // while one may come, the wait looks at the deadline again now and then.
  while (!finished()) {
    if (deadline.Passed()) throw SocketTimedOut();
    int64_t slice = deadline.LeftMs();
    if (deadline.WakeFd() >= 0 && (slice < 0 || slice > kStopLookMs)) slice = kStopLookMs;
    if (slice > kLongestSliceMs) slice = kLongestSliceMs;
    if (slice < 0)
      lookup->Done.wait(lock, finished);
    else
      lookup->Done.wait_for(lock, std::chrono::milliseconds(slice), finished);
  }
  if (lookup->Rc != 0) throw NoRemoteAddress();
  return CopyAddresses(lookup->Result);
}

// How long an attempt runs alone before the next address is tried beside it
// (RFC 8305's connection attempt delay).
constexpr int64_t kAttemptDelayMs = 250;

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
  const int wake = attempts.front().Deadline.WakeFd();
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

Exception SocketTimedOut() { return SocketFailure(ETIMEDOUT); }

Exception NotASocket() { return SocketFailure(ENOTSOCK); }

int WindowsSocketsNumber(int err) {
  const TErrnoEntry* e = FindErrno(err);
  return e ? e->Number : kSystemCallFailure;
}

std::string SocketErrorMessage(int err) {
  const TErrnoEntry* e = FindErrno(err);
  if (e) return std::to_string(e->Number) + ": " + e->Description;
  return std::to_string(kSystemCallFailure) + ": System call failure (" + std::strerror(err) + ")";
}

std::vector<TSocketAddress> ResolveHost(const std::string& host, int port,
                                        const TWaitLimit& limit) {
  if (host.empty()) throw NoRemoteAddress();
  const std::string service = std::to_string(port);
  std::vector<TSocketAddress> literal = ResolveLiteral(host, service);
  if (!literal.empty()) return literal;
  return ResolveName(host, service, limit.NextStep());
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
