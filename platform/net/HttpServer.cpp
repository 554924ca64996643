// The status listener's HTTP server, the part that is the same on every
// system: the listen address parsed, the request head parsed and the answer
// formatted as pure functions. The serving thread is per system.
#include "platform/net/HttpServer.h"

#include <algorithm>
#include <cstring>

#include "platform/base/Text.h"
#include "platform/net/IpAddress.h"

namespace {

bool ParsePort(std::string_view text, int& port) {
  if (text.empty() || text.size() > 5 || text[0] == '0') return false;
  port = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    port = port * 10 + (c - '0');
  }
  return port >= 1 && port <= 65535;
}

constexpr const char* kSecurityPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

}  // namespace

bool ParseListenAddress(const std::string& text, TListenAddress& spec, std::string& error) {
  spec = {};
  if (text.rfind("unix:", 0) == 0) {
    spec.Unix = true;
    spec.Loopback = true;
    spec.Path = text.substr(5);
    if (spec.Path.empty() || spec.Path[0] != '/') {
      error = "a Unix socket needs an absolute path (unix:/run/zelvo/zelvo.sock)";
      return false;
    }
    return UnixSocketPathUsable(spec.Path, error);
  }
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos ||
      !ParsePort(std::string_view(text).substr(colon + 1), spec.Port)) {
    error = "expected an address and a port (127.0.0.1:8245, [::1]:8245) or unix:/path";
    return false;
  }
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    TIPv6Bytes bytes{};
    if (!ParseIPv6(host, bytes)) {
      error = "\"" + host + "\" is not an IPv6 address";
      return false;
    }
    const TIPv6Bytes loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    spec.Loopback = bytes == loopback;
    spec.Host = FormatIPv6(bytes);
    return true;
  }
  TIPv4Bytes bytes{};
  if (!ParseIPv4(host, bytes)) {
    error = "\"" + host + "\" is not an IPv4 address (write an IPv6 address in brackets)";
    return false;
  }
  spec.Loopback = bytes[0] == 127;
  spec.Host = FormatIPv4(bytes);
  return true;
}

std::string ListenAddressText(const TListenAddress& spec) {
  if (spec.Unix) return "unix:" + spec.Path;
  const bool v6 = spec.Host.find(':') != std::string::npos;
  return (v6 ? "[" + spec.Host + "]" : spec.Host) + ":" + std::to_string(spec.Port);
}

std::string RequestHeader(const TServerRequest& request, const std::string& name) {
  for (const auto& [key, value] : request.Headers)
    if (SameName(key, name)) return value;
  return "";
}

namespace {

bool IsTokenChar(char c) { return IsAsciiAlnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool ParseRequestLine(std::string_view line, TServerRequest& request) {
  const size_t first = line.find(' ');
  const size_t last = line.rfind(' ');
  if (first == std::string_view::npos || first == last || first == 0) return false;
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, last - first - 1);
  const std::string_view version = line.substr(last + 1);
  if (!std::all_of(method.begin(), method.end(), IsTokenChar)) return false;
  if (target.empty() || target[0] != '/' || target.find(' ') != std::string_view::npos)
    return false;
  for (char c : target)
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f) return false;
  if (version.size() != 8 || version.substr(0, 7) != "HTTP/1.") return false;
  request.Method = method;
  request.Target = target;
  request.Path = target.substr(0, target.find_first_of("?#"));
  return true;
}

bool ParseHeaderField(std::string_view line, TServerRequest& request) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view name = line.substr(0, colon);
  if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return false;
  const std::string_view value = TrimBlanks(line.substr(colon + 1));
  for (char c : value)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return false;
  request.Headers.emplace_back(name, value);
  return true;
}

}  // namespace

THeadParse ParseRequestHead(std::string_view bytes, TServerRequest& request) {
  size_t end = bytes.find("\r\n\r\n");
  size_t endLength = 4;
  const size_t bareEnd = bytes.find("\n\n");
  if (bareEnd != std::string_view::npos && (end == std::string_view::npos || bareEnd < end)) {
    end = bareEnd;
    endLength = 2;
  }
  if (end == std::string_view::npos) {
    return bytes.size() > kMaxRequestHeadBytes ? THeadParse::TooLarge : THeadParse::Incomplete;
  }
  if (end + endLength > kMaxRequestHeadBytes) return THeadParse::TooLarge;
  request = {};
  std::string_view head = bytes.substr(0, end);
  bool firstLine = true;
  while (true) {
    const size_t lf = head.find('\n');
    std::string_view line = head.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A folded line (obsolete, and a way to smuggle) is refused like any bad line.
    if (line.empty() || line.find('\r') != std::string_view::npos || line[0] == ' ' ||
        line[0] == '\t')
      return THeadParse::Bad;
    if (!(firstLine ? ParseRequestLine(line, request) : ParseHeaderField(line, request)))
      return THeadParse::Bad;
    firstLine = false;
    if (lf == std::string_view::npos) break;
    head.remove_prefix(lf + 1);
  }
  return THeadParse::Complete;
}

std::string ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 202:
      return "Accepted";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 421:
      return "Misdirected Request";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

std::string FormatAnswer(const TServerAnswer& answer, bool head) {
  THeaderList headers = {{"Content-Type", answer.ContentType},
                         {"Content-Length", std::to_string(answer.Body.size())},
                         {"Cache-Control", "no-store"},
                         {"X-Content-Type-Options", "nosniff"},
                         {"Content-Security-Policy", kSecurityPolicy},
                         {"Referrer-Policy", "no-referrer"},
                         {"Connection", "close"}};
  headers.insert(headers.end(), answer.Headers.begin(), answer.Headers.end());
  std::string out =
      "HTTP/1.1 " + std::to_string(answer.Status) + " " + ReasonPhrase(answer.Status) + "\r\n";
  for (const auto& [name, value] : headers)
    out += RemoveLineBreaks(name) + ": " + RemoveLineBreaks(value) + "\r\n";
  out += "\r\n";
  if (!head) out += answer.Body;
  return out;
}
