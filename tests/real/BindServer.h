// BIND 9's named as the authoritative server of a test zone: started in the
// foreground on a free loopback port in a temporary folder, with a TSIG key
// that the zone's update-policy lets change the A and AAAA records of a few
// names, and dig to read the records back.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "real/RealServers.h"
#include "support/Harness.h"

class BindServer {
 public:
  static constexpr const char* kZone = "example.test";
  static constexpr const char* kKeyName = "zelvo-key";
  // 32 bytes, Base64 (as tsig-keygen makes them).
  static constexpr const char* kSecret = "wOqEZ2/8ZeHpl8W3zHpN1bNqMhZb4TnO5G0nV3cKgpw=";

  // Writes the configuration and the zone; named is not started yet.
  BindServer();
  // Starts named (a few free ports tried) and waits until it serves the
  // zone; false with `error` when named is missing or would not start.
  bool Start(std::string& error);
  int Port() const { return port_; }
  // "127.0.0.1:<port>", as a "Server" setting.
  std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }
  // The records of `type` at `name` as `dig +short` prints them, one a line.
  std::string Dig(const std::string& name, const std::string& type) const;
  // What named wrote (for failure messages).
  std::string Diagnostics() const;

 private:
  TempDir dir_;
  Daemon daemon_;
  int port_ = 0;
};

// A stand-in in front of a DNS server that answers every UDP question with
// an empty truncated answer (TC set), so that the client must ask again over
// TCP, and passes TCP connections through to the server at `targetPort`.
class TruncatingRelay {
 public:
  explicit TruncatingRelay(int targetPort);  // listening when it returns
  ~TruncatingRelay();                        // stops and joins its thread
  TruncatingRelay(const TruncatingRelay&) = delete;
  TruncatingRelay& operator=(const TruncatingRelay&) = delete;

  // "127.0.0.1:<port>", as a "Server" setting.
  std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }
  // UDP questions answered as truncated so far.
  int Truncated() const { return truncated_.load(); }

 private:
  void Run();
  void Pass(int client);
  int target_;
  int port_ = 0;
  int udp_ = -1;
  int tcp_ = -1;
  int stop_[2] = {-1, -1};
  std::atomic<int> truncated_{0};
  std::thread thread_;
};
