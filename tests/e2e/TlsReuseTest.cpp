// What HTTPS keeps between requests: the session of a host and port, resumed
// by the next request to it, and the trust anchors of a CAFile, read once
// while the file stays as it is and again once it changed.
#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>
#include <string>

#include "support/Harness.h"
#include "support/OpenWatch.h"
#include "support/Steps.h"
#include "support/TestPki.h"
#include "support/TlsTestServer.h"

using namespace std::chrono_literals;

namespace {

const std::string kAnswerPage = "<p>Your address: 198.51.100.23</p>";

TlsServerOptions LeafServer() {
  const TestPki& pki = SharedTestPki();
  return TlsServerOptions{pki.CertFile(TestPki::kLeaf), pki.KeyFile(TestPki::kLeaf)};
}

// The source page and the update on one host and port: the update's
// handshake resumes the session of the source request.
TEST(TlsReuse, TheSecondRequestToAHostResumesTheSession) {
  TlsTestServer server(LeafServer());
  server.Push(ScriptedReply::Ok(kAnswerPage));
  server.Push(ScriptedReply::Ok("good 198.51.100.23"));
  ServiceRun run;
  WriteFileOrDie(run.Dir() + "/test-ca.pem", ReadFileOrEmpty(SharedTestPki().CaFile()));
  run.WriteIni("[Source]\nInterval=3600\nLog=1\nURL=" + server.Url("/ip", "localhost") +
               "\nPrefix=Your address:\nCAFile=test-ca.pem\n[Srv1]\nURL=" +
               server.Url("/update?ip=%s", "localhost") + "\nStatusOK=good\nCAFile=test-ca.pem\n");
  RunUntil(run, "Updated [Srv1]");
  EXPECT_EQ(server.Handshakes(), 2);
  EXPECT_EQ(server.Resumptions(), 1);
}

// A CAFile is read when its context is made, and again only when the file
// changed (here replaced by rename, as an administrator's tool does).
TEST(TlsReuse, TheCAFileIsReadOnceUntilItChanges) {
  TlsTestServer server(LeafServer());
  for (int n = 0; n < 8; ++n) server.Push(ScriptedReply::Ok(kAnswerPage));
  ServiceRun run;
  const std::string ca = ReadFileOrEmpty(SharedTestPki().CaFile());
  WriteFileOrDie(run.Dir() + "/test-ca.pem", ca);
  run.WriteIni("[Source]\nInterval=1\nLog=1\nURL=" + server.Url("/ip", "localhost") +
               "\nPrefix=Your address:\nCAFile=test-ca.pem\n");
  OpenWatch watch(run.Dir(), "test-ca.pem");
  run.Start();
  ASSERT_TRUE(server.WaitForRequests(3, kStepLimit));
  EXPECT_EQ(watch.Opens(), 1);
  WriteFileOrDie(run.Dir() + "/new-ca.pem", ca);
  ASSERT_EQ(rename((run.Dir() + "/new-ca.pem").c_str(), (run.Dir() + "/test-ca.pem").c_str()), 0);
  const size_t seen = server.RequestCount();
  ASSERT_TRUE(server.WaitForRequests(seen + 2, kStepLimit));
  EXPECT_EQ(watch.Opens(), 2);
  Stop(run);
}

}  // namespace
