// The event hook: the [Source] Hook program, run without a shell after each
// address change and each update result, with the event in its environment.
#pragma once

#include <string>
#include <vector>

// How long a hook may run before its process group is killed.
constexpr int kHookLimitSeconds = 30;
// How much of an answer ZELVO_RESULT carries.
constexpr size_t kHookResultChars = 150;

// The variables a hook gets: ZELVO_EVENT, ZELVO_SECTION, ZELVO_ADDRESS and
// ZELVO_RESULT (the first 150 characters of `result`).
std::vector<std::string> HookEnvironment(const std::string& event, const std::string& section,
                                         const std::string& address, const std::string& result);

// Why the hook file may not run ("" when it may): a file writable by others
// than its owner, or owned by another user than `serviceUser`. `owner` and
// `mode` describe the file.
std::string HookRefusal(unsigned owner, unsigned mode, unsigned serviceUser);

// The hook's output as log lines: split at line ends, empty lines dropped.
std::vector<std::string> HookOutputLines(const std::string& output);
