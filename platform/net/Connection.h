// The seam under the HTTP client: one connection to a server, whatever carries
// it (plain TCP, TLS over TCP, a proxy tunnel, or bytes in memory for tests and
// the fuzzer). Every step waits at most the inactivity limit it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Deadline.h"

// The room for any socket address of the system (its sockaddr_storage).
constexpr size_t kSocketAddressBytes = 128;

// One resolved address to connect to: the system's socket address as bytes,
// its first `Len` of them used.
struct TSocketAddress {
  alignas(8) unsigned char Addr[kSocketAddressBytes]{};
  uint32_t Len = 0;
  // The address family as the system numbers it (AF_INET, AF_INET6).
  int Family() const;
};

class TConnection {
 public:
  virtual ~TConnection() = default;

  // True between a successful Connect and Close.
  virtual bool IsOpen() const = 0;
  // Opens the connection to the first of `addresses` that accepts, each step
  // waiting at most one step of `limit`; throws Exception on failure.
  virtual void Connect(const std::vector<TSocketAddress>& addresses, const TWaitLimit& limit) = 0;
  // Sends all of `data`; throws Exception on a failure or when the limit
  // passes without progress.
  virtual void SendAll(const std::string& data, const TWaitLimit& limit) = 0;
  // Reads what is there, up to `size` bytes, waiting at most one step of `limit`:
  // the byte count, 0 at the end of the connection, nothing when the limit
  // passed. Throws Exception on a failure of the connection.
  virtual std::optional<size_t> Receive(char* buffer, size_t size, const TWaitLimit& limit) = 0;
  // Closes the connection if open; never fails.
  virtual void Close() = 0;
  // True when Receive reported the end but the peer never confirmed it (TLS
  // without close_notify): someone on the path may have cut the data short.
  // False for carriers that have no such confirmation (plain TCP).
  virtual bool EndUnconfirmed() const { return false; }
  // Tells that the answer has been read whole by its declared length: closing
  // now, without waiting for the server's end, ends the connection well (a
  // TLS session stays resumable).
  virtual void MarkAnswerWhole() {}
};
