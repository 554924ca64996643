// The built service over HTTPS: the source chain and an update against the
// in-process HTTPS test server, trust given by a relative CAFile, by a pinned
// CertSHA256 or by SSL_CERT_FILE, and refusals logged once, never retried.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "config/IniFile.h"
#include "support/Harness.h"
#include "support/Steps.h"
#include "support/TestPki.h"
#include "support/TestServer.h"
#include "support/TlsTestServer.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 30s;
const std::string kAnswerPage = "<p>Your address: 198.51.100.23</p>";

TlsServerOptions ServerWith(const std::string& cert, bool ipv6 = false) {
  const TestPki& pki = SharedTestPki();
  return TlsServerOptions{pki.CertFile(cert), pki.KeyFile(cert), ipv6};
}

std::string LastIP(const ServiceRun& run) {
  bool found = false;
  return IniLookup(run.Ini(), "Status", "LastIP", found);
}

TEST(Https, SourceWithRelativeCAFileAndUpdateWithPinnedCertificate) {
  const TestPki& pki = SharedTestPki();
  TlsTestServer source(ServerWith(TestPki::kLeaf));
  source.Push(ScriptedReply::Ok(kAnswerPage));
  TlsTestServer provider(ServerWith(TestPki::kSelfSigned, true));
  provider.Push(ScriptedReply::Ok("good 198.51.100.23"));
  ServiceRun run;
  WriteFileOrDie(run.Dir() + "/test-ca.pem", ReadFileOrEmpty(pki.CaFile()));
  run.WriteIni("[Source]\nInterval=3600\nLog=4\nURL=" + source.Url("/ip", "localhost") +
               "\nPrefix=Your address:\nCAFile=test-ca.pem\n[Srv1]\nURL=" +
               provider.Url("/nic/update?hostname=h.example&myip=%s") +
               "\nUser=h.example\nPass=ddns-key\nStatusOK=good\nCertSHA256=" +
               pki.Fingerprint(TestPki::kSelfSigned) + "\n");
  RunUntil(run, "Updated [Srv1]");
  EXPECT_EQ(LastIP(run), "198.51.100.23");
  ASSERT_EQ(provider.RequestCount(), 1u);
  const std::string request = provider.Requests()[0];
  EXPECT_TRUE(request.starts_with(
      "GET /nic/update?hostname=h.example&myip=198.51.100.23 HTTP/1.0\r\nHost: [::1]\r\n"))
      << request;
  EXPECT_NE(request.find("\r\nAuthorization: Basic aC5leGFtcGxlOmRkbnMta2V5\r\n"),
            std::string::npos)
      << request;
}

TEST(Https, TrustFromOpenSslsDefaultStore) {
  const TestPki& pki = SharedTestPki();
  const std::vector<std::vector<std::string>> environments = {
      {"SSL_CERT_FILE=" + pki.CaFile()},
      {"SSL_CERT_FILE=", "SSL_CERT_DIR=" + pki.CaDir()},
  };
  for (const auto& env : environments) {
    TlsTestServer source(ServerWith(TestPki::kLeaf));
    source.Push(ScriptedReply::Ok(kAnswerPage));
    ServiceRun run;
    run.Env = env;
    run.WriteIni("[Source]\nInterval=3600\nLog=2\nURL=" + source.Url("/ip") +
                 "\nPrefix=Your address:\n");
    RunUntil(run, "IP changed from () to (198.51.100.23)");
    EXPECT_EQ(LastIP(run), "198.51.100.23") << env.back();
  }
}

