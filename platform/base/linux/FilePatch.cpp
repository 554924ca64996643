// The in-place patch on Linux: bytes inside one disk sector overwritten under
// a write lease, the one write of a file that is not "a temporary file, then a
// rename" (the protocol and its reasons: platform/base/linux/FileReplace.cpp),
// and the later flush of such bytes.
//
// A patch through a kept descriptor (a service cycle's TKeptFile) costs the
// lease and its release, one fstat and one stat of the name before the write,
// the write, the stamp with its fstat, and one stat of the name after it; a
// fresh descriptor adds its open and F_SETSIG. The flush of a cycle's patches
// is one fdatasync through the kept descriptor.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/base/FdGuard.h"
#include "platform/base/posix/PosixFiles.h"

namespace {

// Holds a write lease on a file for as long as it lives (its descriptor's
// F_SETSIG is set when it is opened, so that a lease break is signalled with
// SIGURG, which is ignored by default, never with SIGIO).
class WriteLease {
 public:
  explicit WriteLease(int fd) : fd_(fd), held_(fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {}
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

// Opens the file for a patch; -1 when it cannot be opened (or given the
// signal its lease needs).
int OpenForPatch(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (fcntl(fd, F_SETSIG, SIGURG) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The patch through the open file `fd`, under a write lease: nobody else has
// the file open from the check of its version and name to the write.
PatchOutcome PatchOpenFile(int fd, const std::string& path, int64_t offset, std::string_view bytes,
                           const FileIdentity& expected, const std::string* expectedContent,
                           FileIdentity& written, bool& preciseStamp, FileResult& failure,
                           bool flush) {
  // Granted only while no other program has the file open.
  const WriteLease lease(fd);
  if (!lease.Held()) return PatchOutcome::Unsupported;
  struct stat st {};
  // Read-only (no write bit) and odd files take the path that reports them;
  // the mode is looked at each time, as a kept descriptor may write anyway.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    return PatchOutcome::Unsupported;
  // Still the version the bytes were made for, still the file the name leads
  // to (an editor's rename since the open leaves a kept descriptor on the old
  // file), and where the stamp cannot tell, still the same bytes.
  if (!SameVersion(IdentityOf(st), expected) || !NameLeadsTo(path, expected))
    return PatchOutcome::Changed;
  if (expectedContent) {
    std::string content;
    if (lseek(fd, 0, SEEK_SET) != 0 || !ReadAll(fd, content) || content != *expectedContent)
      return PatchOutcome::Changed;
  }
  ssize_t n = -1;
  do n = pwrite(fd, bytes.data(), bytes.size(), offset);
  while (n < 0 && errno == EINTR);
  // Bytes within one sector go in one write or not at all.
  if (n != static_cast<ssize_t>(bytes.size())) {
    failure = n < 0 ? FileResult::FromLastError() : FileResult::Failure(ENOSPC);
    return PatchOutcome::Failed;
  }
  // The stat that tells whether the stamp was kept is the written identity:
  // under the lease nothing else changes the file, and fdatasync changes no
  // field of it.
  if (!StampPreciselyAndStat(fd, preciseStamp, st) || (flush && fdatasync(fd) != 0)) {
    failure = FileResult::FromLastError();
    return PatchOutcome::Failed;
  }
  written = IdentityOf(st);
  ReachWriteStep(TWriteStep::AfterPatch, path);
  // Renamed over meanwhile: the value went into the replaced file; write again.
  if (!NameLeadsTo(path, written)) return PatchOutcome::Changed;
  return PatchOutcome::Patched;
}

}  // namespace

PatchOutcome PatchFileInPlace(const std::string& path, int64_t offset, std::string_view bytes,
                              const FileIdentity& expected, const std::string* expectedContent,
                              FileIdentity& written, bool& preciseStamp, FileResult& failure,
                              bool flush, TKeptFile* kept) {
  preciseStamp = false;
  failure = FileResult();
  if (!PatchFitsInPlace(offset, bytes, expected)) return PatchOutcome::Unsupported;
  // Without a kept file, one of its own for this one patch.
  TKeptFile own;
  TKeptFile& file = kept ? *kept : own;
  if (!file.IsOpen()) {
    const int fd = OpenForPatch(path);
    if (fd < 0) return PatchOutcome::Unsupported;
    file.Keep(fd);
  }
  const PatchOutcome outcome =
      PatchOpenFile(static_cast<int>(file.Handle()), path, offset, bytes, expected, expectedContent,
                    written, preciseStamp, failure, flush);
  if (outcome == PatchOutcome::Patched)
    file.SetWritten(written);
  else
    file.Close();  // the next patch opens what the name leads to then
  return outcome;
}

FileResult SyncFileData(const std::string& path, const FileIdentity& written, TKeptFile* kept) {
  if (kept && kept->IsOpen() && kept->Written().Exists && SameFile(kept->Written(), written))
    return fdatasync(static_cast<int>(kept->Handle())) == 0 ? FileResult()
                                                            : FileResult::FromLastError();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? FileResult() : FileResult::FromLastError();
  FdGuard guard(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) return FileResult::FromLastError();
  if (!SameFile(IdentityOf(st), written)) return FileResult();
  if (fdatasync(fd) != 0) return FileResult::FromLastError();
  return FileResult();
}
