// The HTTP client over TLS against the in-process HTTPS test server: the exact
// request bytes inside TLS, every refusal with its text and nothing sent, the
// CAFile and CertSHA256 keys, the time limit on the handshake, the bounds on
// the answer, the proxy tunnel's refusal, and the in-memory connection.
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Exception.h"
#include "platform/base/Files.h"
#include "platform/net/HttpClient.h"
#include "platform/net/MemoryConnection.h"
#include "platform/net/ProxyTunnel.h"
#include "platform/net/TlsConnection.h"
#include "platform/net/posix/TlsCache.h"
#include "source/RetryRule.h"
#include "support/Steps.h"
#include "support/TestPki.h"
#include "support/TestServer.h"
#include "support/TlsTestServer.h"

namespace {

using namespace std::chrono_literals;

const std::string& kAccept = kAcceptLines;
const std::string& kContentType = kFormContentTypeLine;

TlsServerOptions ServerWith(const std::string& cert, bool ipv6 = false) {
  const TestPki& pki = SharedTestPki();
  return TlsServerOptions{pki.CertFile(cert), pki.KeyFile(cert), ipv6};
}

// Colons out, letters down: the other spelling CertSHA256 accepts.
std::string PlainHex(std::string fingerprint) {
  std::string out;
  for (char c : fingerprint)
    if (c != ':') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

TEST(TlsFingerprint, HexOfEitherCaseWithOrWithoutColons) {
  const std::string hex64 = std::string(62, 'a') + "0F";
  std::string colons;
  for (size_t i = 0; i < hex64.size(); i += 2) colons += (i ? ":" : "") + hex64.substr(i, 2);
  struct Row {
    std::string text;
    bool valid;
  };
  const std::vector<Row> rows = {
      {hex64, true},
      {colons, true},
      {std::string(62, 'A') + "0f", true},
      {"", false},
      {hex64.substr(1), false},
      {hex64 + "0", false},
      {hex64.substr(2) + "zz", false},
      {" " + hex64, false},
      {hex64 + "00", false},
  };
  for (const Row& row : rows) {
    const auto parsed = ParseCertFingerprint(row.text);
    EXPECT_EQ(parsed.has_value(), row.valid) << row.text;
    if (parsed) {
      EXPECT_EQ((*parsed)[0], 0xAA) << row.text;
      EXPECT_EQ((*parsed)[31], 0x0F) << row.text;
    }
  }
}

TEST(TlsFailureText, NamesTheHostAndTheReason) {
  struct Row {
    long result;
    std::string reason;
    std::string text;
  };
  const std::vector<Row> rows = {
      {X509_V_ERR_CERT_HAS_EXPIRED, "certificate has expired",
       "TLS handshake with h.example failed: certificate has expired"},
      {X509_V_ERR_HOSTNAME_MISMATCH, "hostname mismatch",
       "TLS: certificate of h.example does not match the host name"},
      {X509_V_ERR_IP_ADDRESS_MISMATCH, "IP address mismatch",
       "TLS: certificate of h.example does not match the host name"},
      {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, "self-signed certificate",
       "TLS: certificate of h.example is not trusted: self-signed certificate"},
      {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, "unable to get local issuer certificate",
       "TLS: certificate of h.example is not trusted: unable to get local issuer certificate"},
  };
  for (const Row& row : rows) {
    const std::string text = CertificateFailureText(row.result, row.reason, "h.example");
    EXPECT_EQ(text, row.text);
    EXPECT_FALSE(IsRetryableSocketError(Exception(TErrorKind::Tls, text))) << text;
  }
}

TEST(TlsClientRequest, ServerReceivesTheExactBytesInsideTls) {
  const TestPki& pki = SharedTestPki();
  struct Row {
    std::string name;
    bool ipv6;
    std::string host;        // in the URL; "" for the server's address
    std::string hostHeader;  // as the request names it
    std::string sni;         // as the server saw it: none for an address
  };
  const std::vector<Row> rows = {
      {"IPv4 address", false, "", "127.0.0.1", ""},
      {"IPv6 address", true, "", "[::1]", ""},
      {"host name", false, "localhost", "localhost", "localhost"},
  };
  for (const Row& row : rows) {
    TlsTestServer server(ServerWith(TestPki::kLeaf, row.ipv6));
    server.Push(ScriptedReply::Ok("203.0.113.9", "Set-Cookie: s=1"));
    THttpClient client;
    client.TimeOut = 10000;
    client.CAFile = pki.CaFile();
    client.HeaderInfo.UserId = "Aladdin";
    client.HeaderInfo.Password = "open sesame";
    EXPECT_EQ(GetMessage(client, server.Url("/nic/update?myip=1.2.3.4", row.host)), "") << row.name;
    ASSERT_TRUE(server.WaitForRequests(1, 5s)) << row.name;
    EXPECT_EQ(server.Requests()[0],
              "GET /nic/update?myip=1.2.3.4 HTTP/1.0\r\nHost: " + row.hostHeader + "\r\n" +
                  kAccept + "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n" + kContentType +
                  "\r\n")
        << row.name;
    EXPECT_EQ(server.LastServerName(), row.sni) << row.name;
    EXPECT_EQ(client.Body, "203.0.113.9") << row.name;
    EXPECT_EQ(client.ReceivedCookie(), "s=1") << row.name;
    EXPECT_FALSE(client.Connected()) << row.name;
  }
}

// Settings of one request and the server it meets.
struct TlsCase {
  std::string name;
  TlsServerOptions server;
  std::string host;  // in the URL; "" for the server's address
  std::string caFile;
  std::string certSha256;
  std::string message;  // "" when the request must succeed
};

void RunTlsCases(const std::vector<TlsCase>& cases) {
  for (const TlsCase& c : cases) {
    TlsTestServer server(c.server);
    THttpClient client;
    client.TimeOut = 10000;
    client.CAFile = c.caFile;
    client.CertSHA256 = c.certSha256;
    const std::optional<Exception> failure = GetFailure(client, server.Url("/", c.host));
    const std::string message = failure ? failure->Message() : "";
    EXPECT_EQ(message, c.message) << c.name;
    EXPECT_EQ(server.RequestCount(), c.message.empty() ? 1u : 0u) << c.name;
    if (!c.message.empty()) {
      EXPECT_FALSE(IsRetryableSocketError(*failure)) << c.name;
    }
    EXPECT_FALSE(client.Connected()) << c.name;
  }
}

TEST(TlsClientRefusal, EachRefusalNamesTheHostAndSendsNothing) {
  const TestPki& pki = SharedTestPki();
  TlsServerOptions oldTls = ServerWith(TestPki::kLeaf);
  oldTls.OldTlsOnly = true;
  RunTlsCases({
      {"expired", ServerWith(TestPki::kExpired), "", pki.CaFile(), "",
       "TLS handshake with 127.0.0.1 failed: certificate has expired"},
      {"other name, address URL", ServerWith(TestPki::kOtherName), "", pki.CaFile(), "",
       "TLS: certificate of 127.0.0.1 does not match the host name"},
      {"other name, name URL", ServerWith(TestPki::kOtherName), "localhost", pki.CaFile(), "",
       "TLS: certificate of localhost does not match the host name"},
      {"self-signed", ServerWith(TestPki::kSelfSigned), "", pki.CaFile(), "",
       "TLS: certificate of 127.0.0.1 is not trusted: self-signed certificate"},
      {"unknown CA", ServerWith(TestPki::kStranger, true), "", pki.CaFile(), "",
       "TLS: certificate of [::1] is not trusted: unable to get local issuer certificate"},
      {"test CA not in the system store", ServerWith(TestPki::kLeaf), "", "", "",
       "TLS: certificate of 127.0.0.1 is not trusted: unable to get local issuer certificate"},
      {"TLS 1.1 at most", oldTls, "", pki.CaFile(), "",
       "TLS: 127.0.0.1 offers no protocol version of TLS 1.2 or later"},
      {"pin of another certificate", ServerWith(TestPki::kStranger), "", "",
       pki.Fingerprint(TestPki::kLeaf), "TLS: certificate of 127.0.0.1 does not match CertSHA256"},
  });
}

TEST(TlsClientRefusal, UnusableSettingsFailBeforeConnecting) {
  const TestPki& pki = SharedTestPki();
  struct Row {
    std::string caFile;
    std::string certSha256;
    std::string messageStart;
  };
  const std::vector<Row> rows = {
      {pki.Dir() + "/missing.pem", "", "TLS: cannot read CAFile " + pki.Dir() + "/missing.pem"},
      {pki.KeyFile(TestPki::kLeaf), "", "TLS: cannot read CAFile "},
      {"", "12:34", "TLS: CertSHA256 is not a SHA-256 fingerprint (64 hex digits): 12:34"},
  };
  for (const Row& row : rows) {
    TlsTestServer server(ServerWith(TestPki::kLeaf));
    THttpClient client;
    client.TimeOut = 10000;
    client.CAFile = row.caFile;
    client.CertSHA256 = row.certSha256;
    const std::string message = GetMessage(client, server.Url());
    EXPECT_TRUE(message.starts_with(row.messageStart)) << message;
    EXPECT_EQ(server.Connections(), 0) << message;
  }
}

TEST(TlsClientTrust, CAFileAndCertSHA256AcceptWhatTheyName) {
  const TestPki& pki = SharedTestPki();
  RunTlsCases({
      {"test CA as CAFile", ServerWith(TestPki::kLeaf), "localhost", pki.CaFile(), "", ""},
      {"device's own certificate as CAFile", ServerWith(TestPki::kSelfSigned), "",
       pki.CertFile(TestPki::kSelfSigned), "", ""},
      {"pin, colons, upper case", ServerWith(TestPki::kLeaf), "", "",
       pki.Fingerprint(TestPki::kLeaf), ""},
      {"pin of a self-signed certificate", ServerWith(TestPki::kSelfSigned, true), "", "",
       PlainHex(pki.Fingerprint(TestPki::kSelfSigned)), ""},
      {"pin whatever the name", ServerWith(TestPki::kOtherName), "", "",
       pki.Fingerprint(TestPki::kOtherName), ""},
      {"pin wins over CAFile", ServerWith(TestPki::kStranger), "", pki.CaFile(),
       pki.Fingerprint(TestPki::kStranger), ""},
  });
}

TEST(TlsClientLimits, StalledHandshakeEndsAtTheTimeLimit) {
  TlsServerOptions options = ServerWith(TestPki::kLeaf);
  options.StallHandshake = true;
  TlsTestServer server(options);
  THttpClient client;
  client.TimeOut = 300;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(GetMessage(client, server.Url()), "TLS handshake with 127.0.0.1 failed: timed out");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 10s);
  EXPECT_FALSE(client.Connected());
}

TEST(TlsClientLimits, BoundsOnTheAnswerHoldOverTls) {
  const TestPki& pki = SharedTestPki();
  ScriptedReply endless = ScriptedReply::Ok("");
  endless.Endless = true;
  ScriptedReply longLine{"HTTP/1.0 200 OK\r\nX-Long: " + std::string(9000, 'a') + "\r\n\r\n"};
  ScriptedReply cutOff = ScriptedReply::Ok("part");
  cutOff.HangAfter = true;
  struct Row {
    std::string name;
    ScriptedReply reply;
    std::string message;
    std::string body;
  };
  const std::vector<Row> rows = {
      {"endless body", endless, "HTTP body exceeds 16777216 bytes", ""},
      {"long header line", longLine, "HTTP header line exceeds 8192 bytes", ""},
      {"body cut off by the time limit", cutOff, "Socket capture aborted", "part"},
  };
  for (const Row& row : rows) {
    TlsTestServer server(ServerWith(TestPki::kLeaf));
    server.Push(row.reply);
    THttpClient client;
    client.TimeOut = 1000;
    client.CAFile = pki.CaFile();
    EXPECT_EQ(GetMessage(client, server.Url()), row.message) << row.name;
    EXPECT_EQ(client.Body, row.body) << row.name;
    EXPECT_FALSE(client.Connected()) << row.name;
  }
}

// An answer whole by its Content-Length ends the request without waiting for
// the server's close_notify or the end of the connection.
TEST(TlsClientLimits, AnAnswerCompleteByItsLengthNeedsNoCloseNotify) {
  const TestPki& pki = SharedTestPki();
  TlsTestServer server(ServerWith(TestPki::kLeaf));
  ScriptedReply whole = ScriptedReply::Ok("203.0.113.9 and more", "Content-Length: 11");
  whole.HangAfter = true;
  server.Push(whole);
  THttpClient client;
  client.TimeOut = 5000;
  client.CAFile = pki.CaFile();
  EXPECT_EQ(GetMessage(client, server.Url()), "");
  EXPECT_EQ(client.Body, "203.0.113.9");
  EXPECT_FALSE(client.BodyCutOff());
  EXPECT_FALSE(client.Connected());
}

TEST(TlsClientProxy, RefusedTunnelQuotesTheProxysStatusLine) {
  ScriptedReply closes;
  closes.CloseEarly = true;
  struct Row {
    ScriptedReply reply;
    std::string message;
  };
  const std::string refused = "Proxy 127.0.0.1 refused the tunnel to update.example.invalid:443: ";
  const std::vector<Row> rows = {
      {ScriptedReply::Status(403, "Filtered", "no"), refused + "HTTP/1.0 403 Filtered"},
      {ScriptedReply{"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"},
       refused + "HTTP/1.1 407 Proxy Authentication Required"},
      {ScriptedReply{"SSH-2.0-OpenSSH\r\n\r\n"}, refused + "SSH-2.0-OpenSSH"},
      {ScriptedReply{"HTTP/1.0 200 OK\r\nX: " + std::string(9000, 'a') + "\r\n\r\n"},
       "HTTP header line exceeds 8192 bytes"},
      {closes, "Proxy 127.0.0.1 closed the connection without answering CONNECT"},
  };
  for (const Row& row : rows) {
    TestServer proxy;
    proxy.Push(row.reply);
    THttpClient client;
    client.TimeOut = 5000;
    client.Proxy = "127.0.0.1";
    client.ProxyPort = proxy.Port();
    client.HeaderInfo.UserId = "u";
    client.HeaderInfo.Password = "secret";
    EXPECT_EQ(GetMessage(client, "https://update.example.invalid/nic/update?a=b"), row.message);
    ASSERT_EQ(proxy.RequestCount(), 1u);
    EXPECT_EQ(proxy.Requests()[0],
              "CONNECT update.example.invalid:443 HTTP/1.0\r\n"
              "Host: update.example.invalid:443\r\n\r\n");
    EXPECT_FALSE(client.Connected());
  }
}

TEST(TlsClientProxy, ConnectRequestNamesHostAndPort) {
  EXPECT_EQ(FormatConnectRequest("h.example:8443"),
            "CONNECT h.example:8443 HTTP/1.0\r\nHost: h.example:8443\r\n\r\n");
  EXPECT_EQ(FormatConnectRequest("[::1]:443"),
            "CONNECT [::1]:443 HTTP/1.0\r\nHost: [::1]:443\r\n\r\n");
  EXPECT_EQ(FormatConnectRequest("h\r\nX: y:1"),
            "CONNECT hX: y:1 HTTP/1.0\r\nHost: hX: y:1\r\n\r\n");
}

TEST(MemoryConnection, FeedsTheAnswerReaderWithoutASocket) {
  struct Row {
    std::string name;
    std::string answer;
    size_t piece;
    bool stall;
    std::string message;
    std::string body;
  };
  const std::vector<Row> rows = {
      {"byte by byte", "HTTP/1.0 200 OK\r\nSet-Cookie: c=1\r\n\r\nbody", 1, false, "", "body"},
      {"stall in the body", "HTTP/1.0 200 OK\r\n\r\npart", 3, true, "Socket capture aborted",
       "part"},
      {"stall in the header", "HTTP/1.0 200 OK\r\n", 64, true, "10060: Connection timed out", ""},
      {"no answer", "", 64, false, "Connection closed by the server without an answer", ""},
  };
  for (const Row& row : rows) {
    THttpClient client;
    TMemoryConnection* connection = nullptr;
    client.MakeConnection = [&](const TUrl&) {
      auto made = std::make_unique<TMemoryConnection>(row.answer, row.piece, row.stall);
      connection = made.get();
      return made;
    };
    EXPECT_EQ(GetMessage(client, "http://127.0.0.1/ip"), row.message) << row.name;
    EXPECT_EQ(client.Body, row.body) << row.name;
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->Sent(),
              "GET /ip HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kAccept + kContentType + "\r\n")
        << row.name;
  }
}

}  // namespace

