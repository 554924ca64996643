// The deploy files as far as this machine can check them without a cluster
// or an engine: they parse as YAML (python3-yaml), name the image tag that the
// build makes, mount /config, take the secrets from the Secret, and probe the
// port that the seeded INI file's Listen= opens, on /healthz.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "real/RealServers.h"
#include "support/Steps.h"

namespace {

const std::string kTag = std::string("zelvo:") + ZELVO_VERSION;

}  // namespace

TEST(Deploy, ComposeAndKubernetesFilesRunTheBuiltImageWithConfigAndProbes) {
  if (FindProgram("python3").empty()) GTEST_SKIP() << "python3 is not installed";
  TempDir dir;
  const ProgramResult read =
      RunProgram({"python3", ZELVO_SOURCE_DIR "/tests/real/deploy_facts.py", ZELVO_SOURCE_DIR,
                  dir.File("seed.ini")},
                 dir.Path(), {}, dir.File("facts"), std::chrono::seconds(60));
  ASSERT_EQ(read.Code, 0) << read.Output;
  std::set<std::string> facts;
  std::istringstream lines(read.Output);
  for (std::string line; std::getline(lines, line);) facts.insert(line);

  const std::string listen = Value(ReadFileOrEmpty(dir.File("seed.ini")), "Source", "Listen");
  ASSERT_NE(listen.rfind(':'), std::string::npos) << listen;
  const std::string port = listen.substr(listen.rfind(':') + 1);
  for (const std::string& expected : std::vector<std::string>{
           "compose.image " + kTag,
           "compose.read_only True",
           "compose.mount /config",
           "compose.mount /run/secrets/zelvo",
           "k8s.kind ConfigMap",
           "k8s.kind Deployment",
           "k8s.kind PersistentVolumeClaim",
           "k8s.kind Secret",
           "k8s.replicas 1",
           "k8s.image " + kTag,
           "k8s.read_only_root True",
           "k8s.mount /config claim",
           "k8s.mount /run/secrets/zelvo secret",
           "k8s.secret_exists True",
           "k8s.secret_key pass",
           "k8s.secret_key listen-token",
           "k8s.livenessProbe /healthz " + port,
           "k8s.readinessProbe /healthz " + port,
       })
    EXPECT_EQ(facts.count(expected), 1u) << expected << "\n" << read.Output;
  // The secrets the seeded INI file names lie in the mounted Secret.
  const std::string seed = ReadFileOrEmpty(dir.File("seed.ini"));
  EXPECT_EQ(Value(seed, "Srv1", "PassFile"), "/run/secrets/zelvo/pass");
  EXPECT_EQ(Value(seed, "Source", "ListenTokenFile"), "/run/secrets/zelvo/listen-token");
}
