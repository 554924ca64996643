// The process's heap: handing memory that is no longer used back to the
// system, so that one large answer does not keep the resident size up.
#pragma once

// Returns the free memory of the heap to the system (glibc's malloc_trim);
// costs a walk over the heap, so call it only after freeing something large.
void ReleaseFreeHeap();
