// How messages name the INI file: a path that is no link as it is, a link
// with the file it leads to, and a missing target (an unmounted volume) said
// to be missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "service/IniPath.h"
#include "support/Harness.h"

TEST(IniPath, ALinkIsNamedWithItsTargetAndAMissingTargetSaysSo) {
  TempDir dir;
  WriteFileOrDie(dir.File("real.ini"), "[Source]\nInterval=5\n");
  std::filesystem::create_symlink(dir.File("real.ini"), dir.File("absolute.ini"));
  std::filesystem::create_symlink("real.ini", dir.File("relative.ini"));
  std::filesystem::create_symlink("absolute.ini", dir.File("chain.ini"));
  std::filesystem::create_symlink("/nonexistent-volume/ZelvoSvc.ini", dir.File("dangling.ini"));
  const struct {
    std::string Name;
    std::string Expected;
  } rows[] = {
      {"real.ini", dir.File("real.ini")},
      {"missing.ini", dir.File("missing.ini")},
      {"absolute.ini", dir.File("absolute.ini") + " (a link to " + dir.File("real.ini") + ")"},
      {"relative.ini", dir.File("relative.ini") + " (a link to " + dir.File("real.ini") + ")"},
      {"chain.ini", dir.File("chain.ini") + " (a link to " + dir.File("real.ini") + ")"},
      {"dangling.ini", dir.File("dangling.ini") +
                           " (a link to /nonexistent-volume/ZelvoSvc.ini, which is missing)"},
  };
  for (const auto& row : rows) EXPECT_EQ(IniPathText(dir.File(row.Name)), row.Expected) << row.Name;
}
