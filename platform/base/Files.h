// File-system access for the whole program, the same on every system:
// whole-file reads with the identity of the version read, the atomic, durable
// and compare-and-swap replacement of a file and its in-place patch, writing
// all of a text, temporary files, folder sync, waiting for a file to change,
// deletion, paths and the working directory. Failures carry the system's
// error code, so that a message can give the reason. The implementations are
// per system: platform/base/posix/ and platform/base/linux/ (reads, writes,
// paths; the replacement, the patch under a lease and the watch), and
// platform/base/windows/ (the same with the wide-character API).
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/ErrorCode.h"
#include "platform/base/FdGuard.h"

// The outcome of a file operation: success, or the error code of its failure.
class FileResult {
 public:
  // Success.
  FileResult() = default;
  // A failure with `error` (an error code; kNoError counts as EIO).
  static FileResult Failure(TErrorCode error) {
    return FileResult(error == kNoError ? EIO : error);
  }
  // A failure with the calling thread's last system error.
  static FileResult FromLastError() { return Failure(LastErrorCode()); }
  explicit operator bool() const { return error_ == kNoError; }
  // The error code of the failure; kNoError on success.
  TErrorCode Error() const { return error_; }
  // The failure as the system words it ("No space left on device"); "" on success.
  std::string Reason() const { return ErrorCodeText(error_); }

 private:
  explicit FileResult(TErrorCode error) : error_(error) {}
  TErrorCode error_ = kNoError;
};

// Writes all of `text` to `file`, restarting after signals and short writes. A
// write that takes no byte fails with ENOSPC; otherwise the write's error code.
FileResult WriteAll(TFileHandle file, std::string_view text);

// The line end of a text file that the program starts: LF on POSIX, CR LF on
// Windows, as each system's own text files have it.
extern const char* const kTextLineEnd;

// fsync of the folder `folder`, so that a rename or a new name in it lasts. A
// file system that cannot sync folders (EINVAL) counts as success.
FileResult SyncFolder(const std::string& folder);

// Writes `content` durably (fsync) to a new temporary file of mode `mode` in
// the folder of `target`, named as RemoveStaleTemporaries knows it, opened
// close-on-exec; `temp` gets its path. A failure leaves no file behind.
FileResult WriteTemporaryFile(const std::string& target, std::string_view content, unsigned mode,
                              std::string& temp);

// Creates or truncates `path` for writing (mode 0600 when new), not inherited
// by programs the process starts; `file` gets the open file, which the caller
// closes (FdGuard).
FileResult CreateFileForWriting(const std::string& path, TFileHandle& file);

// Opens `path` for appending (mode 0600 when new), so that every write lands at
// the end, not inherited by programs the process starts; on Windows shared with
// every other program, so that the file can be read, copied and rotated while
// it is written. `file` gets the open file, which the caller closes.
FileResult OpenFileForAppending(const std::string& path, TFileHandle& file);

