// The HTTPS test server: one listening thread, one thread per connection,
// non-blocking sockets driven by OpenSSL with every wait cut into slices that
// look at the stop flag, so the destructor never hangs on a quiet client.
#include "support/TlsTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace {

constexpr int kSliceMs = 20;
constexpr auto kStepLimit = std::chrono::seconds(30);   // handshake or request
constexpr auto kSendLimit = std::chrono::seconds(300);  // longest endless body
constexpr size_t kMaxRequestBytes = 1024 * 1024;

using Clock = std::chrono::steady_clock;

bool PollSlice(int fd, short events) {
  pollfd p{fd, events, 0};
  return poll(&p, 1, kSliceMs) > 0;
}

// Repeats `op` (an SSL call) while it wants to read or write, until `limit`
// or the stop flag; true when it succeeded.
bool SslStep(SSL* ssl, int fd, const std::atomic<bool>& stop, Clock::duration limit,
             const std::function<int()>& op) {
  const auto end = Clock::now() + limit;
  while (!stop && Clock::now() < end) {
    const int rc = op();
    if (rc > 0) return true;
    const int err = SSL_get_error(ssl, rc);
    if (err == SSL_ERROR_WANT_READ)
      PollSlice(fd, POLLIN);
    else if (err == SSL_ERROR_WANT_WRITE)
      PollSlice(fd, POLLOUT);
    else
      return false;
  }
  return false;
}

bool SslSendAll(SSL* ssl, int fd, const char* data, size_t size, const std::atomic<bool>& stop) {
  while (size > 0) {
    int n = 0;
    const int chunk = static_cast<int>(std::min<size_t>(size, 16384));
    if (!SslStep(ssl, fd, stop, kSendLimit, [&] { return n = SSL_write(ssl, data, chunk); }))
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string ReadRequest(SSL* ssl, int fd, const std::atomic<bool>& stop) {
  std::string data;
  char buf[4096];
  while (data.size() < kMaxRequestBytes) {
    int n = 0;
    if (!SslStep(ssl, fd, stop, kStepLimit, [&] { return n = SSL_read(ssl, buf, sizeof buf); }))
      return std::string();
    data.append(buf, static_cast<size_t>(n));
    const size_t pos = data.find("\r\n\r\n");
    if (pos == std::string::npos) continue;
    const size_t whole = pos + 4 + RequestContentLength(data.substr(0, pos + 2));
    if (data.size() >= whole) return data.substr(0, whole);
  }
  return std::string();
}

// Holds a connection without answering until the peer goes or the server stops.
void Stall(int fd, const std::atomic<bool>& stop) {
  const auto end = Clock::now() + kSendLimit;
  char buf[4096];
  while (!stop && Clock::now() < end) {
    if (!PollSlice(fd, POLLIN)) continue;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
  }
}

// Keeps the SNI name of each handshake in `arg`, a ServerNameSeen.
template <typename Seen>
int RememberServerName(SSL* ssl, int*, void* arg) {
  const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  auto* seen = static_cast<Seen*>(arg);
  std::lock_guard<std::mutex> lock(seen->Mutex);
  seen->Name = name ? name : "";
  return SSL_TLSEXT_ERR_OK;
}

int ListenOnLoopback(bool ipv6, int& port) {
  const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("TlsTestServer: socket failed");
  sockaddr_storage storage{};
  socklen_t len = 0;
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  auto* addr = reinterpret_cast<sockaddr*>(&storage);
  if (bind(fd, addr, len) != 0 || listen(fd, 64) != 0 || getsockname(fd, addr, &len) != 0) {
    close(fd);
    throw std::runtime_error("TlsTestServer: cannot listen on loopback");
  }
  port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(addr)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(addr)->sin_port);
  return fd;
}

}  // namespace

TlsTestServer::TlsTestServer(TlsServerOptions options) : options_(std::move(options)) {
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, options_.CertFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, options_.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("TlsTestServer: cannot load " + options_.CertFile);
  SSL_CTX_callback_ctrl(ctx_, SSL_CTRL_SET_TLSEXT_SERVERNAME_CB,
                        reinterpret_cast<void (*)()>(RememberServerName<ServerNameSeen>));
  SSL_CTX_ctrl(ctx_, SSL_CTRL_SET_TLSEXT_SERVERNAME_ARG, 0, &serverName_);
  if (options_.OldTlsOnly) {
    // OpenSSL 3 refuses TLS below 1.2 above security level 0; this server only.
    SSL_CTX_set_security_level(ctx_, 0);
    SSL_CTX_set_cipher_list(ctx_, "DEFAULT:@SECLEVEL=0");
    SSL_CTX_set_min_proto_version(ctx_, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx_, TLS1_1_VERSION);
  }
  listenFd_ = ListenOnLoopback(options_.Ipv6, port_);
  thread_ = std::thread([this] { Serve(); });
}

TlsTestServer::~TlsTestServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (auto& w : workers_) w.join();
  close(listenFd_);
  SSL_CTX_free(ctx_);
}

std::string TlsTestServer::Url(const std::string& path, const std::string& host) const {
  const std::string address = !host.empty() ? host : (options_.Ipv6 ? "[::1]" : "127.0.0.1");
  return "https://" + address + ":" + std::to_string(port_) + path;
}

void TlsTestServer::Push(const ScriptedReply& reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.push_back(reply);
}

std::vector<std::string> TlsTestServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t TlsTestServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

bool TlsTestServer::WaitForRequests(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

std::string TlsTestServer::LastServerName() const {
  std::lock_guard<std::mutex> lock(serverName_.Mutex);
  return serverName_.Name;
}

void TlsTestServer::Serve() {
  while (!stop_) {
    if (!PollSlice(listenFd_, POLLIN)) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    ++connections_;
    workers_.emplace_back([this, fd] { Answer(fd); });
  }
}

void TlsTestServer::SetResponder(std::function<ScriptedReply(const std::string& request)> respond) {
  std::lock_guard<std::mutex> lock(mutex_);
  responder_ = std::move(respond);
}

void TlsTestServer::Answer(int fd) {
  if (options_.StallHandshake) {
    Stall(fd, stop_);
    close(fd);
    return;
  }
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, fd);
  if (SslStep(ssl, fd, stop_, kStepLimit, [&] { return SSL_accept(ssl); })) {
    ++handshakes_;
    if (SSL_session_reused(ssl)) ++resumptions_;
    const std::string request = ReadRequest(ssl, fd, stop_);
    if (!request.empty()) {
      ScriptedReply reply = ScriptedReply::Ok("");
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        arrived_.notify_all();
        if (!script_.empty()) {
          reply = script_.front();
          script_.pop_front();
        } else if (responder_) {
          reply = responder_(request);
        }
      }
      bool sent = SslSendAll(ssl, fd, reply.Raw.data(), reply.Raw.size(), stop_);
      static const std::string chunk(16 * 1024, 'x');
      for (uint64_t left = reply.FillerBytes; sent && (reply.Endless || left > 0);) {
        const size_t n = reply.Endless ? chunk.size() : std::min<uint64_t>(left, chunk.size());
        sent = SslSendAll(ssl, fd, chunk.data(), n, stop_);
        left -= reply.Endless ? 0 : n;
      }
      if (sent && reply.HangAfter) Stall(fd, stop_);
      if (sent && !reply.NoCloseNotify) SSL_shutdown(ssl);
    }
  }
  SSL_free(ssl);
  ERR_clear_error();
  close(fd);
}
