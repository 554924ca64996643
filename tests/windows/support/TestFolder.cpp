// The test folders and raw file operations of the Windows tests, straight on
// the wide-character API (never through the file layer under test).
#include "support/TestFolder.h"

#include <windows.h>

#include <algorithm>

#include "platform/base/windows/WideText.h"

namespace {

// The "\\?\" form, which every call here takes for a path of any length.
std::wstring Long(const std::string& path) { return L"\\\\?\\" + WideText(path); }

// Removes `path` and, for a folder, everything in it (at most 8 levels).
void RemoveTree(const std::string& path, int depth) {
  const DWORD attributes = GetFileAttributesW(Long(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    SetFileAttributesW(Long(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(Long(path).c_str());
    return;
  }
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(Long(path + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE && depth < 8) {
    do {
      const std::string name = Utf8Text(found.cFileName);
      if (name != "." && name != "..") RemoveTree(path + "\\" + name, depth + 1);
    } while (FindNextFileW(search, &found));
  }
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
  RemoveDirectoryW(Long(path).c_str());
}

}  // namespace

TTestFolder::TTestFolder(TFolderKind kind) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0) return;
  std::string folder = Utf8Text(std::wstring_view(temp, n));
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  static int made = 0;
  folder += "\\zelvo-files-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made);
  if (!CreateDirectoryW(Long(folder).c_str(), nullptr)) return;
  switch (kind) {
    case TFolderKind::Plain:
      break;
    case TFolderKind::LongPath:
      // Two levels of 120 characters: well beyond 260 with any file name.
      for (char c : {'a', 'b'}) {
        folder += "\\" + std::string(120, c);
        if (!CreateDirectoryW(Long(folder).c_str(), nullptr)) return;
      }
      break;
    case TFolderKind::NonAscii:
      folder += "\\Z\xC3\xA9lvo \xE6\x9B\xB4\xE6\x96\xB0 \xD0\xB4\xD0\xB0";  // "Zélvo 更新 да"
      if (!CreateDirectoryW(Long(folder).c_str(), nullptr)) return;
      break;
  }
  path_ = folder;
}

TTestFolder::~TTestFolder() {
  if (path_.empty()) return;
  // The whole tree from the first folder made for it.
  const size_t made = path_.find("\\zelvo-files-");
  const size_t end = path_.find('\\', made + 1);
  RemoveTree(end == std::string::npos ? path_ : path_.substr(0, end), 0);
}

std::vector<std::string> TTestFolder::Names() const {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(Long(path_ + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = Utf8Text(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

bool WriteThrough(HANDLE file, long offset, const std::string& content) {
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER at{};
  at.QuadPart = offset;
  DWORD n = 0;
  const bool ok =
      SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
      WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &n, nullptr) &&
      n == content.size();
  return CloseHandle(file) && ok;
}

}  // namespace

bool WriteRaw(const std::string& path, const std::string& content) {
  return WriteThrough(CreateFileW(Long(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
                      0, content);
}

bool WriteRawAt(const std::string& path, long offset, const std::string& content) {
  return WriteThrough(CreateFileW(Long(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                      offset, content);
}

bool SaveByRename(const std::string& path, const std::string& content) {
  const std::string saved = path + ".saved~";
  return WriteRaw(saved, content) &&
         MoveFileExW(Long(saved).c_str(), Long(path).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

std::string ReadRaw(const std::string& path) {
  const HANDLE file = CreateFileW(Long(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(unreadable)";
  std::string out;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
  CloseHandle(file);
  return out;
}
