// The in-memory connection: hands out a fixed answer piece by piece and keeps
// what the client sent, so that the answer reading runs without a network.
#include "platform/net/MemoryConnection.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/base/Exception.h"
#include "platform/net/Socket.h"

TMemoryConnection::TMemoryConnection(std::string incoming, size_t pieceBytes, bool stallAtEnd)
    : incoming_(std::move(incoming)),
      pieceBytes_(std::max<size_t>(pieceBytes, 1)),
      stallAtEnd_(stallAtEnd) {}

void TMemoryConnection::Connect(const std::vector<TSocketAddress>&, const TWaitLimit&) {
  open_ = true;
}

void TMemoryConnection::SendAll(const std::string& data, const TWaitLimit&) {
  if (!open_) throw NotASocket();
  sent_ += data;
}

std::optional<size_t> TMemoryConnection::Receive(char* buffer, size_t size, const TWaitLimit&) {
  if (!open_) throw NotASocket();
  const size_t n = std::min({size, pieceBytes_, incoming_.size() - read_});
  if (n == 0 && stallAtEnd_) return std::nullopt;
  std::memcpy(buffer, incoming_.data() + read_, n);
  read_ += n;
  return n;
}
