// The status listener's server on Linux: one thread that serves every
// connection from a single poll with the caps of the header, woken by an
// eventfd to stop; TCP and Unix sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <thread>

#include "platform/base/Clock.h"
#include "platform/base/Deadline.h"
#include "platform/base/Exception.h"
#include "platform/net/HttpServer.h"
#include "platform/net/Socket.h"

bool UnixSocketPathUsable(const std::string& path, std::string& error) {
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    error = "the Unix socket path is longer than " +
            std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " bytes";
    return false;
  }
  return true;
}

namespace {

// One client connection and where its exchange stands.
struct TClient {
  int Fd = -1;
  std::string Peer;
  bool UnixPeer = false;
  std::string In;
  std::string Out;
  size_t Sent = 0;
  bool Answered = false;  // the answer is queued; after it, the connection drains
  TDeadline Deadline;     // the whole exchange
  int64_t LastActivity = 0;
};

std::string PeerOf(int fd, bool unixSocket) {
  if (unixSocket) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return "unix";
    return "unix (pid " + std::to_string(cred.pid) + ", uid " + std::to_string(cred.uid) + ")";
  }
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "unknown";
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(a->sin6_port));
  }
  const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
  inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(a->sin_port));
}

[[noreturn]] void ThrowSocketFailure(const std::string& what, int err) {
  throw Exception(TErrorKind::Socket, what, WindowsSocketsNumber(err), std::strerror(err));
}

int OpenTcpListener(const TListenAddress& spec) {
  const bool v6 = spec.Host.find(':') != std::string::npos;
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(spec.Port));
    inet_pton(AF_INET6, spec.Host.c_str(), &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(spec.Port));
    inet_pton(AF_INET, spec.Host.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  const int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) ThrowSocketFailure("cannot open a socket", errno);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (v6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    close(fd);
    ThrowSocketFailure("cannot listen on " + ListenAddressText(spec), err);
  }
  return fd;
}

int OpenUnixListener(const TListenAddress& spec) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, spec.Path.c_str(), spec.Path.size() + 1);
  // A socket file left by a process that ended is replaced; any other file is not.
  struct stat st {};
  if (lstat(spec.Path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(spec.Path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) ThrowSocketFailure("cannot open a socket", errno);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    close(fd);
    ThrowSocketFailure("cannot listen on " + ListenAddressText(spec), err);
  }
  if (chmod(spec.Path.c_str(), 0660) != 0 || listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    close(fd);
    unlink(spec.Path.c_str());
    ThrowSocketFailure("cannot listen on " + ListenAddressText(spec), err);
  }
  return fd;
}

}  // namespace

struct THttpServer::Impl {
  TListenAddress Spec;
  THandler Handler;
  int ListenFd = -1;
  int WakeFd = -1;
  std::thread Thread;
  std::list<TClient> Clients;

  void Serve();
  void AcceptAll();
  void CloseIdlest();
  void Read(TClient& client);
  void Answer(TClient& client, const TServerAnswer& answer, bool head);
  void Write(TClient& client);
  void Drain(TClient& client);
  void CloseClient(std::list<TClient>::iterator it);
};

void THttpServer::Impl::CloseClient(std::list<TClient>::iterator it) {
  close(it->Fd);
  Clients.erase(it);
}

void THttpServer::Impl::CloseIdlest() {
  auto idlest = std::min_element(
      Clients.begin(), Clients.end(),
      [](const TClient& a, const TClient& b) { return a.LastActivity < b.LastActivity; });
  if (idlest != Clients.end()) CloseClient(idlest);
}

void THttpServer::Impl::AcceptAll() {
  for (;;) {
    const int fd = accept4(ListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN, or a failure the next poll retries
    if (Clients.size() >= kMaxServerConnections) CloseIdlest();
    TClient client;
    client.Fd = fd;
    client.UnixPeer = Spec.Unix;
    client.Peer = PeerOf(fd, Spec.Unix);
    client.Deadline = TDeadline::InMs(kRequestDeadlineMs);
    client.LastActivity = MonotonicMs();
    Clients.push_back(std::move(client));
  }
}

void THttpServer::Impl::Answer(TClient& client, const TServerAnswer& answer, bool head) {
  client.Out = FormatAnswer(answer, head);
  client.Answered = true;
  client.In.clear();
  client.In.shrink_to_fit();
}

void THttpServer::Impl::Read(TClient& client) {
  char buffer[2048];
  const ssize_t n = recv(client.Fd, buffer, sizeof buffer, 0);
  if (n <= 0) {
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    client.Deadline = TDeadline::InMs(0);  // the peer went away: close it
    return;
  }
  client.LastActivity = MonotonicMs();
  client.In.append(buffer, static_cast<size_t>(n));
  TServerRequest request;
  switch (ParseRequestHead(client.In, request)) {
    case THeadParse::Incomplete:
      return;
    case THeadParse::TooLarge:
      Answer(client, {431, "text/plain; charset=utf-8", "request head too large\n", {}}, false);
      return;
    case THeadParse::Bad:
      Answer(client, {400, "text/plain; charset=utf-8", "bad request\n", {}}, false);
      return;
    case THeadParse::Complete:
      break;
  }
  request.Peer = client.Peer;
  request.UnixPeer = client.UnixPeer;
  TServerAnswer answer;
  try {
    answer = Handler(request);
  } catch (...) {
    answer = {503, "text/plain; charset=utf-8", "internal error\n", {}};
  }
  Answer(client, answer, request.Method == "HEAD");
}

void THttpServer::Impl::Write(TClient& client) {
  while (client.Sent < client.Out.size()) {
    const ssize_t n = send(client.Fd, client.Out.data() + client.Sent,
                           client.Out.size() - client.Sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      client.Deadline = TDeadline::InMs(0);
      return;
    }
    client.Sent += static_cast<size_t>(n);
    client.LastActivity = MonotonicMs();
  }
  // All sent: the write side ends; what the client still sends is read and
  // dropped until it closes, so that its unread bytes never reset the answer.
  shutdown(client.Fd, SHUT_WR);
}

void THttpServer::Impl::Drain(TClient& client) {
  char buffer[2048];
  const ssize_t n = recv(client.Fd, buffer, sizeof buffer, 0);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) client.Deadline = TDeadline::InMs(0);
}

