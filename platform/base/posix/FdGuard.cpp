// Closing a POSIX file descriptor for FdGuard.
#include "platform/base/FdGuard.h"

#include <unistd.h>

bool FdGuard::CloseDescriptor(TFileHandle fd) { return close(static_cast<int>(fd)) == 0; }
