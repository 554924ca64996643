// Writing on POSIX: all of a text to a descriptor, a file created for
// writing, folder sync, and the temporary files beside a file (made, written
// durably, and removed when an interrupted write left them).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "platform/base/FdGuard.h"
#include "platform/base/posix/PosixFiles.h"

// WriteAll loops over partial writes and is what the other writers build on. WriteTemporaryFile
// puts content into a mkostemp file beside the target, sets its mode, fsyncs and closes it, and
// unlinks it on any failure. RemoveStaleTemporaries follows links to the real target and removes
// the regular files whose names match that target. StampPreciselyAndStat sets an mtime that the
// coarse clock cannot produce, so a later stamp from the kernel differs from it.
const char* const kTextLineEnd = "\n";

FileResult WriteAll(TFileHandle file, std::string_view text) {
  const int fd = static_cast<int>(file);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FileResult::FromLastError();
    // A write that returns 0 without an error would loop forever, so it is reported as out of
    // space.
    if (n == 0) return FileResult::Failure(ENOSPC);
    done += static_cast<size_t>(n);
  }
  return FileResult();
}

FileResult SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FileResult::FromLastError();
  FdGuard guard(fd);
  // Some file systems cannot sync a folder; the rename itself stands.
  if (fsync(fd) != 0 && errno != EINVAL) return FileResult::FromLastError();
  return FileResult();
}

FileResult CreateFileForWriting(const std::string& path, TFileHandle& file) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  file = fd < 0 ? kNoFile : fd;
  return fd < 0 ? FileResult::FromLastError() : FileResult();
}

FileResult OpenFileForAppending(const std::string& path, TFileHandle& file) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  file = fd < 0 ? kNoFile : fd;
  return fd < 0 ? FileResult::FromLastError() : FileResult();
}

std::string MakeTemporary(const std::string& target, int& fd) {
  const std::string folder = ExtractFilePath(target);
  std::string temp = folder + TemporaryNameStem(target.substr(folder.size())) + "XXXXXX";
  // mkostemp replaces the trailing XXXXXX in place, so the name is copied into a writable buffer
  // that ends in a null character.
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  fd = mkostemp(name.data(), O_CLOEXEC);
  return fd < 0 ? std::string() : std::string(name.data());
}

FileResult WriteTemporaryFile(const std::string& target, std::string_view content, unsigned mode,
                              std::string& temp) {
  int fd = -1;
  temp = MakeTemporary(target, fd);
  if (temp.empty()) return FileResult::FromLastError();
  FdGuard guard(fd);
  FileResult result = WriteAll(fd, content);
  // The mode is masked to its permission bits, and fsync runs before the close, so a success means
  // the content has reached the disk.
  if (result && (fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0 || fsync(fd) != 0))
    result = FileResult::FromLastError();
  // A failed close counts only when nothing failed before, so the first error is the one kept.
  if (!guard.CloseNow() && result) result = FileResult::FromLastError();
  if (!result) {
    unlink(temp.c_str());
    temp.clear();
  }
  return result;
}

int RemoveStaleTemporaries(const std::string& path) {
  std::string target;
  if (!ResolveLinks(path, target)) return 0;
  const std::string folder = ExtractFilePath(target);
  const std::string base = target.substr(folder.size());
  DIR* dir = opendir(FolderOf(target).c_str());
  if (!dir) return 0;
  int removed = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsTemporaryNameFor(name, base)) continue;
    struct stat st {};
    const std::string file = folder + name;
    // lstat with S_ISREG means only regular files are removed, never links or folders with a
    // matching name.
    if (lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(file.c_str()) == 0)
      ++removed;
  }
  closedir(dir);
  return removed;
}

bool StampPreciselyAndStat(int fd, bool& precise, struct stat& after) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // When both clocks read 10.000000000 s, the stamp becomes 10.000000001 s, which is off any
  // coarse tick.
  if (Nanoseconds(now) <= FileStampClockNs()) ++now.tv_nsec;  // never a tick itself
  // The nudge can carry: a tv_nsec of 999999999 plus one becomes 0, with one more second.
  if (now.tv_nsec >= 1000000000) {
    now.tv_nsec -= 1000000000;
    ++now.tv_sec;
  }
  const timespec times[2] = {{0, UTIME_OMIT}, now};
  const bool stamped = futimens(fd, times) == 0;
  precise = false;
  if (fstat(fd, &after) != 0) return false;
  // A file system that rounds times to coarser units stores a different value, and precise stays
  // false.
  precise = stamped && Nanoseconds(after.st_mtim) == Nanoseconds(now);
  return true;
}

bool StampPrecisely(int fd) {
  bool precise = false;
  struct stat st {};
  (void)StampPreciselyAndStat(fd, precise, st);
  return precise;
}
