// The CONNECT tunnel of an https request through a proxy: one request to the
// proxy, its answer read byte by byte up to the empty line (so nothing of the
// server's bytes is taken), and a clear error for any answer but 2xx.
#include "platform/net/ProxyTunnel.h"

#include <utility>

#include "platform/base/Exception.h"
#include "platform/net/HttpClient.h"
#include "platform/net/HttpMessage.h"
#include "platform/net/Socket.h"

namespace {

constexpr size_t kQuotedStatusChars = 200;

}  // namespace

std::string FormatConnectRequest(const std::string& authority) {
  const std::string clean = RemoveLineBreaks(authority);
  return "CONNECT " + clean + " HTTP/1.0\r\nHost: " + clean + "\r\n\r\n";
}

TProxyTunnel::TProxyTunnel(std::unique_ptr<TConnection> lower, std::string proxy,
                           std::string authority)
    : lower_(std::move(lower)), proxy_(std::move(proxy)), authority_(std::move(authority)) {}

void TProxyTunnel::Connect(const std::vector<TSocketAddress>& addresses, const TWaitLimit& limit) {
  lower_->Connect(addresses, limit);
  lower_->SendAll(FormatConnectRequest(authority_), limit);
  const std::string answer = ReadProxyAnswer(limit);
  const std::string statusLine = RemoveLineBreaks(answer.substr(0, answer.find('\n')));
  const int code = ParseStatusCode(statusLine);
  if (code < 200 || code > 299) {
    lower_->Close();
    throw Exception(TErrorKind::Protocol, "Proxy " + proxy_ + " refused the tunnel to " +
                                              authority_ + ": " +
                                              statusLine.substr(0, kQuotedStatusChars));
  }
}

// The proxy's answer up to and including the empty line that ends it.
std::string TProxyTunnel::ReadProxyAnswer(const TWaitLimit& limit) {
  std::string answer;
  size_t lineStart = 0;
  for (;;) {
    char c = 0;
    const std::optional<size_t> n = lower_->Receive(&c, 1, limit);
    if (!n) throw SocketTimedOut();
    if (*n == 0)
      throw Exception(TErrorKind::NoAnswer,
                      "Proxy " + proxy_ + " closed the connection without answering CONNECT");
    answer += c;
    if (answer.size() > kMaxHeaderBytes)
      throw Exception(TErrorKind::Protocol,
                      "HTTP header exceeds " + std::to_string(kMaxHeaderBytes) + " bytes");
    if (answer.size() - lineStart > kMaxHeaderLineBytes + 2)
      throw Exception(TErrorKind::Protocol,
                      "HTTP header line exceeds " + std::to_string(kMaxHeaderLineBytes) + " bytes");
    if (c != '\n') continue;
    const size_t lineLength = answer.size() - lineStart;
    if (lineLength <= 2 && lineStart > 0 && (lineLength == 1 || answer[lineStart] == '\r'))
      return answer;
    lineStart = answer.size();
  }
}

void TProxyTunnel::SendAll(const std::string& data, const TWaitLimit& limit) {
  lower_->SendAll(data, limit);
}

std::optional<size_t> TProxyTunnel::Receive(char* buffer, size_t size, const TWaitLimit& limit) {
  return lower_->Receive(buffer, size, limit);
}
