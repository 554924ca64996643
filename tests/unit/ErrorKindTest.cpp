// Every failure of a request carries the kind of what went wrong, set where
// the failure arises, beside the message text that the log shows unchanged.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Exception.h"
#include "platform/net/HttpClient.h"
#include "platform/net/MemoryConnection.h"
#include "platform/net/Socket.h"
#include "platform/net/Url.h"
#include "support/Harness.h"
#include "support/Steps.h"
#include "support/TestPki.h"
#include "support/TestServer.h"
#include "support/TlsTestServer.h"

namespace {

struct KindRow {
  std::string Name;
  std::optional<Exception> Failure;  // as the request raised it
  TErrorKind Kind;
  int Code;
  std::string Message;
};

void ExpectKinds(const std::vector<KindRow>& rows) {
  for (const KindRow& row : rows) {
    SCOPED_TRACE(row.Name);
    ASSERT_TRUE(row.Failure.has_value());
    EXPECT_EQ(row.Failure->Kind(), row.Kind);
    EXPECT_EQ(row.Failure->Code(), row.Code);
    EXPECT_EQ(row.Failure->Message(), row.Message);
  }
}

// The failure of a GET whose answer is `answer`, delivered from memory; when
// `stall`, the time limit passes after its last byte.
std::optional<Exception> MemoryGet(const std::string& answer, bool stall,
                                   const std::string& bodyFile = "") {
  THttpClient client;
  client.InputFileMode = !bodyFile.empty();
  if (!bodyFile.empty()) client.Body = bodyFile;
  client.MakeConnection = [&](const TUrl&) {
    return std::make_unique<TMemoryConnection>(answer, 64, stall);
  };
  return GetFailure(client, "http://127.0.0.1/ip");
}

// The failure of a GET of `url` from a real client with its settings.
std::optional<Exception> RealGet(const std::string& url, const std::string& certSha256 = "",
                                 const std::string& bodyFile = "") {
  THttpClient client;
  client.TimeOut = 5000;
  client.CertSHA256 = certSha256;
  client.InputFileMode = !bodyFile.empty();
  if (!bodyFile.empty()) client.Body = bodyFile;
  return GetFailure(client, url);
}

// A loopback port on which nothing listens.
int ClosedPort() {
  int port = 0;
  {
    TestServer server;
    port = server.Port();
  }
  return port;
}

TEST(ErrorKind, AnswersFromMemoryFailWithTheKindOfTheirFault) {
  TempDir dir;
  const std::string head = "HTTP/1.0 200 OK\r\n";
  ExpectKinds({
      {"stall in the text body", MemoryGet(head + "\r\nIP: 1.2", true), TErrorKind::CaptureAborted,
       0, "Socket capture aborted"},
      {"stall in the file body", MemoryGet(head + "\r\nIP: 1.2", true, dir.File("body")),
       TErrorKind::SendAborted, 0, "Socket send aborted"},
      {"stall in the header", MemoryGet(head, true), TErrorKind::TimedOut, 10060,
       "10060: Connection timed out"},
      {"body short of its length", MemoryGet(head + "Content-Length: 9\r\n\r\nabc", false),
       TErrorKind::CutShort, 0, "Connection closed after 3 of 9 bytes of the answer"},
      {"closed before the status line", MemoryGet("", false), TErrorKind::NoAnswer, 0,
       "Connection closed by the server without an answer"},
      {"not http", MemoryGet("SSH-2.0-OpenSSH\r\n", false), TErrorKind::Protocol, 0,
       "Invalid HTTP status line: SSH-2.0-OpenSSH"},
      {"header line over 8 KiB", MemoryGet(head + "X: " + std::string(9000, 'h'), false),
       TErrorKind::Protocol, 0, "HTTP header line exceeds 8192 bytes"},
  });
}

TEST(ErrorKind, RequestsOverLoopbackFailWithTheKindOfTheirFault) {
  TempDir dir;
  TestServer plain;
  plain.SetDefault(ScriptedReply::Ok("not tls"));
  TestServer resetting;
  ScriptedReply reset = ScriptedReply::Ok("");
  reset.Reset = true;
  resetting.SetDefault(reset);
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  const std::string missingFolder = dir.File("missing/body");
  ExpectKinds({
      {"refused", RealGet(closed), TErrorKind::Socket, 10061, "10061: Connection refused"},
      {"reset", RealGet(resetting.Url("/")), TErrorKind::Socket, 10054,
       "10054: Connection reset by peer"},
      {"unsupported scheme", RealGet("ftp://127.0.0.1/"), TErrorKind::Config, 0,
       "Unsupported URL scheme: ftp"},
      {"empty URL", RealGet(""), TErrorKind::Config, 0, "Empty URL"},
      {"port out of range", RealGet("http://127.0.0.1:70000/"), TErrorKind::Config, 0,
       "Invalid port in URL http://127.0.0.1:70000/"},
      {"fingerprint of the wrong form", RealGet("https://127.0.0.1/", "abc"), TErrorKind::Config, 0,
       "TLS: CertSHA256 is not a SHA-256 fingerprint (64 hex digits): abc"},
      {"body file in a missing folder", RealGet(plain.Url("/"), "", missingFolder),
       TErrorKind::File, ENOENT,
       "Cannot create file " + missingFolder + ": No such file or directory"},
  });
}

TEST(ErrorKind, TlsAndNameLookupFailuresAreToldApartFromSocketErrors) {
  // A server whose certificate no CA of the system vouches for.
  const TestPki& pki = SharedTestPki();
  TlsTestServer server(TlsServerOptions{pki.CertFile(TestPki::kLeaf), pki.KeyFile(TestPki::kLeaf)});
  const std::optional<Exception> tls = RealGet(server.Url("/"));
  ASSERT_TRUE(tls.has_value());
  EXPECT_EQ(tls->Kind(), TErrorKind::Tls) << tls->Message();
  EXPECT_EQ(tls->Message().rfind("TLS: certificate of 127.0.0.1 is not trusted: ", 0), 0u)
      << tls->Message();
  EXPECT_EQ(server.RequestCount(), 0u);

  try {
    ResolveHost("", 80, TWaitLimit{1000, TDeadline::InMs(1000)});
    ADD_FAILURE() << "an empty host resolved";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Kind(), TErrorKind::NameLookup);
    EXPECT_EQ(e.Message(), "Null Remote Address");
  }
}

TEST(ErrorKind, KindOfAnyExceptionIsGeneralUnlessItIsAnException) {
  EXPECT_EQ(KindOf(std::runtime_error("Null Remote Address")), TErrorKind::General);
  EXPECT_EQ(KindOf(NoRemoteAddress()), TErrorKind::NameLookup);
  const Exception file = Exception::FileFailure("Unable to write to x.ini", ENOSPC);
  EXPECT_EQ(file.Kind(), TErrorKind::File);
  EXPECT_EQ(file.Code(), ENOSPC);
  EXPECT_EQ(file.Reason(), "No space left on device");
  EXPECT_EQ(file.Message(), "Unable to write to x.ini");
}

}  // namespace