namespace {

TEST(TlsSettings, RelativeCAFileIsTakenFromTheIniFolder) {
  struct Row {
    std::string iniFile;
    std::string path;
    std::string resolved;
  };
  const std::vector<Row> rows = {
      {"/opt/zelvo/ZelvoSvc.ini", "ca.pem", "/opt/zelvo/ca.pem"},
      {"/opt/zelvo/ZelvoSvc.ini", "certs/router.pem", "/opt/zelvo/certs/router.pem"},
      {"/opt/zelvo/ZelvoSvc.ini", "/etc/ssl/router.pem", "/etc/ssl/router.pem"},
      {"/opt/zelvo/ZelvoSvc.ini", "", ""},
      {"ZelvoSvc.ini", "ca.pem", "ca.pem"},
  };
  for (const Row& row : rows) EXPECT_EQ(PathBesideFile(row.iniFile, row.path), row.resolved);
}

}  // namespace

// The session of a host and port is resumed by the next request to it under
// the same trust setting; another trust setting (a pinned certificate) makes
// its own full handshake, and so does a server at another port.
TEST(TlsSessions, ResumedForTheSameHostPortAndTrust) {
  const TestPki& pki = SharedTestPki();
  TlsTestServer server(ServerWith(TestPki::kLeaf));
  TlsTestServer other(ServerWith(TestPki::kLeaf));
  THttpClient client;
  client.TimeOut = 10000;
  client.CAFile = pki.CaFile();
  struct Row {
    std::string name;
    TlsTestServer* target;
    bool pinned;
    int resumptions;  // of `target` after the request
  };
  const std::vector<Row> rows = {
      {"first request", &server, false, 0},
      {"second request, same host and port", &server, false, 1},
      {"another port", &other, false, 0},
      {"pinned certificate instead of the CA file", &server, true, 1},
      {"third request, CA file again", &server, false, 2},
  };
  for (const Row& row : rows) {
    client.CertSHA256 = row.pinned ? pki.Fingerprint(TestPki::kLeaf) : "";
    EXPECT_EQ(GetMessage(client, row.target->Url("/", "localhost")), "") << row.name;
    EXPECT_EQ(row.target->Resumptions(), row.resumptions) << row.name;
  }
}