TEST(Https, RefusalsAreLoggedOnceAndNotRetried) {
  TlsTestServer source(ServerWith(TestPki::kSelfSigned));
  TlsTestServer provider(ServerWith(TestPki::kExpired));
  ServiceRun run;
  run.WriteIni("[Source]\nInterval=3600\nLog=4\nURL=" + source.Url("/ip") +
               "\nCAFile=" + SharedTestPki().CaFile() + "\n[Status]\nLastIP=203.0.113.7\n" +
               "Changed=" + StampFromNow(-60) + "\n[Srv1]\nURL=" + provider.Url("/u?ip=%s") +
               "\nStatusOK=good\nCAFile=" + SharedTestPki().CaFile() + "\n");
  RunUntil(run, "Exception at UPDATE [Srv1]");
  EXPECT_EQ(run.CountLog("Exception at GET source " + source.Url("/ip") +
                         ": TLS: certificate of 127.0.0.1 is not trusted: self-signed certificate"),
            1)
      << run.Log();
  EXPECT_EQ(run.CountLog("Exception at UPDATE [Srv1] " + provider.Url("/u?ip=203.0.113.7") +
                         ": TLS handshake with 127.0.0.1 failed: certificate has expired"),
            1)
      << run.Log();
  EXPECT_EQ(source.Connections(), 1);
  EXPECT_EQ(source.RequestCount() + provider.RequestCount(), 0u);
}

// OpenSSL is loaded by the first https request: a service that has fetched
// plain http only has not mapped it.
TEST(Https, OpenSslIsMappedOnlyOnceAnHttpsRequestWasMade) {
  struct Row {
    bool https;
  };
  for (const Row row : {Row{false}, Row{true}}) {
    TestServer plain;
    plain.Push(ScriptedReply::Ok("good"));
    TlsTestServer secure(ServerWith(TestPki::kLeaf));
    secure.Push(ScriptedReply::Ok("good"));
    const std::string url = row.https ? secure.Url("/u?ip=%s") : plain.Url("/u?ip=%s");
    ServiceRun run;
    run.WriteIni("[Source]\nInterval=3600\nLog=1\nFile=ip.txt\n[Srv1]\nURL=" + url +
                 "\nStatusOK=good\nCAFile=" + SharedTestPki().CaFile() + "\n");
    WriteFileOrDie(run.Dir() + "/ip.txt", "198.51.100.23\n");
    run.Start();
    ASSERT_TRUE(run.WaitForLog("Updated [Srv1]", kLimit)) << run.Log();
    const std::string maps = ReadFileOrEmpty("/proc/" + std::to_string(run.Pid()) + "/maps");
    EXPECT_EQ(maps.find("/libssl.so") != std::string::npos, row.https) << maps;
    EXPECT_EQ(maps.find("/libcrypto.so") != std::string::npos, row.https) << maps;
    Stop(run);
  }
}

// Without a loadable OpenSSL an https request fails with the reason, and the
// plain http requests of the same cycle go on.
TEST(Https, AMissingOpenSslFailsTheHttpsRequestOnly) {
  TempDir fake;
  WriteFileOrDie(fake.File("libssl.so.3"), "not a library");
  TestServer plain;
  plain.Push(ScriptedReply::Ok("good"));
  TlsTestServer secure(ServerWith(TestPki::kLeaf));
  ServiceRun run;
  run.Env = {"LD_LIBRARY_PATH=" + fake.Path()};
  run.WriteIni(
      "[Source]\nInterval=3600\nLog=1\nFile=ip.txt\n[Srv1]\nURL=" + secure.Url("/u?ip=%s") +
      "\nStatusOK=good\n[Srv2]\nURL=" + plain.Url("/u?ip=%s") + "\nStatusOK=good\n");
  WriteFileOrDie(run.Dir() + "/ip.txt", "198.51.100.23\n");
  RunUntil(run, "Updated [Srv2]");
  EXPECT_EQ(run.CountLog("Exception at UPDATE [Srv1] " + secure.Url("/u?ip=198.51.100.23") +
                         ": TLS: OpenSSL cannot be loaded: " + fake.File("libssl.so.3") +
                         ": file too short"),
            1)
      << run.Log();
  EXPECT_EQ(secure.Connections(), 0);
}

}  // namespace
