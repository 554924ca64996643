// The Windows build's stand-in for <sys/eventfd.h>: there is no eventfd, so a
// stop deadline has no descriptor to wake waits with (WakeFd stays -1) and
// waits end at their own deadline. Windows waits on events instead.
#pragma once

#include <errno.h>

#define EFD_CLOEXEC 0
#define EFD_NONBLOCK 0

inline int eventfd(unsigned int, int) {
  errno = ENOSYS;
  return -1;
}
