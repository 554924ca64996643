// File-system access: whole-file reads with their identity, the atomic and
// durable replacement of a file (temporary file, fsync, exchange or rename,
// fsync of the folder) with a compare-and-swap check, and paths.
#include "platform/base/Files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/base/Deadline.h"
#include "platform/base/FdGuard.h"
#include "platform/base/Text.h"

namespace {

// The name part of a temporary file: "." + base + kTempTag + six characters.
constexpr const char* kTempTag = ".zelvo-";
constexpr size_t kTempRandomChars = 6;

int64_t Nanoseconds(const timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.Exists = true;
  id.Device = st.st_dev;
  id.Inode = st.st_ino;
  id.Size = st.st_size;
  id.ModifiedNs = Nanoseconds(st.st_mtim);
  id.ChangedNs = Nanoseconds(st.st_ctim);
  return id;
}

// The same version of the file's content: ctime left out, since moving a
// file by rename or exchange changes it.
bool SameVersion(const FileIdentity& a, const FileIdentity& b) {
  if (!a.Exists || !b.Exists) return a.Exists == b.Exists;
  return a.Device == b.Device && a.Inode == b.Inode && a.Size == b.Size &&
         a.ModifiedNs == b.ModifiedNs;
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
      return FileResult::FromErrno();
    }
    out.append(buffer, static_cast<size_t>(n));
  }
}

// Follows symbolic links (at most 40, like the kernel) to the file that a
// write must replace; a dangling link gives the path it points to.
bool ResolveLinks(const std::string& path, std::string& target) {
  target = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISLNK(st.st_mode)) return true;
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t n = readlink(target.c_str(), buffer.data(), buffer.size() - 1);
    if (n < 0) return false;
    std::string link(buffer.data(), static_cast<size_t>(n));
    target = link.starts_with("/") ? link : ExtractFilePath(target) + link;
  }
  errno = ELOOP;
  return false;
}

// Mode and owner that the replacement must carry; false when the existing
// file may not be replaced (not a regular file, read-only, not writable),
// with errno telling why.
bool TargetAttributes(const std::string& target, unsigned newMode, mode_t& mode, uid_t& uid,
                      gid_t& gid, bool& exists, FileIdentity& id) {
  struct stat st {};
  id = FileIdentity();
  if (stat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    exists = false;
    mode = static_cast<mode_t>(newMode & 07777);
    return true;
  }
  exists = true;
  id = IdentityOf(st);
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  // No write bit at all counts as read-only, even for root.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    errno = EACCES;
    return false;
  }
  if (access(target.c_str(), W_OK) != 0) return false;
  mode = st.st_mode & 07777;
  uid = st.st_uid;
  gid = st.st_gid;
  return true;
}

// Gives the written temporary file the target's attributes and makes it durable.
bool FillTemporary(int fd, mode_t mode, bool exists, uid_t uid, gid_t gid) {
  if (fchmod(fd, mode) != 0) return false;
  if (exists) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    if ((st.st_uid != uid || st.st_gid != gid) && fchown(fd, uid, gid) != 0) return false;
  }
  return fsync(fd) == 0;
}

}  // namespace

FileResult FileResult::FromErrno() { return Failure(errno); }

std::string FileResult::Reason() const {
  if (error_ == 0) return std::string();
  char buffer[256];
  return strerror_r(error_, buffer, sizeof buffer);
}

FileResult WriteAll(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FileResult::FromErrno();
    if (n == 0) return FileResult::Failure(ENOSPC);
    done += static_cast<size_t>(n);
  }
  return FileResult();
}

FileResult SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FileResult::FromErrno();
  FdGuard guard(fd);
  // Some file systems cannot sync a folder; the rename itself stands.
  if (fsync(fd) != 0 && errno != EINVAL) return FileResult::FromErrno();
  return FileResult();
}

FileResult ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileResult::FromErrno();
  FdGuard guard(fd);
  return ReadAll(fd, out);
}

FileResult ReadRegularFile(const std::string& path, std::string& out) {
  out.clear();
  // Non-blocking open: a FIFO would otherwise wait for a writer.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return FileResult::FromErrno();
  FdGuard guard(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) return FileResult::FromErrno();
  if (!S_ISREG(st.st_mode)) return FileResult::Failure(EINVAL);
  return ReadAll(fd, out);
}

