// The INI store: the kept copy of the file and the detection of changes to
// it, the write loop over the durable replacement or in-place patch of
// platform/base/Files.h, the per-section key maps of a cycle and its group
// commit. The text itself is config/IniText.cpp.
#include "config/IniFile.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/base/Deadline.h"
#include "platform/base/Exception.h"
#include "platform/base/Text.h"

namespace {

// Up to this size of file the key maps are kept from one cycle to the next
// (about a hundred server sections, some 150 KiB of maps).
constexpr size_t kKeptKeyMapBytes = 16 * 1024;

// A write that found the file changed twice waits for the next change or
// this pause before it tries again, the pause doubling up to the longest.
constexpr int64_t kFirstWritePauseMs = 5;
constexpr int64_t kLongestWritePauseMs = 200;

// A file changed this long before it was read cannot have been changed again
// since without a new stamp. Nanosecond stamps come from a clock that ticks in
// milliseconds; whole-second stamps (some file systems keep no more) need 2 s.
constexpr int64_t kFineStampMarginNs = 50'000'000;
constexpr int64_t kCoarseStampMarginNs = 2'000'000'000;

}  // namespace

bool StampRulesOutLaterChange(const FileIdentity& id, int64_t readTickNs) {
  if (!id.Exists) return true;
  const bool coarse = id.ChangedNs % 1'000'000'000 == 0;
  return id.ChangedNs + (coarse ? kCoarseStampMarginNs : kFineStampMarginNs) < readTickNs;
}

TIniFile::~TIniFile() {
  if (unflushed_) (void)SyncFileData(fileName_, unflushedFile_, &kept_);
}

void TIniFile::BeginCycle() {
  // Shared by every file object, so that no two cycles have one number.
  static std::atomic<uint64_t> lastCycleId{0};
  inCycle_ = true;
  cycleId_ = ++lastCycleId;
  stepChecked_ = false;
}

void TIniFile::NewStep() const { stepChecked_ = false; }

void TIniFile::Commit() {
  if (!unflushed_) return;
  unflushed_ = false;
  if (const FileResult synced = SyncFileData(fileName_, unflushedFile_, &kept_); !synced)
    throw Exception("Unable to write to " + fileName_, synced.Reason());
}

void TIniFile::EndCycle() {
  inCycle_ = false;
  cycleId_ = 0;
  stepChecked_ = false;
  // The maps serve the next cycle too while the file stays as it is; those of
  // a large file would hold more memory in the wait than they save.
  if (content_.size() > kKeptKeyMapBytes) DropKeyMaps("");
  // The flush goes through the kept descriptor, which is closed whatever it
  // gives: nothing of the file stays open in the wait.
  try {
    Commit();
  } catch (...) {
    kept_.Close();
    throw;
  }
  kept_.Close();
}

void TIniFile::DropKeyMaps(const std::string& section) const {
  lastKeys_ = nullptr;
  if (section.empty())
    decltype(keyMaps_)().swap(keyMaps_);
  else
    keyMaps_.erase(LowerAscii(section));
}

const TIniKeyMap& TIniFile::KeysOf(const std::string& section) const {
  // Reads come in runs of one section: the last one's map is at hand.
  if (lastKeys_ && section == lastSection_) return *lastKeys_;
  auto it = keyMaps_.find(std::string_view(section));
  if (it == keyMaps_.end()) {
    const std::string name = LowerAscii(section);
    it = keyMaps_.emplace(name, IndexedSectionKeys(content_, sections_, name)).first;
  }
  lastSection_ = section;
  lastKeys_ = &it->second;  // elements stay where they are until erased
  return *lastKeys_;
}

void TIniFile::Forget() const {
  DropKeyMaps("");
  ++version_;
  loaded_ = false;
  readable_ = false;
  readFailure_ = FileResult();
  settled_ = false;
  identity_ = FileIdentity();
  content_.clear();
  sections_.clear();
}

