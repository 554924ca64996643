// The file layer on Windows: the state write (replacement and in-place
// patch) with another program acting between the read and the write, the
// temporaries of an interrupted write, long and non-ASCII paths, the wait
// for a change, and the system's line end in the log and a new INI.
#include <windows.h>

#include <aclapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/IniText.h"
#include "log/LogWriter.h"
#include "platform/base/Files.h"
#include "platform/base/LogStream.h"
#include "platform/base/windows/WideText.h"
#include "support/TestFolder.h"

namespace {

const std::string kState = "[Host]\r\nUpdated=2026-01-01 10:00:00\r\nAddress=192.0.2.1\r\n";

// The hook at the write's steps for the length of a test.
class TStepHook {
 public:
  explicit TStepHook(std::function<void(TWriteStep, const std::string&)> hook) {
    SetWriteStepHook(std::move(hook));
  }
  ~TStepHook() { SetWriteStepHook({}); }
  TStepHook(const TStepHook&) = delete;
  TStepHook& operator=(const TStepHook&) = delete;
};

// The file's bytes and identity as the program reads them.
FileIdentity ReadVersion(const std::string& path, std::string& content) {
  FileIdentity id;
  EXPECT_TRUE(ReadFileVersion(path, content, id));
  return id;
}

ReplaceOutcome Replace(const std::string& path, const std::string& content,
                       const FileIdentity& expected, const std::string* expectedContent,
                       FileIdentity& written) {
  bool precise = false;
  FileResult failure;
  const ReplaceOutcome outcome =
      ReplaceFileIfUnchanged(path, {content}, expected, expectedContent, written, precise, failure);
  EXPECT_TRUE(outcome != ReplaceOutcome::Failed || !failure) << failure.Reason();
  return outcome;
}

PatchOutcome Patch(const std::string& path, int64_t offset, const std::string& bytes,
                   const FileIdentity& expected, const std::string* expectedContent,
                   FileIdentity& written) {
  bool precise = false;
  FileResult failure;
  const PatchOutcome outcome =
      PatchFileInPlace(path, offset, bytes, expected, expectedContent, written, precise, failure);
  EXPECT_TRUE(outcome != PatchOutcome::Failed) << failure.Reason();
  return outcome;
}

class FileLayerPaths : public ::testing::TestWithParam<TFolderKind> {
 protected:
  TTestFolder folder_{GetParam()};
};

TEST_P(FileLayerPaths, ReplacementPutsANewFileInPlaceAndLeavesNoTemporary) {
  ASSERT_FALSE(folder_.Path().empty());
  const std::string ini = folder_.File("ZelvoSvc.ini");
  if (GetParam() == TFolderKind::LongPath) {
    ASSERT_GT(ini.size(), 260u);
  }
  ASSERT_TRUE(WriteRaw(ini, kState));
  std::string content;
  const FileIdentity before = ReadVersion(ini, content);
  ASSERT_EQ(content, kState);

  const std::string next = kState + "[Other]\r\nKey=1\r\n";
  FileIdentity written;
  ASSERT_EQ(Replace(ini, next, before, &content, written), ReplaceOutcome::Replaced);
  EXPECT_EQ(ReadRaw(ini), next);
  // A new file under the old name: the identity tells the versions apart.
  EXPECT_NE(written.FileIndex, before.FileIndex);
  FileIdentity now;
  ASSERT_TRUE(StatFile(ini, now));
  EXPECT_EQ(now, written);
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"ZelvoSvc.ini"});
}

TEST_P(FileLayerPaths, NewFileIsCreatedOnlyWhereNoneAppearedMeanwhile) {
  ASSERT_FALSE(folder_.Path().empty());
  const std::string ini = folder_.File("New.ini");
  std::string content;
  const FileIdentity missing = ReadVersion(ini, content);
  ASSERT_FALSE(missing.Exists);
  FileIdentity written;
  ASSERT_EQ(Replace(ini, kState, missing, nullptr, written), ReplaceOutcome::Replaced);
  EXPECT_EQ(ReadRaw(ini), kState);
  EXPECT_TRUE(FileExists(ini));

  // A file that came after the read stays as it is.
  const std::string other = folder_.File("Other.ini");
  const FileIdentity otherMissing = ReadVersion(other, content);
  {
    const TStepHook hook([&](TWriteStep step, const std::string&) {
      if (step == TWriteStep::BeforeExchange) WriteRaw(other, "theirs\r\n");
    });
    EXPECT_EQ(Replace(other, kState, otherMissing, nullptr, written), ReplaceOutcome::Changed);
  }
  EXPECT_EQ(ReadRaw(other), "theirs\r\n");
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"New.ini", "Other.ini"}));
  EXPECT_TRUE(DeleteFileIfExists(other));
  EXPECT_FALSE(FileExists(other));
  EXPECT_FALSE(DeleteFileIfExists(other));
}

