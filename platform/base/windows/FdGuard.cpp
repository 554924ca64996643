// Closing a Windows HANDLE for FdGuard.
#include "platform/base/FdGuard.h"

#include <windows.h>

bool FdGuard::CloseDescriptor(TFileHandle fd) {
  return CloseHandle(reinterpret_cast<HANDLE>(fd)) != 0;
}
