// File helpers only tests use.
#include "support/FileHelpers.h"

#include <cerrno>

FileResult ReplaceFileAtomically(const std::string& path, const std::string& content,
                                 unsigned newMode) {
  // A test replaces a file no other program writes: a change is a rare guest.
  for (int attempt = 0; attempt < 3; ++attempt) {
    FileIdentity expected;
    if (!StatFile(path, expected)) return FileResult::FromLastError();
    FileIdentity written;
    bool precise = false;
    FileResult failure;
    switch (ReplaceFileIfUnchanged(path, {content}, expected, nullptr, written, precise, failure,
                                   newMode)) {
      case ReplaceOutcome::Replaced:
        return FileResult();
      case ReplaceOutcome::Failed:
        return failure;
      case ReplaceOutcome::Changed:
        break;
    }
  }
  return FileResult::Failure(EAGAIN);
}

FileResult ReadFileOrMissing(const std::string& path, std::string& out) {
  FileIdentity version;
  return ReadFileVersion(path, out, version);
}