void TIniFile::Load() const {
  const int64_t tick = FileStampClockNs();
  std::string content;
  FileIdentity id;
  if (const FileResult read = ReadFileVersion(fileName_, content, id); !read) {
    Forget();
    readFailure_ = read;
    return;
  }
  // Same bytes as kept (a racy stamp checked): the index stays.
  if (!loaded_ || content != content_) {
    DropKeyMaps("");
    content_.swap(content);
    sections_ = IndexSections(content_);
    ++version_;
  }
  identity_ = id;
  loaded_ = true;
  readable_ = true;
  settled_ = StampRulesOutLaterChange(id, tick);
}

void TIniFile::Refresh(bool force) const {
  if (inCycle_ && stepChecked_ && !force) return;
  stepChecked_ = true;
  FileIdentity now;
  if (!StatFile(fileName_, now)) {
    const FileResult failure = FileResult::FromLastError();
    Forget();
    readFailure_ = failure;
    return;
  }
  if (loaded_ && settled_ && now == identity_) return;
  Load();
}

std::string TIniFile::ReadText(const std::string& section, const std::string& key,
                               const std::string& def) const {
  Refresh();
  if (!readable_) return def;
  if (inCycle_) {
    const auto& keys = KeysOf(section);
    const auto it = keys.find(std::string_view(key));
    return it != keys.end() ? it->second : def;
  }
  bool found = false;
  std::string value = IndexedLookup(content_, sections_, section, key, found);
  return found ? value : def;
}

int32_t TIniFile::ReadNumber(const std::string& section, const std::string& key,
                             int32_t def) const {
  return StrToIntDef(ReadText(section, key, ""), def);
}

bool TIniFile::HasSection(const std::string& section) const {
  Refresh();
  if (readable_ && inCycle_) return !KeysOf(section).empty();
  return readable_ && IndexedSectionHasKeys(content_, sections_, section);
}

uint64_t TIniFile::ContentVersion() const {
  Refresh();
  return version_;
}

