// Paths as text, the same on every system (with its own separators):
// extensions, folders, a path beside a file, and the names of the
// replacement's temporary files.
#include <string>

#include "platform/base/Files.h"
#include "platform/base/Text.h"

namespace {

// How many letters or digits end a temporary name.
constexpr size_t kTempRandomChars = 6;

}  // namespace

std::string TemporaryNameStem(const std::string& base) { return "." + base + ".zelvo-"; }

bool IsTemporaryNameFor(const std::string& name, const std::string& base) {
  const std::string stem = TemporaryNameStem(base);
  if (name.size() != stem.size() + kTempRandomChars || name.compare(0, stem.size(), stem) != 0)
    return false;
  for (size_t i = stem.size(); i < name.size(); ++i) {
    if (!IsAsciiAlnum(name[i])) return false;
  }
  return true;
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  size_t slash = path.find_last_of(kPathSeparators);
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < nameStart) return path + ext;
  return path.substr(0, dot) + ext;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of(kPathSeparators);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ExtractFilePath(const std::string& path) {
  size_t slash = path.find_last_of(kPathSeparators);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string PathBesideFile(const std::string& file, const std::string& path) {
  if (path.empty() || IsAbsolutePath(path)) return path;
  return ExtractFilePath(file) + path;
}
