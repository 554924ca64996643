// DNS over UDP and TCP (RFC 1035 4.2, RFC 7766): a datagram sent and sent
// again once, the answer matched by its id; over TCP the message goes with its
// two-byte length and so does the answer.
#include "platform/net/DnsTransport.h"

#include <optional>

#include "platform/base/Exception.h"
#include "platform/net/DnsMessage.h"
#include "platform/net/Socket.h"

namespace {

constexpr int kMaxTcpMessages = 8;

// True when `answer` answers `query`: the same id, QR set.
bool Answers(const std::string& answer, const std::string& query) {
  TDnsHeader header;
  return ParseDnsHeader(answer, header) && header.Response && header.Id == GetUint16(query, 0);
}

// One UDP exchange with one retry: the answer, or nothing when both went
// unanswered.
std::optional<std::string> ExchangeUdp(const TSocketAddress& address, const std::string& query,
                                       const TWaitLimit& limit) {
  TDatagramSocket socket;
  socket.Open(address);
  for (int64_t waitMs : {kDnsUdpWaitMs, 2 * kDnsUdpWaitMs}) {
    socket.Send(query);
    const TDeadline deadline = TDeadline::InMs(waitMs).Earlier(limit.NextStep());
    while (std::optional<std::string> answer = socket.Receive(deadline)) {
      if (Answers(*answer, query)) return answer;
    }
    if (limit.Whole.Passed()) break;
  }
  return std::nullopt;
}

// Reads exactly `size` bytes from `socket`.
std::string ReceiveExactly(TSocket& socket, size_t size, const TWaitLimit& limit) {
  std::string out(size, '\0');
  size_t done = 0;
  while (done < size) {
    const std::optional<size_t> n = socket.Receive(out.data() + done, size - done, limit);
    if (!n) throw SocketTimedOut();
    if (*n == 0) throw Exception(TErrorKind::CutShort, "truncated TCP answer");
    done += *n;
  }
  return out;
}

std::string ExchangeTcp(const std::vector<TSocketAddress>& addresses, const std::string& query,
                        const TWaitLimit& limit) {
  TSocket socket;
  socket.Connect(addresses, limit);
  std::string framed;
  PutUint16(framed, static_cast<uint16_t>(query.size()));
  socket.SendAll(framed + query, limit);
  // A server answers once; a few stray messages before it are skipped.
  for (int message = 0; message < kMaxTcpMessages; ++message) {
    const std::string length = ReceiveExactly(socket, 2, limit);
    std::string answer = ReceiveExactly(socket, GetUint16(length, 0), limit);
    if (Answers(answer, query)) return answer;
  }
  throw Exception(TErrorKind::NoAnswer, kDnsNoAnswer);
}

}  // namespace

TDnsExchange ExchangeDns(const std::string& host, int port, const std::string& query,
                         const TWaitLimit& limit) {
  const std::vector<TSocketAddress> addresses = InterleaveFamilies(ResolveHost(host, port, limit));
  if (query.size() > Dns::kMaxUdpSize) return {ExchangeTcp(addresses, query, limit), true};
  // Each address in turn until one answers; the last failure is reported.
  Exception failure(TErrorKind::NoAnswer, kDnsNoAnswer);
  for (const TSocketAddress& address : addresses) {
    if (limit.Whole.Passed()) break;
    std::optional<std::string> answer;
    try {
      answer = ExchangeUdp(address, query, limit);
    } catch (const Exception& e) {
      failure = e;
      continue;
    }
    if (!answer) {
      failure = Exception(TErrorKind::NoAnswer, kDnsNoAnswer);
      continue;
    }
    TDnsHeader header;
    ParseDnsHeader(*answer, header);
    if (!header.Truncated) return {std::move(*answer), false};
    return {ExchangeTcp({address}, query, limit), true};
  }
  throw failure;
}
