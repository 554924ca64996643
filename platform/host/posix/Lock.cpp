// The one-instance lock: an exclusive flock on "<INI real path>.lock". A file
// there that this program did not make (another owner, a link, loose
// permissions) is removed and made anew, so no other local user can hold the
// lock in the service's place. The descriptor is close-on-exec, so a hook
// started by the service never keeps the lock.
#include "platform/host/Lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/base/FdGuard.h"

namespace {

std::string Resolved(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

// A lock file this program made: a regular file of the INI's owner (or of
// this process's user, between its creation and the change of owner) that
// no one else may open.
bool IsOwnLockFile(const struct stat& st, uid_t iniOwner) {
  return S_ISREG(st.st_mode) && (st.st_uid == iniOwner || st.st_uid == geteuid()) &&
         (st.st_mode & 077) == 0;
}

// Opens the lock file, making it when missing; a file of someone else (or a
// symbolic link) is removed once and made anew. -1 when none can be opened.
int OpenLockFile(const std::string& path, const struct stat& ini) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (attempt > 0 ? O_EXCL : 0);
    FdGuard fd(open(path.c_str(), flags, 0600));
    struct stat st {};
    if (fd.Get() >= 0 && fstat(static_cast<int>(fd.Get()), &st) == 0 &&
        IsOwnLockFile(st, ini.st_uid)) {
      // Made by a root service for a user's INI: the file follows the INI.
      if (st.st_uid != ini.st_uid)
        (void)!fchown(static_cast<int>(fd.Get()), ini.st_uid, ini.st_gid);
      return static_cast<int>(fd.Release());
    }
    // A link, or a file this process may not open: someone else's.
    if (fd.Get() < 0 && errno != ELOOP && errno != EACCES && errno != EEXIST) return -1;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  }
  return -1;
}

// The process id written in the lock file by its holder; 0 when unknown.
long HolderPid(int fd) {
  char text[32] = {};
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  return std::strtol(text, nullptr, 10);
}

void WritePid(int fd) {
  const std::string text = std::to_string(static_cast<long>(getpid())) + "\n";
  if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, text.data(), text.size(), 0);
}

}  // namespace

std::string InstanceLockPath(const std::string& iniPath) { return Resolved(iniPath) + ".lock"; }

TInstanceLock::~TInstanceLock() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool TInstanceLock::Acquire(const std::string& iniPath, long& holderPid) {
  holderPid = 0;
  const std::string real = Resolved(iniPath);
  const std::string path = real + ".lock";
  struct stat ini {};
  if (stat(real.c_str(), &ini) != 0) {
    ini.st_uid = geteuid();
    ini.st_gid = getegid();
  }
  FdGuard fd(OpenLockFile(path, ini));
  if (fd.Get() < 0) return true;  // no lock file can be made: run rather than refuse
  int rc;
  do rc = flock(static_cast<int>(fd.Get()), LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno != EWOULDBLOCK) return true;
    holderPid = HolderPid(static_cast<int>(fd.Get()));
    return false;
  }
  WritePid(static_cast<int>(fd.Get()));
  handle_ = fd.Release();
  return true;
}
