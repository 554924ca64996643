// A plain TCP connection through Winsock for the Windows tests of the layers
// above it (TLS): blocking calls bounded by select with each step's limit.
// It counts its connects, so that a test sees a failure that came first.
#pragma once

#include <string>

#include "platform/net/Connection.h"

class TLoopbackConnection : public TConnection {
 public:
  // `connects` (may be null) counts the connects attempted.
  explicit TLoopbackConnection(int* connects = nullptr) : connects_(connects) {}
  ~TLoopbackConnection() override { Close(); }
  TLoopbackConnection(const TLoopbackConnection&) = delete;
  TLoopbackConnection& operator=(const TLoopbackConnection&) = delete;

  bool IsOpen() const override { return open_; }
  void Connect(const std::vector<TSocketAddress>& addresses, const TWaitLimit& limit) override;
  void SendAll(const std::string& data, const TWaitLimit& limit) override;
  std::optional<size_t> Receive(char* buffer, size_t size, const TWaitLimit& limit) override;
  void Close() override;

 private:
  int* connects_;
  bool open_ = false;
  unsigned long long socket_ = 0;  // a SOCKET while open
};

// 127.0.0.1 and `port`, as the resolver would give it.
TSocketAddress LoopbackAddress(int port);
