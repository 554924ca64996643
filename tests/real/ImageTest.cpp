// The container image as an engine would use it, where no engine can run:
// scripts/build-image.sh builds it from this build's program and Debian's
// packages, umoci unpacks it, and BundleRun runs its configured entrypoint and
// command (user, environment, folder) in a chroot of the read-only root with
// new mount and PID namespaces, /proc, a /config folder bind-mounted and the
// scripted servers on the loopback of a network namespace of the test's own.
// The docker archive is read with skopeo. Needs root, umoci, skopeo, jq and a
// Debian archive to download from; a sanitizer build is left out (the image
// carries no sanitizer runtime).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "real/RealServers.h"
#include "support/BundleRun.h"
#include "support/Steps.h"
#include "support/TestPki.h"
#include "support/TestServer.h"
#include "support/TlsTestServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr unsigned kImageUser = 10001;
const std::string kVersion = ZELVO_VERSION;
const std::string kTag = "zelvo:" + kVersion;

std::string Shell(const std::string& command) {
  std::string output;
  if (RunShell(command, output) != 0) ADD_FAILURE() << command << ": " << output;
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// Why this machine cannot take the image tests ("" when it can).
std::string Unsuitable() {
  if (geteuid() != 0) return "needs root (namespaces, chroot, mounts)";
  for (const char* tool : {"umoci", "skopeo", "jq", "python3", "apt-get", "dpkg-deb", "readelf"})
    if (FindProgram(tool).empty()) return std::string(tool) + " is not installed";
  std::string output;
  if (RunShell("readelf -d '" ZELVOSVC_EXE "' | grep -q 'libasan\\|libubsan'", output) == 0)
    return "a sanitizer build: the image carries no sanitizer runtime";
  return "";
}

// The image of this build's program, built and unpacked once beside it and
// shared by the test processes (ctest runs each test alone, some at once): a
// lock orders them, and a stamp of the program says whether it is current.
struct BuiltImage {
  std::string Why;  // why the tests skip
  std::string Failure;
  std::string Cache = fs::path(ZELVOSVC_EXE).parent_path().string() + "/image-test";
  TempDir Dir;  // this process's scratch files
  std::string Out() const { return Cache + "/image"; }
  std::string Layout() const { return Out() + "/zelvo-oci"; }
  std::string Archive() const { return Out() + "/zelvo-" + kVersion + "-docker.tar"; }
  std::string Manifest() const { return Out() + "/zelvo-image.manifest"; }
  std::string Bundle() const { return Cache + "/bundle"; }

  BuiltImage() {
    Why = Unsuitable();
    if (!Why.empty()) return;
    fs::create_directories(Cache);
    const int lock = open((Cache + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
      Failure = "cannot lock " + Cache;
      return;
    }
    struct stat exe {};
    stat(ZELVOSVC_EXE, &exe);
    const std::string stamp = std::to_string(exe.st_size) + " " +
                              std::to_string(exe.st_mtim.tv_sec) + "." +
                              std::to_string(exe.st_mtim.tv_nsec) + "\n";
    if (ReadFileOrEmpty(Cache + "/stamp") != stamp) Build(stamp);
    close(lock);  // and with it the lock
  }

  void Build(const std::string& stamp) {
    fs::remove_all(Out());
    fs::remove_all(Bundle());
    fs::remove(Cache + "/stamp");
    ProgramResult built = RunProgram(
        {"bash", ZELVO_SOURCE_DIR "/scripts/build-image.sh"}, Cache,
        {"ZELVO_EXE=" ZELVOSVC_EXE, "ZELVO_IMAGE_DIR=" + Out(), "SOURCE_DATE_EPOCH=1700000000"},
        Cache + "/build.out", 600s);
    if (built.Code != 0) {
      Failure = "scripts/build-image.sh failed: " + built.Output;
      return;
    }
    std::string output;
    if (RunShell("umoci unpack --image '" + Layout() + ":" + kVersion + "' '" + Bundle() + "'",
                 output) != 0) {
      Failure = "umoci unpack failed: " + output;
      return;
    }
    WriteFileOrDie(Cache + "/stamp", stamp);
  }
};

const BuiltImage& TheImage() {
  static BuiltImage image;
  return image;
}

// Every test needs the image: it is skipped where none can be built and run.
class Image : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TheImage().Why.empty()) GTEST_SKIP() << TheImage().Why;
    ASSERT_EQ(TheImage().Failure, "");
  }
};

