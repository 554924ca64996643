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

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/base/Deadline.h"
#include "platform/base/Exception.h"
#include "platform/net/HttpServer.h"
#include "platform/net/HttpServerParts.h"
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

// A client's socket, closed with its client.
struct TClientSocket {
  explicit TClientSocket(int fd) : Fd(fd) {}
  ~TClientSocket() { close(Fd); }
  TClientSocket(const TClientSocket&) = delete;
  TClientSocket& operator=(const TClientSocket&) = delete;

  TIoResult Receive(char* buffer, size_t size) {
    const ssize_t n = recv(Fd, buffer, size, 0);
    if (n > 0) return {TIoKind::Bytes, static_cast<size_t>(n)};
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return {TIoKind::Again};
    return {TIoKind::Ended};
  }
  TIoResult Send(const char* data, size_t size) {
    const ssize_t n = send(Fd, data, size, MSG_NOSIGNAL);
    if (n >= 0) return {TIoKind::Bytes, static_cast<size_t>(n)};
    if (errno == EAGAIN || errno == EINTR) return {TIoKind::Again};
    return {TIoKind::Ended};
  }
  void ShutdownSend() { shutdown(Fd, SHUT_WR); }

  const int Fd;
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
  int ListenFd = -1;
  int WakeFd = -1;
  std::thread Thread;
  TServerClients<TClientSocket> Clients;

  void Serve();
  void AcceptAll();
};

void THttpServer::Impl::AcceptAll() {
  for (;;) {
    const int fd = accept4(ListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN, or a failure the next poll retries
    auto& client = Clients.Add(fd);
    client.UnixPeer = Spec.Unix;
    client.Peer = PeerOf(fd, Spec.Unix);
  }
}

void THttpServer::Impl::Serve() {
  std::vector<pollfd> fds;
  for (;;) {
    // Connections past their deadline are closed first.
    Clients.CloseExpired();
    fds.clear();
    fds.push_back({WakeFd, POLLIN, 0});
    fds.push_back({ListenFd, POLLIN, 0});
    // Without clients the thread sleeps until a connection or the stop comes.
    for (const auto& client : Clients.Clients)
      fds.push_back({client.Socket.Fd, static_cast<short>(client.Writing() ? POLLOUT : POLLIN), 0});
    const int rc = poll(fds.data(), fds.size(), Clients.Soonest().PollMs());
    if (rc < 0 && errno != EINTR) return;
    if (rc <= 0) continue;
    if (fds[0].revents != 0) return;  // Stop
    size_t index = 2;
    for (auto& client : Clients.Clients)
      if (fds[index++].revents != 0) Clients.Serve(client);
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
  s.Clients.Handler = std::move(handler);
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
  s.Clients.Clients.clear();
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
