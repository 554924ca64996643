// Request building and answer-line parsing of the HTTP client, kept free of
// sockets so that tables of cases test them byte for byte.
#include "platform/net/HttpMessage.h"

#include <string_view>

#include "platform/base/Text.h"
#include "platform/net/Base64.h"

namespace {

bool HasHeader(const THeaderList& headers, const std::string& name) {
  for (const auto& header : headers)
    if (SameName(header.first, name)) return true;
  return false;
}

// The position of the first CR, LF or NUL in `text` from `from` on; npos
// when there is none. Every byte above CR is passed with one comparison.
size_t FindLineBreak(std::string_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c <= '\r' && (c == '\r' || c == '\n' || c == '\0')) return i;
  }
  return std::string_view::npos;
}

// Appends `text` without CR, LF and NUL, the runs between them copied whole.
void AppendWithoutLineBreaks(std::string& out, std::string_view text) {
  size_t run = 0;
  for (size_t cut = FindLineBreak(text, 0); cut != std::string_view::npos;
       cut = FindLineBreak(text, run)) {
    out.append(text, run, cut - run);
    run = cut + 1;
  }
  out.append(text, run);
}

// True when `line` begins with the header name `name` (with its colon),
// letter case ignored.
bool IsHeaderLine(std::string_view line, std::string_view name) {
  return line.size() >= name.size() && LowerAscii(line[0]) == LowerAscii(name[0]) &&
         SameName(line.substr(0, name.size()), name);
}

}  // namespace

THeaderList BuildRequestHeaders(const std::string& host, const THeaderInfo& info, bool viaProxy,
                                const TRequestExtras& extras) {
  THeaderList h;
  h.reserve(9 + extras.Headers.size());  // the most fixed lines there can be
  if (viaProxy) h.emplace_back("Proxy-Connection", "Keep-Alive");
  h.emplace_back("Host", host);
  h.emplace_back("Accept", "www/source, text/html, video/mpeg, image/jpeg, image/x-tiff");
  h.emplace_back("Accept", "image/x-rgb, image/x-xbm, image/gif, */*, application/postscript");
  if (!info.LocalProgram.empty()) h.emplace_back("From", info.LocalProgram);
  if (!info.Cookie.empty()) h.emplace_back("Cookie", RemoveLineBreaks(info.Cookie));
  const bool ownAuthorization = HasHeader(extras.Headers, "Authorization");
  if (!info.UserId.empty() && !info.Password.empty() && !ownAuthorization)
    h.emplace_back("Authorization", "Basic " + Base64Encode(info.UserId + ":" + info.Password));
  h.emplace_back("Content-type", extras.ContentType);
  if (extras.BodyLength > 0) h.emplace_back("Content-Length", std::to_string(extras.BodyLength));
  h.insert(h.end(), extras.Headers.begin(), extras.Headers.end());
  return h;
}

void SetHeader(THeaderList& headers, const std::string& name, const std::string& value) {
  for (auto& [n, v] : headers) {
    if (SameName(n, name)) {
      v = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

std::string FormatRequest(const std::string& target, const THeaderList& headers,
                          const std::string& method, const std::string& body) {
  // Room for all of it at once: the removed bytes only make it smaller.
  size_t size = method.size() + target.size() + 13 + 2 + body.size();
  for (const auto& [name, value] : headers) size += name.size() + value.size() + 4;
  std::string out;
  out.reserve(size);
  AppendWithoutLineBreaks(out, method);
  out += ' ';
  AppendWithoutLineBreaks(out, target);
  out += " HTTP/1.0\r\n";
  for (const auto& [name, value] : headers) {
    AppendWithoutLineBreaks(out, name);
    out += ": ";
    AppendWithoutLineBreaks(out, value);
    out += "\r\n";
  }
  out += "\r\n";
  out += body;
  return out;
}

std::vector<std::string> LoggableRequestLines(const std::string& request,
                                              const THeaderList& masked) {
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < request.size();) {
    const size_t end = request.find("\r\n", pos);
    if (end == pos || end == std::string::npos) break;  // the body follows the empty line
    std::string line = request.substr(pos, end - pos);
    const size_t colon = line.find(':');
    if (!lines.empty() && colon != std::string::npos && HasHeader(masked, line.substr(0, colon)))
      line = line.substr(0, colon) + ": ***";
    lines.push_back(line);
    pos = end + 2;
  }
  return lines;
}

int ParseStatusCode(const std::string& line) {
  if (line.compare(0, 5, "HTTP/") != 0) return -1;
  size_t sp = line.find(' ');
  if (sp == std::string::npos) return -1;
  size_t p = line.find_first_not_of(' ', sp);
  if (p == std::string::npos || p + 3 > line.size()) return -1;
  if (!IsDigit(line[p]) || !IsDigit(line[p + 1]) || !IsDigit(line[p + 2])) return -1;
  if (p + 3 < line.size() && line[p + 3] != ' ' && line[p + 3] != '\r') return -1;
  return (line[p] - '0') * 100 + (line[p + 1] - '0') * 10 + (line[p + 2] - '0');
}

bool ParseSetCookie(const std::string& line, std::string& value) {
  constexpr std::string_view kName = "Set-Cookie:";
  if (!IsHeaderLine(line, kName)) return false;
  size_t start = kName.size();
  if (start < line.size() && line[start] == ' ') ++start;
  value.assign(line, start);
  return true;
}

bool ParseContentLength(const std::string& line, uint64_t& length) {
  constexpr std::string_view kName = "Content-Length:";
  if (!IsHeaderLine(line, kName)) return false;
  size_t begin = line.find_first_not_of(" \t", kName.size());
  if (begin == std::string::npos) return false;
  size_t end = line.find_last_not_of(" \t") + 1;
  if (end - begin > 18) return false;
  uint64_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    if (!IsDigit(line[i])) return false;
    value = value * 10 + static_cast<uint64_t>(line[i] - '0');
  }
  length = value;
  return true;
}

bool StatusHasBody(int code) { return code >= 200 && code != 204 && code != 304; }

std::string RemoveLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  AppendWithoutLineBreaks(out, text);
  return out;
}
