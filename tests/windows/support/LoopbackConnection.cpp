/*
 * Gives the TLS tests an IPv4 loopback address, and counts each connect of TLoopbackConnection
 * before its socket attempts it.
 */
#include "LoopbackConnection.h"

#include "LoopbackListener.h"

TSocketAddress LoopbackAddress(int port) { return LoopbackSocketAddress(TLoopback::IPv4, port); }

void TLoopbackConnection::Connect(const std::vector<TSocketAddress>& addresses,
                                  const TWaitLimit& limit) {
  // The count rises before the socket tries to connect, so a connect that fails still counts.
  if (connects_) ++*connects_;
  socket_.Connect(addresses, limit);
}
