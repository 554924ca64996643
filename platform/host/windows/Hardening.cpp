// Process-wide protections on Windows: a crash shows no box (a service would
// hang on it unseen) and Windows Error Reporting leaves the heap, where the
// INI's passwords and tokens live, out of any report it makes.
#include "platform/host/Hardening.h"

#include <windows.h>

namespace {

// WER_FAULT_REPORTING_FLAG_NOHEAP, which mingw-w64's werapi.h lacks (and
// that header does not compile on its own).
constexpr DWORD kReportNoHeap = 1;

}  // namespace

extern "C" HRESULT WINAPI WerSetFlags(DWORD flags);

void ForbidCoreDumps() {
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  (void)WerSetFlags(kReportNoHeap);
}
