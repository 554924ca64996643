// Where the running executable lies, which the INI file and the log follow:
// GetModuleFileNameW, as UTF-8, for a path of any length and any characters.
#include <windows.h>

#include <vector>

#include "platform/base/Files.h"
#include "platform/base/windows/WideText.h"

namespace {

std::string FindExecutablePath() {
  // A path can be up to 32767 characters long; the buffer grows to it.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return "";
    if (n < buffer.size()) return Utf8Text(std::wstring_view(buffer.data(), n));
    buffer.resize(buffer.size() * 8);
  }
  return "";
}

}  // namespace

std::string ExecutablePath() {
  static const std::string path = FindExecutablePath();
  return path;
}
