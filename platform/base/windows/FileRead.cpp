// Reading files on Windows: whole files, regular files only, the version of
// a file with its identity.
#include <windows.h>

#include "platform/base/windows/WindowsFiles.h"

FileResult ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  THandleGuard file(OpenExisting(path, GENERIC_READ, kShareAll));
  if (!file.IsOpen()) return LastWindowsFailure();
  return ReadAllFrom(file.Get(), out);
}

FileResult ReadRegularFile(const std::string& path, std::string& out) {
  out.clear();
  THandleGuard file(INVALID_HANDLE_VALUE);
  if (FileResult opened = OpenRegularFileForReading(path, GENERIC_READ, file); !opened)
    return opened;
  return ReadAllFrom(file.Get(), out);
}

bool StatFile(const std::string& path, FileIdentity& id) {
  id = FileIdentity();
  // Attributes only: no sharing mode of another program stands in the way.
  THandleGuard file(OpenExisting(path, FILE_READ_ATTRIBUTES, kShareAll));
  if (!file.IsOpen()) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  return IdentityOfHandle(file.Get(), id);
}

FileResult ReadFileVersion(const std::string& path, std::string& out, FileIdentity& id) {
  out.clear();
  id = FileIdentity();
  THandleGuard file(OpenExisting(path, GENERIC_READ, kShareAll));
  if (!file.IsOpen()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return FileResult();
    return FileResult::Failure(ErrnoOf(error));
  }
  DWORD pauseMs = 1;
  for (int attempt = 0; attempt < 5; ++attempt) {
    // A writer in the middle of its save: a short, doubling pause (15 ms in all).
    if (attempt > 0) {
      Sleep(pauseMs);
      pauseMs *= 2;
    }
    FileIdentity before;
    if (!IdentityOfHandle(file.Get(), before)) return LastWindowsFailure();
    if (FileResult read = ReadAllFrom(file.Get(), out); !read) return read;
    if (!IdentityOfHandle(file.Get(), id)) return LastWindowsFailure();
    if (before == id) return FileResult();
  }
  return FileResult();  // still changing: the caller sees a recent stamp and reads again
}

int64_t FileStampClockNs() {
  // The file system stamps a change with the system time of its clock tick.
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return NanosecondsOf(now);
}
