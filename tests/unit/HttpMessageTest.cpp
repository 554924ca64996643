// The pure text side of the HTTP client: URL splitting, request targets,
// Base64, the request bytes, status-line and Set-Cookie parsing, and the
// table of socket error messages.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/base/Exception.h"
#include "platform/net/Base64.h"
#include "platform/net/HttpMessage.h"
#include "platform/net/Socket.h"
#include "platform/net/Url.h"

namespace {

TEST(HttpUrl, SplitsSchemeHostPortAndTarget) {
  struct Row {
    std::string url;
    std::string host;
    int port;
    std::string target;
  };
  const std::vector<Row> rows = {
      {"http://example.org", "example.org", 0, ""},
      {"http://example.org/", "example.org", 0, "/"},
      {"http://example.org:8080/a/b?c=d&e=f", "example.org", 8080, "/a/b?c=d&e=f"},
      {"HTTP://Example.ORG/x", "Example.ORG", 0, "/x"},
      {"example.org/ip", "example.org", 0, "/ip"},
      {"example.org:81", "example.org", 81, ""},
      {"http://example.org?q=1", "example.org", 0, "?q=1"},
      {"http://user:pw@example.org:82/p", "example.org", 82, "/p"},
      {"http://[::1]:8080/v6", "[::1]", 8080, "/v6"},
      {"http://[::1]/v6", "[::1]", 0, "/v6"},
      {"http://example.org:/p", "example.org", 0, "/p"},
      {"example.org/redirect?to=http://other/", "example.org", 0, "/redirect?to=http://other/"},
  };
  for (const Row& row : rows) {
    TUrl u = ParseUrl(row.url);
    EXPECT_EQ(u.Scheme, "http") << row.url;
    EXPECT_EQ(u.Host, row.host) << row.url;
    EXPECT_EQ(u.Port, row.port) << row.url;
    EXPECT_EQ(u.Target, row.target) << row.url;
  }
}

TEST(HttpUrl, HttpsUrlsAreSplitLikeHttpUrls) {
  struct Row {
    std::string url;
    std::string scheme;
    std::string host;
    int port;
    std::string target;
  };
  // The scheme is reported in lower case, and hosts, ports and targets follow the same rules as
  // for http.
  const std::vector<Row> rows = {
      {"https://example.org/nic/update?a=b", "https", "example.org", 0, "/nic/update?a=b"},
      {"HttpS://Example.org:8443", "https", "Example.org", 8443, ""},
      {"https://[::1]:4443/ip", "https", "[::1]", 4443, "/ip"},
      {"https://192.0.2.1/", "https", "192.0.2.1", 0, "/"},
  };
  for (const Row& row : rows) {
    TUrl u = ParseUrl(row.url);
    EXPECT_EQ(u.Scheme, row.scheme) << row.url;
    EXPECT_EQ(u.Host, row.host) << row.url;
    EXPECT_EQ(u.Port, row.port) << row.url;
    EXPECT_EQ(u.Target, row.target) << row.url;
  }
}

TEST(HttpUrl, RefusesWhatCannotBeFetched) {
  struct Row {
    std::string url;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"", "Empty URL"},
      {"ftp://example.org/", "Unsupported URL scheme: ftp"},
      {"http://", "No host in URL http://"},
      {"http://:80/", "No host in URL http://:80/"},
      {"http://h:0/", "Invalid port in URL http://h:0/"},
      {"http://h:65536/", "Invalid port in URL http://h:65536/"},
      {"http://h:8o/", "Invalid port in URL http://h:8o/"},
      {"http://h:0000080/", "Invalid port in URL http://h:0000080/"},
  };
  for (const Row& row : rows) {
    try {
      ParseUrl(row.url);
      // Reached only when ParseUrl returned instead of throwing.
      ADD_FAILURE() << "no error for " << row.url;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), row.message) << row.url;
    }
  }
}

