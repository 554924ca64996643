// The decisions of the source chain after a failed request: whether the socket
// error is one that a second try may cure, and whether a cut-off text body is
// good enough to go on with. Both look at the failure's kind, never its text.
#pragma once

#include <string_view>

#include "platform/base/Exception.h"

// The Windows Sockets numbers of the socket errors retried.
constexpr int kRetryableSocketErrors[] = {10004, 10038, 10053, 10058};
// Attempts per URL: the first one and five retries.
constexpr int kMaxSourceAttempts = 6;
// Pause between two attempts, ended early by a control request.
constexpr int kSourceRetryWaitMs = 1000;

// True when `failure` is a socket error (kind Socket) whose number is one of
// kRetryableSocketErrors.
bool IsRetryableSocketError(const Exception& failure);

// True when a request that has failed `failedAttempts` times in all, the last
// time with `failure`, gets another attempt.
bool ShouldRetrySource(const Exception& failure, int failedAttempts);

// True when a failure still counts as a received answer: a text body cut off
// by the time limit (kind CaptureAborted) that left data behind.
bool ProceedsWithPartialBody(const Exception& failure, std::string_view body);
