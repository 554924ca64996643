// The small operations on names on Windows: following links, existence,
// deletion and the working folder.
#include <windows.h>

#include "platform/base/windows/WideText.h"
#include "platform/base/windows/WindowsFiles.h"

namespace {

// `path` in the form a user writes it: the "\\?\" form of a final path removed.
std::wstring WithoutLongForm(const std::wstring& path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

}  // namespace

const char* const kPathSeparators = "\\/";

bool IsAbsolutePath(const std::string& path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (!path.empty() && separator(path.front())) return true;
  const bool drive = path.size() >= 3 &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive && path[1] == ':' && separator(path[2]);
}

std::string LinkTarget(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    return "";
  // Opening follows the whole chain; the handle knows the file's final path.
  THandleGuard file(OpenExisting(path, FILE_READ_ATTRIBUTES, kShareAll));
  if (!file.IsOpen()) return "";
  std::wstring final(GetFinalPathNameByHandleW(file.Get(), nullptr, 0, 0), L'\0');
  const DWORD n =
      GetFinalPathNameByHandleW(file.Get(), final.data(), static_cast<DWORD>(final.size()), 0);
  if (n == 0 || n >= final.size()) return "";
  final.resize(n);
  const std::string target = Utf8Text(WithoutLongForm(final));
  return target == path ? "" : target;
}

std::string WriteTarget(const std::string& path) {
  const std::string target = LinkTarget(path);
  return target.empty() ? path : target;
}

bool DeleteFileIfExists(const std::string& path) {
  return DeleteFileW(SystemPath(path).c_str()) != 0;
}

bool FileExists(const std::string& path) {
  return GetFileAttributesW(SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool SetCurrentDir(const std::string& path) {
  std::wstring wide = WideText(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return SetCurrentDirectoryW(wide.c_str()) != 0;
}
