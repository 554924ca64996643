// A connection whose answer is bytes held in memory: the tests and the fuzzer
// feed the HTTP client's answer reading through it without a socket.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/Connection.h"

class TMemoryConnection : public TConnection {
 public:
  // Answers with `incoming`, at most `pieceBytes` per Receive; after the last
  // byte Receive reports the end of the connection, or, when `stallAtEnd`, a
  // time limit that passed (at once, without waiting).
  explicit TMemoryConnection(std::string incoming,
                             size_t pieceBytes = std::numeric_limits<size_t>::max(),
                             bool stallAtEnd = false);

  bool IsOpen() const override { return open_; }
  // Opens; never fails.
  void Connect(const std::vector<TSocketAddress>& addresses, const TWaitLimit& limit) override;
  // Keeps `data` for Sent(); throws the socket error 10038 when not open.
  void SendAll(const std::string& data, const TWaitLimit& limit) override;
  // The next piece of the answer; throws the socket error 10038 when not open.
  std::optional<size_t> Receive(char* buffer, size_t size, const TWaitLimit& limit) override;
  void Close() override { open_ = false; }

  // Everything sent so far.
  const std::string& Sent() const { return sent_; }

 private:
  std::string incoming_;
  size_t pieceBytes_;
  bool stallAtEnd_;
  size_t read_ = 0;
  std::string sent_;
  bool open_ = false;
};