void THttpServer::Impl::Serve() {
  std::vector<pollfd> fds;
  for (;;) {
    // Connections past their deadline are closed first.
    for (auto it = Clients.begin(); it != Clients.end();) {
      auto next = std::next(it);
      if (it->Deadline.Passed()) CloseClient(it);
      it = next;
    }
    fds.clear();
    fds.push_back({WakeFd, POLLIN, 0});
    fds.push_back({ListenFd, POLLIN, 0});
    // Without clients the thread sleeps until a connection or the stop comes.
    TDeadline soonest;
    for (const TClient& client : Clients) {
      const bool writing = client.Answered && client.Sent < client.Out.size();
      fds.push_back({client.Fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0});
      soonest = soonest.Earlier(client.Deadline);
    }
    const int rc = poll(fds.data(), fds.size(), soonest.PollMs());
    if (rc < 0 && errno != EINTR) return;
    if (rc <= 0) continue;
    if (fds[0].revents != 0) return;  // Stop
    size_t index = 2;
    for (TClient& client : Clients) {
      const short revents = fds[index++].revents;
      if (revents == 0) continue;
      if (!client.Answered) {
        Read(client);
        if (client.Answered) Write(client);
      } else if (client.Sent < client.Out.size()) {
        Write(client);
      } else {
        Drain(client);
      }
    }
    if (fds[1].revents != 0) AcceptAll();
  }
}

THttpServer::THttpServer() : impl_(std::make_unique<Impl>()) {}

THttpServer::~THttpServer() { Stop(); }

bool THttpServer::Running() const { return impl_->Thread.joinable(); }

void THttpServer::Start(const TListenAddress& spec, THandler handler) {
  Stop();
  Impl& s = *impl_;
  s.Spec = spec;
  s.Handler = std::move(handler);
  s.WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s.WakeFd < 0) ThrowSocketFailure("cannot make an eventfd", errno);
  try {
    s.ListenFd = spec.Unix ? OpenUnixListener(spec) : OpenTcpListener(spec);
  } catch (...) {
    close(s.WakeFd);
    s.WakeFd = -1;
    throw;
  }
  s.Thread = std::thread([&s] { s.Serve(); });
}

void THttpServer::Stop() {
  Impl& s = *impl_;
  if (!s.Thread.joinable()) return;
  const uint64_t one = 1;
  (void)!write(s.WakeFd, &one, sizeof one);
  s.Thread.join();
  while (!s.Clients.empty()) s.CloseClient(s.Clients.begin());
  close(s.ListenFd);
  close(s.WakeFd);
  s.ListenFd = s.WakeFd = -1;
  if (s.Spec.Unix) unlink(s.Spec.Path.c_str());
}

namespace {

class TUnixConnection : public TConnection {
 public:
  explicit TUnixConnection(std::string path) : path_(std::move(path)) {}
  bool IsOpen() const override { return socket_.IsOpen(); }
  void Connect(const std::vector<TSocketAddress>&, const TWaitLimit& limit) override {
    TSocketAddress address;
    auto* a = reinterpret_cast<sockaddr_un*>(&address.Addr);
    a->sun_family = AF_UNIX;
    if (path_.size() >= sizeof a->sun_path) throw Exception("Unix socket path too long: " + path_);
    std::memcpy(a->sun_path, path_.c_str(), path_.size() + 1);
    address.Len = sizeof(sockaddr_un);
    socket_.Connect({address}, limit);
  }
  void SendAll(const std::string& data, const TWaitLimit& limit) override {
    socket_.SendAll(data, limit);
  }
  std::optional<size_t> Receive(char* buffer, size_t size, const TWaitLimit& limit) override {
    return socket_.Receive(buffer, size, limit);
  }
  void Close() override { socket_.Close(); }

 private:
  std::string path_;
  TSocket socket_;
};

}  // namespace

std::unique_ptr<TConnection> UnixSocketConnection(const std::string& path) {
  return std::make_unique<TUnixConnection>(path);
}
