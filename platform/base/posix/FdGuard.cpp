// Closing a POSIX file descriptor for FdGuard.
#include "platform/base/FdGuard.h"

#include <unistd.h>

bool FdGuard::CloseDescriptor(int fd) { return close(fd) == 0; }
