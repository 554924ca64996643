// The retry and proceed rules of the source chain as pure functions of the
// failure's kind, the attempt count and the body received.
#include "source/RetryRule.h"

bool IsRetryableSocketError(const Exception& failure) {
  if (failure.Kind() != TErrorKind::Socket) return false;
  for (int number : kRetryableSocketErrors)
    if (failure.Code() == number) return true;
  return false;
}

bool ShouldRetrySource(const Exception& failure, int failedAttempts) {
  return failedAttempts < kMaxSourceAttempts && IsRetryableSocketError(failure);
}

bool ProceedsWithPartialBody(const Exception& failure, std::string_view body) {
  return failure.Kind() == TErrorKind::CaptureAborted && !body.empty();
}
