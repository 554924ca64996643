// The small operations on names on POSIX: following links, existence,
// permissions seen by others, deletion and the working folder.
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/base/posix/PosixFiles.h"

// Small POSIX helpers on names. Absolute paths start with a slash. Links are followed by hand with
// lstat and readlink. Existence and deletion act on the name itself. Readability by others is
// judged from the group and other read bits of the file a link leads to. LinkTarget turns
// ResolveLinks' answer into "" when no link was followed or the chain broke.
const char* const kPathSeparators = "/";

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path.front() == '/'; }

bool ResolveLinks(const std::string& path, std::string& target) {
  target = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    // A missing name ends the chain with success, so a dangling link yields the path it points to.
    if (lstat(target.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISLNK(st.st_mode)) return true;
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t n = readlink(target.c_str(), buffer.data(), buffer.size() - 1);
    if (n < 0) return false;
    std::string link(buffer.data(), static_cast<size_t>(n));
    // A relative link is taken from the link's own folder: "/a/b" pointing to "c" becomes "/a/c".
    target = link.starts_with("/") ? link : ExtractFilePath(target) + link;
  }
  errno = ELOOP;
  return false;
}

std::string LinkTarget(const std::string& path) {
  std::string target;
  if (!ResolveLinks(path, target) || target == path) return "";
  return target;
}

bool DeleteFileIfExists(const std::string& path) { return unlink(path.c_str()) == 0; }

bool FileExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool IsReadableByOthers(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

bool SetCurrentDir(const std::string& path) { return chdir(path.c_str()) == 0; }
