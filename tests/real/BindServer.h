// BIND 9's named as the authoritative server of a test zone: started in the
// foreground on a free loopback port in a temporary folder, with a TSIG key
// that the zone's update-policy lets change the A and AAAA records of a few
// names, and dig to read the records back.
#pragma once

#include <string>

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
