// What every Windows file call shares (platform/base/windows/WindowsFiles.h):
// paths in their wide and long form, errors as errno values, identities,
// opening and reading an open file.
#include <windows.h>

#include "platform/base/windows/WideText.h"
#include "platform/base/windows/WindowsFiles.h"

namespace {

// The longest path that the calls take without the "\\?\" form (a folder's
// limit: MAX_PATH less room for an 8.3 name).
constexpr size_t kClassicPathLimit = MAX_PATH - 12;

// FILETIME ticks between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochTicks = 116444736000000000;

// Opens `path` for reading and checks that it is a regular file on a disk
// (EINVAL otherwise: a folder, a device, a pipe never blocks a read here).
FileResult OpenRegularFile(THandleGuard& file) {
  if (!file.IsOpen()) return LastWindowsFailure();
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file.Get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.Get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return FileResult::Failure(EINVAL);
  return FileResult();
}

}  // namespace

FileResult OpenRegularFileForReading(const std::string& path, DWORD access, THandleGuard& file) {
  file.Reset(OpenExisting(path, access, kShareAll));
  return OpenRegularFile(file);
}

FileResult LastWindowsFailure() { return FileResult::Failure(ErrnoOf(GetLastError())); }

std::wstring SystemPath(const std::string& path) {
  std::wstring wide = WideText(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  if (wide.size() < kClassicPathLimit || wide.starts_with(L"\\\\?\\")) return wide;
  // The long form takes no relative path, "." or "..": the full path does.
  std::wstring full(GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr), L'\0');
  const DWORD n =
      GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return wide;
  full.resize(n);
  if (full.starts_with(L"\\\\?\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return EIO;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    default:
      return EIO;
  }
}

int64_t NanosecondsOf(const FILETIME& time) {
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - kEpochTicks) * 100;
}

bool IdentityOfHandle(HANDLE file, FileIdentity& id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  id = FileIdentity();
  id.Exists = true;
  id.Volume = info.dwVolumeSerialNumber;
  id.FileIndex = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.Size =
      static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  id.ModifiedNs = NanosecondsOf(info.ftLastWriteTime);
  // Windows keeps no status-change time in this record: the last write stands in.
  id.ChangedNs = id.ModifiedNs;
  return true;
}

bool SameVersion(const FileIdentity& a, const FileIdentity& b) {
  if (!a.Exists || !b.Exists) return a.Exists == b.Exists;
  return SameFile(a, b) && a.Size == b.Size && a.ModifiedNs == b.ModifiedNs;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.Volume == b.Volume && a.FileIndex == b.FileIndex;
}

HANDLE OpenExisting(const std::string& path, DWORD access, DWORD share) {
  return CreateFileW(SystemPath(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

FileResult ReadAllFrom(HANDLE file, std::string& out) {
  out.clear();
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return LastWindowsFailure();
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0)
    out.reserve(static_cast<size_t>(size.QuadPart));
  char buffer[64 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
      const FileResult failed = LastWindowsFailure();
      out.clear();
      return failed;
    }
    if (n == 0) return FileResult();
    out.append(buffer, n);
  }
}
