// The pure text side of an HTTP/1.0 exchange: the request header lines in the
// fixed order the providers and routers see, the request bytes, and the parsing
// of the status line and the Set-Cookie lines of the answer.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Header lines as name and value, in the order they are sent.
using THeaderList = std::vector<std::pair<std::string, std::string>>;

// The content type sent when nothing else is asked for.
inline constexpr const char* kFormContentType = "application/x-www-form-urlencoded";

// Credentials, cookie and program identification sent with every request.
struct THeaderInfo {
  std::string UserId;
  std::string Password;
  std::string Cookie;        // sent as "Cookie" when not empty (CR and LF removed)
  std::string LocalProgram;  // sent as "From" when not empty
};

// What a request carries beyond the fixed lines.
struct TRequestExtras {
  std::string ContentType = kFormContentType;  // the value of the "Content-type" line
  size_t BodyLength = 0;                       // above 0: a "Content-Length" line
  THeaderList Headers;                         // sent after the fixed lines
};

// The header lines of a request before OnAboutToSend: Proxy-Connection (proxy
// only), Host, the two Accept lines, From, Cookie, Authorization (only with
// both user and password and no "Authorization" among the extra headers),
// Content-type, Content-Length (only for a body), then the extra headers in
// their order.
THeaderList BuildRequestHeaders(const std::string& host, const THeaderInfo& info, bool viaProxy,
                                const TRequestExtras& extras = {});

// Replaces the value of the header `name` (letter case ignored) or appends it.
void SetHeader(THeaderList& headers, const std::string& name, const std::string& value);

// "<method> <target> HTTP/1.0", each header as "Name: value", CR LF line ends,
// the empty line and `body`; CR, LF and NUL are removed from the method, the
// target and every name and value (never from the body).
std::string FormatRequest(const std::string& target, const THeaderList& headers,
                          const std::string& method = "GET", const std::string& body = "");

// The request line and header lines of `request` (the bytes of FormatRequest)
// as the log may show them: the value of every header named in `masked`
// (letter case ignored) replaced by "***", and never the body.
std::vector<std::string> LoggableRequestLines(const std::string& request,
                                              const THeaderList& masked);

// The status code of "HTTP/x.y NNN reason"; -1 when `line` is no status line.
int ParseStatusCode(const std::string& line);

// True when `line` is a Set-Cookie header line; `value` gets the text after
// the colon and one blank.
bool ParseSetCookie(const std::string& line, std::string& value);

// True when `line` is a Content-Length header line whose value is a decimal
// number (blanks around it allowed, at most 18 digits); `length` gets it. Any
// other line, or a value that is no such number, gives false.
bool ParseContentLength(const std::string& line, uint64_t& length);

// True when an answer with status `code` may carry a body (not 1xx, 204, 304).
bool StatusHasBody(int code);

// `text` without CR, LF and NUL characters.
std::string RemoveLineBreaks(const std::string& text);
