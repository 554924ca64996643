// A small local HTTP/1.0 server for the status listener: one thread polls the
// listening socket (TCP or Unix) and every connection, reads a request head of
// at most 8 KiB within 5 seconds, hands it to a handler and sends the answer
// with the security headers, then closes. At most 16 connections at once: a
// new one closes the one idle longest, so silent clients never lock others out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/net/Connection.h"
#include "platform/net/HttpMessage.h"

// Bounds of the server: the request line and headers, the time a client has
// to send them and take the answer, and the connections served at once.
constexpr size_t kMaxRequestHeadBytes = 8 * 1024;
constexpr int64_t kRequestDeadlineMs = 5000;
constexpr size_t kMaxServerConnections = 16;

// Where a listener listens: an address and port, or a Unix socket path.
struct TListenAddress {
  bool Unix = false;
  std::string Path;  // Unix: the socket's path
  std::string Host;  // TCP: the literal address, without brackets
  int Port = 0;
  // True for a Unix socket and for 127.0.0.0/8 and ::1.
  bool Loopback = false;
};

// Parses "127.0.0.1:8245", "[::1]:8245" or "unix:/run/zelvo/zelvo.sock" (an
// absolute path). False with `error` saying why for anything else (names are
// not resolved: the listener must know what it exposes).
bool ParseListenAddress(const std::string& text, TListenAddress& spec, std::string& error);

// True when this system can listen on a Unix socket at `path`; false with
// `error` saying why (Linux: a path longer than the socket address holds;
// Windows: never, the listener takes an address and port there).
bool UnixSocketPathUsable(const std::string& path, std::string& error);

// "127.0.0.1:8245", "[::1]:8245" or "unix:/path": the listen address as the log shows it.
std::string ListenAddressText(const TListenAddress& spec);

// One request as the handler sees it.
struct TServerRequest {
  std::string Method;  // as sent, e.g. "GET"
  std::string Target;  // as sent, e.g. "/status.json?x=1"
  std::string Path;    // the target without its query
  THeaderList Headers;
  std::string Peer;  // "127.0.0.1:51234", "[::1]:51234" or "unix (pid 12, uid 0)"
  bool UnixPeer = false;
};

// The value of header `name` (letter case ignored), "" when absent.
std::string RequestHeader(const TServerRequest& request, const std::string& name);

// The answer a handler gives; the server adds Content-Length, Connection and
// the security headers.
struct TServerAnswer {
  int Status = 200;
  std::string ContentType = "text/plain; charset=utf-8";
  std::string Body;
  THeaderList Headers;  // extra lines, e.g. Retry-After or Allow
};

// How far a request head has come.
enum class THeadParse { Incomplete, Complete, Bad, TooLarge };

// Parses the request line and header lines in `bytes` (what has arrived so
// far). Complete once the empty line is there; Bad for a malformed line or a
// version other than HTTP/1.x; TooLarge when the head passes
// kMaxRequestHeadBytes. Pure.
THeadParse ParseRequestHead(std::string_view bytes, TServerRequest& request);

// The reason phrase of the statuses the server sends ("OK", "Not Found", ...).
std::string ReasonPhrase(int status);

// The bytes of `answer`: status line, Content-Type, Content-Length,
// Cache-Control: no-store, X-Content-Type-Options: nosniff, a
// Content-Security-Policy that allows no script, Connection: close, the extra
// headers, and the body unless `head` is set. Pure.
std::string FormatAnswer(const TServerAnswer& answer, bool head);

class THttpServer {
 public:
  using THandler = std::function<TServerAnswer(const TServerRequest& request)>;
  THttpServer();
  ~THttpServer();  // Stop
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // Opens the listening socket of `spec` (a Unix socket with mode 0660, a
  // stale socket file at its path replaced) and starts the serving thread,
  // which calls `handler` for each complete request. Throws Exception with the
  // reason when the socket cannot be opened.
  void Start(const TListenAddress& spec, THandler handler);
  // Ends the thread, closes every connection and the listening socket, and
  // removes the Unix socket file. Never fails; nothing happens when stopped.
  void Stop();
  bool Running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A connection to the Unix socket at `path`, whatever addresses Connect is
// given: lets the HTTP client ask a listener on a Unix socket.
std::unique_ptr<TConnection> UnixSocketConnection(const std::string& path);
