// The log file's output stream: appends straight to the file (no buffering of
// its own), tracks open/closed and good/failed, and closes the file on a
// failed write so that the next open can succeed once the disk has room.
#include "platform/base/LogStream.h"

#include "platform/base/Files.h"

TLogStream::~TLogStream() { Close(); }

void TLogStream::Open(const std::string& path) {
  if (file_ != kNoFile) {
    good_ = false;
    return;
  }
  const FileResult opened = OpenFileForAppending(path, file_);
  lastError_ = opened.Error();
  if (!opened) good_ = false;
}

void TLogStream::Write(const std::string& text) {
  if (file_ == kNoFile) {
    good_ = false;
    return;
  }
  const FileResult written = WriteAll(file_, text);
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
  if (file_ == kNoFile) return;
  const TFileHandle file = file_;
  file_ = kNoFile;
  if (!FdGuard::CloseDescriptor(file)) good_ = false;
}
