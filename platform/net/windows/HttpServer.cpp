// The status listener's server on Windows: one thread that serves every
// connection, waiting on the event of each socket (WSAEventSelect) and on an
// event that Stop sets; TCP only, as the listener takes an address and port
// on Windows.
#include <algorithm>
#include <cstring>
#include <list>
#include <thread>

#include "platform/base/Clock.h"
#include "platform/base/Deadline.h"
#include "platform/base/Exception.h"
#include "platform/net/HttpServer.h"
#include "platform/net/IpAddress.h"
#include "platform/net/Socket.h"
#include "platform/net/windows/Winsock.h"

namespace {

constexpr char kNoUnixSockets[] =
    "a Unix socket is not available on Windows: listen on an address and port "
    "(127.0.0.1:8245, [::1]:8245)";

// One client connection and where its exchange stands.
struct TClient {
  SOCKET Socket = INVALID_SOCKET;
  WSAEVENT Event = WSA_INVALID_EVENT;
  std::string Peer;
  std::string In;
  std::string Out;
  size_t Sent = 0;
  bool Answered = false;    // the answer is queued; after it, the connection drains
  bool PeerClosed = false;  // the peer ended its side: reading finds the end at once
  TDeadline Deadline;       // the whole exchange
  int64_t LastActivity = 0;
  // Writing waits for room; reading and draining wait for data, and once
  // the peer ended its side they find the end without waiting, as a poll
  // reports it readable.
  bool Writing() const { return Answered && Sent < Out.size(); }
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
  if (v6)
    setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&one),
               sizeof one);
  event = WSACreateEvent();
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

struct THttpServer::Impl {
  TListenAddress Spec;
  THandler Handler;
  SOCKET Listener = INVALID_SOCKET;
  WSAEVENT ListenEvent = WSA_INVALID_EVENT;
  HANDLE Wake = nullptr;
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
  void CloseAll();
};

void THttpServer::Impl::CloseClient(std::list<TClient>::iterator it) {
  closesocket(it->Socket);
  WSACloseEvent(it->Event);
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
    const SOCKET socket = accept(Listener, nullptr, nullptr);
    if (socket == INVALID_SOCKET) return;  // WSAEWOULDBLOCK, or a failure the next wait retries
    // The accepted socket took the listener's event selection: it gets its own.
    const WSAEVENT event = WSACreateEvent();
    if (event == WSA_INVALID_EVENT ||
        WSAEventSelect(socket, event, FD_READ | FD_WRITE | FD_CLOSE) != 0) {
      closesocket(socket);
      if (event != WSA_INVALID_EVENT) WSACloseEvent(event);
      continue;
    }
    if (Clients.size() >= kMaxServerConnections) CloseIdlest();
    TClient client;
    client.Socket = socket;
    client.Event = event;
    client.Peer = PeerOf(socket);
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
  const int n = recv(client.Socket, buffer, sizeof buffer, 0);
  if (n <= 0) {
    if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) return;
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
  request.UnixPeer = false;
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
    const size_t left = std::min<size_t>(client.Out.size() - client.Sent, 1 << 20);
    const int n = send(client.Socket, client.Out.data() + client.Sent, static_cast<int>(left), 0);
    if (n < 0) {
      if (WSAGetLastError() == WSAEWOULDBLOCK) return;
      client.Deadline = TDeadline::InMs(0);
      return;
    }
    client.Sent += static_cast<size_t>(n);
    client.LastActivity = MonotonicMs();
  }
  // All sent: the write side ends; what the client still sends is read and
  // dropped until it closes, so that its unread bytes never reset the answer.
  shutdown(client.Socket, SD_SEND);
}

void THttpServer::Impl::Drain(TClient& client) {
  char buffer[2048];
  const int n = recv(client.Socket, buffer, sizeof buffer, 0);
  if (n == 0 || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK))
    client.Deadline = TDeadline::InMs(0);
}

void THttpServer::Impl::Serve() {
  std::vector<HANDLE> handles;
  for (;;) {
    // Connections past their deadline are closed first.
    for (auto it = Clients.begin(); it != Clients.end();) {
      auto next = std::next(it);
      if (it->Deadline.Passed()) CloseClient(it);
      it = next;
    }
    handles = {Wake, ListenEvent};
    // Without clients the thread sleeps until a connection or the stop comes.
    TDeadline soonest;
    for (const TClient& client : Clients) {
      handles.push_back(client.Event);
      soonest = soonest.Earlier(client.Deadline);
      if (client.PeerClosed && !client.Writing()) soonest = TDeadline::InMs(0);
    }
    const DWORD rc = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                            FALSE, WaitTimeoutMs(soonest));
    if (rc == WAIT_FAILED || WaitForSingleObject(Wake, 0) == WAIT_OBJECT_0) return;  // Stop
    for (TClient& client : Clients) {
      WSANETWORKEVENTS events{};
      if (WSAEnumNetworkEvents(client.Socket, client.Event, &events) != 0) events = {};
      if (events.lNetworkEvents & FD_CLOSE) client.PeerClosed = true;
      const bool ready = events.lNetworkEvents != 0 || (client.PeerClosed && !client.Writing());
      if (!ready) continue;
      if (!client.Answered) {
        Read(client);
        if (client.Answered) Write(client);
      } else if (client.Sent < client.Out.size()) {
        Write(client);
      } else {
        Drain(client);
      }
    }
    WSANETWORKEVENTS events{};
    if (WSAEnumNetworkEvents(Listener, ListenEvent, &events) == 0 &&
        (events.lNetworkEvents & FD_ACCEPT) != 0)
      AcceptAll();
  }
}

void THttpServer::Impl::CloseAll() {
  while (!Clients.empty()) CloseClient(Clients.begin());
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

void THttpServer::Start(const TListenAddress& spec, THandler handler) {
  Stop();
  if (spec.Unix) throw Exception(TErrorKind::Socket, kNoUnixSockets);
  Impl& s = *impl_;
  s.Spec = spec;
  s.Handler = std::move(handler);
  s.Wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (s.Wake == nullptr)
    ThrowSocketFailure("cannot make an event", static_cast<int>(GetLastError()));
  try {
    OpenTcpListener(spec, s.Listener, s.ListenEvent);
  } catch (...) {
    s.CloseAll();
    throw;
  }
  s.Thread = std::thread([&s] { s.Serve(); });
}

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
