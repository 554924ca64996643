// The status listener's HTTP server: the listen address parsed, the request
// head parsed and the answer formatted as pure functions, and one thread that
// serves every connection from a single poll with the caps of the header.
#include "platform/net/HttpServer.h"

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
#include "platform/base/Text.h"
#include "platform/net/IpAddress.h"
#include "platform/net/Socket.h"

namespace {

bool ParsePort(std::string_view text, int& port) {
  if (text.empty() || text.size() > 5 || text[0] == '0') return false;
  port = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    port = port * 10 + (c - '0');
  }
  return port >= 1 && port <= 65535;
}

bool ParseIPv4(const std::string& text, TIPv4Bytes& out) {
  return inet_pton(AF_INET, text.c_str(), out.data()) == 1;
}

constexpr const char* kSecurityPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

}  // namespace

bool ParseListenAddress(const std::string& text, TListenAddress& spec, std::string& error) {
  spec = {};
  if (text.rfind("unix:", 0) == 0) {
    spec.Unix = true;
    spec.Loopback = true;
    spec.Path = text.substr(5);
    if (spec.Path.empty() || spec.Path[0] != '/') {
      error = "a Unix socket needs an absolute path (unix:/run/zelvo/zelvo.sock)";
      return false;
    }
    if (spec.Path.size() >= sizeof(sockaddr_un{}.sun_path)) {
      error = "the Unix socket path is longer than " +
              std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " bytes";
      return false;
    }
    return true;
  }
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos ||
      !ParsePort(std::string_view(text).substr(colon + 1), spec.Port)) {
    error = "expected an address and a port (127.0.0.1:8245, [::1]:8245) or unix:/path";
    return false;
  }
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    TIPv6Bytes bytes{};
    if (!ParseIPv6(host, bytes)) {
      error = "\"" + host + "\" is not an IPv6 address";
      return false;
    }
    const TIPv6Bytes loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    spec.Loopback = bytes == loopback;
    spec.Host = FormatIPv6(bytes);
    return true;
  }
  TIPv4Bytes bytes{};
  if (!ParseIPv4(host, bytes)) {
    error = "\"" + host + "\" is not an IPv4 address (write an IPv6 address in brackets)";
    return false;
  }
  spec.Loopback = bytes[0] == 127;
  spec.Host = FormatIPv4(bytes);
  return true;
}

std::string ListenAddressText(const TListenAddress& spec) {
  if (spec.Unix) return "unix:" + spec.Path;
  const bool v6 = spec.Host.find(':') != std::string::npos;
  return (v6 ? "[" + spec.Host + "]" : spec.Host) + ":" + std::to_string(spec.Port);
}

std::string RequestHeader(const TServerRequest& request, const std::string& name) {
  for (const auto& [key, value] : request.Headers)
    if (SameName(key, name)) return value;
  return "";
}

namespace {

bool IsTokenChar(char c) { return IsAsciiAlnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool ParseRequestLine(std::string_view line, TServerRequest& request) {
  const size_t first = line.find(' ');
  const size_t last = line.rfind(' ');
  if (first == std::string_view::npos || first == last || first == 0) return false;
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, last - first - 1);
  const std::string_view version = line.substr(last + 1);
  if (!std::all_of(method.begin(), method.end(), IsTokenChar)) return false;
  if (target.empty() || target[0] != '/' || target.find(' ') != std::string_view::npos)
    return false;
  for (char c : target)
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f) return false;
  if (version.size() != 8 || version.substr(0, 7) != "HTTP/1.") return false;
  request.Method = method;
  request.Target = target;
  request.Path = target.substr(0, target.find_first_of("?#"));
  return true;
}

bool ParseHeaderField(std::string_view line, TServerRequest& request) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view name = line.substr(0, colon);
  if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return false;
  const std::string_view value = TrimBlanks(line.substr(colon + 1));
  for (char c : value)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return false;
  request.Headers.emplace_back(name, value);
  return true;
}

}  // namespace

THeadParse ParseRequestHead(std::string_view bytes, TServerRequest& request) {
  size_t end = bytes.find("\r\n\r\n");
  size_t endLength = 4;
  const size_t bareEnd = bytes.find("\n\n");
  if (bareEnd != std::string_view::npos && (end == std::string_view::npos || bareEnd < end)) {
    end = bareEnd;
    endLength = 2;
  }
  if (end == std::string_view::npos) {
    return bytes.size() > kMaxRequestHeadBytes ? THeadParse::TooLarge : THeadParse::Incomplete;
  }
  if (end + endLength > kMaxRequestHeadBytes) return THeadParse::TooLarge;
  request = {};
  std::string_view head = bytes.substr(0, end);
  bool firstLine = true;
  while (true) {
    const size_t lf = head.find('\n');
    std::string_view line = head.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A folded line (obsolete, and a way to smuggle) is refused like any bad line.
    if (line.empty() || line.find('\r') != std::string_view::npos || line[0] == ' ' ||
        line[0] == '\t')
      return THeadParse::Bad;
    if (!(firstLine ? ParseRequestLine(line, request) : ParseHeaderField(line, request)))
      return THeadParse::Bad;
    firstLine = false;
    if (lf == std::string_view::npos) break;
    head.remove_prefix(lf + 1);
  }
  return THeadParse::Complete;
}

std::string ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 202:
      return "Accepted";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 421:
      return "Misdirected Request";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

std::string FormatAnswer(const TServerAnswer& answer, bool head) {
  THeaderList headers = {{"Content-Type", answer.ContentType},
                         {"Content-Length", std::to_string(answer.Body.size())},
                         {"Cache-Control", "no-store"},
                         {"X-Content-Type-Options", "nosniff"},
                         {"Content-Security-Policy", kSecurityPolicy},
                         {"Referrer-Policy", "no-referrer"},
                         {"Connection", "close"}};
  headers.insert(headers.end(), answer.Headers.begin(), answer.Headers.end());
  std::string out =
      "HTTP/1.1 " + std::to_string(answer.Status) + " " + ReasonPhrase(answer.Status) + "\r\n";
  for (const auto& [name, value] : headers)
    out += RemoveLineBreaks(name) + ": " + RemoveLineBreaks(value) + "\r\n";
  out += "\r\n";
  if (!head) out += answer.Body;
  return out;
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
