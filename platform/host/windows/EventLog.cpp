// The system log of Windows is the application event log: every entry is
// reported under the event source of the service's name (RegisterEventSource),
// category 0 and identifier 0, with the text as the only string.
//
// System.h comes before <windows.h>: its EVENTLOG_*_TYPE constants share the
// names (and values) of Windows macros, which must not rewrite them.
#include "platform/host/System.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/base/Files.h"
#include "platform/base/windows/WideText.h"

namespace {

// The program file's name without its extension ("ZelvoSvc").
std::string ProgramName() {
  std::string name = ExecutablePath();
  const size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

// The event source, registered on the first entry and again after the name
// changed; guarded, since the worker and the handler thread both log.
std::mutex eventLogMutex;
std::string eventLogName = ProgramName();
HANDLE eventSource = nullptr;
std::atomic<bool> echoSystemLog{false};

WORD EventType(int eventType) {
  if (eventType == EVENTLOG_ERROR_TYPE) return 0x0001;    // EVENTLOG_ERROR_TYPE
  if (eventType == EVENTLOG_WARNING_TYPE) return 0x0002;  // EVENTLOG_WARNING_TYPE
  return 0x0004;                                          // EVENTLOG_INFORMATION_TYPE
}

}  // namespace

void WriteSystemLog(const std::string& text, int eventType, bool echo) {
  {
    std::lock_guard<std::mutex> lock(eventLogMutex);
    if (!eventSource) eventSource = RegisterEventSourceW(nullptr, WideText(eventLogName).c_str());
    if (eventSource) {
      const std::wstring wide = WideText(text);
      LPCWSTR strings[] = {wide.c_str()};
      ReportEventW(eventSource, EventType(eventType), 0, 0, nullptr, 1, 0, strings, nullptr);
    }
  }
  if (echo && echoSystemLog) {
    std::fputs((SystemLogEchoLine(text) + "\n").c_str(), stderr);
    std::fflush(stderr);
  }
}

void SetSystemLogEcho(bool echo) { echoSystemLog = echo; }

std::string SystemLogName() {
  std::lock_guard<std::mutex> lock(eventLogMutex);
  return eventLogName;
}

void SetSystemLogName(const std::string& name) {
  std::lock_guard<std::mutex> lock(eventLogMutex);
  if (name == eventLogName) return;
  if (eventSource) DeregisterEventSource(eventSource);
  eventSource = nullptr;
  eventLogName = name;
}
