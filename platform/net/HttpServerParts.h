// The course of one client of the status listener's server, the same on every
// system: read the request head, answer 431, 400 or the handler's answer (503
// when it throws), send it, end the write side, drain what still comes, close
// at the deadline, and close the idlest client when the cap is reached. The
// per-OS server gives the client socket and the wait.
#pragma once

#include <algorithm>
#include <cstdint>
#include <list>
#include <string>
#include <utility>

#include "platform/base/Clock.h"
#include "platform/base/Deadline.h"
#include "platform/net/HttpServer.h"

// What one receive or send on a client socket did: moved `Bytes`, found no
// data or room yet, or found the peer gone (an end or a failure).
enum class TIoKind { Bytes, Again, Ended };
struct TIoResult {
  TIoKind Kind = TIoKind::Ended;
  size_t Bytes = 0;
};

// The clients of one server. `TSocket` is the system's client socket: built
// from what accept gave, closed by its destructor, never copied; its
// Receive(char*, size_t) and Send(const char*, size_t) return a TIoResult
// without waiting and ShutdownSend() ends the write side.
template <class TSocket>
class TServerClients {
 public:
  // One client connection and where its exchange stands.
  struct TClient {
    template <class... TArgs>
    explicit TClient(TArgs&&... args) : Socket(std::forward<TArgs>(args)...) {}
    TSocket Socket;
    std::string Peer;
    bool UnixPeer = false;
    std::string In;
    std::string Out;
    size_t Sent = 0;
    bool Answered = false;  // the answer is queued; after it, the connection drains
    TDeadline Deadline;     // the whole exchange
    int64_t LastActivity = 0;
    // Writing waits for room; reading and draining wait for data.
    bool Writing() const { return Answered && Sent < Out.size(); }
  };

  THttpServer::THandler Handler;
  std::list<TClient> Clients;

  // Takes a new connection, whose socket is built from `args`; at the cap the
  // idlest client is closed first.
  template <class... TArgs>
  TClient& Add(TArgs&&... args) {
    if (Clients.size() >= kMaxServerConnections) CloseIdlest();
    TClient& client = Clients.emplace_back(std::forward<TArgs>(args)...);
    client.Deadline = TDeadline::InMs(kRequestDeadlineMs);
    client.LastActivity = MonotonicMs();
    return client;
  }

  // Closes the connections past their deadline.
  void CloseExpired() {
    for (auto it = Clients.begin(); it != Clients.end();) {
      auto next = std::next(it);
      if (it->Deadline.Passed()) Clients.erase(it);
      it = next;
    }
  }

  // The earliest deadline of a client; never without clients.
  TDeadline Soonest() const {
    TDeadline soonest;
    for (const TClient& client : Clients) soonest = soonest.Earlier(client.Deadline);
    return soonest;
  }

  // The socket of `client` is ready: reads and answers, sends, or drains.
  void Serve(TClient& client) {
    if (!client.Answered) {
      Read(client);
      if (client.Answered) Write(client);
    } else if (client.Sent < client.Out.size()) {
      Write(client);
    } else {
      Drain(client);
    }
  }

 private:
  void CloseIdlest() {
    auto idlest = std::min_element(
        Clients.begin(), Clients.end(),
        [](const TClient& a, const TClient& b) { return a.LastActivity < b.LastActivity; });
    if (idlest != Clients.end()) Clients.erase(idlest);
  }

  static void Answer(TClient& client, const TServerAnswer& answer, bool head) {
    client.Out = FormatAnswer(answer, head);
    client.Answered = true;
    client.In.clear();
    client.In.shrink_to_fit();
  }

  void Read(TClient& client) {
    char buffer[2048];
    const TIoResult got = client.Socket.Receive(buffer, sizeof buffer);
    if (got.Kind == TIoKind::Again) return;
    if (got.Kind == TIoKind::Ended) {
      client.Deadline = TDeadline::InMs(0);  // the peer went away: close it
      return;
    }
    client.LastActivity = MonotonicMs();
    client.In.append(buffer, got.Bytes);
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

  static void Write(TClient& client) {
    while (client.Sent < client.Out.size()) {
      const TIoResult put =
          client.Socket.Send(client.Out.data() + client.Sent, client.Out.size() - client.Sent);
      if (put.Kind == TIoKind::Again) return;
      if (put.Kind == TIoKind::Ended) {
        client.Deadline = TDeadline::InMs(0);
        return;
      }
      client.Sent += put.Bytes;
      client.LastActivity = MonotonicMs();
    }
    // All sent: the write side ends; what the client still sends is read and
    // dropped until it closes, so that its unread bytes never reset the answer.
    client.Socket.ShutdownSend();
  }

  static void Drain(TClient& client) {
    char buffer[2048];
    if (client.Socket.Receive(buffer, sizeof buffer).Kind == TIoKind::Ended)
      client.Deadline = TDeadline::InMs(0);
  }
};
