// The durable replacement of a file on Linux: a temporary file beside it,
// fsync, an atomic exchange that checks what it displaced, fsync of the folder.
//
// The write protocol and the other actors. Every write of the INI file is a
// compare-and-swap: it builds on the version it read and lands only while the
// file is still that version. Against each other actor it guarantees:
// - An editor saving by rename: its rename is atomic, so the file is wholly
//   its version or ours. Our exchange displaces its version only when it came
//   after our check, and the check of the displaced file sees the change and
//   exchanges it back (until then, a few milliseconds, a reader of the name
//   sees our version); its rename after our exchange replaces ours. Its edit
//   is never undone; our write is then made again over its version.
// - An editor saving in place (truncate, write): its first write changes the
//   size or the stamp of the file we displaced, so the check puts it back and
//   our write is made again. A version whose stamp lies within a clock tick of
//   the read is also compared byte for byte. An editor that opens the name
//   just after the exchange saves into our new file; a same-size save within
//   the clock tick of our stamp may leave no later stamp, so the identity we
//   keep as our version is compared with the file we wrote, and a difference
//   makes the write read the editor's version and be made again. An editor
//   whose open found the old file just before the exchange holds it open for
//   writing, or waits in its open for the read lease taken on the displaced
//   file while it is checked and removed: the file is put back for it. Only
//   where leases are refused (a file of another owner, a file system without
//   them) is that last window, the exchange and one stat, left open. While
//   an editor keeps the file open for writing, each write is put back, and
//   after 2 s it is skipped with its log line. The in-place patch
//   (platform/base/linux/FilePatch.cpp) holds a write lease instead: an
//   editor's open waits for its one write, so its save comes wholly before
//   (the patch sees it and is made again) or after it. Between the patches
//   of a service cycle the file stays open without a lease; a save made
//   then shows in the version or the name that the next patch checks under
//   its lease, and that descriptor is closed before any replacement, whose
//   check would take it for an editor's.
// - A second instance of the program: it is one more writer that saves by
//   exchange or patch; the compare-and-swap orders the two, neither undoes the
//   other (the program also refuses to run twice for one INI file).
// - kill -9 at any point: the file is the old or the new version, never torn
//   (the patch writes bytes within one 512-byte sector in one write); a
//   temporary file may remain, and RemoveStaleTemporaries removes it at the
//   next start.
// - Power loss: the new file is synced before the exchange and the folder
//   after it, so the name never leads to an unwritten file (an empty INI
//   after a crash); a patch is synced before the write returns, or, in a
//   service cycle, once at the cycle's end (a group commit), so a power loss
//   may lose the stamps of the last cycle, never the file.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/FdGuard.h"
#include "platform/base/posix/PosixFiles.h"

namespace {

// The mode and owner the replacement must carry, and the version now there.
struct TargetFacts {
  bool Exists = false;
  mode_t Mode = 0;
  uid_t Owner = 0;
  gid_t Group = 0;
  FileIdentity Version;
};

// Finds what the replacement of `target` must carry; false when the existing
// file may not be replaced (not a regular file, read-only, not writable),
// with errno telling why.
bool ReadTargetFacts(const std::string& target, unsigned newMode, TargetFacts& facts) {
  struct stat st {};
  if (stat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    facts.Mode = static_cast<mode_t>(newMode & 07777);
    return true;
  }
  facts.Exists = true;
  facts.Version = IdentityOf(st);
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
  facts.Mode = st.st_mode & 07777;
  facts.Owner = st.st_uid;
  facts.Group = st.st_gid;
  return true;
}

// Gives the written temporary file the target's attributes and makes it durable.
bool FillTemporary(int fd, const TargetFacts& facts) {
  if (fchmod(fd, facts.Mode) != 0) return false;
  if (facts.Exists) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    if ((st.st_uid != facts.Owner || st.st_gid != facts.Group) &&
        fchown(fd, facts.Owner, facts.Group) != 0)
      return false;
  }
  return fsync(fd) == 0;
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

// A read lease on the file at `path` for as long as this lives. It is granted
// only while no program has the file open for writing, and a program that
// opens it for writing (or truncates it) meanwhile waits in its open until
// the lease goes: that is how a writer shows that it is saving into the file.
// Without leases (not the owner, a file system without them) no writer shows.
class ReadLease {
 public:
  explicit ReadLease(const std::string& path)
      : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    if (fd_ < 0) return;
    held_ = fcntl(fd_, F_SETSIG, SIGURG) == 0 && fcntl(fd_, F_SETLEASE, F_RDLCK) == 0;
    writerOpen_ = !held_ && errno == EAGAIN;
  }
  ~ReadLease() {
    if (fd_ < 0) return;
    if (held_) (void)fcntl(fd_, F_SETLEASE, F_UNLCK);
    close(fd_);
  }
  ReadLease(const ReadLease&) = delete;
  ReadLease& operator=(const ReadLease&) = delete;
  // True when a program has the file open for writing, or has begun to open
  // it for writing since the lease was granted.
  bool WriterCame() const { return writerOpen_ || (held_ && fcntl(fd_, F_GETLEASE) != F_RDLCK); }

