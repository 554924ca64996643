// The wait for a saving editor on Linux: inotify on the file's folder, which
// sees a save in place and a save by rename alike.
#include <poll.h>
#include <sys/inotify.h>

#include <algorithm>

#include "platform/base/Deadline.h"
#include "platform/base/FdGuard.h"
#include "platform/base/posix/PosixFiles.h"

bool WaitForFileChange(const std::string& path, const FileIdentity& seen, int64_t timeoutMs) {
  std::string target;
  if (!ResolveLinks(path, target)) target = path;
  int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  FdGuard guard(fd);
  const uint32_t events =
      IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_ATTRIB;
  const bool watching = fd >= 0 && inotify_add_watch(fd, FolderOf(target).c_str(), events) >= 0;
  // A change between the caller's read and the watch must not be slept over.
  FileIdentity now;
  if (StatFile(path, now) && !(now == seen)) return true;
  if (timeoutMs <= 0) return false;
  pollfd p{watching ? fd : -1, POLLIN, 0};
  // Without inotify (limits reached) the wait polls the file every 20 ms.
  const int64_t step = watching ? timeoutMs : std::min<int64_t>(20, timeoutMs);
  return poll(&p, 1, TDeadline::InMs(step).PollMs()) > 0 || (StatFile(path, now) && !(now == seen));
}