// A /config folder owned by the image's user, with `ini` (none when empty)
// at mode 0600 and the other `files` beside it.
struct ConfigDir {
  TempDir Dir;
  explicit ConfigDir(const std::string& ini,
                     const std::vector<std::pair<std::string, std::string>>& files = {}) {
    if (!ini.empty()) Put("ZelvoSvc.ini", ini, 0600);
    for (const auto& [name, content] : files) Put(name, content, 0644);
    chmod(Dir.Path().c_str(), 0700);
    (void)!chown(Dir.Path().c_str(), kImageUser, kImageUser);
  }
  void Put(const std::string& name, const std::string& content, mode_t mode) {
    WriteFileOrDie(Dir.File(name), content);
    chmod(Dir.File(name).c_str(), mode);
    (void)!chown(Dir.File(name).c_str(), kImageUser, kImageUser);
  }
  std::string Ini() const { return ReadFileOrEmpty(Dir.File("ZelvoSvc.ini")); }
  std::string Log() const { return ReadFileOrEmpty(Dir.File("ZelvoSvc.log")); }
};

// The image's process with `config` as /config and, when given, a hosts file
// as an engine mounts one; `command` replaces the image's command (/RUN).
std::unique_ptr<BundleRun> Container(const ConfigDir& config,
                                     const std::vector<std::string>& command = {},
                                     const std::string& hosts = "") {
  auto run = std::make_unique<BundleRun>(TheImage().Bundle());
  if (!command.empty()) {
    run->Args.resize(1);  // the entrypoint
    run->Args.insert(run->Args.end(), command.begin(), command.end());
  }
  run->Mounts.push_back({config.Dir.Path(), "/config"});
  if (!hosts.empty()) run->Mounts.push_back({hosts, "/etc/hosts"});
  return run;
}

std::string SourceSection(const TestServer& source) {
  return "[Source]\nInterval=600\nLog=4\nURL=" + source.Url("/ip") + "\nPrefix=Your address: \n";
}

int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Milliseconds from `start` to the source server's first request (-1: none).
int64_t FirstRequestAfter(const TestServer& source, std::chrono::steady_clock::time_point start) {
  return source.WaitForRequests(1, kStepLimit) ? MsSince(start) : -1;
}

}  // namespace

