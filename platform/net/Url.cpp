// URL splitting for the HTTP client: scheme, host, port and the request
// target in the forms a direct request and a proxied request need.
#include "platform/net/Url.h"

#include <string_view>

#include "platform/base/Exception.h"
#include "platform/base/Text.h"

namespace {

// Splits off "scheme://"; "http" when the URL names no scheme.
std::string TakeScheme(const std::string& url, size_t& rest) {
  size_t sep = url.find("://");
  size_t firstSlash = url.find('/');
  bool valid = sep != std::string::npos && sep > 0 && sep < firstSlash;
  for (size_t i = 0; valid && i < sep; ++i) {
    const char c = url[i];
    valid = IsAsciiAlnum(c) || c == '+' || c == '-' || c == '.';
  }
  if (!valid) {
    rest = 0;
    return "http";
  }
  rest = sep + 3;
  return LowerAscii(std::string_view(url).substr(0, sep));
}

int ParsePort(std::string_view text, const std::string& url) {
  if (text.empty()) return 0;
  if (text.size() > 5) throw Exception(TErrorKind::Config, "Invalid port in URL " + url);
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') throw Exception(TErrorKind::Config, "Invalid port in URL " + url);
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) throw Exception(TErrorKind::Config, "Invalid port in URL " + url);
  return port;
}

// Splits "host[:port]" or "[v6]:port" into host and port.
void SplitAuthority(std::string_view authority, const std::string& url, TUrl& out) {
  const size_t at = authority.rfind('@');
  std::string_view hostPort = authority.substr(at == std::string_view::npos ? 0 : at + 1);
  size_t colon = hostPort.rfind(':');
  size_t bracket = hostPort.rfind(']');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    out.Port = ParsePort(hostPort.substr(colon + 1), url);
    hostPort = hostPort.substr(0, colon);
  }
  out.Host.assign(hostPort);
}

}  // namespace

TUrl ParseUrl(const std::string& url) {
  if (url.empty()) throw Exception(TErrorKind::Config, "Empty URL");
  TUrl out;
  size_t pos = 0;
  out.Scheme = TakeScheme(url, pos);
  if (out.Scheme != "http" && out.Scheme != "https")
    throw Exception(TErrorKind::Config, "Unsupported URL scheme: " + out.Scheme);
  size_t end = url.find_first_of("/?", pos);
  if (end == std::string::npos) end = url.size();
  SplitAuthority(std::string_view(url).substr(pos, end - pos), url, out);
  if (out.Host.empty()) throw Exception(TErrorKind::Config, "No host in URL " + url);
  out.Target.assign(url, end);
  return out;
}

std::string RequestTarget(const std::string& url, const TUrl& parts, bool viaProxy) {
  if (viaProxy) return url.find("://") == std::string::npos ? "http://" + url : url;
  if (parts.Target.empty()) return "/";
  std::string target = parts.Target[0] == '/' ? parts.Target : "/" + parts.Target;
  if (target.size() > kMaxRequestTarget) target.resize(kMaxRequestTarget);
  return target;
}

bool SameOrigin(const std::string& a, const std::string& b) {
  TUrl x, y;
  try {
    x = ParseUrl(a);
    y = ParseUrl(b);
  } catch (const Exception&) {
    return false;
  }
  auto port = [](const TUrl& u) { return u.Port != 0 ? u.Port : (u.Scheme == "https" ? 443 : 80); };
  return x.Scheme == y.Scheme && LowerAscii(x.Host) == LowerAscii(y.Host) && port(x) == port(y);
}

std::string HostForLookup(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

std::string UrlHost(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
  size_t at = authority.rfind('@');
  return at == std::string::npos ? authority : authority.substr(at + 1);
}
