// The Windows side of Files.h, so far its reading part: paths are UTF-8 and
// opened through the wide-character API, so that any path works; Windows
// errors are told in the errno values the portable code knows.
#include <windows.h>

#include "platform/base/Files.h"
#include "platform/base/windows/WideText.h"

namespace {

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

}  // namespace

FileResult ReadRegularFile(const std::string& path, std::string& out) {
  out.clear();
  HANDLE file = CreateFileW(
      WideText(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FileResult::Failure(ErrnoOf(GetLastError()));
  FileResult result;
  // A folder (opened through the backup flag) or a device is no regular file.
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    result = FileResult::Failure(EINVAL);
  } else {
    char buffer[64 * 1024];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
        result = FileResult::Failure(ErrnoOf(GetLastError()));
        break;
      }
      if (n == 0) break;
      out.append(buffer, n);
    }
  }
  CloseHandle(file);
  if (!result) out.clear();
  return result;
}
