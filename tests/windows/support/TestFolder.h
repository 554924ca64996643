// A fresh folder under the user's temporary folder for a Windows test, with
// a name of a chosen kind (plain, beyond the classic 260-character limit,
// outside ASCII), removed with everything in it at the end; and the raw
// file operations through which a test acts as another program.
#pragma once

#include <string>
#include <vector>

enum class TFolderKind { Plain, LongPath, NonAscii };

class TTestFolder {
 public:
  explicit TTestFolder(TFolderKind kind = TFolderKind::Plain);
  ~TTestFolder();
  TTestFolder(const TTestFolder&) = delete;
  TTestFolder& operator=(const TTestFolder&) = delete;

  // The folder's path (UTF-8, with "\"); "" when it could not be made.
  const std::string& Path() const { return path_; }
  // The path of `name` in the folder.
  std::string File(const std::string& name) const { return path_ + "\\" + name; }
  // The names in the folder, sorted.
  std::vector<std::string> Names() const;

 private:
  std::string path_;
};

// Writes `content` to `path` as a plain program would (created or truncated).
bool WriteRaw(const std::string& path, const std::string& content);
// Writes `content` at `offset` of the existing `path` in place.
bool WriteRawAt(const std::string& path, long offset, const std::string& content);
// Saves `content` as an editor saving by rename does: a new file moved over `path`.
bool SaveByRename(const std::string& path, const std::string& content);
// The bytes of `path`; "(unreadable)" when it cannot be read.
std::string ReadRaw(const std::string& path);