TEST_F(Image, LayoutArchiveAndManifestHoldTheProgramAndOnlyWhatItLoads) {
  const BuiltImage& image = TheImage();
  // The configuration as docker reads it from the archive, byte for byte the OCI one.
  const std::string config =
      Shell("skopeo inspect --config --raw 'docker-archive:" + image.Archive() + "'");
  const std::string configFile = image.Dir.File("config.json");
  WriteFileOrDie(configFile, config);
  const struct {
    const char* Filter;
    std::string Expected;
  } fields[] = {
      {".config.User", "10001:10001"},
      {".config.Entrypoint | join(\" \")", "/opt/zelvo/ZelvoSvc"},
      {".config.Cmd | join(\" \")", "/RUN"},
      {".config.WorkingDir", "/config"},
      {".config.StopSignal", "SIGTERM"},
      {".config.Volumes | keys | join(\" \")", "/config"},
      {".config.Healthcheck.Test | join(\" \")", "CMD /opt/zelvo/ZelvoSvc /STATUS --health"},
      {".config.Labels[\"org.opencontainers.image.version\"]", kVersion},
      {".architecture + \"/\" + .os", "amd64/linux"},
  };
  for (const auto& field : fields)
    EXPECT_EQ(Shell("jq -r '" + std::string(field.Filter) + "' " + configFile), field.Expected)
        << field.Filter;
  EXPECT_EQ(Shell("tar -xOf '" + image.Archive() + "' manifest.json | jq -r '.[0].RepoTags[0]'"),
            "docker.io/library/" + kTag);
  const std::string inspected = image.Dir.File("inspect.json");
  WriteFileOrDie(inspected, Shell("skopeo inspect 'docker-archive:" + image.Archive() + "'"));
  EXPECT_EQ(Shell("jq -r '.Layers | join(\" \")' " + inspected),
            Shell("jq -r '.rootfs.diff_ids | join(\" \")' " + configFile));

  // Size: the layer blobs of the OCI manifest, and the root unpacked.
  const std::string blobs = image.Layout() + "/blobs/sha256/";
  const std::string manifest =
      blobs + Shell("jq -r '.manifests[0].digest' " + image.Layout() + "/index.json").substr(7);
  const long compressed = std::stol(Shell("jq '[.layers[].size] | add' " + manifest));
  const long unpacked =
      std::stol(Shell("du -sb --apparent-size '" + image.Bundle() + "/rootfs' | cut -f1"));
  std::printf("image %s: compressed %ld bytes (%.2f MB), unpacked %ld bytes (%.2f MB)\n",
              kTag.c_str(), compressed, static_cast<double>(compressed) / 1e6, unpacked,
              static_cast<double>(unpacked) / 1e6);
  RecordProperty("compressed_bytes", std::to_string(compressed));
  RecordProperty("unpacked_bytes", std::to_string(unpacked));
  EXPECT_LE(compressed, 12'000'000);

  // The manifest names every file and link of the root, each under its origin.
  std::set<std::string> listed;
  std::set<std::string> origins;
  std::istringstream lines(ReadFileOrEmpty(image.Manifest()));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("/")) listed.insert(line.substr(0, line.find(' ')));
    if (line.starts_with("[")) origins.insert(line.substr(1, line.find(' ') - 1));
  }
  std::set<std::string> present;
  const std::string root = image.Bundle() + "/rootfs";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory() || entry.is_symlink())
      present.insert(entry.path().string().substr(root.size()));
  }
  EXPECT_EQ(listed, present);
  for (const char* package : {"libc6", "libssl3", "ca-certificates"})
    EXPECT_EQ(origins.count(package), 1u) << package;
  for (const char* absent : {"/bin/sh", "/bin/bash", "/usr/bin/apt-get", "/usr/bin/dpkg"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + absent))) << absent;
  // The /config folder belongs to the image's user, so a new named volume does too.
  struct stat st {};
  ASSERT_EQ(stat((root + "/config").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kImageUser);

  // The same inputs lay out the same image, digest for digest.
  const std::string again = image.Dir.File("again");
  Shell("python3 " ZELVO_SOURCE_DIR "/scripts/oci-image.py --exe " + image.Out() +
        "/ZelvoSvc --packages " + image.Out() + "/packages --layout " + again + " --manifest " +
        again + ".manifest --name zelvo --version " + kVersion + " --epoch 1700000000");
  EXPECT_EQ(ReadFileOrEmpty(again + "/index.json"),
            ReadFileOrEmpty(image.Layout() + "/index.json"));
}

