// Reads the keys that may hold a secret from the INI file, a file of their own
// or the environment, and refuses a file that is missing, empty, too large,
// open to other users or owned by a stranger, or a variable that is not set.
#include "config/SecretKey.h"

#include "config/IniNames.h"
#include "platform/base/Files.h"
#include "platform/base/Text.h"
#include "platform/host/Process.h"

namespace {

// True for "Header1", "URL12", ...: `base` and a number without leading zeros.
bool IsNumbered(const std::string& key, const std::string& base) {
  // Needs a digit after the name: for base "URL", "URL12" gets past this check (5 characters
  // against 3, prefix matched by SameName), while "URL" alone fails here.
  if (key.size() <= base.size() || !SameName(key.substr(0, base.size()), base)) return false;
  // A leading zero is refused, so "URL0" and "URL01" are not numbered keys, and each number has
  // one spelling only.
  if (key[base.size()] == '0') return false;
  for (size_t i = base.size(); i < key.size(); ++i)
    if (!IsDigit(key[i])) return false;
  return true;
}

// A letter or "_"; a digit may follow later in the name but cannot start it.
bool IsNameStart(char c) { return c == '_' || (IsAsciiAlnum(c) && !IsDigit(c)); }

// The line of a refused secret file: "<Key>File <path>: <why>".
std::string FileRefusal(const std::string& key, const std::string& path, const std::string& why) {
  // For key "Pass", this gives "PassFile <path>: missing" or a similar line, ending in the reason.
  return key + IniName::FileSuffix + " " + path + ": " + why;
}

// Why a read of a secret file failed, as the refusal says it.
std::string ReadFailure(const FileResult& result) {
  // The error codes come from ReadOwnedFile; the EFBIG wording matches the limit of
  // kMaxSecretFileBytes (64 * 1024).
  switch (result.Error()) {
    case ENOENT:
      return "missing";
    case EFBIG:
      return "larger than 64 KiB";
    case EINVAL:
      return "not a regular file";
    default:
      return "cannot be read: " + result.Reason();
  }
}

// The place of the running process for `ini`'s file: looked up once per
// cycle of the file (the environment and the user stay as they are within
// one), anew at every read outside a cycle.
const TSecretPlace& PlaceOfCycle(const TIniFile& ini) {
  // Per thread: a status listener's file object is read on its own thread.
  thread_local uint64_t keptCycle = 0;
  // The place is kept per thread. A cycle of 0 never matches, so outside a cycle the place is
  // built anew at every call.
  thread_local TSecretPlace kept;
  const uint64_t cycle = ini.CycleId();
  // The file name is compared too, so another TIniFile read on this thread in a cycle with the
  // same id does not reuse this file's place.
  if (cycle != 0 && cycle == keptCycle && kept.IniPath == ini.FileName()) return kept;
  kept = ServiceSecretPlace(ini.FileName());
  keptCycle = cycle;
  return kept;
}

}  // namespace

// First the seven fixed names, then the numbered forms of URL and Header.
bool IsSecretKey(const std::string& key) {
  for (const char* name : {IniName::User, IniName::Pass, IniName::Data, IniName::URL,
                           IniName::Token, IniName::Secret, IniName::ListenToken})
    if (SameName(key, name)) return true;
  return IsNumbered(key, IniName::URL) || IsNumbered(key, IniName::Header);
}

std::string SecretKeyOfFileKey(const std::string& fileKey) {
  // The length of the suffix without the terminating NUL, e.g. 4 for "File".
  const size_t suffix = sizeof IniName::FileSuffix - 1;
  // A bare "File" (4 characters, not more than 4) has no key before the suffix.
  if (fileKey.size() <= suffix) return "";
  const std::string key = fileKey.substr(0, fileKey.size() - suffix);
  // For "passFILE", key is "pass" as written, and the tail "FILE" is matched against the suffix
  // without regard to case.
  if (!SameName(fileKey.substr(key.size()), IniName::FileSuffix) || !IsSecretKey(key)) return "";
  return key;
}

bool SecretNamesKey(const std::string& key, const std::string& secretKey) {
  return SameName(key, secretKey) || SameName(SecretKeyOfFileKey(key), secretKey);
}

std::string EnvironmentReference(const std::string& value) {
  // The shortest reference is "${X}", four characters, so the name below is never empty.
  if (value.size() < 4 || value.compare(0, 2, "${") != 0 || value.back() != '}') return "";
  // This strips "${" and "}": for "${TOKEN}" (8 characters), substr(2, 5) gives "TOKEN".
  const std::string name = value.substr(2, value.size() - 3);
  if (!IsNameStart(name[0])) return "";
  for (char c : name)
    if (c != '_' && !IsAsciiAlnum(c)) return "";
  return name;
}

