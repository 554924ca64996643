// The in-place patch on Linux: bytes inside one disk sector overwritten under
// a write lease, the one write of a file that is not "a temporary file, then a
// rename" (the protocol and its reasons: platform/base/linux/FileReplace.cpp),
// and the later flush of such bytes.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/base/FdGuard.h"
#include "platform/base/posix/PosixFiles.h"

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

// True when the file at `path` is the file `id` (links followed).
bool NameLeadsTo(const std::string& path, const FileIdentity& id) {
  FileIdentity named;
  return StatFile(path, named) && named.Exists && SameFile(named, id);
}

// True when the open file is still the version `expected`, still named by
// `path`, and (when given) holds `expectedContent`.
bool OpenFileIsExpected(int fd, const std::string& path, const FileIdentity& expected,
                        const std::string* expectedContent) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !SameVersion(IdentityOf(st), expected) || !NameLeadsTo(path, expected))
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
    failure = n < 0 ? FileResult::FromLastError() : FileResult::Failure(ENOSPC);
    return PatchOutcome::Failed;
  }
  preciseStamp = StampPrecisely(fd);
  if ((flush && fdatasync(fd) != 0) || fstat(fd, &st) != 0) {
    failure = FileResult::FromLastError();
    return PatchOutcome::Failed;
  }
  written = IdentityOf(st);
  ReachWriteStep(TWriteStep::AfterPatch, path);
  // Renamed over meanwhile: the value went into the replaced file; write again.
  if (!NameLeadsTo(path, written)) return PatchOutcome::Changed;
  return PatchOutcome::Patched;
}

FileResult SyncFileData(const std::string& path, const FileIdentity& written) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? FileResult() : FileResult::FromLastError();
  FdGuard guard(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) return FileResult::FromLastError();
  if (!SameFile(IdentityOf(st), written)) return FileResult();
  if (fdatasync(fd) != 0) return FileResult::FromLastError();
  return FileResult();
}
