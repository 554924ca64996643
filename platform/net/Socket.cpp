// The parts of the sockets that are the same on every system: the order in
// which a host's addresses are tried and the exceptions that socket failures
// become.
#include "platform/net/Socket.h"

#include "platform/net/NetErrors.h"

namespace {

constexpr int kTimedOutNumber = 10060;

}  // namespace

Exception SocketFailure(TErrorCode err) {
  const int number = WindowsSocketsNumber(err);
  const TErrorKind kind = number == kTimedOutNumber ? TErrorKind::TimedOut : TErrorKind::Socket;
  return Exception(kind, SocketErrorMessage(err), number);
}

Exception NoRemoteAddress() { return Exception(TErrorKind::NameLookup, kNullRemoteAddress); }

std::vector<TSocketAddress> InterleaveFamilies(const std::vector<TSocketAddress>& addresses) {
  if (addresses.empty()) return {};
  const int first = addresses.front().Family();
  std::vector<TSocketAddress> same, other, order;
  for (const TSocketAddress& a : addresses) (a.Family() == first ? same : other).push_back(a);
  for (size_t i = 0; i < same.size() || i < other.size(); ++i) {
    if (i < same.size()) order.push_back(same[i]);
    if (i < other.size()) order.push_back(other[i]);
  }
  return order;
}