 private:
  int fd_;
  bool held_ = false;
  bool writerOpen_ = false;
};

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
  {
    // `temp` now names the displaced file. An editor whose open found it by
    // the old name has it open for writing, or waits in its open for the
    // lease: its save goes into this file, which is put back for it.
    const ReadLease displaced(temp);
    if (!displaced.WriterCame() && IsExpectedVersion(temp, expected, expectedContent) &&
        !displaced.WriterCame()) {
      (void)unlink(temp.c_str());  // under the lease: no writer reaches it now
      return SwapResult::Swapped;
    }
    // Another program changed the file since it was read: give its version back.
    (void)renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
  }
  // Should yet another version have come meanwhile, that newest one stays.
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

// A temporary file that is removed when this goes: before the swap it holds
// the new content, after it the displaced old file (or ours, put back out).
class Temporary {
 public:
  explicit Temporary(const std::string& target) : path_(MakeTemporary(target, fd_)) {}
  ~Temporary() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  const std::string& Path() const { return path_; }
  // The file left the path (moved in place, or removed): nothing to remove.
  void Gone() { path_.clear(); }
  int Fd() const { return fd_; }
  // Closes the file now; false when close reports an error.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace

ReplaceOutcome ReplaceFileIfUnchanged(const std::string& path,
                                      const std::vector<std::string_view>& content,
                                      const FileIdentity& expected,
                                      const std::string* expectedContent, FileIdentity& written,
                                      bool& preciseStamp, FileResult& failure, unsigned newMode) {
  preciseStamp = false;
  failure = FileResult();
  const auto fail = [&failure](FileResult why) {
    failure = why;
    return ReplaceOutcome::Failed;
  };
  std::string target;
  TargetFacts facts;
  if (!ResolveLinks(path, target) || !ReadTargetFacts(target, newMode, facts))
    return fail(FileResult::FromLastError());
  if (!SameVersion(facts.Version, expected)) return ReplaceOutcome::Changed;

  Temporary temp(target);
  if (temp.Path().empty()) return fail(FileResult::FromLastError());
  for (std::string_view piece : content) {
    if (FileResult wrote = WriteAll(temp.Fd(), piece); !wrote) return fail(wrote);
  }
  preciseStamp = StampPrecisely(temp.Fd());
  struct stat st {};
  if (!FillTemporary(temp.Fd(), facts) || fstat(temp.Fd(), &st) != 0)
    return fail(FileResult::FromLastError());
  const FileIdentity ours = IdentityOf(st);

  ReachWriteStep(TWriteStep::BeforeExchange, target);
  SwapResult swap = SwapIn(temp.Path(), target, expected, expectedContent, ours);
  if (swap == SwapResult::Unsupported)
    swap = CheckAndRename(temp.Path(), target, expected, expectedContent);
  if (swap == SwapResult::Failed) return fail(FileResult::FromLastError());
  if (swap == SwapResult::NotExpected) return ReplaceOutcome::Changed;
  temp.Gone();
  ReachWriteStep(TWriteStep::AfterExchange, target);
  if (fstat(temp.Fd(), &st) != 0) return fail(FileResult::FromLastError());
  written = IdentityOf(st);
  // An editor that saved into our new file in place right after the exchange
  // (it opened the name then) may leave no new stamp behind it later: its
  // version is the file now, and the caller reads it and writes again.
  if (!SameVersion(written, ours)) return ReplaceOutcome::Changed;
  if (!temp.Close()) return fail(FileResult::FromLastError());
  if (FileResult synced = SyncFolder(FolderOf(target)); !synced) return fail(synced);
  return ReplaceOutcome::Replaced;
}
