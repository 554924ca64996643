#include "LoopbackConnection.h"

#include <cstring>

#include "platform/base/Exception.h"

namespace {

// The one Winsock start of the test program; Winsock counts starts, and the
// process end cleans up.
void StartWinsock() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw Exception("Winsock did not start");
}

[[noreturn]] void ThrowSocketError(const char* what) {
  throw Exception(std::string(what) + " failed: " + std::to_string(WSAGetLastError()));
}

// True when `s` is ready (for writing when `write`) before a step of `limit`.
bool WaitReady(SOCKET s, bool write, const TWaitLimit& limit) {
  const int64_t left = limit.NextStep().LeftMs();
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  fd_set errors = set;
  timeval tv{static_cast<long>(left / 1000), static_cast<long>(left % 1000 * 1000)};
  const int rc =
      select(0, write ? nullptr : &set, write ? &set : nullptr, &errors, left < 0 ? nullptr : &tv);
  if (rc == SOCKET_ERROR) ThrowSocketError("select");
  return rc > 0;
}

}  // namespace

TSocketAddress LoopbackAddress(int port) {
  TSocketAddress out;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<u_short>(port));
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::memcpy(&out.Addr, &in, sizeof in);
  out.Len = sizeof in;
  return out;
}

void TLoopbackConnection::Connect(const std::vector<TSocketAddress>& addresses,
                                  const TWaitLimit& limit) {
  StartWinsock();
  Close();
  if (connects_) ++*connects_;
  if (addresses.empty()) throw Exception("no address");
  const TSocketAddress& a = addresses.front();
  const auto* address = reinterpret_cast<const sockaddr*>(&a.Addr);
  SOCKET s = socket(address->sa_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) ThrowSocketError("socket");
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  socket_ = s;
  open_ = true;
  if (connect(s, address, static_cast<int>(a.Len)) == SOCKET_ERROR &&
      WSAGetLastError() != WSAEWOULDBLOCK)
    ThrowSocketError("connect");
  if (!WaitReady(s, true, limit)) throw Exception("connect timed out");
  int error = 0;
  int length = sizeof error;
  getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
  if (error != 0) throw Exception("connect failed: " + std::to_string(error));
}

void TLoopbackConnection::SendAll(const std::string& data, const TWaitLimit& limit) {
  const auto s = static_cast<SOCKET>(socket_);
  for (size_t done = 0; done < data.size();) {
    if (!WaitReady(s, true, limit)) throw Exception("send timed out");
    const int n = send(s, data.data() + done, static_cast<int>(data.size() - done), 0);
    if (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) ThrowSocketError("send");
    if (n > 0) done += static_cast<size_t>(n);
  }
}

std::optional<size_t> TLoopbackConnection::Receive(char* buffer, size_t size,
                                                   const TWaitLimit& limit) {
  const auto s = static_cast<SOCKET>(socket_);
  if (!WaitReady(s, false, limit)) return std::nullopt;
  const int n = recv(s, buffer, static_cast<int>(size), 0);
  if (n == SOCKET_ERROR) ThrowSocketError("recv");
  return static_cast<size_t>(n);
}

void TLoopbackConnection::Close() {
  if (open_) closesocket(static_cast<SOCKET>(socket_));
  open_ = false;
}
