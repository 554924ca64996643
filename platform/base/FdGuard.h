// An open file of the system (a descriptor on POSIX, a HANDLE on Windows) as
// one portable type, and a guard that closes it when it goes out of scope.
#pragma once

#include <cstdint>

// An open file as the per-OS code made it; kNoFile when there is none. Wide
// enough for a Windows HANDLE, whose invalid value is kNoFile too.
using TFileHandle = std::intptr_t;
constexpr TFileHandle kNoFile = -1;

class FdGuard {
 public:
  explicit FdGuard(TFileHandle fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ != kNoFile) CloseDescriptor(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  // The handle, or kNoFile once closed.
  TFileHandle Get() const { return fd_; }
  // True while it holds an open file.
  bool IsOpen() const { return fd_ != kNoFile; }
  // Hands the handle over without closing it.
  TFileHandle Release() {
    TFileHandle fd = fd_;
    fd_ = kNoFile;
    return fd;
  }
  // Closes now; false when close reports an error.
  bool CloseNow() {
    TFileHandle fd = fd_;
    fd_ = kNoFile;
    return CloseDescriptor(fd);
  }

  // Closes `fd`; false when the system reports an error.
  static bool CloseDescriptor(TFileHandle fd);

 private:
  TFileHandle fd_;
};