TEST(HttpUrl, RequestTargetIsCutOnlyOnDirectConnections) {
  // Both paths include the leading slash: path256 is 256 characters long and path300 is 300.
  const std::string path256 = "/" + std::string(255, 'a');
  const std::string path300 = "/" + std::string(299, 'b');
  struct Row {
    std::string url;
    bool viaProxy;
    std::string target;
  };
  const std::vector<Row> rows = {
      {"http://h", false, "/"},
      {"http://h/", false, "/"},
      {"http://h?q", false, "/?q"},
      {"http://h/a?b", false, "/a?b"},
      {"http://h" + path256, false, path256},
      {"http://h" + path300, false, path300.substr(0, 256)},
      {"http://h" + path300, true, "http://h" + path300},
      {"h:81/a", true, "http://h:81/a"},
      {"http://h", true, "http://h"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RequestTarget(row.url, ParseUrl(row.url), row.viaProxy), row.target) << row.url;
  }
}

TEST(HttpUrl, LookupHostDropsIpv6Brackets) {
  EXPECT_EQ(HostForLookup("[::1]"), "::1");
  EXPECT_EQ(HostForLookup("example.org"), "example.org");
  // A lone "[" is left unchanged; the brackets are dropped only from a bracketed host.
  EXPECT_EQ(HostForLookup("["), "[");
}

TEST(HttpUrl, SameOriginComparesSchemeHostAndPort) {
  struct Row {
    std::string a, b;
    bool same;
  };
  const std::vector<Row> rows = {
      {"http://router.lan/login", "http://router.lan/status?x=1", true},
      {"http://router.lan/", "HTTP://ROUTER.LAN:80/", true},
      {"http://router.lan/", "router.lan/status", true},
      {"http://router.lan/", "http://router.lan:8080/", false},
      {"http://router.lan:8080/", "http://router.lan:8081/", false},
      {"http://router.lan/", "http://evil.example/", false},
      {"http://127.0.0.1/", "http://localhost/", false},
      {"http://router.lan/", "http://router.lan.evil.example/", false},
      {"http://user@router.lan/", "http://router.lan/", true},
      {"http://router.lan/", "ftp://router.lan/", false},
      {"", "", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SameOrigin(row.a, row.b), row.same) << row.a << " " << row.b;
    // Both argument orders are checked, so the relation has to be symmetric.
    EXPECT_EQ(SameOrigin(row.b, row.a), row.same) << row.b << " " << row.a;
  }
}

TEST(HttpBase64, EncodesWithPadding) {
  struct Row {
    std::string in;
    std::string out;
  };
  // One leftover byte after the last full three-byte group gives "==", two give "="; the last row
  // shows that bytes above 0x7f and NUL are encoded like any others.
  const std::vector<Row> rows = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const Row& row : rows) EXPECT_EQ(Base64Encode(row.in), row.out) << row.in;
  const std::string longText = Base64Encode(std::string(100, 'x'));
  EXPECT_EQ(longText.find('\n'), std::string::npos) << "one line, however long";
  // 100 bytes make 34 groups, the last one padded, and 34 × 4 gives 136 characters.
  EXPECT_EQ(longText.size(), 136u);
}

