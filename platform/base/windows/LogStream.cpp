// The log file's output stream on Windows: appends straight to the file (no
// buffering of its own; opened for appending only, so that every write lands
// at the end), tracks open/closed and good/failed, and closes the file on a
// failed write so that the next open can succeed once the disk has room.
#include "platform/base/LogStream.h"

#include <windows.h>

#include "platform/base/Files.h"
#include "platform/base/windows/WindowsFiles.h"

TLogStream::~TLogStream() { Close(); }

void TLogStream::Open(const std::string& path) {
  if (file_ != kNoFile) {
    good_ = false;
    return;
  }
  // Shared with every other program, so that the log can be read, copied
  // and rotated while the service writes it.
  const HANDLE file = CreateFileW(SystemPath(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                  kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  lastError_ = file == INVALID_HANDLE_VALUE ? ErrnoOf(GetLastError()) : kNoError;
  file_ = file == INVALID_HANDLE_VALUE ? kNoFile : PortableHandle(file);
  if (file_ == kNoFile) good_ = false;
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
