// One running instance per INI file: a lock held for the life of the process
// as an abstract AF_UNIX socket named after the INI file's path. The kernel
// frees it when the process ends in any way, and nothing is left on disk.
#pragma once

#include <string>

class TInstanceLock {
 public:
  TInstanceLock() = default;
  ~TInstanceLock();
  TInstanceLock(const TInstanceLock&) = delete;
  TInstanceLock& operator=(const TInstanceLock&) = delete;

  // Takes the lock for `iniPath` (resolved when it exists). False when another
  // process holds it; `holderPid` is then its process id (0 when unknown).
  bool Acquire(const std::string& iniPath, long& holderPid);

 private:
  int fd_ = -1;
};

// The socket name of the lock for `iniPath` (without the leading NUL): the
// path itself, or a hash of it when it is too long for a socket name.
std::string InstanceLockName(const std::string& iniPath);
