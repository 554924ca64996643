// One running instance per INI file on Windows: a named mutex whose name is
// derived from the INI file's full path, held for the life of the process.
// The name lives in the Global namespace, so that a service (session 0) and a
// console run (/RUN, a user's session) see the same one; Windows removes the
// mutex when its last holder ends in any way. The holder's process id is not
// known (0).
#include <windows.h>
// bcrypt.h needs windows.h first.
#include <bcrypt.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/windows/WideText.h"
#include "platform/host/Lock.h"

namespace {

// The one spelling of a path: full, long names for short ones where the file
// exists, in capitals (Windows file names ignore letter case).
std::wstring CanonicalPath(const std::string& path) {
  std::wstring wide = WideText(path);
  std::vector<wchar_t> full(32768);
  DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n > 0 && n < full.size()) wide.assign(full.data(), n);
  n = GetLongPathNameW(wide.c_str(), full.data(), static_cast<DWORD>(full.size()));
  if (n > 0 && n < full.size()) wide.assign(full.data(), n);
  if (!wide.empty())
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                  static_cast<int>(wide.size()), wide.data(), static_cast<int>(wide.size()),
                  nullptr, nullptr, 0);
  return wide;
}

// The SHA-256 of `bytes` in hex; "" when the system cannot hash.
std::string Sha256Hex(const void* bytes, size_t size) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return "";
  unsigned char digest[32];
  const NTSTATUS status =
      BCryptHash(algorithm, nullptr, 0, static_cast<PUCHAR>(const_cast<void*>(bytes)),
                 static_cast<ULONG>(size), digest, sizeof digest);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (status != 0) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace

// The mutex's name: a path can be longer than a name may be, and may hold
// backslashes, which name namespaces; its hash has neither problem.
std::string InstanceLockPath(const std::string& iniPath) {
  const std::wstring canonical = CanonicalPath(iniPath);
  const std::string hash = Sha256Hex(canonical.data(), canonical.size() * sizeof(wchar_t));
  return hash.empty() ? "" : "Global\\ZelvoSvc-" + hash;
}

TInstanceLock::~TInstanceLock() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool TInstanceLock::Acquire(const std::string& iniPath, long& holderPid) {
  holderPid = 0;
  const std::string name = InstanceLockPath(iniPath);
  if (name.empty()) return true;  // no name to lock with: run without
  HANDLE mutex = CreateMutexW(nullptr, FALSE, WideText(name).c_str());
  const DWORD error = GetLastError();
  if (mutex && error == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return false;
  }
  // One that a service made is closed to other accounts: it is held.
  if (!mutex) return error != ERROR_ACCESS_DENIED;
  handle_ = reinterpret_cast<std::intptr_t>(mutex);
  return true;
}