std::string SecretFromContent(const std::string& key, const std::string& content) {
  // Data takes the content whole, line ends included.
  if (SameName(key, IniName::Data)) return content;
  // Without an LF, find gives npos and the whole content is the line.
  std::string line = content.substr(0, content.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string SecretFileRefusal(unsigned owner, unsigned mode, unsigned serviceUser) {
  // Only the service's user or root (owner 0) may own the file.
  if (owner != serviceUser && owner != 0)
    return "owned by user " + std::to_string(owner) + ", not by the service's user " +
           std::to_string(serviceUser) + " or root (chown)";
  // Group members are other users too.
  if ((mode & 044) != 0) return "readable by other users (chmod 600)";
  // The write bits of group and others: mode 0620 is refused here, while 0600 and 0400 pass both
  // checks.
  if ((mode & 022) != 0) return "writable by other users (chmod 600)";
  return "";
}

std::vector<std::string> SecretFileCandidates(const std::string& name, const TSecretPlace& place) {
  // An absolute name has no fallback.
  if (!name.empty() && name[0] == '/') return {name};
  std::vector<std::string> paths;
  // A set but empty directory is treated as absent.
  if (place.CredentialsDirectory && !place.CredentialsDirectory->empty())
    paths.push_back(*place.CredentialsDirectory + "/" + name);
  paths.push_back(PathBesideFile(place.IniPath, name));
  return paths;
}

TSecretValue ReadSecretFile(const std::string& key, const std::string& name,
                            const TSecretPlace& place) {
  TSecretValue out;
  out.Origin = TSecretOrigin::File;
  const std::vector<std::string> candidates = SecretFileCandidates(name, place);
  for (size_t i = 0; i < candidates.size(); ++i) {
    const std::string& path = candidates[i];
    std::string content;
    FileOwnership facts;
    const FileResult read = ReadOwnedFile(path, kMaxSecretFileBytes, content, facts);
    // A missing file moves on to the next candidate; only the last candidate's absence becomes a
    // refusal.
    if (!read && read.Error() == ENOENT && i + 1 < candidates.size()) continue;
    if (!read) {
      std::string why = ReadFailure(read);
      // For example, "PassFile /etc/app/pass: missing (nor in /run/creds/pass)".
      if (read.Error() == ENOENT && candidates.size() > 1) why += " (nor in " + candidates[0] + ")";
      out.Refusal = FileRefusal(key, path, why);
      return out;
    }
    // Ownership and mode are judged before emptiness, so an exposed empty file is reported as
    // exposed.
    std::string refusal = SecretFileRefusal(facts.Owner, facts.Mode, place.ServiceUser);
    const std::string value = SecretFromContent(key, content);
    if (refusal.empty() && value.empty()) refusal = "empty";
    if (!refusal.empty()) {
      out.Refusal = FileRefusal(key, path, refusal);
      return out;
    }
    out.Value = value;
    return out;
  }
  out.Refusal = FileRefusal(key, name, "missing");
  return out;
}

TSecretValue ReadSecretVariable(const std::string& key, const std::string& written) {
  const std::string name = EnvironmentReference(written);
  TSecretValue out;
  out.Origin = TSecretOrigin::Environment;
  out.Variable = name;
  // An unset variable and an empty one give different refusals.
  const std::optional<std::string> value = EnvironmentValue(name);
  if (!value)
    out.Refusal = key + " " + written + ": not set";
  else if (value->empty())
    out.Refusal = key + " " + written + ": empty";
  else
    out.Value = *value;
  return out;
}

TSecretPlace ServiceSecretPlace(const std::string& iniPath) {
  // The fields are, in order, the INI path, the credentials directory and the service user.
  return {iniPath, EnvironmentValue("CREDENTIALS_DIRECTORY"), ServiceUserId()};
}

TSecretValue ReadSecretKey(const TIniFile& ini, const std::string& section, const std::string& key,
                           const TSecretPlace& place) {
  const std::string plain = ini.ReadText(section, key, "");
  const std::string fileName = ini.ReadText(section, key + IniName::FileSuffix, "");
  // An empty key counts as not given, so "Pass=" beside "PassFile=x" is not a conflict.
  if (!plain.empty() && !fileName.empty()) {
    TSecretValue both;
    both.Origin = TSecretOrigin::Ini;
    both.Refusal = key + " and " + key + IniName::FileSuffix + " are both given: keep one";
    return both;
  }
  if (!fileName.empty()) return ReadSecretFile(key, fileName, place);
  // Only a value that is exactly "${NAME}" is looked up; "a${B}" stays literal.
  const std::string variable = EnvironmentReference(plain);
  if (!variable.empty()) return ReadSecretVariable(key, plain);
  TSecretValue out;
  out.Value = plain;
  out.Origin = plain.empty() ? TSecretOrigin::Absent : TSecretOrigin::Ini;
  return out;
}

TSecretValue ReadSecretKey(const TIniFile& ini, const std::string& section,
                           const std::string& key) {
  return ReadSecretKey(ini, section, key, PlaceOfCycle(ini));
}

bool SecretKeyGiven(const TIniFile& ini, const std::string& section, const std::string& key) {
  // Only the INI is read; a File form counts as given even when its file is missing.
  return !ini.ReadText(section, key, "").empty() ||
         !ini.ReadText(section, key + IniName::FileSuffix, "").empty();
}

std::vector<std::pair<std::string, std::string>> SettingsWithSecretFiles(
    const TIniFile& ini, const std::string& section) {
  std::vector<std::pair<std::string, std::string>> entries = ini.ReadSection(section);
  // Without the credentials folder: /STATUS, run from a shell, sees the same.
  const TSecretPlace place = {ini.FileName(), std::nullopt, 0};
  // The count is taken before the loop, so the appended version entries are not examined
  // themselves.
  const size_t settings = entries.size();
  for (size_t i = 0; i < settings; ++i) {
    const auto& [key, name] = entries[i];
    if (SecretKeyOfFileKey(key).empty() || name.empty()) continue;
    FileIdentity id;
    // A file that cannot be found adds no entry, and the section reads as if it had no version.
    if (!StatFile(SecretFileCandidates(name, place).back(), id) || !id.Exists) continue;
    // For "PassFile", this adds "PassFile#version" with a value such as "64:1234:12:5000" (volume,
    // index, size, modification time in ns).
    entries.emplace_back(key + "#version",
                         std::to_string(id.Volume) + ":" + std::to_string(id.FileIndex) + ":" +
                             std::to_string(id.Size) + ":" + std::to_string(id.ModifiedNs));
  }
  return entries;
}
