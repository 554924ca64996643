// The Debian package as an administrator meets it: built with cpack, installed
// with dpkg into this machine (CI runs as root on a fresh machine), the
// program found through PATH, its man page through man, an existing INI file
// left alone, and remove and purge with what each leaves behind. lintian
// judges the package where it is installed.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "real/RealServers.h"
#include "support/Harness.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kUnit = "/etc/systemd/system/ZelvoSvc.service";
const std::string kLink = "/etc/systemd/system/multi-user.target.wants/ZelvoSvc.service";

std::string BuildDir() { return fs::path(ZELVOSVC_EXE).parent_path().string(); }

// Runs a tool with root's usual PATH; each run gets its own output file.
ProgramResult RunTool(const std::vector<std::string>& argv, const TempDir& dir) {
  static int runs = 0;
  return RunProgram(argv, dir.Path(),
                    {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
                    dir.File("out" + std::to_string(++runs)), 300s);
}

// Why this machine cannot take the package test ("" when it can).
std::string Unsuitable() {
  if (geteuid() != 0) return "needs root";
  for (const char* tool : {"cpack", "dpkg", "dpkg-deb", "man"})
    if (FindProgram(tool).empty()) return std::string(tool) + " is not installed";
  if (fs::exists("/opt/zelvo") || fs::exists(kUnit)) return "Zelvo is installed here already";
  if (!fs::is_directory("/etc/systemd/system")) return "no /etc/systemd/system";
  return "";
}

}  // namespace

TEST(Package, InstallsRunsAndIsRemovedAndPurgedCleanly) {
  const std::string why = Unsuitable();
  if (!why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  ProgramResult built = RunTool(
      {"cpack", "-G", "DEB", "--config", BuildDir() + "/CPackConfig.cmake", "-B", dir.Path()}, dir);
  ASSERT_EQ(built.Code, 0) << built.Output;
  const std::string deb = dir.File("zelvo_1.3.3.0_amd64.deb");
  ASSERT_TRUE(fs::exists(deb)) << built.Output;

  const std::string lintian = FindProgram("lintian");
  if (!lintian.empty()) {
    ProgramResult judged = RunTool({lintian, "--fail-on", "error,warning", deb}, dir);
    EXPECT_EQ(judged.Code, 0) << judged.Output;
  }

  // The administrator's INI file is there before the package.
  const std::string ini = "[Source]\nInterval=600\nLog=1\n; mine\n";
  fs::create_directories("/opt/zelvo");
  WriteFileOrDie("/opt/zelvo/ZelvoSvc.ini", ini);
  chmod("/opt/zelvo/ZelvoSvc.ini", 0600);

  // Minimal images keep man pages and documentation out; this package's are wanted.
  ProgramResult installed = RunTool({"dpkg", "--path-include=/usr/share/man/man8/ZelvoSvc.8.gz",
                                     "--path-include=/usr/share/man/man5/zelvo.ini.5.gz",
                                     "--path-include=/usr/share/doc/zelvo/*", "-i", deb},
                                    dir);
  ASSERT_EQ(installed.Code, 0) << installed.Output;
  EXPECT_EQ(ReadFileOrEmpty("/opt/zelvo/ZelvoSvc.ini"), ini);
  EXPECT_TRUE(fs::exists("/usr/share/doc/zelvo/examples/dyndns2.ini"));
  EXPECT_TRUE(fs::exists("/etc/logrotate.d/zelvo"));

  ProgramResult version = RunTool({"sh", "-c", "ZelvoSvc --version"}, dir);
  EXPECT_EQ(version.Code, 0);
  EXPECT_EQ(version.Output, "ZelvoSvc 1.3.3.0\n");
  // Through the link it still uses the INI file beside the program.
  ProgramResult check = RunTool({"sh", "-c", "ZelvoSvc /CHECK"}, dir);
  EXPECT_EQ(check.Code, 0) << check.Output;
  EXPECT_NE(check.Output.find("/opt/zelvo/ZelvoSvc.ini: no problems found"), std::string::npos)
      << check.Output;
  ProgramResult man = RunTool({"man", "-w", "ZelvoSvc"}, dir);
  EXPECT_EQ(man.Code, 0) << man.Output;
  EXPECT_EQ(man.Output, "/usr/share/man/man8/ZelvoSvc.8.gz\n");
  ProgramResult manIni = RunTool({"man", "-w", "5", "zelvo.ini"}, dir);
  EXPECT_EQ(manIni.Code, 0) << manIni.Output;
  EXPECT_EQ(manIni.Output, "/usr/share/man/man5/zelvo.ini.5.gz\n");
  // The unit was written and enabled, pointing at the program.
  EXPECT_NE(ReadFileOrEmpty(kUnit).find("\nExecStart=/opt/zelvo/ZelvoSvc\n"), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(kLink));

  WriteFileOrDie("/opt/zelvo/ZelvoSvc.log", "2026.12.12 12:00:00 a line\n");
  ProgramResult removed = RunTool({"dpkg", "-r", "zelvo"}, dir);
  EXPECT_EQ(removed.Code, 0) << removed.Output;
  EXPECT_FALSE(fs::exists("/opt/zelvo/ZelvoSvc"));
  EXPECT_FALSE(fs::exists(fs::symlink_status("/usr/sbin/ZelvoSvc")));
  EXPECT_EQ(ReadFileOrEmpty("/opt/zelvo/ZelvoSvc.ini"), ini);
  EXPECT_TRUE(fs::exists("/opt/zelvo/ZelvoSvc.log"));
  EXPECT_TRUE(fs::exists(kUnit));
  // The removal disabled the unit it enabled; installing again enables it again.
  EXPECT_FALSE(fs::exists(fs::symlink_status(kLink)));
  ProgramResult again = RunTool({"dpkg", "-i", deb}, dir);
  ASSERT_EQ(again.Code, 0) << again.Output;
  EXPECT_TRUE(fs::is_symlink(kLink));
  removed = RunTool({"dpkg", "-r", "zelvo"}, dir);
  EXPECT_EQ(removed.Code, 0) << removed.Output;
  EXPECT_FALSE(fs::exists(fs::symlink_status(kLink)));

  ProgramResult purged = RunTool({"dpkg", "-P", "zelvo"}, dir);
  EXPECT_EQ(purged.Code, 0) << purged.Output;
  EXPECT_FALSE(fs::exists(kUnit));
  EXPECT_FALSE(fs::exists(fs::symlink_status(kLink)));
  EXPECT_FALSE(fs::exists("/etc/logrotate.d/zelvo"));
  EXPECT_FALSE(fs::exists("/var/lib/zelvo"));
  EXPECT_EQ(ReadFileOrEmpty("/opt/zelvo/ZelvoSvc.ini"), ini);

  fs::remove_all("/opt/zelvo");
}
