// The durable replacement of a file on Windows: a temporary file beside it,
// FlushFileBuffers, the check that the file is still the version read, then
// ReplaceFileW, which keeps the file's security and attributes and moves the
// displaced version aside, where it is checked once more (MoveFileExW with
// write-through for a file that is new). What this guarantees against the
// other actors, and where Windows allows less than Linux: CONTRIBUTING.md.
#include <windows.h>

#include "platform/base/windows/WindowsFiles.h"

namespace {

// Removes the file at the path it holds when it goes, unless told it is gone.
class TTemporaryName {
 public:
  TTemporaryName() = default;
  ~TTemporaryName() {
    if (!path_.empty()) DeleteFileW(SystemPath(path_).c_str());
  }
  TTemporaryName(const TTemporaryName&) = delete;
  TTemporaryName& operator=(const TTemporaryName&) = delete;
  std::string& Path() { return path_; }
  void Gone() { path_.clear(); }

 private:
  std::string path_;
};

// True when the file at `path` is the version `expected` (and, when given,
// holds exactly `expectedContent`).
bool IsExpectedVersion(const std::string& path, const FileIdentity& expected,
                       const std::string* expectedContent) {
  FileIdentity now;
  if (!StatFile(path, now) || !SameVersion(now, expected)) return false;
  if (!expectedContent || !now.Exists) return true;
  std::string content;
  FileIdentity read;
  return ReadFileVersion(path, content, read) && SameVersion(read, expected) &&
         content == *expectedContent;
}

// Checks that the existing `target` may be replaced: a regular file without
// the read-only attribute (which counts for every account, as on Linux no
// write bit does). `exists` tells whether there is one.
FileResult CheckTarget(const std::string& target, bool& exists) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  exists = GetFileAttributesExW(SystemPath(target).c_str(), GetFileExInfoStandard, &data) != 0;
  if (!exists) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? FileResult() : FileResult::Failure(ErrnoOf(error));
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileResult::Failure(EISDIR);
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return FileResult::Failure(EACCES);
  return FileResult();
}

// True for the errors of a file that another program holds open without
// sharing it: that program is saving, and the write is made again after it.
bool HeldByAnother(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

enum class SwapResult { Swapped, NotExpected, Failed };

// Puts `temp` in place of the existing `target` and checks what it displaced;
// a displaced file that is not `expected` is put back.
SwapResult SwapIn(const std::string& temp, const std::string& target, const FileIdentity& expected,
                  const std::string* expectedContent, FileResult& failure) {
  if (!IsExpectedVersion(target, expected, expectedContent)) return SwapResult::NotExpected;
  // The displaced version goes to a name of our own, found free by making
  // the file and freed again for ReplaceFileW, which wants to make it itself.
  TTemporaryName backup;
  {
    THandleGuard reserved(MakeTemporary(target, backup.Path()));
    if (!reserved.IsOpen()) {
      failure = LastWindowsFailure();
      return SwapResult::Failed;
    }
  }
  DeleteFileW(SystemPath(backup.Path()).c_str());
  if (!ReplaceFileW(
          SystemPath(target).c_str(), SystemPath(temp).c_str(), SystemPath(backup.Path()).c_str(),
          REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr)) {
    const DWORD error = GetLastError();
    // The old file was moved aside but ours could not take the name: the
    // old one gets its name back, so the name never stays empty.
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
      MoveFileExW(SystemPath(backup.Path()).c_str(), SystemPath(target).c_str(),
                  MOVEFILE_WRITE_THROUGH);
    if (HeldByAnother(error)) return SwapResult::NotExpected;
    failure = FileResult::Failure(ErrnoOf(error));
    return SwapResult::Failed;
  }
  // Another program saved between the check and the replacement: its version
  // was displaced, and it gets the name back.
  if (!IsExpectedVersion(backup.Path(), expected, expectedContent)) {
    if (MoveFileExW(SystemPath(backup.Path()).c_str(), SystemPath(target).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      backup.Gone();
    return SwapResult::NotExpected;
  }
  return SwapResult::Swapped;
}

}  // namespace

ReplaceOutcome ReplaceFileIfUnchanged(const std::string& path,
                                      const std::vector<std::string_view>& content,
                                      const FileIdentity& expected,
                                      const std::string* expectedContent, FileIdentity& written,
                                      bool& preciseStamp, FileResult& failure, unsigned newMode) {
  (void)newMode;  // a new file takes its folder's security, as Windows gives it
  preciseStamp = false;
  failure = FileResult();
  const auto fail = [&failure](FileResult why) {
    failure = why;
    return ReplaceOutcome::Failed;
  };
  const std::string target = WriteTarget(path);
  bool exists = false;
  if (FileResult checked = CheckTarget(target, exists); !checked) return fail(checked);
  FileIdentity now;
  if (!StatFile(target, now)) return fail(LastWindowsFailure());
  if (!SameVersion(now, expected)) return ReplaceOutcome::Changed;

  TTemporaryName temp;
  FileIdentity ours;
  {
    THandleGuard file(MakeTemporary(target, temp.Path()));
    if (!file.IsOpen()) return fail(LastWindowsFailure());
    for (std::string_view piece : content) {
      if (FileResult wrote = WriteAll(PortableHandle(file.Get()), piece); !wrote)
        return fail(wrote);
    }
    preciseStamp = StampPrecisely(file.Get());
    if (!FlushFileBuffers(file.Get()) || !IdentityOfHandle(file.Get(), ours) || !file.Close())
      return fail(LastWindowsFailure());
  }

  ReachWriteStep(TWriteStep::BeforeExchange, target);
  if (!expected.Exists) {
    // No replacement of an existing name: a file made meanwhile stays.
    if (!MoveFileExW(SystemPath(temp.Path()).c_str(), SystemPath(target).c_str(),
                     MOVEFILE_WRITE_THROUGH)) {
      const DWORD error = GetLastError();
      if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return ReplaceOutcome::Changed;
      return fail(FileResult::Failure(ErrnoOf(error)));
    }
  } else {
    switch (SwapIn(temp.Path(), target, expected, expectedContent, failure)) {
      case SwapResult::Swapped:
        break;
      case SwapResult::NotExpected:
        return ReplaceOutcome::Changed;
      case SwapResult::Failed:
        return ReplaceOutcome::Failed;
    }
  }
  temp.Gone();
  ReachWriteStep(TWriteStep::AfterExchange, target);
  if (!StatFile(target, written)) return fail(LastWindowsFailure());
  // Another program saved into the new file, or over it, right after the
  // replacement: its version is the file now, read and written again.
  if (!SameVersion(written, ours)) return ReplaceOutcome::Changed;
  if (FileResult synced = SyncFolder(FolderOf(target)); !synced) return fail(synced);
  return ReplaceOutcome::Replaced;
}
