// File helpers report why they failed: the errno travels with the failure, and
// an INI write keeps its prescribed message with the reason beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "config/IniFile.h"
#include "platform/base/Exception.h"
#include "platform/base/FdGuard.h"
#include "platform/base/Files.h"
#include "support/FileHelpers.h"
#include "support/Harness.h"

namespace {

TEST(FileFailure, HelpersReturnTheErrnoOfTheFailure) {
  TempDir dir;
  const std::string file = dir.File("a.ini");
  const std::string folder = dir.File("folder");
  const std::string fifo = dir.File("fifo");
  WriteFileOrDie(file, "[Source]\nInterval=600\n");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string out;
  struct Row {
    const char* Name;
    std::function<FileResult()> Call;
    int Error;
  };
  const std::vector<Row> rows = {
      {"write to a full device",
       [] {
         FdGuard fd(open("/dev/full", O_WRONLY | O_CLOEXEC));
         return WriteAll(fd.Get(), "x");
       },
       ENOSPC},
      {"write to a closed descriptor", [] { return WriteAll(-1, "x"); }, EBADF},
      {"write of nothing", [] { return WriteAll(-1, ""); }, 0},
      {"replace into a missing folder",
       [&] { return ReplaceFileAtomically(dir.File("none/a.ini"), "x"); }, ENOENT},
      {"replace a folder", [&] { return ReplaceFileAtomically(folder, "x"); }, EISDIR},
      {"replace a file", [&] { return ReplaceFileAtomically(file, "x"); }, 0},
      {"sync a missing folder", [&] { return SyncFolder(dir.File("none")); }, ENOENT},
      {"sync a folder", [&] { return SyncFolder(dir.Path()); }, 0},
      {"read a missing file", [&] { return ReadWholeFile(dir.File("none"), out); }, ENOENT},
      {"read a FIFO as a regular file", [&] { return ReadRegularFile(fifo, out); }, EINVAL},
      {"read a folder as a regular file", [&] { return ReadRegularFile(folder, out); }, EINVAL},
      {"read a missing regular file", [&] { return ReadRegularFile(dir.File("n"), out); }, ENOENT},
      {"read a missing file that may be missing",
       [&] { return ReadFileOrMissing(dir.File("none"), out); }, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const FileResult result = row.Call();
    EXPECT_EQ(result.Error(), row.Error);
    EXPECT_EQ(static_cast<bool>(result), row.Error == 0);
  }
  EXPECT_EQ(FileResult::Failure(ENOSPC).Reason(), "No space left on device");
  EXPECT_EQ(FileResult::Failure(0).Error(), EIO);
  EXPECT_EQ(FileResult().Reason(), "");
}

TEST(FileFailure, IniWriteKeepsItsMessageAndCarriesTheReason) {
  TempDir dir;
  const std::string readOnly = dir.File("read-only.ini");
  WriteFileOrDie(readOnly, "[Source]\nInterval=600\n");
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  ASSERT_EQ(mkdir(dir.File("folder.ini").c_str(), 0700), 0);
  struct Row {
    std::string Path;
    const char* Reason;
  };
  const std::vector<Row> rows = {
      {readOnly, "Permission denied"},
      {dir.File("missing/ZelvoSvc.ini"), "No such file or directory"},
      {dir.File("folder.ini"), "Is a directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Path);
    TIniFile ini(row.Path);
    try {
      ini.WriteText("Status", "LastIP", "1.2.3.4");
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Unable to write to " + row.Path);
      EXPECT_EQ(e.Reason(), row.Reason);
    }
  }
}

}  // namespace