TEST_P(FileLayerPaths, PatchWritesInPlaceAndKeepsTheFile) {
  ASSERT_FALSE(folder_.Path().empty());
  const std::string ini = folder_.File("ZelvoSvc.ini");
  ASSERT_TRUE(WriteRaw(ini, kState));
  std::string content;
  const FileIdentity before = ReadVersion(ini, content);
  const size_t at = kState.find("10:00:00");
  FileIdentity written;
  ASSERT_EQ(Patch(ini, static_cast<int64_t>(at), "11:22:33", before, &content, written),
            PatchOutcome::Patched);
  std::string expected = kState;
  expected.replace(at, 8, "11:22:33");
  EXPECT_EQ(ReadRaw(ini), expected);
  EXPECT_EQ(written.FileIndex, before.FileIndex);
  EXPECT_NE(written.ModifiedNs, before.ModifiedNs);
  EXPECT_TRUE(SyncFileData(ini, written));
  FileIdentity now;
  ASSERT_TRUE(StatFile(ini, now));
  EXPECT_EQ(now, written);
}

TEST_P(FileLayerPaths, TemporaryLeftByACrashIsGoneAfterTheNextStart) {
  ASSERT_FALSE(folder_.Path().empty());
  const std::string ini = folder_.File("ZelvoSvc.ini");
  ASSERT_TRUE(WriteRaw(ini, kState));
  // What a write killed before its rename leaves, and names that only look alike.
  const std::string stale = TemporaryNameStem("ZelvoSvc.ini") + "aB3xY9";
  const std::vector<std::string> kept = {
      TemporaryNameStem("ZelvoSvc.ini") + "aB3xY9z",  // one letter too many
      TemporaryNameStem("Other.ini") + "aB3xY9",      // another file's
      "ZelvoSvc.ini.zelvo-aB3xY9",                    // no leading dot
  };
  ASSERT_TRUE(WriteRaw(folder_.File(stale), "half a state"));
  for (const std::string& name : kept) ASSERT_TRUE(WriteRaw(folder_.File(name), "x"));
  // A folder of the pattern is no temporary file.
  const std::string folderLike = TemporaryNameStem("ZelvoSvc.ini") + "folder";
  ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + WideText(folder_.File(folderLike))).c_str(), nullptr));

  EXPECT_EQ(RemoveStaleTemporaries(ini), 1);
  std::vector<std::string> expected = kept;
  expected.push_back(folderLike);
  expected.push_back("ZelvoSvc.ini");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_.Names(), expected);
  EXPECT_EQ(ReadRaw(ini), kState);
}

INSTANTIATE_TEST_SUITE_P(Folders, FileLayerPaths,
                         ::testing::Values(TFolderKind::Plain, TFolderKind::LongPath,
                                           TFolderKind::NonAscii),
                         [](const ::testing::TestParamInfo<TFolderKind>& kind) {
                           switch (kind.param) {
                             case TFolderKind::LongPath:
                               return std::string("LongPath");
                             case TFolderKind::NonAscii:
                               return std::string("NonAscii");
                             default:
                               return std::string("Plain");
                           }
                         });

// Another program's save between the program's read and its write.
struct TRacingEdit {
  const char* Name;
  std::function<bool(const std::string& path)> Edit;
  // The file's bytes after the edit of the file that held `before`.
  std::function<std::string(const std::string& before)> After;
};

std::vector<TRacingEdit> RacingEdits() {
  const size_t at = kState.find("192.0.2.1");
  return {
      {"in place, same size",
       [at](const std::string& path) {
         return WriteRawAt(path, static_cast<long>(at), "192.0.2.7");
       },
       [at](std::string before) { return before.replace(at, 9, "192.0.2.7"); }},
      {"in place, longer",
       [](const std::string& path) { return WriteRaw(path, kState + "X=1\r\n"); },
       [](const std::string&) { return kState + "X=1\r\n"; }},
      {"by rename", [](const std::string& path) { return SaveByRename(path, "[Edited]\r\n"); },
       [](const std::string&) { return std::string("[Edited]\r\n"); }},
  };
}