// A connection that ended well leaves its session to be resumed: the server's
// closing message, or an answer whole by its Content-Length (the client ends
// it without waiting for the server).
TEST(TlsSessions, ResumedAfterAnAnswerWholeByItsLengthOrClosedByTheServer) {
  const TestPki& pki = SharedTestPki();
  struct Row {
    std::string name;
    std::string length;  // the Content-Length line, if any
    bool hang;           // the server keeps the connection open after the answer
    bool closeNotify;    // the server ends with TLS's closing message
    int resumptions;     // after the second request
  };
  const std::vector<Row> rows = {
      {"whole by its length, left open", "Content-Length: 11", true, true, 1},
      {"whole by its length, TCP end alone", "Content-Length: 11", false, false, 1},
      {"no length, closing message", "", false, true, 1},
  };
  for (const Row& row : rows) {
    ClearTlsCache();
    TlsTestServer server(ServerWith(TestPki::kLeaf));
    ScriptedReply reply = ScriptedReply::Ok("203.0.113.9", row.length);
    reply.HangAfter = row.hang;
    reply.NoCloseNotify = !row.closeNotify;
    server.Push(reply);
    server.Push(reply);
    THttpClient client;
    client.TimeOut = 5000;
    client.CAFile = pki.CaFile();
    for (int request = 0; request < 2; ++request) {
      EXPECT_EQ(GetMessage(client, server.Url("/", "localhost")), "") << row.name;
      EXPECT_EQ(client.Body, "203.0.113.9") << row.name;
    }
    EXPECT_EQ(server.Resumptions(), row.resumptions) << row.name;
  }
  ClearTlsCache();
}