// What tells one version of a file from another: any change of its content
// (in place or by a rename over it) alters at least one field.
struct FileIdentity {
  bool Exists = false;
  uint64_t Volume = 0;     // the file system it is on (a device, a volume serial)
  uint64_t FileIndex = 0;  // the file within it (an inode, a file index)
  int64_t Size = 0;
  int64_t ModifiedNs = 0;  // mtime, nanoseconds since the epoch
  int64_t ChangedNs = 0;   // ctime, nanoseconds since the epoch
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` (links followed) with one stat; a missing
// file gives Exists false. False when the file cannot be examined.
bool StatFile(const std::string& path, FileIdentity& id);

// Reads the whole file and the identity of the version read (a change during
// the read starts it again after a short, doubling pause, five times at most). A missing file reads
// as empty with Exists false. Fails when an existing file cannot be read.
FileResult ReadFileVersion(const std::string& path, std::string& out, FileIdentity& id);

// The wall clock in nanoseconds as the kernel stamps file changes with it (its
// coarse clock); a change made from now on carries this stamp or a later one.
int64_t FileStampClockNs();

// The points of a replacement and of an in-place patch at which a change by
// another program decides a race branch. Each is reached in every write; a
// test's hook acts there as the other program would.
enum class TWriteStep {
  // The new file is written and synced, the target found unchanged; the
  // exchange with it comes next (a change now is put back by the exchange).
  BeforeExchange,
  // The new file has the name; its identity, read next, becomes the version
  // written (a save into it now must show as a change).
  AfterExchange,
  // The bytes are written in place; the check that the name still leads to
  // the patched file comes next (a rename over it now makes the write redo).
  AfterPatch,
};

// Sets the hook called with each step and the target's path, for this whole
// process (an empty hook: none). For tests only; the hook must not open the
// target itself, which a patch holds under a lease at AfterPatch.
void SetWriteStepHook(std::function<void(TWriteStep step, const std::string& target)> hook);
// Calls the hook, if one is set (for the implementations of the protocol).
void ReachWriteStep(TWriteStep step, const std::string& target);

// How a compare-and-swap replacement ended.
enum class ReplaceOutcome { Replaced, Changed, Failed };

// Replaces the file at `path` (a symbolic link is followed) with `content`,
// but only while it is still the version `expected` (same volume, file, size
// and mtime; Exists false: still missing). When `expectedContent` is given the
// displaced file's bytes must equal it too (for a version whose stamp cannot
// rule out a change within the same clock tick). Temporary file in the same
// folder, fsync, atomic exchange with the file, check of what was displaced
// (exchanged back when it was not `expected`), fsync of the folder. The new
// file's mtime is the precise time of the write, so that any later change
// stamped by the kernel differs from it. Changed: the file was not `expected`
// and stays as it is. Failed: the file cannot be replaced (a missing folder,
// no write permission bit, not a regular file, an owner that cannot be kept)
// or the write failed. `written` gets the new
// file's identity; `preciseStamp` tells whether the file system kept that
// precise mtime; `failure` the reason of Failed (success otherwise). No
// temporary file is left behind.
// The new content is given as pieces written one after the other.
ReplaceOutcome ReplaceFileIfUnchanged(const std::string& path,
                                      const std::vector<std::string_view>& content,
                                      const FileIdentity& expected,
                                      const std::string* expectedContent, FileIdentity& written,
                                      bool& preciseStamp, FileResult& failure,
                                      unsigned newMode = 0600);

// How an in-place overwrite ended.
enum class PatchOutcome { Patched, Changed, Unsupported, Failed };

// The open file that the in-place patches of one run of writes (a service
// cycle) and their flush share, so that a patch need not open the file again.
// On Linux it holds the descriptor of the file last patched (close-on-exec;
// no lease is held between patches, so an editor's open never waits for it);
// on Windows it stays empty, since a handle held between writes could block
// an editor's save. Close it when the run ends: nothing of the file stays
// open in the wait.
class TKeptFile {
 public:
  TKeptFile() = default;
  ~TKeptFile() { Close(); }
  TKeptFile(const TKeptFile&) = delete;
  TKeptFile& operator=(const TKeptFile&) = delete;
  bool IsOpen() const { return handle_ != kNoFile; }
  void Close() {
    if (handle_ != kNoFile) (void)FdGuard::CloseDescriptor(handle_);
    handle_ = kNoFile;
    file_ = FileIdentity();
  }
  // For the implementations: the open file, and the version last written
  // through it (Exists false until a write).
  TFileHandle Handle() const { return handle_; }
  const FileIdentity& Written() const { return file_; }
  // Takes `handle` over (closing the one held before).
  void Keep(TFileHandle handle) {
    Close();
    handle_ = handle;
  }
  void SetWritten(const FileIdentity& written) { file_ = written; }

 private:
  TFileHandle handle_ = kNoFile;
  FileIdentity file_;
};

// True when `bytes` at `offset` may be patched in place into the existing
// file `expected`: not empty, inside the file and inside one 512-byte disk
// sector, so that the write lands whole or not at all.
bool PatchFitsInPlace(int64_t offset, std::string_view bytes, const FileIdentity& expected);

// Overwrites `bytes` at `offset` of the file at `path` in place and durably
// (fdatasync), only while it is still the version `expected` (and, when given,
// holds `expectedContent`) and no other program has it open: a write lease
// keeps any other open waiting for the moment of the write, so an editor's
// save comes wholly before or after it. Only for bytes inside one 512-byte
// sector, which a disk writes whole, so that a crash leaves the old or the new
// bytes. Unsupported (file open elsewhere, no lease, bytes across a sector,
// read-only file): the caller replaces the whole file instead. Failed: the
// write itself failed, for the reason in `failure`. `written` and
// `preciseStamp` as for the replacement.
// With `flush` false the bytes are left in the page cache (visible to every
// reader at once, kept through a crash of the process) and SyncFileData makes
// them durable later, together with others.
// With `kept` the patch writes through the file kept open there (opening it
// when it holds none) and keeps it open after a patch; every other outcome
// closes it, so that a replacement that follows never meets it and the next
// patch opens the file the name leads to then. The checks are the same
// either way: the open file's version and the name, under the lease.
PatchOutcome PatchFileInPlace(const std::string& path, int64_t offset, std::string_view bytes,
                              const FileIdentity& expected, const std::string* expectedContent,
                              FileIdentity& written, bool& preciseStamp, FileResult& failure,
                              bool flush = true, TKeptFile* kept = nullptr);

// fdatasync of the file at `path` while it is still the file `written` (same
// volume and file index); a file renamed over or removed since needs nothing.
// When `kept` holds that very file open, the flush goes through it, without
// a look at the name.
FileResult SyncFileData(const std::string& path, const FileIdentity& written,
                        TKeptFile* kept = nullptr);

// Waits until something in the folder of `path` (links followed) changes or
// `timeoutMs` passes (a watch of the folder); returns at once when the file's
// identity is no longer `seen`. False when the wait timed out.
bool WaitForFileChange(const std::string& path, const FileIdentity& seen, int64_t timeoutMs);

// The start of every temporary name a replacement of the file named `base`
// makes: "." + base + ".zelvo-" (six letters or digits follow).
std::string TemporaryNameStem(const std::string& base);

// Removes the temporary files that an interrupted replacement of `path` left
// in its folder (only names of the replacement's own pattern for that file,
// regular files only). Returns how many were removed.
int RemoveStaleTemporaries(const std::string& path);

// True when `name` (a bare file name) is a temporary name that a replacement
// of the file named `base` makes.
bool IsTemporaryNameFor(const std::string& name, const std::string& base);

// Reads the whole file into `out`; fails when it cannot be opened or read.
FileResult ReadWholeFile(const std::string& path, std::string& out);

// Reads the whole of a regular file into `out`. Anything else (a FIFO, a
// device, a folder) fails with EINVAL without blocking; so do a missing file
// (ENOENT) and a read error.
FileResult ReadRegularFile(const std::string& path, std::string& out);

// Who owns a file read by ReadOwnedFile, and its permission bits.
struct FileOwnership {
  unsigned Owner = 0;  // user id
  unsigned Mode = 0;   // permission bits (07777)
  int64_t Size = 0;
};

// Reads a regular file of at most `maxBytes` through one descriptor, so that
// the owner and mode in `facts` belong to the bytes read. Fails with ENOENT
// (missing), EINVAL (no regular file; never blocks on a FIFO), EFBIG (larger
// than `maxBytes`; nothing read) or the error code of the open or read.
FileResult ReadOwnedFile(const std::string& path, size_t maxBytes, std::string& out,
                         FileOwnership& facts);

// The file that the symbolic link `path` leads to (links followed, a dangling
// link gives the path it points to); "" when `path` is no link or the chain
// cannot be followed.
std::string LinkTarget(const std::string& path);

// Removes a file; false when it did not exist or could not be removed.
bool DeleteFileIfExists(const std::string& path);

// True when the file exists (any kind).
bool FileExists(const std::string& path);

// True when the file exists and its mode lets group or others read it.
bool IsReadableByOthers(const std::string& path);

// chdir; false on failure.
bool SetCurrentDir(const std::string& path);

// The full path of the running executable, found once per process: /proc/self/exe
// resolved, or where /proc is missing the path it was started by (the kernel's
// record of the path given to execve) resolved against the working folder of
// that moment and its links. "" when neither names it.
std::string ExecutablePath();

// The characters that separate the names of a path: "/" on POSIX, "\" and "/"
// on Windows. The path functions below take any of them as "/".
extern const char* const kPathSeparators;

// True when `path` leads from the root ("/..."; on Windows also "C:\..." and
// "\\server\..."), not from a working folder.
bool IsAbsolutePath(const std::string& path);

// `path` with its extension (from the last "." after the last "/") replaced by
// `ext` (which includes the dot); a name without one gets `ext` appended.
std::string ChangeFileExt(const std::string& path, const std::string& ext);

// The folder of `path` without a closing "/": "." when it names none, "/" for
// a file in the root.
std::string FolderOf(const std::string& path);

// The folder part of `path` up to and including its last "/"; "" when none.
std::string ExtractFilePath(const std::string& path);

// `path` as seen from the folder of `file`: an absolute or empty `path` as it
// is, a relative one prefixed with that folder.
std::string PathBesideFile(const std::string& file, const std::string& path);
