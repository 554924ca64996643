// The lock of one instance per INI file: held while its owner lives, shared by
// every spelling of one path, and apart for another file.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/base/windows/WideText.h"
#include "platform/host/Lock.h"

namespace {

// A folder of its own under the temporary folder, as a UTF-8 path.
std::string TestFolder(const std::string& name) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  std::wstring folder = std::wstring(temp, n) + L"zelvo-lock-" +
                        std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::wstring(name.begin(), name.end());
  CreateDirectoryW(folder.c_str(), nullptr);
  return Utf8Text(folder);
}

TEST(InstanceLock, SecondHolderOfOneFileIsRefusedUntilTheFirstEnds) {
  const std::string ini = TestFolder("one") + "\\ZelvoSvc.ini";
  long pid = -1;
  auto first = std::make_unique<TInstanceLock>();
  ASSERT_TRUE(first->Acquire(ini, pid));
  TInstanceLock second;
  EXPECT_FALSE(second.Acquire(ini, pid));
  EXPECT_EQ(pid, 0);  // a mutex does not tell its holder
  first.reset();
  EXPECT_TRUE(second.Acquire(ini, pid));
}

TEST(InstanceLock, EverySpellingOfOnePathIsOneLock) {
  const std::string folder = TestFolder("spellings");
  const std::string ini = folder + "\\ZelvoSvc.ini";
  std::string upper = ini;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  std::string slashes = ini;
  for (char& c : slashes) c = c == '\\' ? '/' : c;
  TInstanceLock held;
  long pid = 0;
  ASSERT_TRUE(held.Acquire(ini, pid));
  for (const std::string& other :
       {upper, slashes, folder + "\\.\\ZelvoSvc.ini",
        folder + "\\..\\" + folder.substr(folder.rfind('\\') + 1) + "\\ZelvoSvc.ini"}) {
    TInstanceLock lock;
    EXPECT_FALSE(lock.Acquire(other, pid)) << other;
    EXPECT_EQ(InstanceLockPath(other), InstanceLockPath(ini)) << other;
  }
}

TEST(InstanceLock, OtherFilesAndLongOrNonAsciiPathsHaveLocksOfTheirOwn) {
  const std::string folder = TestFolder("others");
  const std::string paths[] = {
      folder + "\\ZelvoSvc.ini", folder + "\\Other.ini",
      folder + "\\" + std::string(300, 'a') + "\\ZelvoSvc.ini",  // longer than a name may be
      folder + "\\Z\xC3\xA9lvo\\ZelvoSvc.ini",                   // "Zélvo"
  };
  std::vector<std::unique_ptr<TInstanceLock>> locks;
  for (const std::string& path : paths) {
    locks.push_back(std::make_unique<TInstanceLock>());
    long pid = 0;
    EXPECT_TRUE(locks.back()->Acquire(path, pid)) << path;
    EXPECT_TRUE(InstanceLockPath(path).starts_with("Global\\ZelvoSvc-")) << path;
  }
}

}  // namespace
