// What the Windows file code shares and nothing else sees: paths as the wide
// and, where needed, "\\?\" long form that every call takes, Windows errors as
// the errno values the portable code knows, the identity of an open file and
// a guard for a HANDLE.
#pragma once

#include <windows.h>

#include <string>

#include "platform/base/Files.h"

// `path` (UTF-8, "/" or "\" between names) as a wide path for the file calls:
// one that would pass the classic limit gets the "\\?\" form of its full path.
std::wstring SystemPath(const std::string& path);

// The errno value that the portable code knows for a Windows error.
int ErrnoOf(DWORD error);

// A failure with the calling thread's last Windows error.
FileResult LastWindowsFailure();

// FILETIME (100 ns since 1601) as nanoseconds since the epoch.
int64_t NanosecondsOf(const FILETIME& time);

// The identity of the open file `file`; false when it cannot be examined.
bool IdentityOfHandle(HANDLE file, FileIdentity& id);

// The same version of the file's content: the change time left out.
bool SameVersion(const FileIdentity& a, const FileIdentity& b);

// True when `a` and `b` are the same file (volume and file index).
bool SameFile(const FileIdentity& a, const FileIdentity& b);

// Reads `file` from its start to the end into `out`.
FileResult ReadAllFrom(HANDLE file, std::string& out);

// Opens an existing file with `access` and `share`; INVALID_HANDLE_VALUE
// with the last error set when it cannot.
HANDLE OpenExisting(const std::string& path, DWORD access, DWORD share);

class THandleGuard;

// Opens `path` with `access` and checks that it is a regular file on a disk:
// EINVAL otherwise (a folder, a device; a pipe never blocks here).
FileResult OpenRegularFileForReading(const std::string& path, DWORD access, THandleGuard& file);

// Every sharing mode: the program's reads never stand in another's way.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The file that a write of `path` replaces: a symbolic link followed (its
// final path), otherwise `path` itself.
std::string WriteTarget(const std::string& path);

// Creates a new temporary file beside `target`, named as
// RemoveStaleTemporaries knows it, open for writing and deletion;
// INVALID_HANDLE_VALUE when none can be made.
HANDLE MakeTemporary(const std::string& target, std::string& temp);

// Gives the open file the precise time of the write as its last-write time,
// so that a change stamped later by the file system differs from it. True
// when the file system kept it to 100 ns.
bool StampPrecisely(HANDLE file);

// A HANDLE that closes itself when it goes out of scope.
class THandleGuard {
 public:
  explicit THandleGuard(HANDLE handle) : handle_(handle) {}
  ~THandleGuard() { Close(); }
  THandleGuard(const THandleGuard&) = delete;
  THandleGuard& operator=(const THandleGuard&) = delete;
  HANDLE Get() const { return handle_; }
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  // Closes the handle held and takes `handle` instead.
  void Reset(HANDLE handle) {
    Close();
    handle_ = handle;
  }
  // Closes now; false when CloseHandle reports an error.
  bool Close() {
    if (!IsOpen()) return true;
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

// A HANDLE as the portable type, and back.
inline TFileHandle PortableHandle(HANDLE handle) { return reinterpret_cast<TFileHandle>(handle); }
inline HANDLE SystemHandle(TFileHandle file) { return reinterpret_cast<HANDLE>(file); }
