// The raw client of the status listener's tests (see ListenerClient.h).
#include "support/ListenerClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace {

int Connect(const std::string& listen) {
  if (listen.rfind("unix:", 0) == 0) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = listen.substr(5);
    std::memcpy(a.sun_path, path.c_str(), std::min(path.size() + 1, sizeof a.sun_path - 1));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
  }
  const size_t colon = listen.rfind(':');
  std::string host = listen.substr(0, colon);
  const int port = std::stoi(listen.substr(colon + 1));
  sockaddr_storage s{};
  socklen_t len = 0;
  if (host.front() == '[') {
    host = host.substr(1, host.size() - 2);
    auto* a = reinterpret_cast<sockaddr_in6*>(&s);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&s);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  const int fd = socket(s.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&s), len) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace

int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  close(fd);
  if (!ok) throw std::runtime_error("no free port");
  return ntohs(a.sin_port);
}

std::string TListenerAnswer::Header(const std::string& name) const {
  const std::string key = "\r\n" + name + ": ";
  const size_t at = Head.find(key);
  if (at == std::string::npos) return "";
  const size_t start = at + key.size();
  return Head.substr(start, Head.find("\r\n", start) - start);
}

TListenerAnswer Exchange(const std::string& listen, const std::string& request,
                         std::chrono::milliseconds limit) {
  TListenerAnswer answer;
  const int fd = Connect(listen);
  if (fd < 0) return answer;
  const auto end = std::chrono::steady_clock::now() + limit;
  (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string bytes;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  const size_t split = bytes.find("\r\n\r\n");
  if (bytes.rfind("HTTP/1.", 0) != 0 || split == std::string::npos) return answer;
  answer.Status = std::stoi(bytes.substr(9, 3));
  answer.Head = bytes.substr(0, split + 2);
  answer.Body = bytes.substr(split + 4);
  return answer;
}

namespace {

// The Host line a browser sends for `listen`.
std::string HostLine(const std::string& listen) {
  return "Host: " + (listen.rfind("unix:", 0) == 0 ? std::string("localhost") : listen) + "\r\n";
}

}  // namespace

TListenerAnswer HttpGet(const std::string& listen, const std::string& path) {
  return Exchange(listen, "GET " + path + " HTTP/1.1\r\n" + HostLine(listen) + "\r\n");
}

TListenerAnswer PostTrigger(const std::string& listen, const std::string& token) {
  const std::string authorization = token.empty() ? "" : "Authorization: Bearer " + token + "\r\n";
  return Exchange(listen, "POST /trigger HTTP/1.1\r\n" + HostLine(listen) + authorization +
                              "Content-Length: 0\r\n\r\n");
}

int OpenSilentConnection(int port) { return Connect("127.0.0.1:" + std::to_string(port)); }
