// One running instance per INI file: an flock(2) on a lock file beside the
// INI file's real path (symbolic links resolved), held for the life of the
// process. Only who may write the INI's folder can make or hold that file, and
// the kernel frees the lock when the process ends in any way.
#pragma once

#include <cstdint>
#include <string>

class TInstanceLock {
 public:
  TInstanceLock() = default;
  ~TInstanceLock();
  TInstanceLock(const TInstanceLock&) = delete;
  TInstanceLock& operator=(const TInstanceLock&) = delete;

  // Takes the lock for `iniPath`: creates the lock file (mode 0600, owned by
  // the INI file's owner) when missing, replaces one that another user made,
  // and writes this process's id into it. False when another process holds
  // it; `holderPid` is then its process id (0 when unknown). True without a
  // lock when no lock file can be made at all (a read-only folder).
  bool Acquire(const std::string& iniPath, long& holderPid);

 private:
  // What holds the lock: a descriptor on POSIX, a mutex HANDLE on Windows.
  std::intptr_t handle_ = -1;
};

// The lock file of `iniPath`: its real path (when it resolves) with ".lock"
// appended.
std::string InstanceLockPath(const std::string& iniPath);
