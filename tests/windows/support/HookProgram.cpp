// A hook for the tests of RunProgram: it prints what its environment tells
// it and ends with the exit code in ZELVO_RESULT. With ZELVO_EVENT=hang it
// starts a copy of itself (ZELVO_EVENT=child), prints that child's process
// id and waits (at most ten minutes), so that a test sees whether the limit
// ends the program and every process it started.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "-";
}

int StartChild() {
  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  SetEnvironmentVariableW(L"ZELVO_EVENT", L"child");
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::wstring command = L"\"" + std::wstring(own) + L"\"";
  if (!CreateProcessW(own, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return 1;
  std::printf("child %lu\n", process.dwProcessId);
  std::fflush(stdout);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  Sleep(600000);
  return 0;
}

}  // namespace

int main() {
  const std::string event = Variable("ZELVO_EVENT");
  if (event == "hang") return StartChild();
  if (event == "child") {
    Sleep(600000);
    return 0;
  }
  std::printf("event=%s section=%s notify=%s\n", event.c_str(), Variable("ZELVO_SECTION").c_str(),
              Variable("NOTIFY_SOCKET").c_str());
  std::fprintf(stderr, "to standard error\n");
  return std::atoi(Variable("ZELVO_RESULT").c_str());
}