TEST_F(Image, EntrypointRunsACycleAsItsUserInAReadOnlyRootAndEndsOnSigterm) {
  InNetworkNamespace("true", [] {
    TestServer source;
    source.SetDefault(ScriptedReply::Ok("Your address: 198.51.100.7"));
    TestServer provider;
    provider.SetDefault(ScriptedReply::Ok("good 198.51.100.7"));
    // The provider's name is found through the hosts file the engine mounts.
    TempDir etc;
    WriteFileOrDie(etc.File("hosts"), "127.0.0.1\tlocalhost\n127.0.0.1\tdyn.example.test\n");
    ConfigDir config(SourceSection(source) +
                     "[Srv1]\nURL=http://dyn.example.test:" + std::to_string(provider.Port()) +
                     "/nic/update?myip=%s\nUser=alice\nPass=secret\nStatusOK=good\n");
    auto container = Container(config, {}, etc.File("hosts"));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(container->Start()) << container->Failure();
    const int64_t imageStart = FirstRequestAfter(source, start);
    ASSERT_TRUE(provider.WaitForRequests(1, kStepLimit)) << container->Output();
    EXPECT_EQ(RequestLine(provider.Requests()[0]), "GET /nic/update?myip=198.51.100.7 HTTP/1.0");
    ASSERT_TRUE(ServiceRun::WaitUntil(
        [&] { return !Value(config.Ini(), "Srv1", "LastUpdate").empty(); }, kStepLimit))
        << config.Ini() << container->Output();
    EXPECT_EQ(Value(config.Ini(), "Status", "LastIP"), "198.51.100.7");
    container->Signal(SIGTERM);
    const ExitStatus st = container->Wait(kStepLimit);
    EXPECT_TRUE(st.Exited) << container->Output();
    EXPECT_EQ(st.Code, 0) << container->Output();

    EXPECT_NE(config.Log().find("Zelvo Service " + kVersion +
                                " started. INI file /opt/zelvo/ZelvoSvc.ini"),
              std::string::npos)
        << config.Log();
    // Written by the image's user, and no temporary file left in /config.
    struct stat st2 {};
    ASSERT_EQ(stat(config.Dir.File("ZelvoSvc.log").c_str(), &st2), 0);
    EXPECT_EQ(st2.st_uid, kImageUser);
    EXPECT_EQ(st2.st_mode & 0777, 0600u);
    for (const auto& entry : fs::directory_iterator(config.Dir.Path()))
      EXPECT_EQ(entry.path().filename().string().find(".zelvo-"), std::string::npos)
          << entry.path();

    // The same first request from the plain program, for comparison.
    TestServer plainSource;
    plainSource.SetDefault(ScriptedReply::Ok("Your address: 198.51.100.7"));
    ServiceRun plain;
    plain.WriteIni(SourceSection(plainSource));
    const auto plainStart = std::chrono::steady_clock::now();
    plain.Start();
    const int64_t plainFirst = FirstRequestAfter(plainSource, plainStart);
    Stop(plain);
    std::printf(
        "start to first request: image entrypoint in its sandbox %lld ms, plain "
        "executable %lld ms\n",
        static_cast<long long>(imageStart), static_cast<long long>(plainFirst));
    std::fflush(stdout);  // the namespace's child ends with _exit
  });
}

TEST_F(Image, HttpsUpdateTrustsTheCaGivenThroughConfigAndNothingElse) {
  InNetworkNamespace("true", [] {
    const struct {
      const char* Name;
      const char* CaLine;
      int Code;
      const char* InLog;
    } rows[] = {
        {"the test CA through /config", "CAFile=/config/test-ca.pem\n", 0, "good"},
        // The image's own trust store is read, and the test CA is not in it.
        {"the image's trust store", "", 3, "is not trusted"},
    };
    const TestPki& pki = SharedTestPki();
    for (const auto& row : rows) {
      SCOPED_TRACE(row.Name);
      TestServer source;
      source.SetDefault(ScriptedReply::Ok("Your address: 198.51.100.8"));
      TlsTestServer provider({pki.CertFile(TestPki::kLeaf), pki.KeyFile(TestPki::kLeaf)});
      provider.Push(ScriptedReply::Ok("good 198.51.100.8"));
      ConfigDir config(SourceSection(source) + "[Srv1]\nURL=" +
                           provider.Url("/nic/update?myip=%s") + "\nStatusOK=good\n" + row.CaLine,
                       {{"test-ca.pem", ReadFileOrEmpty(pki.CaFile())}});
      auto container = Container(config, {"/ONCE"});
      const ExitStatus st = container->Run(kStepLimit);
      EXPECT_TRUE(st.Exited) << container->Output();
      EXPECT_EQ(st.Code, row.Code) << container->Output() << config.Log();
      EXPECT_NE(config.Log().find(row.InLog), std::string::npos) << config.Log();
      EXPECT_EQ(provider.RequestCount(), row.Code == 0 ? 1u : 0u);
    }
  });
}

