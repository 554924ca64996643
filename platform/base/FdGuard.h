// A file descriptor that closes itself when it goes out of scope.
#pragma once

class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) CloseDescriptor(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  // The descriptor, or -1 once closed.
  int Get() const { return fd_; }
  // Hands the descriptor over without closing it.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; false when close reports an error.
  bool CloseNow() {
    int fd = fd_;
    fd_ = -1;
    return CloseDescriptor(fd);
  }

  // Closes `fd`; false when the system reports an error.
  static bool CloseDescriptor(int fd);

 private:
  int fd_;
};
