// The status listener's server on Windows: one thread that serves every
// connection, waiting on the event of each socket (WSAEventSelect) and on an
// event that Stop sets; TCP only, as the listener takes an address and port
// on Windows.
#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/base/Deadline.h"
#include "platform/base/Exception.h"
#include "platform/net/HttpServer.h"
#include "platform/net/HttpServerParts.h"
#include "platform/net/IpAddress.h"
#include "platform/net/Socket.h"
#include "platform/net/windows/Winsock.h"

namespace {

// Shared error text for every Unix-socket request on Windows: UnixSocketPathUsable, Start with a
// Unix spec and TUnixConnection::Connect all report it.
constexpr char kNoUnixSockets[] =
    "a Unix socket is not available on Windows: listen on an address and port "
    "(127.0.0.1:8245, [::1]:8245)";

// A client's socket and its event, closed with its client.
struct TClientSocket {
  TClientSocket(SOCKET socket, WSAEVENT event) : Socket(socket), Event(event) {}
  // Owns both handles and closes them when the client is destroyed; copying is deleted so neither
  // handle is closed twice.
  ~TClientSocket() {
    closesocket(Socket);
    WSACloseEvent(Event);
  }
  TClientSocket(const TClientSocket&) = delete;
  TClientSocket& operator=(const TClientSocket&) = delete;

  // Zero bytes (the peer's orderly end) and any error other than WSAEWOULDBLOCK both map to Ended;
  // only WSAEWOULDBLOCK means try again after the next event.
  TIoResult Receive(char* buffer, size_t size) {
    const int n = recv(Socket, buffer, static_cast<int>(size), 0);
    if (n > 0) return {TIoKind::Bytes, static_cast<size_t>(n)};
    if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) return {TIoKind::Again};
    return {TIoKind::Ended};
  }
  TIoResult Send(const char* data, size_t size) {
    // Caps one call at 1 MiB so the int cast cannot overflow: with 3 MiB pending, 1048576 bytes go
    // now and the caller sends the rest on later calls.
    const size_t part = std::min<size_t>(size, 1 << 20);
    const int n = send(Socket, data, static_cast<int>(part), 0);
    if (n >= 0) return {TIoKind::Bytes, static_cast<size_t>(n)};
    if (WSAGetLastError() == WSAEWOULDBLOCK) return {TIoKind::Again};
    return {TIoKind::Ended};
  }
  void ShutdownSend() { shutdown(Socket, SD_SEND); }

  const SOCKET Socket;
  const WSAEVENT Event;
  // The peer ended its side: reading and draining find the end without
  // waiting, as a poll reports it readable.
  bool PeerClosed = false;
};

std::string PeerOf(SOCKET socket) {
  sockaddr_storage addr{};
  int len = sizeof addr;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "unknown";
  if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    TIPv6Bytes bytes{};
    std::memcpy(bytes.data(), &a->sin6_addr, bytes.size());
    return "[" + FormatIPv6(bytes) + "]:" + std::to_string(ntohs(a->sin6_port));
  }
  const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
  TIPv4Bytes bytes{};
  std::memcpy(bytes.data(), &a->sin_addr, bytes.size());
  return FormatIPv4(bytes) + ":" + std::to_string(ntohs(a->sin_port));
}

[[noreturn]] void ThrowSocketFailure(const std::string& what, int err) {
  throw Exception(TErrorKind::Socket, what, WindowsSocketsNumber(err),
                  WindowsErrorText(static_cast<unsigned long>(err)));
}

