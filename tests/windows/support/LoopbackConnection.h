// A plain TCP connection for the Windows tests of the layers above it (TLS):
// the program's own Winsock socket, counting its connects so that a test sees
// a failure that came first.
#pragma once

#include <string>

#include "platform/net/Connection.h"
#include "platform/net/Socket.h"

class TLoopbackConnection : public TConnection {
 public:
  // `connects` (may be null) counts the connects attempted.
  explicit TLoopbackConnection(int* connects = nullptr) : connects_(connects) {}

  bool IsOpen() const override { return socket_.IsOpen(); }
  void Connect(const std::vector<TSocketAddress>& addresses, const TWaitLimit& limit) override;
  void SendAll(const std::string& data, const TWaitLimit& limit) override {
    socket_.SendAll(data, limit);
  }
  std::optional<size_t> Receive(char* buffer, size_t size, const TWaitLimit& limit) override {
    return socket_.Receive(buffer, size, limit);
  }
  void Close() override { socket_.Close(); }

 private:
  int* connects_;
  TSocket socket_;
};

// 127.0.0.1 and `port`, as the resolver would give it.
TSocketAddress LoopbackAddress(int port);
