// The INI file object: configuration and state in one file. Every operation
// sees the file as it is at that moment: the parsed file is kept and checked
// with one stat per operation, and read again only when it changed. A write
// replaces the file atomically and durably, only over the version it was made
// from, and keeps every other line byte for byte. The text itself (format
// rules, look-ups, the plan of an edit) is config/IniText.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/IniText.h"
#include "platform/base/Files.h"

// True when a file of identity `id`, read at `readTickNs` of the file stamp
// clock, cannot have been changed since without a new stamp: its last change
// lies clearly before the read (50 ms for nanosecond stamps, 2 s for stamps
// in whole seconds). A missing file always shows a change.
bool StampRulesOutLaterChange(const FileIdentity& id, int64_t readTickNs);

// The rule that tells a complete file from one an editor is still writing,
// given the text of an existing file and its index. The store knows no key:
// the program passes its rule in.
using TIniCompleteRule =
    std::function<bool(const std::string& content, const std::vector<TIniSection>& index)>;

// One thread only: the object keeps its copy of the file in unguarded members
// (reads included), so a second thread needs its own object for the same file.
class TIniFile {
 public:
  // `isComplete` empty: every file is complete (no write ever waits).
  explicit TIniFile(std::string fileName, TIniCompleteRule isComplete = {})
      : fileName_(std::move(fileName)), isComplete_(std::move(isComplete)) {}
  // Flushes the in-place writes not yet flushed (a failure is not reported).
  ~TIniFile();
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;
  const std::string& FileName() const { return fileName_; }

  // The key's value, or `def` when it is absent (or the file is missing).
  std::string ReadText(const std::string& section, const std::string& key,
                       const std::string& def) const;
  // The key's value as an integer (StrToIntDef), or `def`.
  int32_t ReadNumber(const std::string& section, const std::string& key, int32_t def) const;
  // Stores the value durably over the version of the file it was made from
  // (a file changed meanwhile is read again and the write retried, after a
  // short pause once the file has changed twice). A file that the completeness
  // rule finds incomplete is being rewritten by an editor: the write waits up
  // to 2 s for a complete file, else it is skipped and OnWriteSkipped is
  // called. Throws Exception("Unable to write to <path>") with the system's
  // reason as its Reason().
  void WriteText(const std::string& section, const std::string& key, const std::string& value);
  // Stores several values of one section in one write, in the order given: a
  // crash leaves all of them or none. Otherwise as WriteText (OnWriteSkipped
  // is called for each key of a skipped write).
  void WriteTexts(const std::string& section,
                  const std::vector<std::pair<std::string, std::string>>& values);
  // Every key of the section with its value, in file order (IniSectionEntries).
  std::vector<std::pair<std::string, std::string>> ReadSection(const std::string& section) const;
  // True when the section lists at least one key.
  bool HasSection(const std::string& section) const;
  // True when the file is complete by the rule, or is missing or unreadable
  // (nothing to wait for). An incomplete file is being rewritten by an
  // editor: waits up to `waitMs` for a change that completes it, else false.
  // In a cycle the step's first look at the file counts as the first check.
  bool AwaitCompleteFile(int64_t waitMs) const;
  // HasSection, but a missing section of a file that an editor is rewriting
  // is looked for again once the file is complete (waiting up to 2 s).
  bool HasSectionOfCompleteFile(const std::string& section) const;
  // A number that changes whenever the text of the file changes (read anew,
  // written, or gone); found with one stat, as a read is.
  uint64_t ContentVersion() const;
  // True when the section lists the key, an empty value included.
  bool HasKey(const std::string& section, const std::string& key) const;
  // Removes the temporary files that an interrupted write of this file left
  // beside it; returns how many.
  int RemoveStaleTemporaries() const;

  // A service cycle's use of the file, from BeginCycle to EndCycle: a read
  // looks at the file (one stat) only as the first read of a step (after
  // BeginCycle or NewStep) or in a write, each section's keys are parsed once
  // per version of the file into a map (kept to the next cycle for a small
  // file), and in-place writes are not flushed one by one: EndCycle
  // flushes them together (a group commit). The in-place writes of a cycle
  // and their flush go through one open file (Linux), closed by EndCycle;
  // a write's first attempt builds on the kept copy, which the write checks
  // against the file anyway. Outside a cycle every read looks at the file,
  // every write opens it and is durable when it returns.
  void BeginCycle();
  // The next read looks at the file again.
  void NewStep() const;
  // Flushes the in-place writes of the cycle and ends it; the cycle ends even
  // when the flush fails, which throws Exception("Unable to write to <path>").
  void EndCycle();
  // Flushes the in-place writes not yet flushed; throws as EndCycle.
  void Commit();
  // A number for the cycle under way, different for every cycle of every
  // file object of the process; 0 outside a cycle. What depends only on the
  // process (its environment, its user) may be looked up once per number.
  uint64_t CycleId() const { return cycleId_; }

  // How long a read or a write waits for an editor to complete the file.
  static constexpr int64_t kEditorWaitMs = 2000;

  // Called with the section and key of a write skipped for an incomplete file.
  std::function<void(const std::string& section, const std::string& key)> OnWriteSkipped;

 private:
  // Makes the kept copy the file as it is now: one stat, a read only when
  // the file changed or its stamp cannot yet rule out a same-tick change.
  // In a cycle only the first call of a step stats, unless `force`.
  void Refresh(bool force = false) const;
  // The keys of `section` in the kept copy, parsed on first use.
  const TIniKeyMap& KeysOf(const std::string& section) const;
  // The kept copy's text changed: the key maps of `section` ("" for all) go.
  void DropKeyMaps(const std::string& section) const;
  // True when the kept copy is complete by the rule, or there is no file: an
  // editor is not in the middle of rewriting it.
  bool KeptCopyIsComplete() const;
  void Load() const;
  void Forget() const;
  // The kept copy takes a write that landed as the file `written`.
  void TakeWrite(const TIniEdit& edit, const FileIdentity& written, bool precise);
  // One attempt: true when written, false when the file changed since it was
  // read (the kept copy is then dropped). Throws as WriteText.
  bool WriteOnce(const std::string& section,
                 const std::vector<std::pair<std::string, std::string>>& values);

  std::string fileName_;
  TIniCompleteRule isComplete_;
  mutable std::string content_;
  mutable std::vector<TIniSection> sections_;
  mutable FileIdentity identity_;
  mutable bool loaded_ = false;       // content_ is the version identity_ names
  mutable bool readable_ = false;     // the last read succeeded (a missing file counts)
  mutable FileResult readFailure_;    // why the last read failed
  mutable bool settled_ = false;      // any later change will show in the identity
  mutable uint64_t version_ = 0;      // counts the changes of content_
  bool inCycle_ = false;              // between BeginCycle and EndCycle
  uint64_t cycleId_ = 0;              // CycleId(); 0 outside a cycle
  mutable bool stepChecked_ = false;  // this step of the cycle has looked at the file
  // Per section (in small letters), its keys (in small letters) and values;
  // both found with any spelling.
  mutable std::unordered_map<std::string, TIniKeyMap, TNameHash, TNameEqual> keyMaps_;
  // The map KeysOf gave last and the section as it was asked for (null after
  // any map was dropped).
  mutable const TIniKeyMap* lastKeys_ = nullptr;
  mutable std::string lastSection_;
  bool unflushed_ = false;      // in-place writes wait for Commit
  FileIdentity unflushedFile_;  // the file they went into
  TKeptFile kept_;              // the cycle's open file for its patches and flush
};
