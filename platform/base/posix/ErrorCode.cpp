// POSIX error codes: errno and the thread-safe strerror_r of glibc.
#include "platform/base/ErrorCode.h"

#include <cerrno>
#include <cstring>

TErrorCode LastErrorCode() { return errno; }

std::string ErrorCodeText(TErrorCode code) {
  if (code == kNoError) return "";
  char buffer[256];
  return strerror_r(code, buffer, sizeof buffer);
}
