// The system log (syslog), message boxes printed to the terminal, and the
// sd_notify status datagrams, spoken directly over an AF_UNIX socket so that
// the daemon needs no libsystemd and stays small.
#include "platform/host/System.h"

#include <signal.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/base/Files.h"

namespace {

std::atomic<bool> echoSystemLog{false};

// The system-log name; openlog keeps a pointer to it, so it lives here and
// changes only under the mutex, with the log reopened.
std::mutex systemLogMutex;
std::string systemLogName = program_invocation_short_name;
bool systemLogOpen = false;

int SyslogPriority(int eventType) {
  if (eventType == EVENTLOG_ERROR_TYPE) return LOG_ERR;
  if (eventType == EVENTLOG_WARNING_TYPE) return LOG_WARNING;
  return LOG_INFO;
}

// Fills `addr` from a NOTIFY_SOCKET value: "/path" or "@abstract".
bool NotifyAddress(const std::string& name, sockaddr_un& addr, socklen_t& len) {
  if (name.size() < 2 || (name[0] != '/' && name[0] != '@')) return false;
  if (name.size() >= sizeof addr.sun_path) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, name.data(), name.size());
  if (name[0] == '@') addr.sun_path[0] = '\0';
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  return true;
}

}  // namespace

void WriteSystemLog(const std::string& text, int eventType, bool echo) {
  {
    std::lock_guard<std::mutex> lock(systemLogMutex);
    if (!systemLogOpen) openlog(systemLogName.c_str(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
    systemLogOpen = true;
    syslog(SyslogPriority(eventType), "%s", text.c_str());
  }
  if (echo && echoSystemLog) (void)WriteAll(STDERR_FILENO, SystemLogEchoLine(text) + "\n");
}

void SetSystemLogEcho(bool echo) { echoSystemLog = echo; }

std::string SystemLogName() {
  std::lock_guard<std::mutex> lock(systemLogMutex);
  return systemLogName;
}

void SetSystemLogName(const std::string& name) {
  std::lock_guard<std::mutex> lock(systemLogMutex);
  if (name == systemLogName) return;
  if (systemLogOpen) closelog();
  systemLogOpen = false;
  systemLogName = name;
}

void MessageBoxA(const std::string& text, const std::string& caption, unsigned type) {
  bool toStderr = (type & (MB_ICONERROR | MB_TO_STDERR)) != 0;
  (void)WriteAll(toStderr ? STDERR_FILENO : STDOUT_FILENO, MessageBoxText(text, caption));
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool UnderServiceManager() {
  for (const char* name : {"JOURNAL_STREAM", "NOTIFY_SOCKET"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

bool ServiceManagerListens() { return std::getenv("NOTIFY_SOCKET") != nullptr; }

void NotifyServiceManager(const std::string& state) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr) return;
  sockaddr_un addr{};
  socklen_t len = 0;
  if (!NotifyAddress(name, addr, len)) return;
  // One unbound datagram socket serves every notification of the process
  // (a summary after each cycle), instead of one made and closed for each.
  static const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  (void)sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
               len);
}

void IgnoreWriteFailureSignals() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
  sigaction(SIGXFSZ, &sa, nullptr);
  // A state write's lease asks for SIGURG when another program opens the
  // file, but the kernel falls back to SIGIO when it cannot send that one,
  // and SIGIO would end the process; the patch checks the file anyway.
  sigaction(SIGIO, &sa, nullptr);
}
