// A scripted HTTPS server in the test process (OpenSSL) on 127.0.0.1 or [::1]:
// it answers each connection with the next ScriptedReply after the handshake
// and records the requests it decrypted. It can also offer only TLS 1.0/1.1,
// or stall the handshake.
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestServer.h"

struct TlsServerOptions {
  std::string CertFile;  // PEM certificate and key the server presents
  std::string KeyFile;
  bool Ipv6 = false;            // listen on [::1] instead of 127.0.0.1
  bool OldTlsOnly = false;      // offer TLS 1.0 and 1.1 only
  bool StallHandshake = false;  // accept connections but never answer the handshake
};

class TlsTestServer {
 public:
  // Listens on a free loopback port; throws std::runtime_error when it cannot.
  explicit TlsTestServer(TlsServerOptions options);
  ~TlsTestServer();  // stops, closing every connection
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  int Port() const { return port_; }
  // "https://127.0.0.1:<port><path>" (or "https://[::1]:<port><path>"), or
  // with `host` in place of the address.
  std::string Url(const std::string& path = "/", const std::string& host = "") const;

  void Push(const ScriptedReply& reply);  // appended to the script
  // Answers each request once the script is used up (called under the
  // server's lock, one request at a time); without it, an empty 200.
  void SetResponder(std::function<ScriptedReply(const std::string& request)> respond);
  // Requests decrypted so far (request line and headers up to the empty line,
  // and the body that a Content-Length line announces).
  std::vector<std::string> Requests() const;
  size_t RequestCount() const;
  bool WaitForRequests(size_t count, std::chrono::milliseconds limit) const;
  // TCP connections accepted so far, and handshakes that completed.
  int Connections() const { return connections_; }
  int Handshakes() const { return handshakes_; }
  // Handshakes that resumed a session the server issued earlier.
  int Resumptions() const { return resumptions_; }
  // The server name the last client sent (SNI); "" when none.
  std::string LastServerName() const;

 private:
  void Serve();
  void Answer(int fd);
  TlsServerOptions options_;
  SSL_CTX* ctx_ = nullptr;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> handshakes_{0};
  std::atomic<int> resumptions_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;  // signalled on each recorded request
  std::deque<ScriptedReply> script_;
  std::function<ScriptedReply(const std::string& request)> responder_;
  std::vector<std::string> requests_;
  struct ServerNameSeen {
    std::mutex Mutex;
    std::string Name;
  };
  mutable ServerNameSeen serverName_;  // written by OpenSSL's callback
  std::thread thread_;
  std::vector<std::thread> workers_;  // touched by the listening thread only
};
