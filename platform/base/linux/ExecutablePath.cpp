// Where the running executable lies, which the INI file and the log follow:
// /proc/self/exe, or in a chroot or container without /proc the path the
// program was started by.
#include <limits.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <vector>

#include "platform/base/Files.h"

namespace {

std::string ReadSelfLink() {
  std::vector<char> buffer(256);
  for (int attempt = 0; attempt < 8; ++attempt) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "";
    if (static_cast<size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 4);
  }
  return "";
}

// AT_EXECFN is the path given to execve, as a shell or execvp found it in
// PATH; unlike argv[0] the caller cannot set it to something else. realpath
// resolves it as /proc/self/exe would (links followed) and needs no /proc. A
// start through a descriptor (fexecve: "/dev/fd/N") cannot be resolved there.
std::string ResolveStartPath() {
  const auto* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (started == nullptr || *started == '\0') return "";
  char resolved[PATH_MAX];
  if (realpath(started, resolved) == nullptr) return "";
  return resolved;
}

std::string FindExecutablePath() {
  std::string path = ReadSelfLink();
  return path.empty() ? ResolveStartPath() : path;
}

}  // namespace

std::string ExecutablePath() {
  // Once, at the program's first call (before it changes its folder), so
  // that a relative start path resolves as it was meant.
  static const std::string path = FindExecutablePath();
  return path;
}