bool TIniFile::HasKey(const std::string& section, const std::string& key) const {
  Refresh();
  if (!readable_) return false;
  if (inCycle_) return KeysOf(section).contains(std::string_view(key));
  bool found = false;
  IndexedLookup(content_, sections_, section, key, found);
  return found;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSection(
    const std::string& section) const {
  Refresh();
  if (!readable_) return {};
  return IniSectionEntries(content_, section);
}

int TIniFile::RemoveStaleTemporaries() const { return ::RemoveStaleTemporaries(fileName_); }

void TIniFile::TakeWrite(const TIniEdit& edit, const FileIdentity& written, bool precise) {
  DropKeyMaps(edit.Reindex ? "" : edit.Section);
  ApplyIndexed(content_, sections_, edit);
  ++version_;
  identity_ = written;
  settled_ = precise;
}

// One attempt: true when written, false when the file changed since it was
// read (the kept copy is then dropped).
bool TIniFile::WriteOnce(const std::string& section,
                         const std::vector<std::pair<std::string, std::string>>& values) {
  // The new file is written from the kept text and the change, without a
  // copy of the whole text; the kept copy takes the change once it landed.
  const TIniEdit edit = PlanIndexedReplaceAll(content_, sections_, section, values);
  const std::string_view text = content_;
  const std::vector<std::string_view> pieces = {text.substr(0, edit.Pos), edit.Insert,
                                                text.substr(edit.Pos + edit.Erase)};
  FileIdentity written;
  bool precise = false;
  FileResult failure;
  // A version whose stamp cannot rule out a same-tick change is compared by content.
  const std::string* expectedContent = settled_ ? nullptr : &content_;
  // A value of the same length (a time stamp) is overwritten in place.
  if (edit.Erase == edit.Insert.size() && !edit.Reindex) {
    // In a cycle the flush waits for the cycle's end (Commit), and the
    // patches of the cycle share one open file (kept_).
    switch (PatchFileInPlace(fileName_, static_cast<int64_t>(edit.Pos), edit.Insert, identity_,
                             expectedContent, written, precise, failure, !inCycle_,
                             inCycle_ ? &kept_ : nullptr)) {
      case PatchOutcome::Patched:
        TakeWrite(edit, written, precise);
        if (inCycle_) {
          // Writes into an earlier file were made durable by the replacement of it.
          unflushed_ = true;
          unflushedFile_ = written;
        }
        return true;
      case PatchOutcome::Changed:
        Forget();
        return false;
      case PatchOutcome::Failed:
        Forget();
        throw Exception("Unable to write to " + fileName_, failure.Reason());
      case PatchOutcome::Unsupported:
        break;
    }
  }
  // The replacement takes a descriptor of ours open for writing on the file
  // it displaces for an editor's, and would put the file back.
  kept_.Close();
  switch (ReplaceFileIfUnchanged(fileName_, pieces, identity_, expectedContent, written, precise,
                                 failure)) {
    case ReplaceOutcome::Replaced:
      TakeWrite(edit, written, precise);
      unflushed_ = false;  // the new file holds every earlier write, flushed
      return true;
    case ReplaceOutcome::Changed:
      Forget();
      return false;
    case ReplaceOutcome::Failed:
      break;
  }
  Forget();
  throw Exception("Unable to write to " + fileName_, failure.Reason());
}

bool TIniFile::KeptCopyIsComplete() const {
  if (!identity_.Exists) return true;  // a new file: nothing to wait for
  return !isComplete_ || isComplete_(content_, sections_);
}

bool TIniFile::AwaitCompleteFile(int64_t waitMs) const {
  const TDeadline deadline = TDeadline::InMs(waitMs);
  // In a cycle the step's version is looked at first: it was complete when
  // the step looked at the file, so a step that checks several sections
  // stats the file once.
  for (bool first = true;; first = false) {
    Refresh(!first);
    if (!readable_ || KeptCopyIsComplete()) return true;
    const int64_t left = deadline.LeftMs();
    if (left <= 0) return false;
    WaitForFileChange(fileName_, identity_, left);
  }
}

bool TIniFile::HasSectionOfCompleteFile(const std::string& section) const {
  if (HasSection(section)) return true;
  return AwaitCompleteFile(kEditorWaitMs) && HasSection(section);
}

void TIniFile::WriteText(const std::string& section, const std::string& key,
                         const std::string& value) {
  WriteTexts(section, {{key, value}});
}

void TIniFile::WriteTexts(const std::string& section,
                          const std::vector<std::pair<std::string, std::string>>& values) {
  if (values.empty()) return;
  const TDeadline deadline = TDeadline::InMs(kEditorWaitMs);
  int overtaken = 0;  // attempts that found the file changed under them
  int64_t pauseMs = kFirstWritePauseMs;
  for (bool first = true;; first = false) {
    // In a cycle the first attempt builds on the kept copy of an existing
    // file without a look at the file of its own: the patch checks the open
    // file's version and its name under its lease, the replacement the
    // version it displaces, and a file changed since (an editor's save, an
    // incomplete file among them) makes the write read it and try again.
    const bool trusted = first && inCycle_ && loaded_ && readable_ && identity_.Exists;
    if (!trusted) Refresh(true);
    // An existing file that cannot be read must not be replaced by one key.
    if (!readable_) throw Exception("Unable to write to " + fileName_, readFailure_.Reason());
    const int64_t left = deadline.LeftMs();
    const bool complete = KeptCopyIsComplete();
    if (complete && WriteOnce(section, values)) return;
    if (left <= 0) break;
    if (trusted) {
      // The kept copy was old: no other program overtook a fresh version.
    } else if (!complete) {
      // An editor is rewriting the file: wait for its next change.
      WaitForFileChange(fileName_, identity_, left);
    } else if (++overtaken > 1) {
      // The new version was overtaken as well: another program keeps changing
      // the file. Its next change, or a growing pause, comes before the next try.
      FileIdentity now;
      if (StatFile(fileName_, now)) WaitForFileChange(fileName_, now, std::min(pauseMs, left));
      pauseMs = std::min(pauseMs * 2, kLongestWritePauseMs);
    }
  }
  if (!OnWriteSkipped) return;
  for (const auto& [key, value] : values) OnWriteSkipped(section, key);
}
