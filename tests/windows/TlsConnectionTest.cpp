// Schannel against loopback HTTPS servers on the Linux side of Wine
// (support/tls_servers.py, started by scripts/wine-tests.sh, which hands over
// their ports and the test certificates in ZELVO_TLS_* variables). The TLS
// tests use the name localhost: Wine's SSL policy refuses a certificate for
// an IP address as a name mismatch where Windows accepts it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

#include "platform/base/Exception.h"
#include "platform/net/TlsConnection.h"
#include "support/LoopbackConnection.h"

namespace {

// The step of each wait in the TLS tests. StalledHandshake shortens it to 1 s.
constexpr int64_t kStepMs = 10'000;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  // An unset or empty variable stops the test with a message naming the script that sets the
  // variables.
  if (!value || !*value)
    throw std::runtime_error(std::string(name) + " is not set: run scripts/wine-tests.sh");
  return value;
}

// "good=1234 other=1235 ..." as the servers print it.
int Port(const std::string& role) {
  std::istringstream ports(Env("ZELVO_TLS_PORTS"));
  // Checks each space-separated item for the prefix role followed by "=". For good, the item
  // good=1234 gives 1234. The "=" keeps good from matching an item such as goodx=9. A role with no
  // item throws.
  for (std::string item; ports >> item;)
    if (item.starts_with(role + "=")) return std::stoi(item.substr(role.size() + 1));
  throw std::runtime_error("no server " + role);
}

// A certificate file of the test set, as a Windows path.
std::string CertFile(const std::string& name) { return Env("ZELVO_TLS_CERTS") + "\\" + name; }

// Every test connects by the name localhost. An empty caFile leaves CAFile empty, which the
// refusal cases use for the system's roots.
TTlsSettings Settings(const std::string& caFile = "") {
  TTlsSettings settings;
  settings.Host = "localhost";
  settings.CAFile = caFile;
  return settings;
}