TEST(FileLayer, ReplacementKeepsAnEditMadeBetweenReadAndWrite) {
  for (const TRacingEdit& edit : RacingEdits()) {
    SCOPED_TRACE(edit.Name);
    for (TWriteStep when : {TWriteStep::BeforeExchange, TWriteStep::AfterExchange}) {
      SCOPED_TRACE(when == TWriteStep::BeforeExchange ? "before the exchange" : "after it");
      TTestFolder folder;
      const std::string ini = folder.File("ZelvoSvc.ini");
      ASSERT_TRUE(WriteRaw(ini, kState));
      std::string content;
      const FileIdentity before = ReadVersion(ini, content);
      bool edited = false;
      std::string editedFile;  // what the other program found and edited
      FileIdentity written;
      ReplaceOutcome outcome;
      {
        const TStepHook hook([&](TWriteStep step, const std::string&) {
          if (step != when || edited) return;
          editedFile = ReadRaw(ini);
          edited = edit.Edit(ini);
        });
        outcome = Replace(ini, kState + "[Ours]\r\n", before, &content, written);
      }
      ASSERT_TRUE(edited);
      // The edit is never undone: before the exchange the write is refused;
      // after it, the edit went into the new file, which shows as changed
      // (the caller reads that version and writes again).
      EXPECT_EQ(outcome, ReplaceOutcome::Changed);
      EXPECT_EQ(ReadRaw(ini), edit.After(editedFile));
      EXPECT_EQ(folder.Names(), std::vector<std::string>{"ZelvoSvc.ini"});
    }
  }
}

TEST(FileLayer, WriteOfAVersionChangedSinceTheReadIsRefused) {
  for (const TRacingEdit& edit : RacingEdits()) {
    SCOPED_TRACE(edit.Name);
    TTestFolder folder;
    const std::string ini = folder.File("ZelvoSvc.ini");
    ASSERT_TRUE(WriteRaw(ini, kState));
    std::string content;
    const FileIdentity before = ReadVersion(ini, content);
    ASSERT_TRUE(edit.Edit(ini));
    FileIdentity written;
    EXPECT_EQ(Replace(ini, kState + "[Ours]\r\n", before, &content, written),
              ReplaceOutcome::Changed);
    EXPECT_EQ(ReadRaw(ini), edit.After(kState));
    // The patch, too, leaves the newer version alone.
    const int64_t at = static_cast<int64_t>(kState.find("10:00:00"));
    EXPECT_EQ(Patch(ini, at, "11:22:33", before, &content, written), PatchOutcome::Changed);
    EXPECT_EQ(ReadRaw(ini), edit.After(kState));
  }
}