// The listening socket of `spec` and its event, signaled by new connections.
void OpenTcpListener(const TListenAddress& spec, SOCKET& listener, WSAEVENT& event) {
  const bool v6 = spec.Host.find(':') != std::string::npos;
  sockaddr_storage addr{};
  int len = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<u_short>(spec.Port));
    TIPv6Bytes bytes{};
    ParseIPv6(spec.Host, bytes);
    std::memcpy(&a->sin6_addr, bytes.data(), bytes.size());
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<u_short>(spec.Port));
    TIPv4Bytes bytes{};
    ParseIPv4(spec.Host, bytes);
    std::memcpy(&a->sin_addr, bytes.data(), bytes.size());
    len = sizeof *a;
  }
  StartWinsock();
  listener =
      WSASocketW(addr.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (listener == INVALID_SOCKET) ThrowSocketFailure("cannot open a socket", WSAGetLastError());
  // No other program may bind the same port beside it (Windows' SO_REUSEADDR
  // would allow that; its TIME_WAIT rule needs no option).
  const BOOL one = TRUE;
  setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
             sizeof one);
  // An IPv6 listener then takes only IPv6 connections.
  if (v6)
    setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&one),
               sizeof one);
  event = WSACreateEvent();
  // The steps short-circuit, so the first failure stops the rest; its number is read before
  // closesocket can replace it, and both outputs are reset so Start's CloseAll does not close them
  // a second time.
  if (event == WSA_INVALID_EVENT || bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      listen(listener, SOMAXCONN) != 0 || WSAEventSelect(listener, event, FD_ACCEPT) != 0) {
    const int err = WSAGetLastError();
    closesocket(listener);
    if (event != WSA_INVALID_EVENT) WSACloseEvent(event);
    listener = INVALID_SOCKET;
    event = WSA_INVALID_EVENT;
    ThrowSocketFailure("cannot listen on " + ListenAddressText(spec), err);
  }
}

}  // namespace

bool UnixSocketPathUsable(const std::string&, std::string& error) {
  error = kNoUnixSockets;
  return false;
}

// Wake is a manual-reset event that only Stop sets; it stays signaled, so every later check in
// Serve still sees it.
struct THttpServer::Impl {
  TListenAddress Spec;
  SOCKET Listener = INVALID_SOCKET;
  WSAEVENT ListenEvent = WSA_INVALID_EVENT;
  HANDLE Wake = nullptr;
  std::thread Thread;
  TServerClients<TClientSocket> Clients;

  void Serve();
  void AcceptAll();
  void CloseAll();
};

void THttpServer::Impl::AcceptAll() {
  for (;;) {
    const SOCKET socket = accept(Listener, nullptr, nullptr);
    if (socket == INVALID_SOCKET) return;  // WSAEWOULDBLOCK, or a failure the next wait retries
    // The accepted socket took the listener's event selection: it gets its own.
    const WSAEVENT event = WSACreateEvent();
    // A connection whose event cannot be made or selected is dropped, and accepting goes on with
    // the next pending one.
    if (event == WSA_INVALID_EVENT ||
        WSAEventSelect(socket, event, FD_READ | FD_WRITE | FD_CLOSE) != 0) {
      closesocket(socket);
      if (event != WSA_INVALID_EVENT) WSACloseEvent(event);
      continue;
    }
    Clients.Add(socket, event).Peer = PeerOf(socket);
  }
}