FileResult ReadOwnedFile(const std::string& path, size_t maxBytes, std::string& out,
                         FileOwnership& facts) {
  out.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return FileResult::FromErrno();
  FdGuard guard(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) return FileResult::FromErrno();
  if (!S_ISREG(st.st_mode)) return FileResult::Failure(EINVAL);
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

FileResult ReadFileOrMissing(const std::string& path, std::string& out) {
  out.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? FileResult() : FileResult::FromErrno();
  FdGuard guard(fd);
  return ReadAll(fd, out);
}

FileResult CreateFileForWriting(const std::string& path, int& fd) {
  fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  return fd < 0 ? FileResult::FromErrno() : FileResult();
}

namespace {

// A temporary file beside `target`, open for writing (close-on-exec, mode
// 0600); "" when none can be made, with errno telling why.
std::string MakeTemporary(const std::string& target, int& fd) {
  const std::string folder = ExtractFilePath(target);
  std::string temp =
      folder + "." + target.substr(folder.size()) + kTempTag + std::string(kTempRandomChars, 'X');
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  fd = mkostemp(name.data(), O_CLOEXEC);
  return fd < 0 ? std::string() : std::string(name.data());
}

// Gives the temporary file the precise time of the write as its mtime: a
// change the kernel stamps later carries a clock tick, never this value.
// True when the file system kept it to the nanosecond.
bool StampPrecisely(int fd) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (Nanoseconds(now) <= FileStampClockNs()) ++now.tv_nsec;  // never a tick itself
  if (now.tv_nsec >= 1000000000) {
    now.tv_nsec -= 1000000000;
    ++now.tv_sec;
  }
  const timespec times[2] = {{0, UTIME_OMIT}, now};
  struct stat st {};
  return futimens(fd, times) == 0 && fstat(fd, &st) == 0 &&
         Nanoseconds(st.st_mtim) == Nanoseconds(now);
}

// True when the file at `path` is the version `expected` (and, when given,
// holds exactly `expectedContent`).
bool IsExpectedVersion(const std::string& path, const FileIdentity& expected,
                       const std::string* expectedContent) {
  FileIdentity now;
  if (!StatFile(path, now) || !SameVersion(now, expected)) return false;
  if (!expectedContent || !now.Exists) return true;
  std::string content;
  FileIdentity read;
  return ReadFileVersion(path, content, read) && SameVersion(read, expected) &&
         content == *expectedContent;
}

enum class SwapResult { Swapped, NotExpected, Unsupported, Failed };

// Puts `temp` in place of `target` atomically and checks what it displaced;
// a displaced file that is not `expected` is put back.
SwapResult SwapIn(const std::string& temp, const std::string& target, const FileIdentity& expected,
                  const std::string* expectedContent, const FileIdentity& ours) {
  if (!expected.Exists) {
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
      return SwapResult::Swapped;
    if (errno == EEXIST) return SwapResult::NotExpected;
    return errno == EINVAL || errno == ENOSYS ? SwapResult::Unsupported : SwapResult::Failed;
  }
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno == ENOENT) return SwapResult::NotExpected;  // the file went away meanwhile
    return errno == EINVAL || errno == ENOSYS ? SwapResult::Unsupported : SwapResult::Failed;
  }
  // `temp` now names the displaced file.
  if (IsExpectedVersion(temp, expected, expectedContent)) return SwapResult::Swapped;
  // Another program changed the file since it was read: give its version back.
  // Should yet another version have come meanwhile, that newest one stays.
  (void)renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
  FileIdentity back;
  if (StatFile(temp, back) && back.Exists && !SameVersion(back, ours))
    (void)renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
  return SwapResult::NotExpected;
}

// For a file system without exchange: check, then rename (a short window).
SwapResult CheckAndRename(const std::string& temp, const std::string& target,
                          const FileIdentity& expected, const std::string* expectedContent) {
  if (!IsExpectedVersion(target, expected, expectedContent)) return SwapResult::NotExpected;
  return rename(temp.c_str(), target.c_str()) == 0 ? SwapResult::Swapped : SwapResult::Failed;
}

}  // namespace

