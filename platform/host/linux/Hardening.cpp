// Process-wide protections: the process made not dumpable with prctl, so a
// crash leaves no core file with the credentials the service holds.
#include "platform/host/Hardening.h"

#include <sys/prctl.h>

void ForbidCoreDumps() { (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }
