// The version resource as Windows reads it: the test program carries the same
// resource as the service.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string OwnPath() {
  char path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  return std::string(path, n);
}

// The text at `key` of the resource, read as the service reads its version:
// an 8000-byte buffer and the fixed block "040904E4".
std::string Value(const std::string& key) {
  char buffer[8000];
  if (!GetFileVersionInfoA(OwnPath().c_str(), 0, sizeof buffer, buffer)) return "(none)";
  char* text = nullptr;
  UINT length = 0;
  const std::string query = "\\StringFileInfo\\040904E4\\" + key;
  if (!VerQueryValueA(buffer, query.c_str(), reinterpret_cast<void**>(&text), &length))
    return "(missing)";
  return text;
}

TEST(VersionResource, CarriesTheIdentityTexts) {
  const std::pair<const char*, const char*> expected[] = {
      {"FileVersion", "1.3.3.0"},
      {"ProductVersion", "1.3.3"},
      {"FileDescription", "Dynamic DNS Updater"},
      {"InternalName", "Zelvo"},
      {"OriginalFilename", "ZelvoSvc"},
      {"ProductName", "Zelvo"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(Value(key), value) << key;
}

TEST(VersionResource, FixedPartAndTranslationMatchTheTexts) {
  char buffer[8000];
  ASSERT_TRUE(GetFileVersionInfoA(OwnPath().c_str(), 0, sizeof buffer, buffer));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(buffer, "\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010003u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00030000u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010003u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00030000u);
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueA(buffer, "\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  ASSERT_GE(length, 4u);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 0x04E4);
}

}  // namespace