FileResult WriteTemporaryFile(const std::string& target, std::string_view content, unsigned mode,
                              std::string& temp) {
  int fd = -1;
  temp = MakeTemporary(target, fd);
  if (temp.empty()) return FileResult::FromErrno();
  FdGuard guard(fd);
  FileResult result = WriteAll(fd, content);
  if (result && (fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0 || fsync(fd) != 0))
    result = FileResult::FromErrno();
  if (!guard.CloseNow() && result) result = FileResult::FromErrno();
  if (!result) {
    unlink(temp.c_str());
    temp.clear();
  }
  return result;
}

ReplaceOutcome ReplaceFileIfUnchanged(const std::string& path,
                                      const std::vector<std::string_view>& content,
                                      const FileIdentity& expected,
                                      const std::string* expectedContent, FileIdentity& written,
                                      bool& preciseStamp, FileResult& failure, unsigned newMode) {
  preciseStamp = false;
  failure = FileResult();
  std::string target;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  bool exists = false;
  FileIdentity now;
  if (!ResolveLinks(path, target) ||
      !TargetAttributes(target, newMode, mode, uid, gid, exists, now)) {
    failure = FileResult::FromErrno();
    return ReplaceOutcome::Failed;
  }
  if (!SameVersion(now, expected)) return ReplaceOutcome::Changed;

  int fd = -1;
  const std::string temp = MakeTemporary(target, fd);
  if (temp.empty()) {
    failure = FileResult::FromErrno();
    return ReplaceOutcome::Failed;
  }
  FdGuard guard(fd);
  for (std::string_view piece : content)
    if (failure) failure = WriteAll(fd, piece);
  preciseStamp = failure && StampPrecisely(fd);
  struct stat st {};
  if (failure && (!FillTemporary(fd, mode, exists, uid, gid) || fstat(fd, &st) != 0))
    failure = FileResult::FromErrno();
  SwapResult swap = SwapResult::Failed;
  if (failure) {
    swap = SwapIn(temp, target, expected, expectedContent, IdentityOf(st));
    if (swap == SwapResult::Unsupported)
      swap = CheckAndRename(temp, target, expected, expectedContent);
    if (swap == SwapResult::Failed) failure = FileResult::FromErrno();
  }
  if (swap == SwapResult::Swapped && fstat(fd, &st) == 0) written = IdentityOf(st);
  if (!guard.CloseNow() && failure) failure = FileResult::FromErrno();
  // After a swap `temp` names the displaced old file; otherwise our new one.
  unlink(temp.c_str());
  if (swap == SwapResult::NotExpected) {
    failure = FileResult();
    return ReplaceOutcome::Changed;
  }
  if (failure) failure = SyncFolder(FolderOf(target));
  return failure ? ReplaceOutcome::Replaced : ReplaceOutcome::Failed;
}