void THttpServer::Impl::Serve() {
  std::vector<HANDLE> handles;
  for (;;) {
    // Connections past their deadline are closed first.
    Clients.CloseExpired();
    // Wake sits at index 0 and ListenEvent at index 1, followed by one event per client in Clients
    // order.
    handles = {Wake, ListenEvent};
    // Without clients the thread sleeps until a connection or the stop comes.
    TDeadline soonest = Clients.Soonest();
    for (const auto& client : Clients.Clients) {
      handles.push_back(client.Socket.Event);
      // The close is reported once, so a closed, idle client forces a zero timeout and gets served
      // on this pass rather than waiting for a new signal.
      if (client.Socket.PeerClosed && !client.Writing()) soonest = TDeadline::InMs(0);
    }
    const DWORD rc = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                            FALSE, WaitTimeoutMs(soonest));
    // Wake is checked with a zero wait, so a stop is caught even when the wait returned for a
    // client or a timeout; a failed wait also ends the thread.
    if (rc == WAIT_FAILED || WaitForSingleObject(Wake, 0) == WAIT_OBJECT_0) return;  // Stop
    for (auto& client : Clients.Clients) {
      TClientSocket& socket = client.Socket;
      WSANETWORKEVENTS events{};
      // Reading the events also resets the socket's event; a failed read counts as no events.
      if (WSAEnumNetworkEvents(socket.Socket, socket.Event, &events) != 0) events = {};
      if (events.lNetworkEvents & FD_CLOSE) socket.PeerClosed = true;
      const bool ready = events.lNetworkEvents != 0 || (socket.PeerClosed && !client.Writing());
      if (ready) Clients.Serve(client);
    }
    WSANETWORKEVENTS events{};
    // New connections are accepted only after the client loop, so Clients never grows while it is
    // being walked.
    if (WSAEnumNetworkEvents(Listener, ListenEvent, &events) == 0 &&
        (events.lNetworkEvents & FD_ACCEPT) != 0)
      AcceptAll();
  }
}

// Clearing the clients runs their destructors, which close their sockets and events; each handle
// is reset afterwards, so a second call closes nothing.
void THttpServer::Impl::CloseAll() {
  Clients.Clients.clear();
  if (Listener != INVALID_SOCKET) closesocket(Listener);
  if (ListenEvent != WSA_INVALID_EVENT) WSACloseEvent(ListenEvent);
  if (Wake != nullptr) CloseHandle(Wake);
  Listener = INVALID_SOCKET;
  ListenEvent = WSA_INVALID_EVENT;
  Wake = nullptr;
}

THttpServer::THttpServer() : impl_(std::make_unique<Impl>()) {}

THttpServer::~THttpServer() { Stop(); }

bool THttpServer::Running() const { return impl_->Thread.joinable(); }

// Any running server is stopped first. The Wake event is made before the listener, so a listener
// failure goes through CloseAll, which closes Wake again.
void THttpServer::Start(const TListenAddress& spec, THandler handler) {
  Stop();
  if (spec.Unix) throw Exception(TErrorKind::Socket, kNoUnixSockets);
  Impl& s = *impl_;
  s.Spec = spec;
  s.Clients.Handler = std::move(handler);
  s.Wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (s.Wake == nullptr)
    ThrowSocketFailure("cannot make an event", static_cast<int>(GetLastError()));
  try {
    OpenTcpListener(spec, s.Listener, s.ListenEvent);
  } catch (...) {
    s.CloseAll();
    throw;
  }
  // Capturing the Impl by reference is valid because it is destroyed only after Stop has joined
  // the thread.
  s.Thread = std::thread([&s] { s.Serve(); });
}

// Does nothing when no thread runs. Otherwise it signals Wake and joins before closing the
// handles, so Serve never waits on a closed handle.
void THttpServer::Stop() {
  Impl& s = *impl_;
  if (!s.Thread.joinable()) return;
  SetEvent(s.Wake);
  s.Thread.join();
  s.CloseAll();
}

namespace {

// Windows has no Unix socket for the listener, so there is none to ask.
class TUnixConnection : public TConnection {
 public:
  // Never open: Connect throws the Unix-socket text, sending and receiving throw NotASocket, and
  // Close has nothing to release.
  bool IsOpen() const override { return false; }
  void Connect(const std::vector<TSocketAddress>&, const TWaitLimit&) override {
    throw Exception(TErrorKind::Socket, kNoUnixSockets);
  }
  void SendAll(const std::string&, const TWaitLimit&) override { throw NotASocket(); }
  std::optional<size_t> Receive(char*, size_t, const TWaitLimit&) override { throw NotASocket(); }
  void Close() override {}
};

}  // namespace

std::unique_ptr<TConnection> UnixSocketConnection(const std::string&) {
  return std::make_unique<TUnixConnection>();
}
