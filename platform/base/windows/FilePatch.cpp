// The in-place patch on Windows: bytes inside one disk sector overwritten
// while the file is open without sharing it for writing or deletion, so that
// no other program writes it, renames over it or removes it during the
// patch; a program that has it open for writing already makes the open fail,
// and the caller replaces the whole file instead. And the later flush of such
// bytes.
#include <windows.h>

#include "platform/base/windows/WindowsFiles.h"

namespace {

// True when the open file is still the version `expected`, still named by
// `path`, and (when given) holds `expectedContent`.
bool OpenFileIsExpected(HANDLE file, const std::string& path, const FileIdentity& expected,
                        const std::string* expectedContent) {
  FileIdentity id;
  FileIdentity named;
  if (!IdentityOfHandle(file, id) || !SameVersion(id, expected) || !StatFile(path, named) ||
      !named.Exists || !SameFile(named, expected))
    return false;
  if (!expectedContent) return true;
  std::string content;
  return ReadAllFrom(file, content) && content == *expectedContent;
}

}  // namespace

PatchOutcome PatchFileInPlace(const std::string& path, int64_t offset, std::string_view bytes,
                              const FileIdentity& expected, const std::string* expectedContent,
                              FileIdentity& written, bool& preciseStamp, FileResult& failure,
                              bool flush, TKeptFile* /*kept*/) {
  // Every patch opens the file afresh: a handle kept between patches could
  // make an editor's save fail.
  preciseStamp = false;
  failure = FileResult();
  if (!PatchFitsInPlace(offset, bytes, expected)) return PatchOutcome::Unsupported;
  // Shared for reading only: other writers, renames over it and deletions
  // wait outside until the patch is done. Read-only files, and files that
  // another program has open for writing, fail here.
  THandleGuard file(CreateFileW(SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
  // The read-only attribute counts for every account (an administrator's
  // open for writing may pass it), as no write bit does on Linux.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.IsOpen() || GetFileType(file.Get()) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(file.Get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    return PatchOutcome::Unsupported;
  if (!OpenFileIsExpected(file.Get(), path, expected, expectedContent))
    return PatchOutcome::Changed;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD n = 0;
  // Bytes within one sector go in one write or not at all.
  if (!WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, &at) ||
      n != bytes.size()) {
    failure = n == 0 && GetLastError() != ERROR_SUCCESS ? LastWindowsFailure()
                                                        : FileResult::Failure(ENOSPC);
    return PatchOutcome::Failed;
  }
  preciseStamp = StampPrecisely(file.Get());
  if ((flush && !FlushFileBuffers(file.Get())) || !IdentityOfHandle(file.Get(), written)) {
    failure = LastWindowsFailure();
    return PatchOutcome::Failed;
  }
  ReachWriteStep(TWriteStep::AfterPatch, path);
  // Nobody could rename over the file while it was open this way; the check
  // stays for a file system that ignores sharing modes (a network share).
  FileIdentity named;
  if (!StatFile(path, named) || !named.Exists || !SameFile(named, written))
    return PatchOutcome::Changed;
  return PatchOutcome::Patched;
}

FileResult SyncFileData(const std::string& path, const FileIdentity& written, TKeptFile* /*kept*/) {
  // FlushFileBuffers needs write access; every sharing mode keeps others free.
  THandleGuard file(OpenExisting(path, GENERIC_READ | GENERIC_WRITE, kShareAll));
  if (!file.IsOpen()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return FileResult();
    return FileResult::Failure(ErrnoOf(error));
  }
  FileIdentity id;
  if (!IdentityOfHandle(file.Get(), id)) return LastWindowsFailure();
  if (!SameFile(id, written)) return FileResult();
  if (!FlushFileBuffers(file.Get())) return LastWindowsFailure();
  return FileResult();
}
