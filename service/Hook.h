// The event hook: the [Source] Hook program, run without a shell after each
// address change and each update result, with the event in its environment.
#pragma once

#include <string>
#include <vector>

#include "platform/host/Process.h"
#include "update/UpdateStep.h"  // kHookResultChars: how much of an answer ZELVO_RESULT carries

// How long a hook may run before its process group is killed.
constexpr int kHookLimitSeconds = 30;

// The variables a hook gets: ZELVO_EVENT, ZELVO_SECTION, ZELVO_ADDRESS and
// ZELVO_RESULT (the first 150 characters of `result`).
std::vector<std::string> HookEnvironment(const std::string& event, const std::string& section,
                                         const std::string& address, const std::string& result);

// Why the hook file may not run ("" when it may): a file writable by others
// than its owner, or owned by another user than `serviceUser`. `owner` and
// `mode` describe the file.
std::string HookRefusal(unsigned owner, unsigned mode, unsigned serviceUser);

// Why a folder on the hook's real path makes it unsafe ("" when it does
// not): it can be written by others than its owner without the sticky bit,
// or belongs to another user than `serviceUser` and root.
std::string HookFolderRefusal(const std::string& folder, unsigned owner, unsigned mode,
                              unsigned serviceUser);

// Opens the hook at `path` once and checks it: every folder of its real
// path (HookFolderRefusal), then the open file (a regular executable file,
// HookRefusal). The open file to run it from, or a closed one with the reason
// in `why` (`missing` when the path does not resolve at all).
TProgramFile OpenCheckedHook(const std::string& path, unsigned serviceUser, std::string& why,
                             bool& missing);

// The hook's output as log lines: split at line ends, empty lines dropped.
std::vector<std::string> HookOutputLines(const std::string& output);
