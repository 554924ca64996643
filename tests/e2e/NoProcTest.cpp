// The INI file's path where /proc is missing (a chroot or a container without
// it): the program falls back to the path it was started by, and says plainly
// when that cannot name it. Each case runs in a mount namespace whose /proc is
// an empty tmpfs (needs root).
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/Harness.h"

using namespace std::chrono_literals;

namespace {

struct StartCase {
  const char* Name;
  bool Relative;      // "./ZelvoSvc" from its own folder
  bool ThroughLink;   // a link to it in another folder
  bool ByDescriptor;  // fexecve: no path at all
};

}  // namespace

TEST(NoProc, TheIniPathFollowsTheStartPathOrTheProgramSaysWhyNot) {
  const StartCase cases[] = {
      {"absolute path", false, false, false},
      {"relative path", true, false, false},
      {"link in another folder (the INI stays beside the program)", false, true, false},
      {"descriptor", false, false, true},
  };
  const ExitStatus child = RunInChild([&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0)
      return 77;
    if (access("/proc/self/exe", F_OK) == 0) return 78;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name);
      ServiceRun run;
      run.WriteIni("[Source]\nInterval=600\n");
      chmod(run.IniPath().c_str(), 0600);
      TempDir elsewhere;
      if (c.Relative) run.StartPath = "./ZelvoSvc";
      if (c.ThroughLink) {
        std::filesystem::create_symlink(run.ExePath(), elsewhere.File("zelvo"));
        run.StartPath = elsewhere.File("zelvo");
      }
      run.StartByDescriptor = c.ByDescriptor;
      const ExitStatus st = run.Run({"/CHECK"}, 30s);
      EXPECT_TRUE(st.Exited);
      if (c.ByDescriptor) {
        EXPECT_EQ(st.Code, 2);
        EXPECT_EQ(run.Stderr(),
                  "ZelvoSvc cannot find its own path, beside which its INI file lies: "
                  "/proc/self/exe cannot be read and the path it was started by names no file. "
                  "Mount /proc, or start it by its path.\n");
        EXPECT_EQ(run.Stdout(), "");
      } else {
        EXPECT_EQ(st.Code, 0) << run.Stdout() << run.Stderr();
        EXPECT_EQ(run.Stdout(), run.IniPath() + ": no problems found\n");
      }
    }
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  ASSERT_TRUE(child.Exited);
  if (child.Code == 77) GTEST_SKIP() << "no mount namespace can be made here (needs root)";
  ASSERT_NE(child.Code, 78) << "/proc is still there under the tmpfs";
  EXPECT_EQ(child.Code, 0) << "see the child's failures above";
}
