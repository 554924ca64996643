// A tunnel through an HTTP proxy: "CONNECT host:port" on the connection to the
// proxy, after which the connection carries the bytes to and from the server
// (TLS runs over it end to end, so the proxy sees neither request nor password).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/Connection.h"

// The request that opens the tunnel to `authority` ("host:port").
std::string FormatConnectRequest(const std::string& authority);

class TProxyTunnel : public TConnection {
 public:
  // `lower` reaches the proxy named `proxy`; the tunnel leads to `authority`.
  TProxyTunnel(std::unique_ptr<TConnection> lower, std::string proxy, std::string authority);

  bool IsOpen() const override { return lower_->IsOpen(); }
  // Connects to the proxy and asks for the tunnel; throws the socket errors
  // of `lower`, and for an answer other than 2xx an Exception that quotes the
  // proxy's status line. The answer's header is bounded as any HTTP header.
  void Connect(const std::vector<TSocketAddress>& addresses, const TWaitLimit& limit) override;
  // Through the tunnel, as `lower` does.
  void SendAll(const std::string& data, const TWaitLimit& limit) override;
  std::optional<size_t> Receive(char* buffer, size_t size, const TWaitLimit& limit) override;
  void Close() override { lower_->Close(); }

 private:
  std::string ReadProxyAnswer(const TWaitLimit& limit);

  std::unique_ptr<TConnection> lower_;
  std::string proxy_;
  std::string authority_;
};
