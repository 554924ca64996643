// The log file's output stream on POSIX: appends straight to the file (no buffering of
// its own), tracks open/closed and good/failed, and closes the file on a
// failed write so that the next open can succeed once the disk has room.
#include "platform/base/LogStream.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/base/Files.h"

TLogStream::~TLogStream() { Close(); }

void TLogStream::Open(const std::string& path) {
  if (fd_ >= 0) {
    good_ = false;
    return;
  }
  fd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  lastError_ = fd_ < 0 ? LastErrorCode() : kNoError;
  if (fd_ < 0) good_ = false;
}

void TLogStream::Write(const std::string& text) {
  if (fd_ < 0) {
    good_ = false;
    return;
  }
  const FileResult written = WriteAll(fd_, text);
  lastError_ = written.Error();
  if (!written) {
    // A stream left open after a failed write could never be reopened;
    // closing it lets the next admitted line open the file again.
    Close();
    good_ = false;
  }
}

std::string TLogStream::FailureText() const { return FileResult::Failure(lastError_).Reason(); }

void TLogStream::Flush() {}

void TLogStream::Close() {
  if (fd_ < 0) return;
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) good_ = false;
}
