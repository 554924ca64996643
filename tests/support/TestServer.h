// A scripted HTTP server on 127.0.0.1 for the tests. It records every raw
// request it receives and answers each connection with the next step of its
// script (or the default answer when the script is used up).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ScriptedReply {
  // Raw bytes sent after the request has been read, e.g.
  // "HTTP/1.0 200 OK\r\nSet-Cookie: a=b\r\n\r\nbody". Use Ok()/Status() helpers.
  std::string Raw;
  std::chrono::milliseconds DelayBefore{0};  // wait before answering
  bool OneByteAtATime = false;               // with ByteDelay between bytes
  std::chrono::milliseconds ByteDelay{0};
  bool HangAfter = false;    // keep the connection open after sending (until stopped)
  bool Reset = false;        // close with RST instead of sending (after DelayBefore)
  bool CloseEarly = false;   // close without answering (after DelayBefore)
  bool Endless = false;      // after Raw, send filler bytes until the peer goes away
  uint64_t FillerBytes = 0;  // after Raw, send this many filler bytes, then close
  char FillerByte = 'x';     // the byte the filler is made of
  // TLS server: end with the TCP close alone, no close_notify, as a cut on the path does.
  bool NoCloseNotify = false;

  static ScriptedReply Ok(const std::string& body, const std::string& extraHeaders = "");
  static ScriptedReply Status(int code, const std::string& reason, const std::string& body,
                              const std::string& extraHeaders = "");
};

// The value of the Content-Length line (name in any case) of a request's
// head (up to the last header line's CR LF); 0 when there is none.
size_t RequestContentLength(const std::string& head);

// Which loopback address a test server listens on.
enum class TLoopback { IPv4, IPv6 };

class TestServer {
 public:
  // Listens on 127.0.0.1 (or [::1]), a free port.
  explicit TestServer(TLoopback loopback = TLoopback::IPv4);
  ~TestServer();  // stops, closing every connection
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port><path>" (or "http://[::1]:<port><path>").
  std::string Url(const std::string& path = "/") const;

  void Push(const ScriptedReply& reply);        // appended to the script
  void SetDefault(const ScriptedReply& reply);  // answer once the script is used up
  // Raw requests received so far (request line and headers up to the empty
  // line, and the body that a Content-Length line announces).
  std::vector<std::string> Requests() const;
  size_t RequestCount() const;
  bool WaitForRequests(size_t count, std::chrono::milliseconds limit) const;
  // Waits until `count` replies have had their Raw bytes sent in full.
  bool WaitForReplies(size_t count, std::chrono::milliseconds limit) const;

 private:
  struct Worker {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Done;
  };
  void Serve();
  void ReapFinishedWorkers();
  void Answer(int fd);
  bool ipv6_ = false;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;  // signalled on each request and each reply sent
  std::deque<ScriptedReply> script_;
  ScriptedReply default_;
  std::vector<std::string> requests_;
  size_t replies_ = 0;  // replies whose Raw bytes were sent in full
  std::thread thread_;
  std::vector<Worker> workers_;  // touched by the listening thread only
};
