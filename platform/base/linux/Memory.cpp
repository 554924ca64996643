// Heap release through glibc: freed blocks above the mmap threshold go back
// at once, but glibc raises that threshold after such a free, so the next
// large block lives in the heap and stays there until trimmed.
#include "platform/base/Memory.h"

#include <malloc.h>

void ReleaseFreeHeap() { (void)malloc_trim(0); }