TEST(FileLayer, PatchGivesWayWhereItCannotBeWholeAndAlone) {
  TTestFolder folder;
  const std::string ini = folder.File("ZelvoSvc.ini");
  const std::string big = kState + std::string(600, ';') + "\r\n";
  ASSERT_TRUE(WriteRaw(ini, big));
  std::string content;
  const FileIdentity before = ReadVersion(ini, content);
  FileIdentity written;
  // Bytes across a 512-byte sector are not written in one piece by the disk.
  EXPECT_EQ(Patch(ini, 510, "abcd", before, &content, written), PatchOutcome::Unsupported);
  // Another program holds the file open for writing: it may be saving.
  {
    const HANDLE editor =
        CreateFileW((L"\\\\?\\" + WideText(ini)).c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(editor, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Patch(ini, 10, "x", before, &content, written), PatchOutcome::Unsupported);
    CloseHandle(editor);
  }
  // A read-only file is replaced (and refused there) instead.
  ASSERT_TRUE(SetFileAttributesW((L"\\\\?\\" + WideText(ini)).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(Patch(ini, 10, "x", before, &content, written), PatchOutcome::Unsupported);
  bool precise = false;
  FileResult failure;
  EXPECT_EQ(ReplaceFileIfUnchanged(ini, {"new"}, before, &content, written, precise, failure),
            ReplaceOutcome::Failed);
  EXPECT_EQ(failure.Error(), EACCES);
  ASSERT_TRUE(SetFileAttributesW((L"\\\\?\\" + WideText(ini)).c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(ReadRaw(ini), big);
}

TEST(FileLayer, WaitForChangeEndsAtAChangeOrItsTimeout) {
  TTestFolder folder;
  const std::string ini = folder.File("ZelvoSvc.ini");
  ASSERT_TRUE(WriteRaw(ini, kState));
  std::string content;
  const FileIdentity seen = ReadVersion(ini, content);
  EXPECT_FALSE(WaitForFileChange(ini, seen, 100));
  // A save by another program ends the wait long before its limit.
  std::thread editor([&] {
    Sleep(200);
    SaveByRename(ini, "[Edited]\r\n");
  });
  const ULONGLONG start = GetTickCount64();
  EXPECT_TRUE(WaitForFileChange(ini, seen, 20'000));
  editor.join();
  EXPECT_LT(GetTickCount64() - start, 15'000u);
  // A change made before the wait returns at once.
  EXPECT_TRUE(WaitForFileChange(ini, seen, 20'000));
}

TEST(FileLayer, LogLinesAndANewIniEndWithCrLf) {
  TTestFolder folder;
  const std::string log = folder.File("ZelvoSvc.log");
  {
    TLogStream stream;
    stream.Open(log);
    ASSERT_TRUE(stream.IsOpen());
    const TLogArg text = ServerText("first\nsecond\r\nthird");
    const TLogArg none;
    const TLogArg* const started[3] = {&none, &none, &none};
    const TLogArg* const answer[3] = {&text, &none, &none};
    WriteLogLine(stream, "13.12.2026 05:00:00", "Service started", started, {});
    WriteLogLine(stream, "13.12.2026 05:00:01", "Answer: %s", answer, {});
    stream.Close();
    EXPECT_TRUE(stream.Good());
  }
  EXPECT_EQ(ReadRaw(log),
            "13.12.2026 05:00:00 Service started\r\n"
            "13.12.2026 05:00:01 Answer: first\r\n\tsecond\r\n\tthird\r\n");
  // The message alone, as /STATUS shows it, has no line end of its own.
  EXPECT_EQ(FormatLogLine("Answer: %s", ServerText("a\nb")), "Answer: a\r\n\tb");

  // A new INI gets the system's line end; an existing one keeps its own.
  for (const auto& [before, after] : std::vector<std::pair<std::string, std::string>>{
           {"", "[Host]\r\nUpdated=now\r\n"},
           {"[A]\nX=1\n", "[A]\nX=1\n\n[Host]\nUpdated=now\n"},
           {"[A]\r\nX=1\r\n", "[A]\r\nX=1\r\n\r\n[Host]\r\nUpdated=now\r\n"},
       }) {
    std::string content = before;
    std::vector<TIniSection> index = IndexSections(content);
    ApplyIndexed(content, index, PlanIndexedReplace(content, index, "Host", "Updated", "now"));
    EXPECT_EQ(content, after);
  }
}

}  // namespace

namespace {

// The SID of a well-known group, or of the account this process runs as.
std::vector<unsigned char> SidOf(WELL_KNOWN_SID_TYPE type, bool ownAccount) {
  std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
  if (ownAccount) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    std::vector<unsigned char> user(512);
    DWORD size = 0;
    const bool ok = GetTokenInformation(token, TokenUser, user.data(),
                                        static_cast<DWORD>(user.size()), &size) != 0;
    CloseHandle(token);
    if (!ok) return {};
    const PSID own = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    sid.resize(GetLengthSid(own));
    CopySid(static_cast<DWORD>(sid.size()), sid.data(), own);
    return sid;
  }
  DWORD size = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
  sid.resize(size);
  return sid;
}

// Gives `path` a DACL of its own: full access for this account, and `rights`
// for the group `others` when `rights` is not 0.
bool SetDacl(const std::string& path, WELL_KNOWN_SID_TYPE others, DWORD rights) {
  std::vector<unsigned char> own = SidOf(WinLocalSystemSid, true);
  std::vector<unsigned char> group = SidOf(others, false);
  if (own.empty() || group.empty()) return false;
  EXPLICIT_ACCESS_W entries[2]{};
  entries[0].grfAccessPermissions = GENERIC_ALL;
  entries[0].grfAccessMode = SET_ACCESS;
  entries[0].Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entries[0].Trustee.ptstrName = reinterpret_cast<LPWSTR>(own.data());
  entries[1] = entries[0];
  entries[1].grfAccessPermissions = rights;
  entries[1].Trustee.ptstrName = reinterpret_cast<LPWSTR>(group.data());
  PACL acl = nullptr;
  if (SetEntriesInAclW(rights == 0 ? 1 : 2, entries, nullptr, &acl) != ERROR_SUCCESS) return false;
  std::wstring wide = WideText(path);
  const DWORD set = SetNamedSecurityInfoW(
      wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, acl, nullptr);
  LocalFree(acl);
  return set == ERROR_SUCCESS;
}

// True under Wine (its ntdll names its version), for what Wine cannot show.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

struct TDaclRow {
  const char* Name;
  WELL_KNOWN_SID_TYPE Others;
  DWORD Rights;
  unsigned Mode;  // as ReadOwnedFile tells it
};

// Gives a file of this account each row's DACL and checks what the file
// layer makes of it.
void CheckDaclRows(const std::vector<TDaclRow>& rows) {
  for (const TDaclRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TTestFolder folder;
    const std::string secret = folder.File("secret.txt");
    ASSERT_TRUE(WriteRaw(secret, "token"));
    ASSERT_TRUE(SetDacl(secret, row.Others, row.Rights));
    EXPECT_EQ(IsReadableByOthers(secret), (row.Mode & 044) != 0);
    std::string content;
    FileOwnership facts;
    ASSERT_TRUE(ReadOwnedFile(secret, 100, content, facts));
    EXPECT_EQ(content, "token");
    EXPECT_EQ(facts.Mode, row.Mode);
    EXPECT_EQ(facts.Owner, 0u);  // made by this account: trusted
    EXPECT_EQ(facts.Size, 5);
  }
}

TEST(FileLayer, ReadableByOthersIsWhatTheDaclGrantsToUsersInGeneral) {
  CheckDaclRows({
      {"Everyone may read", WinWorldSid, FILE_GENERIC_READ, 0644},
      {"Users may read", WinBuiltinUsersSid, GENERIC_READ, 0644},
  });
}

TEST(FileLayer, FileWhoseDaclGrantsUsersNoReadIsPrivate) {
  // Wine 8 keeps no DACL set on a file: it derives one from the file's Unix
  // mode (0644 here, Everyone may read), so these rows run on Windows only.
  if (UnderWine()) GTEST_SKIP() << "Wine derives a file's DACL from its Unix mode";
  CheckDaclRows({
      {"this account only", WinWorldSid, 0, 0600},
      {"Authenticated Users may write", WinAuthenticatedUserSid, FILE_GENERIC_WRITE, 0622},
  });
}

TEST(FileLayer, OwnedFileReadRefusesWhatIsNoRegularFileOrTooLarge) {
  TTestFolder folder;
  const std::string file = folder.File("secret.txt");
  ASSERT_TRUE(WriteRaw(file, "0123456789"));
  std::string content;
  FileOwnership facts;
  EXPECT_EQ(ReadOwnedFile(file, 9, content, facts).Error(), EFBIG);
  EXPECT_TRUE(content.empty());
  EXPECT_EQ(ReadOwnedFile(folder.Path(), 100, content, facts).Error(), EINVAL);
  EXPECT_EQ(ReadOwnedFile(folder.File("missing"), 100, content, facts).Error(), ENOENT);
}

}  // namespace

namespace {

TEST(FileLayer, PathsTakeBothSeparatorsAndDriveRoots) {
  struct Row {
    std::string Path;
    std::string Folder;     // FolderOf
    std::string FilePath;   // ExtractFilePath
    std::string IniBeside;  // ChangeFileExt(.ini)
  };
  const Row rows[] = {
      {"C:\\Program Files\\Zelvo\\ZelvoSvc.exe", "C:\\Program Files\\Zelvo",
       "C:\\Program Files\\Zelvo\\", "C:\\Program Files\\Zelvo\\ZelvoSvc.ini"},
      {"C:\\v1.2\\ZelvoSvc", "C:\\v1.2", "C:\\v1.2\\", "C:\\v1.2\\ZelvoSvc.ini"},
      {"C:/Zelvo/ZelvoSvc.exe", "C:/Zelvo", "C:/Zelvo/", "C:/Zelvo/ZelvoSvc.ini"},
      {"\\\\server\\share\\ZelvoSvc.exe", "\\\\server\\share", "\\\\server\\share\\",
       "\\\\server\\share\\ZelvoSvc.ini"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Path);
    EXPECT_EQ(FolderOf(row.Path), row.Folder);
    EXPECT_EQ(ExtractFilePath(row.Path), row.FilePath);
    EXPECT_EQ(ChangeFileExt(row.Path, ".ini"), row.IniBeside);
  }
  const std::string ini = "C:\\Zelvo\\ZelvoSvc.ini";
  EXPECT_EQ(PathBesideFile(ini, "token.txt"), "C:\\Zelvo\\token.txt");
  EXPECT_EQ(PathBesideFile(ini, "keys\\token.txt"), "C:\\Zelvo\\keys\\token.txt");
  for (const std::string absolute : {"D:\\keys\\token.txt", "d:/keys/token.txt",
                                     "\\\\server\\share\\token.txt", "\\keys\\token.txt"}) {
    EXPECT_TRUE(IsAbsolutePath(absolute)) << absolute;
    EXPECT_EQ(PathBesideFile(ini, absolute), absolute);
  }
  for (const std::string relative : {"token.txt", "C:token.txt", "..\\token.txt"})
    EXPECT_FALSE(IsAbsolutePath(relative)) << relative;
}

}  // namespace
