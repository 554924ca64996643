// The service over HTTPS against servers nobody here wrote: nginx serving the
// address page and the dyndns2 endpoint with a certificate of the test CA
// (trusted through CAFile), and tinyproxy carrying a CONNECT tunnel, inside
// which the server receives exactly the request of a direct connection.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/IniFile.h"
#include "platform/base/Exception.h"
#include "platform/net/HttpClient.h"
#include "real/RealServers.h"
#include "support/Harness.h"
#include "support/Steps.h"
#include "support/TestPki.h"
#include "support/TlsTestServer.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kPatience = 30s;

std::string Read(const ServiceRun& run, const std::string& section, const std::string& key) {
  return TIniFile(run.IniPath()).ReadText(section, key, "");
}

}  // namespace

TEST(HttpsRealServers, NginxOverHttpsWithTheTestCAAsCAFile) {
  const TestPki& pki = SharedTestPki();
  Nginx nginx;
  std::string why;
  if (!nginx.StartTls(pki.CertFile(TestPki::kLeaf), pki.KeyFile(TestPki::kLeaf), why))
    GTEST_SKIP() << why;
  if (!nginx.AddUser("zelvo", "s3cret-Pass")) GTEST_SKIP() << "htpasswd is not installed";
  nginx.ShowAddress("203.0.113.7");
  ServiceRun run;
  WriteFileOrDie(run.Dir() + "/ca.pem", ReadFileOrEmpty(pki.CaFile()));
  run.WriteIni("[Source]\nInterval=3600\nLog=4\nURL=" + nginx.Url("/ip.html") +
               "\nPrefix=Current IP Address:\nCAFile=ca.pem\n[Srv1]\nURL=" +
               nginx.Url("/nic/update?hostname=tls.example.org&myip=%s") +
               "\nUser=zelvo\nPass=s3cret-Pass\nStatusOK=good\nCAFile=" + pki.CaFile() +
               "\n[Srv2]\nURL=" + nginx.Url("/nic/update?hostname=nopin.example.org&myip=%s") +
               "\nUser=zelvo\nPass=s3cret-Pass\nStatusOK=good\n");
  run.Start();
  ASSERT_TRUE(run.WaitForLog("Exception at UPDATE [Srv2]", kPatience)) << run.Log();
  Stop(run, 15s);
  EXPECT_EQ(Read(run, "Status", "LastIP"), "203.0.113.7");
  EXPECT_EQ(run.CountLog("Updated [Srv1] " +
                         nginx.Url("/nic/update?hostname=tls.example.org&myip=203.0.113.7")),
            1)
      << run.Log();
  EXPECT_EQ(run.CountLog("TLS: certificate of 127.0.0.1 is not trusted: unable to get local "
                         "issuer certificate"),
            1)
      << run.Log();
  std::vector<std::string> requests;
  for (const auto& e : nginx.AccessLog()) requests.push_back(e.size() > 2 ? e[2] : "");
  EXPECT_EQ(requests, (std::vector<std::string>{
                          "GET /ip.html HTTP/1.0",
                          "GET /nic/update?hostname=tls.example.org&myip=203.0.113.7 HTTP/1.0"}))
      << nginx.Diagnostics();
}

TEST(HttpsRealServers, HttpsUrlOfAPlainHttpPortIsToldApart) {
  Nginx nginx;
  std::string why;
  if (!nginx.Start(why)) GTEST_SKIP() << why;
  THttpClient client;
  client.TimeOut = 10000;
  std::string message;
  try {
    client.Get("https://127.0.0.1:" + std::to_string(nginx.Port()) + "/ip.html");
  } catch (const Exception& e) {
    message = e.Message();
  }
  EXPECT_EQ(message,
            "TLS handshake with 127.0.0.1 failed: the server does not answer in TLS (wrong "
            "version number): is the port an HTTPS port?");
}

TEST(HttpsRealServers, TinyproxyTunnelCarriesTheDirectRequest) {
  const TestPki& pki = SharedTestPki();
  TinyProxy proxy;
  std::string why;
  if (!proxy.Start(why)) GTEST_SKIP() << why;
  TlsTestServer source(TlsServerOptions{pki.CertFile(TestPki::kLeaf), pki.KeyFile(TestPki::kLeaf)});
  source.Push(ScriptedReply::Ok("Current IP Address: 198.51.100.5"));
  ServiceRun run;
  run.WriteIni("[Source]\nInterval=3600\nLog=4\nURL=" + source.Url("/ip", "localhost") +
               "\nPrefix=Current IP Address:\nUser=router\nPass=pw\nCAFile=" + pki.CaFile() +
               "\nProxy=127.0.0.1\nProxyPort=" + std::to_string(proxy.Port()) + "\n");
  run.Start();
  ASSERT_TRUE(run.WaitForLog("IP changed from () to (198.51.100.5)", kPatience))
      << run.Log() << proxy.Log();
  Stop(run, 15s);
  ASSERT_EQ(source.RequestCount(), 1u);
  EXPECT_EQ(source.Requests()[0],
            "GET /ip HTTP/1.0\r\nHost: localhost\r\n"
            "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
            "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n"
            "Authorization: Basic cm91dGVyOnB3\r\n"
            "Content-type: application/x-www-form-urlencoded\r\n\r\n");
  EXPECT_EQ(source.LastServerName(), "localhost");
  const std::string proxyLog = proxy.Log();
  EXPECT_NE(proxyLog.find("CONNECT localhost:" + std::to_string(source.Port())), std::string::npos)
      << proxyLog;
  EXPECT_EQ(proxyLog.find("GET /ip"), std::string::npos) << proxyLog;
}

TEST(HttpsRealServers, TinyproxyRefusalNamesItsStatusLine) {
  TinyProxy proxy;
  std::string why;
  if (!proxy.Start(why)) GTEST_SKIP() << why;
  ServiceRun run;
  // Nothing listens on port 1: tinyproxy answers the CONNECT with an error.
  run.WriteIni(
      "[Source]\nInterval=3600\nLog=2\nURL=https://127.0.0.1:1/ip\nProxy=127.0.0.1\n"
      "ProxyPort=" +
      std::to_string(proxy.Port()) + "\n");
  run.Start();
  ASSERT_TRUE(run.WaitForLog("Exception at GET source", kPatience)) << run.Log();
  Stop(run, 15s);
  EXPECT_EQ(run.CountLog("Exception at GET source https://127.0.0.1:1/ip: Proxy 127.0.0.1 "
                         "refused the tunnel to 127.0.0.1:1: HTTP/1.0 "),
            1)
      << run.Log();
}
