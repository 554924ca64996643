// Writing on Windows: all of a text to a file, a file created for writing,
// the flush of a folder, and the temporary files beside a file (made, written
// durably, and removed when an interrupted write left them).
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "platform/base/windows/WideText.h"
#include "platform/base/windows/WindowsFiles.h"

namespace {

// The folder part of a Windows path up to and including its last separator.
std::string FolderPart(const std::string& path) {
  const size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

// Six letters or digits that no other temporary name of this process has had.
std::string UniqueSuffix() {
  static std::atomic<uint64_t> counter{0};
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  LARGE_INTEGER ticks{};
  QueryPerformanceCounter(&ticks);
  uint64_t value = static_cast<uint64_t>(ticks.QuadPart) * 2654435761u ^
                   (uint64_t{GetCurrentProcessId()} << 20) ^ counter.fetch_add(7919);
  std::string suffix;
  for (int i = 0; i < 6; ++i) {
    suffix += kDigits[value % 62];
    value /= 62;
  }
  return suffix;
}

}  // namespace

const char* const kTextLineEnd = "\r\n";

FileResult WriteAll(TFileHandle file, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(SystemHandle(file), text.data() + done, chunk, &n, nullptr))
      return LastWindowsFailure();
    if (n == 0) return FileResult::Failure(ENOSPC);
    done += n;
  }
  return FileResult();
}

FileResult SyncFolder(const std::string& folder) {
  THandleGuard dir(OpenExisting(folder, GENERIC_READ | GENERIC_WRITE, kShareAll));
  if (!dir.IsOpen()) {
    const DWORD error = GetLastError();
    // A folder that cannot be opened for a flush: the rename itself stands
    // (NTFS logs it, and MOVEFILE_WRITE_THROUGH waited for it).
    if (error == ERROR_ACCESS_DENIED) return FileResult();
    return FileResult::Failure(ErrnoOf(error));
  }
  if (!FlushFileBuffers(dir.Get())) {
    const DWORD error = GetLastError();
    if (error != ERROR_INVALID_FUNCTION && error != ERROR_ACCESS_DENIED &&
        error != ERROR_INVALID_HANDLE && error != ERROR_NOT_SUPPORTED)
      return FileResult::Failure(ErrnoOf(error));
  }
  return FileResult();
}

FileResult CreateFileForWriting(const std::string& path, TFileHandle& file) {
  const HANDLE handle =
      CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  file = handle == INVALID_HANDLE_VALUE ? kNoFile : PortableHandle(handle);
  return handle == INVALID_HANDLE_VALUE ? LastWindowsFailure() : FileResult();
}

FileResult OpenFileForAppending(const std::string& path, TFileHandle& file) {
  const HANDLE handle =
      CreateFileW(SystemPath(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  file = handle == INVALID_HANDLE_VALUE ? kNoFile : PortableHandle(handle);
  return handle == INVALID_HANDLE_VALUE ? LastWindowsFailure() : FileResult();
}

HANDLE MakeTemporary(const std::string& target, std::string& temp) {
  const std::string folder = FolderPart(target);
  const std::string stem = folder + TemporaryNameStem(target.substr(folder.size()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = stem + UniqueSuffix();
    // Open for deletion too, and shared for it, so that it can be renamed.
    const HANDLE file = CreateFileW(SystemPath(temp).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  temp.clear();
  return INVALID_HANDLE_VALUE;
}

FileResult WriteTemporaryFile(const std::string& target, std::string_view content, unsigned mode,
                              std::string& temp) {
  (void)mode;  // the new file takes the folder's security, as Windows gives it
  THandleGuard file(MakeTemporary(target, temp));
  if (!file.IsOpen()) return LastWindowsFailure();
  FileResult result = WriteAll(PortableHandle(file.Get()), content);
  if (result && !FlushFileBuffers(file.Get())) result = LastWindowsFailure();
  if (!file.Close() && result) result = LastWindowsFailure();
  if (!result) {
    DeleteFileW(SystemPath(temp).c_str());
    temp.clear();
  }
  return result;
}

int RemoveStaleTemporaries(const std::string& path) {
  const std::string target = WriteTarget(path);
  const std::string folder = FolderPart(target);
  const std::string base = target.substr(folder.size());
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      FindFirstFileExW(SystemPath(folder + TemporaryNameStem(base) + "*").c_str(), FindExInfoBasic,
                       &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int removed = 0;
  do {
    const std::string name = Utf8Text(found.cFileName);
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        !IsTemporaryNameFor(name, base))
      continue;
    if (DeleteFileW(SystemPath(folder + name).c_str())) ++removed;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return removed;
}

bool StampPrecisely(HANDLE file) {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  if (NanosecondsOf(now) <= FileStampClockNs()) {  // never a tick itself
    ULARGE_INTEGER ticks{};
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    ++ticks.QuadPart;
    now.dwLowDateTime = ticks.LowPart;
    now.dwHighDateTime = ticks.HighPart;
  }
  FILETIME kept{};
  return SetFileTime(file, nullptr, nullptr, &now) && GetFileTime(file, nullptr, nullptr, &kept) &&
         CompareFileTime(&kept, &now) == 0;
}