TEST_F(Image, ToolsAndAMissingIniThroughTheEntrypoint) {
  const std::string ini = "[Source]\nInterval=600\n[Status]\nLastIP=198.51.100.9\n";
  const struct {
    const char* Name;
    bool WithIni;
    std::vector<std::string> Command;
    bool Proc;
    int Code;
    std::string Output;
  } rows[] = {
      {"no INI in /config",
       false,
       {},
       true,
       2,
       "INI file invalid or not found: /opt/zelvo/ZelvoSvc.ini (a link to /config/ZelvoSvc.ini, "
       "which is missing)"},
      {"/CHECK without INI",
       false,
       {"/CHECK"},
       true,
       2,
       "INI file /opt/zelvo/ZelvoSvc.ini (a link to /config/ZelvoSvc.ini, which is missing) "
       "cannot be read"},
      {"/CHECK", true, {"/CHECK"}, true, 0, "/opt/zelvo/ZelvoSvc.ini: no problems found\n"},
      {"/STATUS", true, {"/STATUS"}, true, 0, "198.51.100.9"},
      {"/CHECK without /proc",
       true,
       {"/CHECK"},
       false,
       0,
       "/opt/zelvo/ZelvoSvc.ini: no problems found\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    ConfigDir config(row.WithIni ? ini : "");
    auto container = Container(config, row.Command);
    container->MountProc = row.Proc;
    const ExitStatus st = container->Run(kStepLimit);
    EXPECT_TRUE(st.Exited) << container->Output();
    EXPECT_EQ(st.Code, row.Code) << container->Output();
    EXPECT_NE(container->Output().find(row.Output), std::string::npos) << container->Output();
    EXPECT_EQ(config.Ini(), row.WithIni ? ini : "");  // the tools change nothing
  }
}

TEST_F(Image, HealthCheckCommandAnswersFromTheStatusListener) {
  std::string help;
  RunShell("'" ZELVOSVC_EXE "' --help", help);
  if (help.find("--health") == std::string::npos)
    GTEST_SKIP() << "this build has no /STATUS --health";
  InNetworkNamespace("true", [] {
    TestServer source;
    source.SetDefault(ScriptedReply::Ok("Your address: 198.51.100.10"));
    TestServer provider;
    provider.SetDefault(ScriptedReply::Ok("good"));
    const int port = FreeLoopbackPort();
    ConfigDir config(SourceSection(source) + "Listen=127.0.0.1:" + std::to_string(port) +
                     "\n[Srv1]\nURL=" + provider.Url("/u?ip=%s") + "\nStatusOK=good\n");
    // The command of the image's health check, run beside the service as an
    // engine's exec does: same files, same network.
    std::vector<std::string> health = {"/STATUS", "--health"};
    auto service = Container(config);
    ASSERT_TRUE(service->Start()) << service->Failure();
    ASSERT_TRUE(provider.WaitForRequests(1, kStepLimit)) << service->Output();
    ASSERT_TRUE(ServiceRun::WaitUntil(
        [&] { return !Value(config.Ini(), "Srv1", "LastUpdate").empty(); }, kStepLimit));
    ASSERT_TRUE(WaitForPort(port, kStepLimit));
    auto healthy = Container(config, health);
    const ExitStatus up = healthy->Run(kStepLimit);
    EXPECT_TRUE(up.Exited);
    EXPECT_EQ(up.Code, 0) << healthy->Output();
    service->Signal(SIGTERM);
    EXPECT_EQ(service->Wait(kStepLimit).Code, 0) << service->Output();
    auto stopped = Container(config, health);
    const ExitStatus down = stopped->Run(kStepLimit);
    EXPECT_TRUE(down.Exited);
    EXPECT_NE(down.Code, 0) << stopped->Output();
  });
}
