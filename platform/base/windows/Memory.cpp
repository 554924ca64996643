// Heap release on Windows: the process heap gives whole free pages back to
// the system by itself; HeapCompact merges its free blocks so that it can.
#include "platform/base/Memory.h"

#include <windows.h>

void ReleaseFreeHeap() { (void)HeapCompact(GetProcessHeap(), 0); }
