// The HTTP client in-process against the loopback test server: the request
// bytes the server receives, the answer as the client stores it, the failures
// with their messages, the bounds, the events and the time limits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Exception.h"
#include "platform/net/HttpClient.h"
#include "support/Harness.h"
#include "support/Steps.h"
#include "support/TestServer.h"

namespace {

using namespace std::chrono_literals;

const std::string& kAccept = kAcceptLines;
const std::string& kContentType = kFormContentTypeLine;

TEST(HttpClientRequest, ServerReceivesTheExactBytes) {
  TestServer server;
  const std::string longPath = "/" + std::string(300, 'p');
  struct Row {
    std::string name;
    std::string url;
    std::function<void(THttpClient&)> setup;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"direct", server.Url("/ip?x=1"), [](THttpClient&) {},
       "GET /ip?x=1 HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kAccept + kContentType + "\r\n"},
      {"no path", server.Url(""), [](THttpClient&) {},
       "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kAccept + kContentType + "\r\n"},
      {"proxy", "http://update.example.invalid:8245/nic/update?ip=1.2.3.4",
       [&](THttpClient& c) {
         c.Proxy = "127.0.0.1";
         c.ProxyPort = server.Port();
       },
       "GET http://update.example.invalid:8245/nic/update?ip=1.2.3.4 HTTP/1.0\r\n"
       "Proxy-Connection: Keep-Alive\r\nHost: update.example.invalid\r\n" +
           kAccept + kContentType + "\r\n"},
      {"credentials", server.Url("/"),
       [](THttpClient& c) {
         c.HeaderInfo.UserId = "Aladdin";
         c.HeaderInfo.Password = "open sesame";
       },
       "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kAccept +
           "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n" + kContentType + "\r\n"},
      {"user without password", server.Url("/"),
       [](THttpClient& c) { c.HeaderInfo.UserId = "Aladdin"; },
       "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kAccept + kContentType + "\r\n"},
      {"cookie", server.Url("/"),
       [](THttpClient& c) { c.HeaderInfo.Cookie = "SID=abc; path=/\r\n"; },
       "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kAccept + "Cookie: SID=abc; path=/\r\n" +
           kContentType + "\r\n"},
      {"update client", server.Url("/nic/update?hostname=h&myip=1.2.3.4"),
       [](THttpClient& c) {
         c.HeaderInfo.LocalProgram = "Zelvo/1.0 admin@example.org";
         c.HeaderInfo.UserId = "u";
         c.HeaderInfo.Password = "p";
         c.OnAboutToSend = [](THttpClient& s) {
           s.SetHeaderValue("User-Agent", "ZelvoSvc/1.3.3.0 admin@example.org");
         };
       },
       "GET /nic/update?hostname=h&myip=1.2.3.4 HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kAccept +
           "From: Zelvo/1.0 admin@example.org\r\nAuthorization: Basic dTpw\r\n" + kContentType +
           "User-Agent: ZelvoSvc/1.3.3.0 admin@example.org\r\n\r\n"},
      {"target over 256", server.Url(longPath), [](THttpClient&) {},
       "GET " + longPath.substr(0, 256) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kAccept +
           kContentType + "\r\n"},
      {"proxy keeps long URL", "http://h.invalid" + longPath,
       [&](THttpClient& c) {
         c.Proxy = "127.0.0.1";
         c.ProxyPort = server.Port();
       },
       "GET http://h.invalid" + longPath + " HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\n" +
           "Host: h.invalid\r\n" + kAccept + kContentType + "\r\n"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    THttpClient client;
    client.TimeOut = 10000;
    rows[i].setup(client);
    EXPECT_EQ(GetMessage(client, rows[i].url), "") << rows[i].name;
    ASSERT_TRUE(server.WaitForRequests(i + 1, 5s)) << rows[i].name;
    EXPECT_EQ(server.Requests()[i], rows[i].expected) << rows[i].name;
    EXPECT_FALSE(client.Connected()) << rows[i].name;
  }
}

TEST(HttpClientAnswer, BodyHeaderAndCookieAreStored) {
  TestServer server;
  const std::string binary("a\0b\r\nc", 6);
  server.Push(ScriptedReply::Ok("line1\r\nline2\r\n",
                                "Set-Cookie: first=1\r\nSet-Cookie: second=2; path=/\r\n"));
  server.Push(ScriptedReply::Ok(binary));
  auto slow = ScriptedReply::Ok("slow body", "set-cookie: x=y");
  slow.OneByteAtATime = true;
  slow.ByteDelay = 1ms;
  server.Push(slow);

  THttpClient client;
  client.TimeOut = 10000;
  client.Get(server.Url("/a"));
  EXPECT_EQ(client.Body, "line1\r\nline2\r\n");
  EXPECT_EQ(client.ReceivedCookie(), "second=2; path=/");
  EXPECT_EQ(client.StatusCode(), 200);
  EXPECT_EQ(client.Header,
            "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nSet-Cookie: first=1\r\n"
            "Set-Cookie: second=2; path=/\r\n");

  client.Get(server.Url("/b"));
  EXPECT_EQ(client.Body, binary);
  EXPECT_EQ(client.ReceivedCookie(), "") << "an answer without a cookie replaces it";

  client.Get(server.Url("/c"));
  EXPECT_EQ(client.Body, "slow body");
  EXPECT_EQ(client.ReceivedCookie(), "x=y");
}

TEST(HttpClientAnswer, FileModeWritesTheBodyFile) {
  TestServer server;
  TempDir dir;
  const std::string big(100000, 'z');
  server.Push(ScriptedReply::Ok(big));
  server.Push(ScriptedReply::Ok("short"));
  THttpClient client;
  client.TimeOut = 10000;
  client.InputFileMode = true;
  client.Body = dir.File("body.htm");
  client.Get(server.Url());
  EXPECT_EQ(ReadFileOrEmpty(dir.File("body.htm")), big);
  client.Get(server.Url());
  EXPECT_EQ(ReadFileOrEmpty(dir.File("body.htm")), "short") << "overwritten, not appended";
  EXPECT_EQ(client.Body, dir.File("body.htm"));
}

TEST(HttpClientAnswer, OutputFileModeWritesTheHeaderFile) {
  TestServer server;
  TempDir dir;
  server.Push(ScriptedReply::Ok("text", "Set-Cookie: a=1"));
  THttpClient client;
  client.TimeOut = 10000;
  client.OutputFileMode = true;
  client.Header = dir.File("Head.txt");
  client.Get(server.Url());
  EXPECT_EQ(ReadFileOrEmpty(dir.File("Head.txt")),
            "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nSet-Cookie: a=1\r\n");
  EXPECT_EQ(client.Header, dir.File("Head.txt"));
  EXPECT_EQ(client.Body, "text");
}

TEST(HttpClientAnswer, ServerShutdownEndsAnAnswerWaitingWithoutLimit) {
  std::string message = "not run";
  std::string body;
  std::thread request;
  const auto start = std::chrono::steady_clock::now();
  {
    TestServer server;
    ScriptedReply r = ScriptedReply::Ok("until shutdown");
    r.HangAfter = true;
    server.Push(r);
    request = std::thread([&message, &body, url = server.Url()] {
      THttpClient client;
      client.TimeOut = 0;
      message = GetMessage(client, url);
      body = client.Body;
    });
    EXPECT_TRUE(server.WaitForReplies(1, 10s));
  }  // the destructor closes the hanging connection
  request.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(message, "");
  EXPECT_EQ(body, "until shutdown");
}

struct FailureRow {
  std::string name;
  ScriptedReply reply;
  bool fileMode;
  int64_t timeOut;
  std::string message;
  std::string bodyAfter;  // Body text (text mode) or body file (file mode) afterwards
};

ScriptedReply Hang(const std::string& raw) {
  ScriptedReply r;
  r.Raw = raw;
  r.HangAfter = true;
  return r;
}

ScriptedReply With(std::function<void(ScriptedReply&)> change) {
  ScriptedReply r = ScriptedReply::Ok("");
  change(r);
  return r;
}

TEST(HttpClientFailure, ServerMisbehaviourGivesItsMessage) {
  const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
  const std::vector<FailureRow> rows = {
      {"hang before answer", Hang(""), false, 1000, "10060: Connection timed out", ""},
      {"hang in header", Hang("HTTP/1.0 200 OK\r\nX: y\r\n"), false, 1000,
       "10060: Connection timed out", ""},
      {"hang in body text", Hang(head + "partial"), false, 1000, "Socket capture aborted",
       "partial"},
      {"hang in body file", Hang(head + "partial"), true, 1000, "Socket send aborted", "partial"},
      {"delay past limit", With([](ScriptedReply& r) { r.DelayBefore = 3000ms; }), false, 1000,
       "10060: Connection timed out", ""},
      {"closed short of Content-Length, text",
       ScriptedReply{"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc"}, false, 5000,
       "Connection closed after 3 of 10 bytes of the answer", "abc"},
      {"closed short of Content-Length, file",
       ScriptedReply{"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc"}, true, 5000,
       "Connection closed after 3 of 10 bytes of the answer", "abc"},
      {"closed short of the larger of two lengths",
       ScriptedReply{"HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Length: 9\r\n\r\nabc"}, false,
       5000, "Connection closed after 3 of 9 bytes of the answer", "abc"},
      {"drip in the header past four limits", With([](ScriptedReply& r) {
         r.Raw = "HTTP/1.0 200 OK\r\nX: " + std::string(100, 'h');
         r.OneByteAtATime = true;
         r.ByteDelay = 50ms;
       }),
       false, 300, "10060: Connection timed out", ""},
      {"drip in the body past four limits", With([&head](ScriptedReply& r) {
         r.Raw = head + std::string(200, 'b');
         r.OneByteAtATime = true;
         r.ByteDelay = 40ms;
       }),
       false, 500, "Socket capture aborted", "SOME"},
      {"early close", With([](ScriptedReply& r) { r.CloseEarly = true; }), false, 5000,
       "Connection closed by the server without an answer", ""},
      {"reset", With([](ScriptedReply& r) { r.Reset = true; }), false, 5000,
       "10054: Connection reset by peer", ""},
      {"not http", ScriptedReply{"SSH-2.0-OpenSSH\r\n"}, false, 5000,
       "Invalid HTTP status line: SSH-2.0-OpenSSH", ""},
      {"header line over 8 KiB", ScriptedReply{"HTTP/1.0 200 OK\r\nX: " + std::string(9000, 'h')},
       false, 5000, "HTTP header line exceeds 8192 bytes", ""},
      {"header line endless", With([](ScriptedReply& r) {
         r.Raw = "HTTP/1.0 200 OK\r\nX: ";
         r.Endless = true;
       }),
       false, 5000, "HTTP header line exceeds 8192 bytes", ""},
      {"header over 64 KiB",
       ScriptedReply{"HTTP/1.0 200 OK\r\n" +
                     [] {
                       std::string h;
                       for (int i = 0; i < 100; ++i)
                         h += "X-" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
                       return h;
                     }()},
       false, 5000, "HTTP header exceeds 65536 bytes", ""},
      {"body over 16 MiB text", With([&](ScriptedReply& r) {
         r.Raw = head;
         r.FillerBytes = kMaxBodyBytes + 1;
       }),
       false, 10000, "HTTP body exceeds 16777216 bytes", ""},
      {"endless body file", With([&](ScriptedReply& r) {
         r.Raw = head;
         r.Endless = true;
       }),
       true, 10000, "HTTP body exceeds 16777216 bytes", ""},
  };
  for (const FailureRow& row : rows) {
    TestServer server;
    TempDir dir;
    server.Push(row.reply);
    THttpClient client;
    client.TimeOut = row.timeOut;
    client.InputFileMode = row.fileMode;
    client.Body = row.fileMode ? dir.File("body") : "stale";
    EXPECT_EQ(GetMessage(client, server.Url("/x")), row.message) << row.name;
    const std::string body = row.fileMode ? ReadFileOrEmpty(dir.File("body")) : client.Body;
    if (row.bodyAfter == "SOME")
      EXPECT_FALSE(body.empty()) << row.name;
    else
      EXPECT_EQ(body, row.bodyAfter) << row.name;
    EXPECT_FALSE(client.Connected()) << row.name;
  }
}

TEST(HttpClientFailure, RandomAnswersEndInABodyOrAMessage) {
  TestServer server;
  std::mt19937 random(20261211);
  const std::string alphabet = std::string("HTTP/1.0 200 OK\r\n:Set-Cookie;\0\xff", 31);
  constexpr int kAnswers = 150;
  for (int i = 0; i < kAnswers; ++i) {
    std::string raw = i % 2 ? "HTTP/1.0 200 OK\r\n" : "";
    const size_t length = random() % 3000;
    for (size_t k = 0; k < length; ++k) raw += alphabet[random() % alphabet.size()];
    server.Push(ScriptedReply{raw});
  }
  THttpClient client;
  client.TimeOut = 10000;
  for (int i = 0; i < kAnswers; ++i) {
    const std::string message = GetMessage(client, server.Url());
    if (message.empty()) {
      EXPECT_EQ(i % 2, 1) << "only an answer with a status line is taken";
    } else {
      EXPECT_TRUE(message.starts_with("Invalid HTTP status line") ||
                  message.starts_with("Connection closed by the server"))
          << message;
    }
    EXPECT_FALSE(client.Connected());
  }
}

TEST(HttpClientFailure, BodyOfExactlyTheBoundIsAccepted) {
  TestServer server;
  ScriptedReply r = ScriptedReply::Ok("");
  r.FillerBytes = kMaxBodyBytes;
  server.Push(r);
  THttpClient client;
  client.TimeOut = 10000;
  EXPECT_EQ(GetMessage(client, server.Url()), "");
  EXPECT_EQ(client.Body.size(), kMaxBodyBytes);
}

// A header of exactly `total` bytes, status line and closing empty line included.
std::string HeaderOfExactly(size_t total) {
  std::string head = "HTTP/1.0 200 OK\r\n";
  for (int i = 0; total - 2 - head.size() > 2000; ++i)
    head += "X-" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
  const size_t rest = total - 2 - head.size();  // the last line with its CRLF
  head += "X-Last: " + std::string(rest - 10, 'v') + "\r\n";
  return head + "\r\n";
}

TEST(HttpClientFailure, EachBoundTakesItsLastByteAndRefusesOneMore) {
  struct Row {
    std::string name;
    ScriptedReply reply;
    bool fileMode;
    std::string message;  // "" when the answer is taken
    uint64_t bodyAfter;   // bytes of the body (its file) afterwards
  };
  const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
  const auto line = [](size_t bytes) {
    return ScriptedReply{"HTTP/1.0 200 OK\r\nX: " + std::string(bytes - 3, 'h') + "\r\n\r\nok"};
  };
  const auto body = [&head](uint64_t bytes) {
    ScriptedReply r{head};
    r.FillerBytes = bytes;
    return r;
  };
  ASSERT_EQ(HeaderOfExactly(kMaxHeaderBytes).size(), kMaxHeaderBytes);
  const std::vector<Row> rows = {
      {"header line of 8,192 bytes", line(kMaxHeaderLineBytes), false, "", 2},
      {"header line of 8,193 bytes", line(kMaxHeaderLineBytes + 1), false,
       "HTTP header line exceeds 8192 bytes", 0},
      {"header of 65,536 bytes", ScriptedReply{HeaderOfExactly(kMaxHeaderBytes) + "ok"}, false, "",
       2},
      {"header of 65,537 bytes", ScriptedReply{HeaderOfExactly(kMaxHeaderBytes + 1) + "ok"}, false,
       "HTTP header exceeds 65536 bytes", 0},
      {"body file of 16 MiB", body(kMaxBodyBytes), true, "", kMaxBodyBytes},
      {"body file one byte over", body(kMaxBodyBytes + 1), true, "HTTP body exceeds 16777216 bytes",
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestServer server;
    TempDir dir;
    server.Push(row.reply);
    THttpClient client;
    client.TimeOut = 10000;
    client.InputFileMode = row.fileMode;
    client.Body = row.fileMode ? dir.File("body") : "";
    EXPECT_EQ(GetMessage(client, server.Url()), row.message);
    if (row.fileMode) {
      EXPECT_EQ(ReadFileOrEmpty(dir.File("body")).size(), row.bodyAfter);
    } else if (row.message.empty()) {
      EXPECT_EQ(client.Body.size(), row.bodyAfter);
    }
  }
}

TEST(HttpClientFailure, RequestsThatCannotBeMadeSendNothing) {
  TestServer server;
  struct Row {
    std::string url;
    int64_t timeOut;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"", 1000, "Empty URL"},
      {"https://127.0.0.1:" + std::to_string(server.Port()) + "/", 1000,
       "TLS handshake with 127.0.0.1 failed: timed out"},
      {"HTTPS://127.0.0.1/", 1000, "10061: Connection refused"},  // port 443
      {"ftp://127.0.0.1/", 1000, "Unsupported URL scheme: ftp"},
      {"http://127.0.0.1:99999/", 1000, "Invalid port in URL http://127.0.0.1:99999/"},
      {"http:///path", 1000, "No host in URL http:///path"},
      {"http://" + kUnresolvableHost + "/", 5000, "Null Remote Address"},
      {"http://127.0.0.1:1/", 5000, "10061: Connection refused"},
      {server.Url(), -1000, "Invalid time limit: -1000 ms"},
  };
  for (const Row& row : rows) {
    THttpClient client;
    client.TimeOut = row.timeOut;
    EXPECT_EQ(GetMessage(client, row.url), row.message) << row.url;
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(HttpClientFailure, ProxyAndPortSettings) {
  struct Row {
    std::string proxy;
    int proxyPort;
    int port;
    std::string message;
  };
  const std::vector<Row> rows = {
      {kUnresolvableHost, 3128, 0, "Null Remote Address"},
      {"127.0.0.1", 99999, 0, "Invalid proxy port 99999"},
      {"127.0.0.1", -1, 0, "Invalid proxy port -1"},
      {"", 0, 70000, "Invalid port 70000"},
      {"", 0, 1, "10061: Connection refused"},
  };
  for (const Row& row : rows) {
    THttpClient client;
    client.TimeOut = 5000;
    client.Proxy = row.proxy;
    client.ProxyPort = row.proxyPort;
    client.Port = row.port;
    EXPECT_EQ(GetMessage(client, "http://127.0.0.1/"), row.message) << row.message;
  }
}

TEST(HttpClientTimeLimit, ZeroAndHugeLimitsWaitForSlowServers) {
  for (int64_t timeOut :
       {int64_t{0}, int64_t{3'000'000'000}, int64_t{9'223'372'036'854'775}, INT64_MAX}) {
    TestServer server;
    ScriptedReply r = ScriptedReply::Ok("late");
    r.DelayBefore = 1200ms;
    server.Push(r);
    THttpClient client;
    client.TimeOut = timeOut;
    // By name, so that the name lookup's wait takes the limit too.
    EXPECT_EQ(GetMessage(client, "http://localhost:" + std::to_string(server.Port()) + "/"), "")
        << timeOut;
    EXPECT_EQ(client.Body, "late") << timeOut;
  }
}

TEST(HttpClientTimeLimit, LimitIsInactivityNotTotal) {
  TestServer server;
  ScriptedReply r;
  r.Raw = "HTTP/1.0 200 OK\r\n\r\n0123456789";
  r.OneByteAtATime = true;
  r.ByteDelay = 60ms;  // about 1.7 s in all, never 1 s without data
  server.Push(r);
  THttpClient client;
  client.TimeOut = 1000;
  EXPECT_EQ(GetMessage(client, server.Url()), "");
  EXPECT_EQ(client.Body, "0123456789");
}

TEST(HttpClientTimeLimit, CompleteBodiesAndBodiesCutByTheLimit) {
  struct Row {
    const char* name;
    std::string raw;
    bool hang;
    std::string message;
    bool cutOff;
  };
  const std::vector<Row> rows = {
      {"length reached, closed", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nab", false, "",
       false},
      {"longer than declared", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nabcd", false, "",
       false},
      {"no body expected", "HTTP/1.0 304 Not Modified\r\nContent-Length: 50\r\n\r\n", false, "",
       false},
      {"invalid length ignored", "HTTP/1.0 200 OK\r\nContent-Length: lots\r\n\r\nab", false, "",
       false},
      {"length reached, then silence", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nab", true, "",
       false},
      {"short of length, then silence", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nab", true,
       "Socket capture aborted", true},
      {"no length, then silence", "HTTP/1.0 200 OK\r\n\r\nab", true, "Socket capture aborted",
       true},
  };
  for (const Row& row : rows) {
    TestServer server;
    ScriptedReply r{row.raw};
    r.HangAfter = row.hang;
    server.Push(r);
    THttpClient client;
    client.TimeOut = 500;
    EXPECT_EQ(GetMessage(client, server.Url()), row.message) << row.name;
    EXPECT_EQ(client.BodyCutOff(), row.cutOff) << row.name;
  }
}

// The server sends the whole answer and then keeps the connection open: the
// client takes exactly the declared bytes and ends at once, where waiting for
// the server's end would run into the time limit ("Socket capture aborted").
TEST(HttpClientBodyLength, AnAnswerCompleteByItsLengthEndsWithoutTheServerClosing) {
  struct Row {
    const char* name;
    std::string raw;
    bool fileMode;
    bool dripped;
    std::string body;
  };
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n";
  const std::vector<Row> rows = {
      {"exact length, text", head + "Content-Length: 11\r\n\r\n203.0.113.9", false, false,
       "203.0.113.9"},
      {"exact length, file", head + "Content-Length: 11\r\n\r\n203.0.113.9", true, false,
       "203.0.113.9"},
      {"bytes past the length, text", head + "Content-Length: 4\r\n\r\ngood 198.51.100.1", false,
       false, "good"},
      {"bytes past the length, file", head + "Content-Length: 4\r\n\r\ngood 198.51.100.1", true,
       false, "good"},
      {"zero length", head + "Content-Length: 0\r\n\r\n", false, false, ""},
      {"the larger of two lengths", head + "Content-Length: 2\r\nContent-Length: 5\r\n\r\nnochg",
       false, false, "nochg"},
      {"body in single bytes", head + "Content-Length: 6\r\n\r\nbadauth", false, true, "badaut"},
  };
  for (const Row& row : rows) {
    TestServer server;
    TempDir dir;
    ScriptedReply r{row.raw};
    r.HangAfter = true;
    r.OneByteAtATime = row.dripped;
    r.ByteDelay = 2ms;
    server.Push(r);
    THttpClient client;
    client.TimeOut = 5000;
    client.InputFileMode = row.fileMode;
    if (row.fileMode) client.Body = dir.File("body.htm");
    EXPECT_EQ(GetMessage(client, server.Url()), "") << row.name;
    EXPECT_EQ(row.fileMode ? ReadFileOrEmpty(client.Body) : client.Body, row.body) << row.name;
    EXPECT_FALSE(client.BodyCutOff()) << row.name;
    EXPECT_FALSE(client.Connected()) << row.name;
  }
}

TEST(HttpClientTimeLimit, AStopEndsEveryWaitAtItsDeadlineAsATimeLimitWould) {
  struct Row {
    const char* name;
    std::string raw;
    bool fileMode;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"silent server", "", false, "10060: Connection timed out"},
      {"hang in the body, text", "HTTP/1.0 200 OK\r\n\r\npart", false, "Socket capture aborted"},
      {"hang in the body, file", "HTTP/1.0 200 OK\r\n\r\npart", true, "Socket send aborted"},
  };
  for (const Row& row : rows) {
    TestServer server;
    TempDir dir;
    ScriptedReply r{row.raw};
    r.HangAfter = true;
    server.Push(r);
    TStopDeadline stop;
    THttpClient client;
    client.TimeOut = 0;  // no limit of its own: only the stop ends the request
    client.StopDeadline = &stop;
    client.InputFileMode = row.fileMode;
    client.Body = row.fileMode ? dir.File("body") : "";
    std::thread stopper([&] {
      server.WaitForRequests(1, 10s);
      stop.Request(200);
    });
    EXPECT_EQ(GetMessage(client, server.Url()), row.message) << row.name;
    stopper.join();
    EXPECT_TRUE(stop.Passed()) << row.name;
    // Past the deadline a request ends before it waits for anything.
    EXPECT_EQ(GetMessage(client, server.Url()), "10060: Connection timed out") << row.name;
  }
}

TEST(HttpClientEvents, ErrorStatusesReachFailureAndAuthenticationAfterTheBody) {
  struct Row {
    int code;
    std::vector<std::string> events;
  };
  const std::vector<Row> rows = {
      {200, {}},
      {302, {}},
      {400, {"failure:0 body=page"}},
      {401, {"failure:0 body=page", "auth"}},
      {404, {"failure:0 body=page"}},
      {503, {"failure:0 body=page"}},
  };
  for (const Row& row : rows) {
    TestServer server;
    server.Push(ScriptedReply::Status(row.code, "Reason", "page"));
    THttpClient client;
    client.TimeOut = 5000;
    std::vector<std::string> events;
    client.OnFailure = [&](int cmd) {
      events.push_back("failure:" + std::to_string(cmd) + " body=" + client.Body);
    };
    client.OnAuthenticationNeeded = [&](THttpClient&) { events.push_back("auth"); };
    EXPECT_EQ(GetMessage(client, server.Url()), "") << row.code;
    EXPECT_EQ(events, row.events) << row.code;
    EXPECT_EQ(client.Body, "page") << row.code;
  }
}

TEST(HttpClientEvents, ProgressMessagesFollowTheReportLevel) {
  struct Row {
    int reportLevel;
    std::vector<std::string> messages;
  };
  const std::vector<Row> rows = {
      {0, {}},
      {1, {"Transaction Completed"}},
      {2,
       {"Resolve Host", "Connecting", "Connected", "Request Close Socket", "Disconnecting",
        "Transaction Completed"}},
      {4,
       {"Resolve Host", "Connecting", "Connected", "Request Sent", "Capture String",
        "Request Close Socket", "Disconnecting", "Transaction Completed"}},
      {31,
       {"Timer On", "Resolve Host", "Connecting", "Connected", "WriteLn GET / HTTP/1.0",
        "WriteLn Host: 127.0.0.1",
        "WriteLn Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff",
        "WriteLn Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript",
        "WriteLn Content-type: application/x-www-form-urlencoded", "Request Sent",
        "ReadLn HTTP/1.0 200 OK", "ReadLn Content-Type: text/html", "Capture String",
        "Request Close Socket", "Disconnecting", "Timer Off", "Transaction Completed"}},
  };
  for (const Row& row : rows) {
    TestServer server;
    THttpClient client;
    client.TimeOut = 5000;
    client.ReportLevel = row.reportLevel;
    std::vector<std::string> messages;
    client.OnStatus = [&](THttpClient& sender, const std::string& status) {
      EXPECT_EQ(&sender, &client);
      messages.push_back(status);
    };
    client.Get(server.Url());
    EXPECT_EQ(messages, row.messages) << row.reportLevel;
  }
}

TEST(HttpClientEvents, CookieOutlastsARequestWithoutAnswer) {
  TestServer server;
  server.Push(ScriptedReply::Ok("x", "Set-Cookie: kept=1"));
  ScriptedReply reset;
  reset.Reset = true;
  server.Push(reset);
  THttpClient client;
  client.TimeOut = 5000;
  client.Get(server.Url());
  EXPECT_NE(GetMessage(client, server.Url()), "");
  EXPECT_EQ(client.ReceivedCookie(), "kept=1");
}

TEST(HttpClientEvents, HostNamesResolveToLoopback) {
  TestServer server;
  server.Push(ScriptedReply::Ok("by name"));
  THttpClient client;
  client.TimeOut = 5000;
  EXPECT_EQ(GetMessage(client, "http://localhost:" + std::to_string(server.Port()) + "/"), "");
  EXPECT_EQ(client.Body, "by name");
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].substr(0, 33), "GET / HTTP/1.0\r\nHost: localhost\r\n");
}

}  // namespace
