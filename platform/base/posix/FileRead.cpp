// Reading files on POSIX: whole files, regular files only, a file with its
// owner and mode, and the version of a file with its identity.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/base/FdGuard.h"
#include "platform/base/posix/PosixFiles.h"

namespace {

// Opens `path` for reading without blocking (a FIFO would wait for a writer)
// and checks that it is a regular file: EINVAL otherwise. `fd` gets the
// descriptor (-1 when none was opened), which the caller closes.
FileResult OpenRegularFile(const std::string& path, int& fd, struct stat& st) {
  fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 || fstat(fd, &st) != 0) return FileResult::FromLastError();
  if (!S_ISREG(st.st_mode)) return FileResult::Failure(EINVAL);
  return FileResult();
}

}  // namespace

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.Exists = true;
  id.Volume = st.st_dev;
  id.FileIndex = st.st_ino;
  id.Size = st.st_size;
  id.ModifiedNs = Nanoseconds(st.st_mtim);
  id.ChangedNs = Nanoseconds(st.st_ctim);
  return id;
}

bool SameVersion(const FileIdentity& a, const FileIdentity& b) {
  if (!a.Exists || !b.Exists) return a.Exists == b.Exists;
  return SameFile(a, b) && a.Size == b.Size && a.ModifiedNs == b.ModifiedNs;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.Volume == b.Volume && a.FileIndex == b.FileIndex;
}

FileResult ReadAll(int fd, std::string& out) {
  out.clear();
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return FileResult();
    if (n < 0) {
      if (errno == EINTR) continue;
      return FileResult::FromLastError();
    }
    out.append(buffer, static_cast<size_t>(n));
  }
}

FileResult ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileResult::FromLastError();
  FdGuard guard(fd);
  return ReadAll(fd, out);
}

FileResult ReadRegularFile(const std::string& path, std::string& out) {
  out.clear();
  int fd = -1;
  struct stat st {};
  const FileResult opened = OpenRegularFile(path, fd, st);
  FdGuard guard(fd);
  if (!opened) return opened;
  return ReadAll(fd, out);
}

FileResult ReadOwnedFile(const std::string& path, size_t maxBytes, std::string& out,
                         FileOwnership& facts) {
  out.clear();
  int fd = -1;
  struct stat st {};
  const FileResult opened = OpenRegularFile(path, fd, st);
  FdGuard guard(fd);
  if (!opened) return opened;
  facts = {static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777),
           static_cast<int64_t>(st.st_size)};
  if (static_cast<uint64_t>(st.st_size) > maxBytes) return FileResult::Failure(EFBIG);
  FileResult read = ReadAll(fd, out);
  // A file that grew between the stat and the read is still refused.
  if (read && out.size() > maxBytes) {
    out.clear();
    return FileResult::Failure(EFBIG);
  }
  return read;
}

bool StatFile(const std::string& path, FileIdentity& id) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    id = FileIdentity();
    return errno == ENOENT;
  }
  id = IdentityOf(st);
  return true;
}

FileResult ReadFileVersion(const std::string& path, std::string& out, FileIdentity& id) {
  out.clear();
  id = FileIdentity();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? FileResult() : FileResult::FromLastError();
  FdGuard guard(fd);
  timespec pause{0, 1000000};
  for (int attempt = 0; attempt < 5; ++attempt) {
    // A writer in the middle of its save: a short, doubling pause (15 ms in all).
    if (attempt > 0) {
      (void)nanosleep(&pause, nullptr);
      pause.tv_nsec *= 2;
    }
    struct stat before {};
    struct stat after {};
    if (fstat(fd, &before) != 0 || lseek(fd, 0, SEEK_SET) != 0) return FileResult::FromLastError();
    if (FileResult read = ReadAll(fd, out); !read) return read;
    if (fstat(fd, &after) != 0) return FileResult::FromLastError();
    id = IdentityOf(after);
    if (IdentityOf(before) == id) return FileResult();
  }
  return FileResult();  // still changing: the caller sees a recent stamp and reads again
}

int64_t FileStampClockNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return Nanoseconds(now);
}
