// The INI file object: configuration and state in one file. Every operation
// sees the file as it is at that moment: the parsed file is kept and checked
// with one stat per operation, and read again only when it changed. A write
// replaces the file atomically and durably, only over the version it was made
// from, and keeps every other line byte for byte.
//
// Format rules beyond names, blanks, quotes and the 2,047 cut: lines end with
// LF or CR LF (a lone CR is an ordinary byte); "[name]" opens a section (name
// up to the last "]"); lines starting with ";" or "#", blank lines, lines
// without "=" and keys before the first section are ignored. Only the first
// section of a name counts, and in it the first line of a key, for reads and
// writes alike. Any byte, NUL included, is ordinary text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/Files.h"

// Converts an INI integer: leading blanks, optional sign and decimal digits in
// the signed 32-bit range, or "$"/"x"/"X" (also "0x"/"0X" when the text is
// longer than two characters) with up to eight hex digits; else `def`.
int32_t StrToIntDef(const std::string& text, int32_t def);

// Parses `content` and returns the value of `key` in `section` (names without
// regard to case, value trimmed, one pair of quotes removed, cut to 2,047
// characters); `found` tells whether the key is listed.
std::string IniLookup(const std::string& content, const std::string& section,
                      const std::string& key, bool& found);

// The keys of `section` in `content` with their values, in file order (names
// as written, values as IniLookup gives them); empty when the section is missing.
std::vector<std::pair<std::string, std::string>> IniSectionEntries(const std::string& content,
                                                                   const std::string& section);

// True when `section` lists at least one key in `content`.
bool IniSectionHasKeys(const std::string& content, const std::string& section);

// Returns `content` with `key` in `section` set to `value`, creating the
// section (at the end) and the key (after the section's last key) as needed,
// with the file's line end; every other line stays byte for byte. Names and
// value are cut at their first CR or LF so the file keeps its structure.
std::string IniReplace(const std::string& content, const std::string& section,
                       const std::string& key, const std::string& value);

// One section header or key line of a file, in file order.
struct TIniEntry {
  int Line = 0;  // 1-based line number
  bool IsSection = false;
  std::string Section;  // the section the line opens or belongs to
  std::string Key;      // empty for a section header
  std::string Value;    // as a read returns it (trimmed, unquoted, cut)
};

// Every section header and every key line inside a section, with the rules
// of the reader (keys before the first section are left out).
std::vector<TIniEntry> IniListEntries(const std::string& content);
// The key lines before the first section header, which no read ever finds
// (their Section is "").
std::vector<TIniEntry> IniKeysBeforeSections(const std::string& content);

// Where the first section of each name lies in a file's text: from its header
// line to the next header of any name. Sorted by name for lookups.
struct TIniSection {
  std::string Name;  // in small letters
  size_t Begin = 0;  // start of the header line
  size_t End = 0;    // start of the next header line, or the end of the text
};

// The sections of `content`, sorted by name, the first of each name only.
std::vector<TIniSection> IndexSections(const std::string& content);

// One change of a file's text: `Erase` bytes at `Pos` replaced by `Insert`.
struct TIniEdit {
  size_t Pos = 0;
  size_t Erase = 0;
  std::string Insert;
  std::string Section;   // the section it changes
  bool Reindex = false;  // a new section, or a line that may read as a header
};

// The change IniReplace makes to `content`, found through its index.
TIniEdit PlanIndexedReplace(const std::string& content, const std::vector<TIniSection>& index,
                            const std::string& section, const std::string& key,
                            const std::string& value);
// The changes of IniReplace for each of `values` in turn, as one edit: for
// one value its own edit, for more the span in which old and new text differ.
TIniEdit PlanIndexedReplaceAll(const std::string& content, const std::vector<TIniSection>& index,
                               const std::string& section,
                               const std::vector<std::pair<std::string, std::string>>& values);
// Applies `edit` to `content` in place and moves `index` along with it.
void ApplyIndexed(std::string& content, std::vector<TIniSection>& index, const TIniEdit& edit);

// IniLookup, IniSectionHasKeys and IniReplace over a text and its index;
// the same results, without a scan of the whole text.
std::string IndexedLookup(const std::string& content, const std::vector<TIniSection>& index,
                          const std::string& section, const std::string& key, bool& found);
bool IndexedSectionHasKeys(const std::string& content, const std::vector<TIniSection>& index,
                           const std::string& section);
// Returns the new text and updates `index` to match it.
std::string IndexedReplace(const std::string& content, std::vector<TIniSection>& index,
                           const std::string& section, const std::string& key,
                           const std::string& value);

// True when a file of identity `id`, read at `readTickNs` of the file stamp
// clock, cannot have been changed since without a new stamp: its last change
// lies clearly before the read (50 ms for nanosecond stamps, 2 s for stamps
// in whole seconds). A missing file always shows a change.
bool StampRulesOutLaterChange(const FileIdentity& id, int64_t readTickNs);

class TIniFile {
 public:
  explicit TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}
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
  // (a file changed meanwhile is read again and the write retried). A file
  // that lacks [Source] Interval is being rewritten by an editor: the write
  // waits up to 2 s for a complete file, else it is skipped and
  // OnWriteSkipped is called. Throws Exception("Unable to write to <path>")
  // with the system's reason as its Reason().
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
  // True when the file holds [Source] Interval, or is missing or unreadable
  // (nothing to wait for). A file without it is being rewritten by an
  // editor: waits up to `waitMs` for a change that completes it, else false.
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
  // flushes them together (a group commit). Outside a cycle every read
  // looks at the file and every write is durable when it returns.
  void BeginCycle();
  // The next read looks at the file again.
  void NewStep() const;
  // Flushes the in-place writes of the cycle and ends it; the cycle ends even
  // when the flush fails, which throws Exception("Unable to write to <path>").
  void EndCycle();
  // Flushes the in-place writes not yet flushed; throws as EndCycle.
  void Commit();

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
  const std::unordered_map<std::string, std::string>& KeysOf(const std::string& section) const;
  // The kept copy's text changed: the key maps of `section` ("" for all) go.
  void DropKeyMaps(const std::string& section) const;
  // True when the kept copy holds [Source] Interval, or there is no file: an
  // editor is not in the middle of rewriting it.
  bool KeptCopyIsComplete() const;
  void Load() const;
  void Forget() const;
  // The kept copy takes a write that landed as the file `written`.
  void TakeWrite(const TIniEdit& edit, const FileIdentity& written, bool precise);
  bool WriteOnce(const std::string& section,
                 const std::vector<std::pair<std::string, std::string>>& values);

  std::string fileName_;
  mutable std::string content_;
  mutable std::vector<TIniSection> sections_;
  mutable FileIdentity identity_;
  mutable bool loaded_ = false;       // content_ is the version identity_ names
  mutable bool readable_ = false;     // the last read succeeded (a missing file counts)
  mutable FileResult readFailure_;    // why the last read failed
  mutable bool settled_ = false;      // any later change will show in the identity
  mutable uint64_t version_ = 0;      // counts the changes of content_
  bool inCycle_ = false;              // between BeginCycle and EndCycle
  mutable bool stepChecked_ = false;  // this step of the cycle has looked at the file
  // Per section (in small letters), its keys (in small letters) and values.
  mutable std::unordered_map<std::string, std::unordered_map<std::string, std::string>> keyMaps_;
  bool unflushed_ = false;      // in-place writes wait for Commit
  FileIdentity unflushedFile_;  // the file they went into
};
