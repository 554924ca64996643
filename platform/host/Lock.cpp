// The one-instance lock: binding an abstract socket name succeeds for one
// process only; a second one connects to it and learns the holder's process
// id from the peer credentials. The socket is close-on-exec, so a hook
// started by the service never inherits the lock.
#include "platform/host/Lock.h"

#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kPrefix = "ZelvoSvc-instance:";

std::string Resolved(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

// FNV-1a, 64 bits: a short stable name for a long path (no secrecy needed).
std::string HashText(const std::string& text) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

socklen_t FillAddress(const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());  // sun_path[0] = 0: abstract
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// Connects without blocking: the holder never accepts, so its queue fills up
// after many refused starts, and then the process id stays unknown (0).
long HolderPid(const sockaddr_un& addr, socklen_t len) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return 0;
  long pid = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
    struct ucred cred {};
    socklen_t size = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0) pid = cred.pid;
  }
  close(fd);
  return pid;
}

}  // namespace

std::string InstanceLockName(const std::string& iniPath) {
  const size_t room = sizeof(sockaddr_un{}.sun_path) - 1;
  std::string name = kPrefix + iniPath;
  return name.size() <= room ? name : kPrefix + HashText(iniPath);
}

TInstanceLock::~TInstanceLock() {
  if (fd_ >= 0) close(fd_);
}

bool TInstanceLock::Acquire(const std::string& iniPath, long& holderPid) {
  holderPid = 0;
  sockaddr_un addr{};
  socklen_t len = FillAddress(InstanceLockName(Resolved(iniPath)), addr);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // no socket at all: run rather than refuse
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    close(fd);
    if (errno != EADDRINUSE) return true;
    holderPid = HolderPid(addr, len);
    return false;
  }
  // Listening lets a second instance connect and read this process's id.
  (void)listen(fd, SOMAXCONN);
  fd_ = fd;
  return true;
}
