// The command line on Windows: the wide command line split by the system's
// rules (CommandLineToArgvW) and turned into UTF-8, so that a path with any
// character reaches the program whole.
#include "platform/host/CommandLine.h"

#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include "platform/base/windows/WideText.h"

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!words) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(Utf8Text(words[i]));
  LocalFree(words);
  return args;
}