TEST(HttpRequest, HeaderLinesInTheirOrder) {
  const std::string accept1 = "www/source, text/html, video/mpeg, image/jpeg, image/x-tiff";
  const std::string accept2 = "image/x-rgb, image/x-xbm, image/gif, */*, application/postscript";
  const std::string form = "application/x-www-form-urlencoded";
  struct Row {
    std::string name;
    THeaderInfo info;
    bool viaProxy;
    THeaderList expected;
  };
  // The order is fixed: Proxy-Connection (only through a proxy), Host, the two Accept lines, From,
  // Cookie with its trailing CRLF removed, Authorization, and Content-type. The Basic value
  // encodes "u:p" as "dTpw". A password without a user name gives no Authorization line, and an
  // empty From or Cookie is left out.
  const std::vector<Row> rows = {
      {"plain",
       {},
       false,
       {{"Host", "h"}, {"Accept", accept1}, {"Accept", accept2}, {"Content-type", form}}},
      {"proxy",
       {},
       true,
       {{"Proxy-Connection", "Keep-Alive"},
        {"Host", "h"},
        {"Accept", accept1},
        {"Accept", accept2},
        {"Content-type", form}}},
      {"all",
       {"u", "p", "c=1\r\n", "Zelvo/1.0 a@b"},
       false,
       {{"Host", "h"},
        {"Accept", accept1},
        {"Accept", accept2},
        {"From", "Zelvo/1.0 a@b"},
        {"Cookie", "c=1"},
        {"Authorization", "Basic dTpw"},
        {"Content-type", form}}},
      {"password only",
       {"", "p", "", ""},
       false,
       {{"Host", "h"}, {"Accept", accept1}, {"Accept", accept2}, {"Content-type", form}}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(BuildRequestHeaders("h", row.info, row.viaProxy), row.expected) << row.name;
}

TEST(HttpRequest, SetHeaderReplacesOrAppends) {
  // Names are matched in any case. A match gets its value replaced but keeps its first spelling
  // and its position ("Content-type" stays second), and an unknown name is appended at the end.
  THeaderList h = {{"Host", "h"}, {"Content-type", "x"}};
  SetHeader(h, "User-Agent", "one");
  SetHeader(h, "user-agent", "two");
  SetHeader(h, "CONTENT-TYPE", "y");
  const THeaderList expected = {{"Host", "h"}, {"Content-type", "y"}, {"User-Agent", "two"}};
  EXPECT_EQ(h, expected);
}

TEST(HttpRequest, FormatRemovesLineBreaksFromEveryField) {
  struct Row {
    std::string target;
    THeaderList headers;
    std::string bytes;
  };
  // CR, LF and NUL are removed from the target and from header values, so embedded text such as
  // "X-Evil: 1" stays on the same line instead of becoming a header of its own. For example
  // "n\0ul" becomes "nul".
  const std::vector<Row> rows = {
      {"/", {}, "GET / HTTP/1.0\r\n\r\n"},
      {"/a?b", {{"Host", "h"}}, "GET /a?b HTTP/1.0\r\nHost: h\r\n\r\n"},
      {"/x\r\nInjected: 1", {{"Host", "h"}}, "GET /xInjected: 1 HTTP/1.0\r\nHost: h\r\n\r\n"},
      {"/",
       {{"User-Agent", "a\r\nX-Evil: 1"}, {"From", std::string("n\0ul", 4)}},
       "GET / HTTP/1.0\r\nUser-Agent: aX-Evil: 1\r\nFrom: nul\r\n\r\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(FormatRequest(row.target, row.headers), row.bytes);
}

TEST(HttpRequest, BodyExtraHeadersAndOwnAuthorization) {
  const std::string accept1 = "www/source, text/html, video/mpeg, image/jpeg, image/x-tiff";
  const std::string accept2 = "image/x-rgb, image/x-xbm, image/gif, */*, application/postscript";
  const THeaderInfo info{"u", "p", "", "Zelvo/1.0 a@b"};
  struct Row {
    std::string name;
    THeaderInfo info;
    TRequestExtras extras;
    THeaderList expected;
  };
  // The extras carry a content type, a length and extra headers. Content-Length appears only for
  // the nonzero length here. Extra headers follow Content-type. An extra Authorization in any case
  // replaces the Basic line and keeps its own spelling.
  const std::vector<Row> rows = {
      {"body and extra header after the fixed lines",
       info,
       {"application/json", 17, {{"X-Api-Key", "k1"}}},
       {{"Host", "h"},
        {"Accept", accept1},
        {"Accept", accept2},
        {"From", "Zelvo/1.0 a@b"},
        {"Authorization", "Basic dTpw"},
        {"Content-type", "application/json"},
        {"Content-Length", "17"},
        {"X-Api-Key", "k1"}}},
      {"an Authorization of its own replaces the basic one",
       {"u", "p", "", ""},
       {kFormContentType, 0, {{"authorization", "Bearer t"}}},
       {{"Host", "h"},
        {"Accept", accept1},
        {"Accept", accept2},
        {"Content-type", kFormContentType},
        {"authorization", "Bearer t"}}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(BuildRequestHeaders("h", row.info, false, row.extras), row.expected) << row.name;
}

TEST(HttpRequest, MethodAndBodyFollowTheHeader) {
  struct Row {
    std::string method;
    std::string body;
    std::string bytes;
  };
  const THeaderList headers = {{"Host", "h"}};
  // The method is cleaned like the other fields. The body follows the blank line byte for byte,
  // CRLF included, and an empty body leaves just the header.
  const std::vector<Row> rows = {
      {"PUT", R"({"a":"1"})", "PUT /r HTTP/1.0\r\nHost: h\r\n\r\n{\"a\":\"1\"}"},
      {"POST", "a=1\r\nb=2", "POST /r HTTP/1.0\r\nHost: h\r\n\r\na=1\r\nb=2"},
      {"DELETE", "", "DELETE /r HTTP/1.0\r\nHost: h\r\n\r\n"},
      {"PATCH\r\nX: 1", "", "PATCHX: 1 /r HTTP/1.0\r\nHost: h\r\n\r\n"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(FormatRequest("/r", headers, row.method, row.body), row.bytes) << row.method;
}

TEST(HttpRequest, LoggableLinesMaskTheExtraHeadersAndLeaveOutTheBody) {
  const THeaderList headers = {{"Host", "h"},
                               {"Authorization", "Bearer secret-token"},
                               {"x-api-key", "secret-key"},
                               {"User-Agent", "ZelvoSvc/1.3.3.0 a@b"}};
  const std::string request =
      FormatRequest("/r?x=1", headers, "POST", "{\"token\":\"secret-body\"}\r\n\r\nmore");
  // Masked names match in any case, and the request keeps its own spelling while the value becomes
  // "***". Lines stop at the first blank line, so the body, even one containing CRLF CRLF, is
  // never returned; an empty mask list returns the lines unchanged.
  const THeaderList masked = {{"authorization", "Bearer secret-token"},
                              {"X-Api-Key", "secret-key"}};
  const std::vector<std::string> expected = {"POST /r?x=1 HTTP/1.0", "Host: h",
                                             "Authorization: ***", "x-api-key: ***",
                                             "User-Agent: ZelvoSvc/1.3.3.0 a@b"};
  EXPECT_EQ(LoggableRequestLines(request, masked), expected);
  const std::vector<std::string> plain = {"GET / HTTP/1.0", "Host: h"};
  EXPECT_EQ(LoggableRequestLines(FormatRequest("/", {{"Host", "h"}}), {}), plain);
}

TEST(HttpAnswer, StatusLineGivesTheCode) {
  struct Row {
    std::string line;
    int code;
  };
  // A code is given only when the line starts with an upper-case "HTTP/" and has exactly three
  // digits after the version; runs of blanks are allowed. Everything else gives -1, including
  // "ICY".
  const std::vector<Row> rows = {
      {"HTTP/1.0 200 OK", 200},  {"HTTP/1.1 404 Not Found", 404},
      {"HTTP/1.1 401", 401},     {"HTTP/1.0  503  Busy", 503},
      {"HTTP/2 301 Moved", 301}, {"HTTP/1.0 2000 OK", -1},
      {"HTTP/1.0 20 OK", -1},    {"HTTP/1.0 abc", -1},
      {"HTTP/1.0", -1},          {"http/1.0 200 OK", -1},
      {"ICY 200 OK", -1},        {"", -1},
  };
  for (const Row& row : rows) EXPECT_EQ(ParseStatusCode(row.line), row.code) << row.line;
}

TEST(HttpAnswer, SetCookieValueIsTheTextAfterColonAndBlank) {
  struct Row {
    std::string line;
    bool isCookie;
    std::string value;
  };
  // The name has to be exactly Set-Cookie in any case, so "Set-Cookie2" and "X-Set-Cookie" are
  // refused. At most one blank after the colon is dropped, so "  a=b" keeps one leading space.
  const std::vector<Row> rows = {
      {"Set-Cookie: SID=1; path=/", true, "SID=1; path=/"},
      {"set-cookie: a=b", true, "a=b"},
      {"Set-Cookie:a=b", true, "a=b"},
      {"Set-Cookie:  a=b", true, " a=b"},
      {"Set-Cookie:", true, ""},
      {"Set-Cookie2: a=b", false, ""},
      {"X-Set-Cookie: a=b", false, ""},
      {"Cookie: a=b", false, ""},
  };
  for (const Row& row : rows) {
    std::string value;
    EXPECT_EQ(ParseSetCookie(row.line, value), row.isCookie) << row.line;
    if (row.isCookie) {
      EXPECT_EQ(value, row.value) << row.line;
    }
  }
}

TEST(HttpAnswer, ContentLengthIsAPlainDecimalNumber) {
  struct Row {
    std::string line;
    bool declared;
    uint64_t length;
  };
  // Blanks and tabs are allowed around the number, and up to 18 digits are accepted. Signs, lists,
  // hexadecimal, an empty value and any other header name are refused.
  const std::vector<Row> rows = {
      {"Content-Length: 40", true, 40},
      {"content-length:0", true, 0},
      {"Content-Length: \t 16777216 ", true, 16777216},
      {"Content-Length: 999999999999999999", true, 999999999999999999u},
      {"Content-Length: 9999999999999999999", false, 0},  // 19 digits: not believed
      {"Content-Length: -1", false, 0},
      {"Content-Length: 12, 12", false, 0},
      {"Content-Length: 0x10", false, 0},
      {"Content-Length:", false, 0},
      {"Content-Length-X: 5", false, 0},
      {"X-Content-Length: 5", false, 0},
  };
  for (const Row& row : rows) {
    // The starting value is arbitrary; it is checked only when the length was declared.
    uint64_t length = 7;
    EXPECT_EQ(ParseContentLength(row.line, length), row.declared) << row.line;
    if (row.declared) {
      EXPECT_EQ(length, row.length) << row.line;
    }
  }
}

TEST(HttpAnswer, OnlyAnswersThatMayCarryABodyAreHeldToTheirLength) {
  // 1xx answers, 204 and 304 have no body; every other code listed here does.
  for (int code : {100, 101, 204, 304}) EXPECT_FALSE(StatusHasBody(code)) << code;
  for (int code : {200, 203, 206, 301, 404, 500}) EXPECT_TRUE(StatusHasBody(code)) << code;
}

TEST(HttpSocketErrors, MessagesCarryWindowsSocketsNumbers) {
  struct Row {
    int err;
    std::string message;
  };
  // Each errno maps to a Windows Sockets number followed by a text. EBADF and ENOTSOCK share
  // 10038, and EPIPE and ESHUTDOWN share 10058.
  const std::vector<Row> rows = {
      {EINTR, "10004: Interrupted function call"},
      {EBADF, "10038: Socket operation on nonsocket"},
      {ENOTSOCK, "10038: Socket operation on nonsocket"},
      {ECONNABORTED, "10053: Software caused connection abort"},
      {ECONNRESET, "10054: Connection reset by peer"},
      {EPIPE, "10058: Cannot send after socket shutdown"},
      {ESHUTDOWN, "10058: Cannot send after socket shutdown"},
      {ETIMEDOUT, "10060: Connection timed out"},
      {ECONNREFUSED, "10061: Connection refused"},
      {ENETUNREACH, "10051: Network is unreachable"},
      {EHOSTUNREACH, "10065: No route to host"},
  };
  for (const Row& row : rows) EXPECT_EQ(SocketErrorMessage(row.err), row.message) << row.err;
  // ENOSYS is not in the table, so both the message prefix and WindowsSocketsNumber give the
  // fallback 10107.
  const std::string unknown = SocketErrorMessage(ENOSYS);
  EXPECT_EQ(unknown.substr(0, 6), "10107:") << "never a number the retry rule knows";
  EXPECT_EQ(WindowsSocketsNumber(ENOSYS), 10107);
}

}  // namespace
