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
#include <vector>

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

bool ReadAll(int fd, std::string& out) {
  out.clear();
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
}

bool WriteAll(int fd, std::string_view content) {
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  std::string folder = ExtractFilePath(path);
  return folder.empty() ? std::string("./") : folder;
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
  return false;
}

// Mode and owner that the replacement must carry; false when the existing
// file may not be replaced (not a regular file, read-only, not writable).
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
  if (!S_ISREG(st.st_mode)) return false;
  // No write bit at all counts as read-only, even for root.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  if (access(target.c_str(), W_OK) != 0) return false;
  mode = st.st_mode & 07777;
  uid = st.st_uid;
  gid = st.st_gid;
  return true;
}

bool SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  FdGuard guard(fd);
  // Some file systems cannot sync a folder; the rename itself stands.
  return fsync(fd) == 0 || errno == EINVAL;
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

bool ReadWholeFile(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  FdGuard guard(fd);
  return ReadAll(fd, out);
}

bool ReadFileOrMissing(const std::string& path, std::string& out) {
  out.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  FdGuard guard(fd);
  return ReadAll(fd, out);
}

namespace {

// A temporary file beside `target`, open for writing; "" when none can be made.
std::string MakeTemporary(const std::string& target, int& fd) {
  std::string temp = FolderOf(target) + "." + target.substr(ExtractFilePath(target).size()) +
                     kTempTag + std::string(kTempRandomChars, 'X');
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

ReplaceOutcome ReplaceFileIfUnchanged(const std::string& path,
                                      const std::vector<std::string_view>& content,
                                      const FileIdentity& expected,
                                      const std::string* expectedContent, FileIdentity& written,
                                      bool& preciseStamp, unsigned newMode) {
  preciseStamp = false;
  std::string target;
  if (!ResolveLinks(path, target)) return ReplaceOutcome::Failed;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  bool exists = false;
  FileIdentity now;
  if (!TargetAttributes(target, newMode, mode, uid, gid, exists, now))
    return ReplaceOutcome::Failed;
  if (!SameVersion(now, expected)) return ReplaceOutcome::Changed;

  int fd = -1;
  const std::string temp = MakeTemporary(target, fd);
  if (temp.empty()) return ReplaceOutcome::Failed;
  FdGuard guard(fd);
  bool ok = true;
  for (std::string_view piece : content) ok = ok && WriteAll(fd, piece);
  preciseStamp = ok && StampPrecisely(fd);
  ok = ok && FillTemporary(fd, mode, exists, uid, gid);
  struct stat st {};
  ok = ok && fstat(fd, &st) == 0;
  SwapResult swap = SwapResult::Failed;
  if (ok) {
    swap = SwapIn(temp, target, expected, expectedContent, IdentityOf(st));
    if (swap == SwapResult::Unsupported)
      swap = CheckAndRename(temp, target, expected, expectedContent);
  }
  if (swap == SwapResult::Swapped && fstat(fd, &st) == 0) written = IdentityOf(st);
  ok = guard.CloseNow() && swap == SwapResult::Swapped;
  // After a swap `temp` names the displaced old file; otherwise our new one.
  unlink(temp.c_str());
  if (swap == SwapResult::NotExpected) return ReplaceOutcome::Changed;
  if (!ok) return ReplaceOutcome::Failed;
  return SyncFolder(FolderOf(target)) ? ReplaceOutcome::Replaced : ReplaceOutcome::Failed;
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
                              FileIdentity& written, bool& preciseStamp) {
  preciseStamp = false;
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
  if (pwrite(fd, bytes.data(), bytes.size(), offset) != static_cast<ssize_t>(bytes.size()))
    return PatchOutcome::Failed;
  preciseStamp = StampPrecisely(fd);
  if (fdatasync(fd) != 0 || fstat(fd, &st) != 0) return PatchOutcome::Failed;
  written = IdentityOf(st);
  // Renamed over meanwhile: the value went into the replaced file; write again.
  FileIdentity named;
  if (!StatFile(path, named) || named.Inode != written.Inode || named.Device != written.Device)
    return PatchOutcome::Changed;
  return PatchOutcome::Patched;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& content, unsigned newMode) {
  // Whatever version is there now is the one to replace.
  for (int attempt = 0; attempt < 10; ++attempt) {
    FileIdentity expected;
    if (!StatFile(path, expected)) return false;
    FileIdentity written;
    bool precise = false;
    switch (ReplaceFileIfUnchanged(path, {content}, expected, nullptr, written, precise, newMode)) {
      case ReplaceOutcome::Replaced:
        return true;
      case ReplaceOutcome::Failed:
        return false;
      case ReplaceOutcome::Changed:
        break;
    }
  }
  return false;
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

bool ReadFileVersion(const std::string& path, std::string& out, FileIdentity& id) {
  out.clear();
  id = FileIdentity();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  FdGuard guard(fd);
  for (int attempt = 0; attempt < 5; ++attempt) {
    struct stat before {};
    struct stat after {};
    if (fstat(fd, &before) != 0 || lseek(fd, 0, SEEK_SET) != 0 || !ReadAll(fd, out) ||
        fstat(fd, &after) != 0)
      return false;
    id = IdentityOf(after);
    if (IdentityOf(before) == id) return true;
  }
  return true;  // still changing: the caller sees a recent stamp and reads again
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
  const int step = watching ? static_cast<int>(std::min<int64_t>(timeoutMs, INT32_MAX)) : 20;
  return poll(&p, 1, static_cast<int>(std::min<int64_t>(step, timeoutMs))) > 0 ||
         (StatFile(path, now) && !(now == seen));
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
  const std::string folder = FolderOf(target);
  const std::string base = target.substr(ExtractFilePath(target).size());
  DIR* dir = opendir(folder.c_str());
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

std::string ExecutablePath() {
  std::vector<char> buffer(256);
  for (int attempt = 0; attempt < 8; ++attempt) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "";
    if (static_cast<size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 4);
  }
  return "";
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  size_t slash = path.rfind('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < nameStart) return path + ext;
  return path.substr(0, dot) + ext;
}

std::string ExtractFilePath(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string PathBesideFile(const std::string& file, const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  return ExtractFilePath(file) + path;
}
