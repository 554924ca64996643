// Error codes on Windows, as far as the Windows side goes so far: its file
// code tells Windows errors in the errno values the portable code knows
// (platform/base/windows/Files.cpp), worded by the C runtime.
#include <cerrno>
#include <cstring>

#include "platform/base/ErrorCode.h"

TErrorCode LastErrorCode() { return errno; }

std::string ErrorCodeText(TErrorCode code) {
  if (code == kNoError) return "";
  return std::strerror(code);
}
