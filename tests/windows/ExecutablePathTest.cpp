// The executable's own path from folders with characters outside ASCII and
// with long names: copies of a small program (support/PrintExecutablePath)
// are started there and print what they found.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/base/Files.h"
#include "platform/base/windows/WideText.h"

namespace {

// Runs `exe` and returns what it wrote to standard output (bounded: 30 s).
std::string RunAndRead(const std::wstring& exe) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) return "(no pipe)";
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + exe + L"\"";
  const BOOL started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(write);
  std::string out;
  if (started) {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    WaitForSingleObject(process.hProcess, 30'000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    out = "(not started: " + std::to_string(GetLastError()) + ")";
  }
  CloseHandle(read);
  return out;
}

TEST(ExecutablePath, NamesTheRunningProgramWhereverItLies) {
  const std::string own = ExecutablePath();
  ASSERT_FALSE(own.empty());
  const std::string folder = own.substr(0, own.rfind('\\'));
  const std::wstring probe = WideText(folder + "\\zelvo_windows_probe.exe");
  wchar_t tempFolder[MAX_PATH + 1];
  const DWORD tempLength = GetTempPathW(MAX_PATH + 1, tempFolder);
  ASSERT_GT(tempLength, 0u);
  std::string temp = Utf8Text(std::wstring_view(tempFolder, tempLength));
  temp += "executable-path-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryW(WideText(temp).c_str(), nullptr);
  const std::string places[] = {
      temp + "\\Z\xC3\xA9lvo \xE6\x9B\xB4\xE6\x96\xB0",  // "Zélvo 更新": outside the code page
      temp + "\\" + std::string(150, 'n'),               // a long name
  };
  for (const std::string& place : places) {
    ASSERT_TRUE(CreateDirectoryW(WideText(place).c_str(), nullptr)) << place;
    const std::string copy = place + "\\ZelvoSvc.exe";
    ASSERT_TRUE(CopyFileW(probe.c_str(), WideText(copy).c_str(), TRUE)) << copy;
    EXPECT_EQ(RunAndRead(WideText(copy)), copy);
  }
}

}  // namespace
