// The error code of a failed system call, with no operating system's type in
// it: errno on POSIX, GetLastError (or WSAGetLastError) on Windows. A failure
// keeps the code so that a message can give the system's reason for it.
#pragma once

#include <string>

// A system error number; kNoError means success.
using TErrorCode = int;
constexpr TErrorCode kNoError = 0;

// The calling thread's last system error (errno, GetLastError).
TErrorCode LastErrorCode();

// `code` as the system words it ("No space left on device"); "" for kNoError.
std::string ErrorCodeText(TErrorCode code);