TWaitLimit Limit(int64_t stepMs = kStepMs) { return TWaitLimit{stepMs, TDeadline::InMs(60'000)}; }

// Sends a GET for `path` and reads the answer to its end.
std::string Fetch(TTlsConnection& tls, const std::string& path) {
  // The reading below depends on the server ending the connection after its answer, which Receive
  // reports as zero bytes.
  tls.SendAll("GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n", Limit());
  std::string answer;
  char buffer[4096];
  // At most 10,000 reads of up to 4096 bytes, enough for the 100,000-byte body of /big.
  for (int reads = 0; reads < 10'000; ++reads) {
    const std::optional<size_t> n = tls.Receive(buffer, sizeof buffer, Limit());
    if (!n) throw std::runtime_error("the answer timed out");
    if (*n == 0) return answer;
    answer.append(buffer, *n);
  }
  throw std::runtime_error("the answer does not end");
}

std::string ConnectError(const std::string& role, const TTlsSettings& settings,
                         int64_t stepMs = kStepMs) {
  // Returns the message of the exception that ended Connect, after checking the connection is
  // closed. A connect that succeeds returns "(connected)", which no expected text starts with, so
  // the caller's check fails.
  TTlsConnection tls(std::make_unique<TLoopbackConnection>(), settings);
  try {
    tls.Connect({LoopbackAddress(Port(role))}, Limit(stepMs));
  } catch (const Exception& e) {
    EXPECT_FALSE(tls.IsOpen());
    return e.Message();
  }
  return "(connected)";
}

TEST(SchannelTls, TrustedServerAnswersWithTheNameSentAndClosesCleanly) {
  // With ca.pem as the trusted authority, the good server's certificate is accepted.
  TTlsConnection tls(std::make_unique<TLoopbackConnection>(), Settings(CertFile("ca.pem")));
  tls.Connect({LoopbackAddress(Port("good"))}, Limit());
  ASSERT_TRUE(tls.IsOpen());
  const std::string answer = Fetch(tls, "/");
  EXPECT_TRUE(answer.starts_with("HTTP/1.0 200 OK\r\n")) << answer;
  // The server writes back the name it received through SNI, so the body shows that localhost was
  // sent in the handshake.
  EXPECT_TRUE(answer.ends_with("\r\n\r\nSNI localhost\n")) << answer;
  // False here because the server closed with the TLS closing message before ending the
  // connection.
  EXPECT_FALSE(tls.EndUnconfirmed());
}

TEST(SchannelTls, AnswerOfManyRecordsArrivesWhole) {
  TTlsConnection tls(std::make_unique<TLoopbackConnection>(), Settings(CertFile("ca.pem")));
  tls.Connect({LoopbackAddress(Port("good"))}, Limit());
  const std::string answer = Fetch(tls, "/big");
  const size_t body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  // 100,000 bytes exceed one TLS record, which holds at most 16 KiB of plaintext, so Receive has
  // to deliver the data of several records.
  EXPECT_EQ(answer.substr(body + 4), std::string(100000, 'x'));
}

TEST(SchannelTls, EndWithoutClosingMessageIsReportedUnconfirmed) {
  TTlsConnection tls(std::make_unique<TLoopbackConnection>(), Settings(CertFile("ca.pem")));
  tls.Connect({LoopbackAddress(Port("good"))}, Limit());
  // The data of /cut still arrives whole. Only EndUnconfirmed shows that the closing message was
  // missing.
  EXPECT_TRUE(Fetch(tls, "/cut").ends_with("SNI localhost\n"));
  EXPECT_TRUE(tls.EndUnconfirmed());
}

TEST(SchannelTls, PinnedCertificateAloneIsAcceptedWithoutAnyTrust) {
  const std::optional<TCertFingerprint> pin =
      ParseCertFingerprint(Env("ZELVO_TLS_SELFSIGNED_SHA256"));
  ASSERT_TRUE(pin);
  TTlsSettings settings = Settings();
  // No CA file is set, so only the pin can admit the certificate.
  settings.Pinned = pin;
  TTlsConnection tls(std::make_unique<TLoopbackConnection>(), settings);
  tls.Connect({LoopbackAddress(Port("selfsigned"))}, Limit());
  EXPECT_TRUE(Fetch(tls, "/").ends_with("SNI localhost\n"));
}

struct TRefusal {
  const char* Case;
  const char* Role;
  const char* CAFile;    // a file of the test set; "" for the system's roots
  bool PinGood;          // pin the good server's certificate
  const char* Expected;  // the start of the error text
};

// gtest prints a parameter by its case name instead of its raw bytes.
void PrintTo(const TRefusal& refusal, std::ostream* out) { *out << refusal.Case; }

class SchannelRefusal : public testing::TestWithParam<TRefusal> {};

TEST_P(SchannelRefusal, EndsTheConnectWithTheTextNamingTheHost) {
  const TRefusal& c = GetParam();
  // An empty CAFile in the case means no file, so the system's roots decide.
  TTlsSettings settings = Settings(*c.CAFile ? CertFile(c.CAFile) : "");
  // The good server's fingerprint is pinned for the case that connects to the selfsigned server,
  // so the pin cannot match.
  if (c.PinGood) settings.Pinned = ParseCertFingerprint(Env("ZELVO_TLS_GOOD_SHA256"));
  EXPECT_TRUE(ConnectError(c.Role, settings).starts_with(c.Expected))
      << ConnectError(c.Role, settings);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SchannelRefusal,
    testing::Values(TRefusal{"UnknownCaInTheSystemStore", "good", "", false,
                             "TLS: certificate of localhost is not trusted: "},
                    TRefusal{"CaFileOfAnotherAuthority", "good", "selfsigned.pem", false,
                             "TLS: certificate of localhost is not trusted: "},
                    TRefusal{"SelfSignedNotInTheCaFile", "selfsigned", "ca.pem", false,
                             "TLS: certificate of localhost is not trusted: "},
                    TRefusal{"NameOfAnotherHost", "other", "ca.pem", false,
                             "TLS: certificate of localhost does not match the host name"},
                    TRefusal{"PinOfAnotherCertificate", "selfsigned", "", true,
                             "TLS: certificate of localhost does not match CertSHA256"},
                    TRefusal{"OnlyOldProtocolVersions", "old", "ca.pem", false,
                             "TLS: localhost offers no protocol version of TLS 1.2 or later"},
                    TRefusal{
                        "PlainHttpPort", "plain", "ca.pem", false,
                        "TLS handshake with localhost failed: the server does not answer in TLS"}),
    [](const testing::TestParamInfo<TRefusal>& refusal) { return refusal.param.Case; });

TEST(SchannelTls, StalledHandshakeEndsAfterOneStep) {
  // A one-second step ends the handshake with a server that never answers. The text reports the
  // handshake failing, ending in "timed out".
  EXPECT_EQ(ConnectError("stall", Settings(CertFile("ca.pem")), 1000),
            "TLS handshake with localhost failed: timed out");
}

TEST(SchannelTls, UnreadableCaFileFailsBeforeConnecting) {
  // Each file maps to the reason expected in the message. The folder of the test set stands in for
  // a path that is not a regular file.
  const std::map<std::string, std::string> cases = {
      {"missing.pem", "No such file or directory"},
      {"", "not a regular file"},  // the folder of the test set
      {"empty.pem", "no certificate found"},
  };
  for (const auto& [name, reason] : cases) {
    int connects = 0;
    const std::string file = name.empty() ? Env("ZELVO_TLS_CERTS") : CertFile(name);
    TTlsConnection tls(std::make_unique<TLoopbackConnection>(&connects), Settings(file));
    try {
      tls.Connect({LoopbackAddress(Port("good"))}, Limit());
      ADD_FAILURE() << file << " was accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "TLS: cannot read CAFile " + file + ": " + reason);
    }
    // A count of 0 shows the CA file was read and refused before the plain connection was opened.
    EXPECT_EQ(connects, 0) << file;
  }
}

}  // namespace