namespace {

constexpr int64_t kSectorBytes = 512;

// Holds a write lease on a file for as long as it lives; a lease break is
// signalled with SIGURG, which is ignored by default, never with SIGIO.
class WriteLease {
 public:
  explicit WriteLease(int fd)
      : fd_(fd), held_(fcntl(fd, F_SETSIG, SIGURG) == 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {}
  ~WriteLease() {
    if (held_) (void)fcntl(fd_, F_SETLEASE, F_UNLCK);
  }
  WriteLease(const WriteLease&) = delete;
  WriteLease& operator=(const WriteLease&) = delete;
  bool Held() const { return held_; }

 private:
  int fd_;
  bool held_;
};

// True when the open file is still the version `expected`, still named by
// `path`, and (when given) holds `expectedContent`.
bool OpenFileIsExpected(int fd, const std::string& path, const FileIdentity& expected,
                        const std::string* expectedContent) {
  struct stat st {};
  FileIdentity named;
  if (fstat(fd, &st) != 0 || !SameVersion(IdentityOf(st), expected) || !StatFile(path, named) ||
      named.Inode != expected.Inode || named.Device != expected.Device)
    return false;
  if (!expectedContent) return true;
  std::string content;
  return lseek(fd, 0, SEEK_SET) == 0 && ReadAll(fd, content) && content == *expectedContent;
}

}  // namespace

PatchOutcome PatchFileInPlace(const std::string& path, int64_t offset, std::string_view bytes,
                              const FileIdentity& expected, const std::string* expectedContent,
                              FileIdentity& written, bool& preciseStamp, FileResult& failure,
                              bool flush) {
  preciseStamp = false;
  failure = FileResult();
  const int64_t end = offset + static_cast<int64_t>(bytes.size());
  if (!expected.Exists || bytes.empty() || end > expected.Size ||
      offset / kSectorBytes != (end - 1) / kSectorBytes)
    return PatchOutcome::Unsupported;
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return PatchOutcome::Unsupported;
  FdGuard guard(fd);
  struct stat st {};
  // Read-only (no write bit) and odd files take the path that reports them.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    return PatchOutcome::Unsupported;
  WriteLease lease(fd);
  if (!lease.Held()) return PatchOutcome::Unsupported;
  if (!OpenFileIsExpected(fd, path, expected, expectedContent)) return PatchOutcome::Changed;
  ssize_t n = -1;
  do n = pwrite(fd, bytes.data(), bytes.size(), offset);
  while (n < 0 && errno == EINTR);
  // Bytes within one sector go in one write or not at all.
  if (n != static_cast<ssize_t>(bytes.size())) {
    failure = n < 0 ? FileResult::FromErrno() : FileResult::Failure(ENOSPC);
    return PatchOutcome::Failed;
  }
  preciseStamp = StampPrecisely(fd);
  if ((flush && fdatasync(fd) != 0) || fstat(fd, &st) != 0) {
    failure = FileResult::FromErrno();
    return PatchOutcome::Failed;
  }
  written = IdentityOf(st);
  // Renamed over meanwhile: the value went into the replaced file; write again.
  FileIdentity named;
  if (!StatFile(path, named) || named.Inode != written.Inode || named.Device != written.Device)
    return PatchOutcome::Changed;
  return PatchOutcome::Patched;
}

FileResult SyncFileData(const std::string& path, const FileIdentity& written) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? FileResult() : FileResult::FromErrno();
  FdGuard guard(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) return FileResult::FromErrno();
  const FileIdentity now = IdentityOf(st);
  if (now.Device != written.Device || now.Inode != written.Inode) return FileResult();
  if (fdatasync(fd) != 0) return FileResult::FromErrno();
  return FileResult();
}

FileResult ReplaceFileAtomically(const std::string& path, const std::string& content,
                                 unsigned newMode) {
  // Whatever version is there now is the one to replace.
  for (int attempt = 0; attempt < 10; ++attempt) {
    FileIdentity expected;
    if (!StatFile(path, expected)) return FileResult::FromErrno();
    FileIdentity written;
    bool precise = false;
    FileResult failure;
    switch (ReplaceFileIfUnchanged(path, {content}, expected, nullptr, written, precise, failure,
                                   newMode)) {
      case ReplaceOutcome::Replaced:
        return FileResult();
      case ReplaceOutcome::Failed:
        return failure;
      case ReplaceOutcome::Changed:
        break;
    }
  }
  // Changed under us every time.
  return FileResult::Failure(EAGAIN);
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
  if (fd < 0) return errno == ENOENT ? FileResult() : FileResult::FromErrno();
  FdGuard guard(fd);
  for (int attempt = 0; attempt < 5; ++attempt) {
    struct stat before {};
    struct stat after {};
    if (fstat(fd, &before) != 0 || lseek(fd, 0, SEEK_SET) != 0) return FileResult::FromErrno();
    if (FileResult read = ReadAll(fd, out); !read) return read;
    if (fstat(fd, &after) != 0) return FileResult::FromErrno();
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

bool IsTemporaryNameFor(const std::string& name, const std::string& base) {
  const std::string stem = "." + base + kTempTag;
  if (name.size() != stem.size() + kTempRandomChars || name.compare(0, stem.size(), stem) != 0)
    return false;
  for (size_t i = stem.size(); i < name.size(); ++i) {
    if (!IsAsciiAlnum(name[i])) return false;
  }
  return true;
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
    if (lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(file.c_str()) == 0)
      ++removed;
  }
  closedir(dir);
  return removed;
}

std::string LinkTarget(const std::string& path) {
  std::string target;
  if (!ResolveLinks(path, target) || target == path) return "";
  return target;
}

bool DeleteFileIfExists(const std::string& path) { return unlink(path.c_str()) == 0; }

bool FileExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool IsReadableByOthers(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

bool SetCurrentDir(const std::string& path) { return chdir(path.c_str()) == 0; }

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  size_t slash = path.rfind('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < nameStart) return path + ext;
  return path.substr(0, dot) + ext;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ExtractFilePath(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string PathBesideFile(const std::string& file, const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  return ExtractFilePath(file) + path;
}