// The kept sessions are bounded: at most kMaxTlsSessions over all contexts,
// the least recently used going first; a context made again for a changed
// trust file starts without sessions.
TEST(TlsSessions, KeptSessionsAreBoundedAndDroppedWithTheirContext) {
  ClearTlsCache();
  TempDir dir;
  const std::string trustFile = dir.File("ca.pem");
  WriteFileOrDie(trustFile, "one");
  const TTlsTrust trust{"test:" + trustFile, {trustFile}};
  const auto make = [] { return SSL_CTX_new(TLS_client_method()); };
  SSL_CTX* ctx = SharedTlsContext(trust, make);
  const auto peer = [](size_t n) { return "h" + std::to_string(n) + ":443"; };
  for (size_t n = 0; n <= kMaxTlsSessions; ++n) {
    ASSERT_TRUE(KeepTlsSession(ctx, peer(n), SSL_SESSION_new()));
    // The first one used again just before the cache is full: kept longer.
    if (n + 1 == kMaxTlsSessions) SSL_SESSION_free(KeptTlsSession(ctx, peer(0)));
  }
  const auto kept = [&](size_t n) {
    SSL_SESSION* session = KeptTlsSession(ctx, peer(n));
    SSL_SESSION_free(session);
    return session != nullptr;
  };
  EXPECT_TRUE(kept(0)) << "used after the others came";
  EXPECT_FALSE(kept(1)) << "the least recently used";
  EXPECT_TRUE(kept(kMaxTlsSessions)) << "the newest";
  SSL_CTX* same = SharedTlsContext(trust, make);
  EXPECT_EQ(same, ctx) << "an unchanged trust file keeps the context";
  SSL_CTX_free(same);
  WriteFileOrDie(trustFile, "another");  // another size: another identity
  SSL_CTX* renewed = SharedTlsContext(trust, make);
  SSL_SESSION* session = KeptTlsSession(renewed, peer(0));
  EXPECT_EQ(session, nullptr) << "the sessions went with the old context";
  SSL_SESSION_free(session);
  EXPECT_FALSE(KeepTlsSession(ctx, peer(0), nullptr)) << "the old context is no longer kept";
  SSL_CTX_free(renewed);
  SSL_CTX_free(ctx);
  ClearTlsCache();
}
