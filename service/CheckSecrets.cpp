// The secrets part of /CHECK: the File forms and "${NAME}" values checked as
// the service would read them, and the hint to take secrets out of the INI.
#include "service/CheckSecrets.h"

#include <set>

#include "config/IniFile.h"
#include "config/IniNames.h"
#include "config/SecretKey.h"
#include "config/SectionSecrets.h"
#include "platform/base/Files.h"
#include "platform/base/Text.h"
#include "platform/host/Process.h"
#include "service/IniKeys.h"

namespace {

// The entries the service reads: the first of each key in the first section
// of each name, in known sections and of known keys.
std::vector<TIniEntry> ReadEntries(const std::string& content) {
  std::vector<TIniEntry> out;
  std::set<std::string> sections, keys;
  bool reading = false;
  for (const auto& e : IniListEntries(content)) {
    if (e.IsSection) {
      reading = sections.insert(LowerAscii(e.Section)).second;
      continue;
    }
    if (!reading || !IsKnownKey(e.Section, e.Key)) continue;
    if (keys.insert(LowerAscii(e.Section) + "\n" + LowerAscii(e.Key)).second) out.push_back(e);
  }
  return out;
}

// True when a value written in the INI file holds a secret in clear.
bool StandsInClear(const TIniEntry& e) {
  if (e.Value.empty() || !EnvironmentReference(e.Value).empty()) return false;
  const std::string& key = e.Key;
  for (const char* name : {IniName::Pass, IniName::Token, IniName::Secret, IniName::ListenToken})
    if (SameName(key, name)) return true;
  if (!IsSecretKey(key) || SameName(key, IniName::User)) return false;
  if (SameName(key.substr(0, 3), IniName::URL))
    return !SecretNameInQuery(LowerAscii(e.Value)).empty();
  if (SameName(key, IniName::Data)) return LooksLikeSecretName(e.Value);
  return LooksLikeSecretName(e.Value.substr(0, e.Value.find(':')));  // a header line's name
}

// One warning for all the secrets that stand in the file, at the first one.
void SuggestFiles(const std::vector<TIniEntry>& entries, std::vector<TFinding>& out) {
  const TIniEntry* first = nullptr;
  int count = 0;
  for (const auto& e : entries) {
    if (!StandsInClear(e)) continue;
    if (first == nullptr) first = &e;
    ++count;
  }
  if (first == nullptr) return;
  const std::string more = count > 1 ? " and " + std::to_string(count - 1) + " more secret" +
                                           (count > 2 ? "s" : "") + " stand"
                                     : " stands";
  out.push_back(
      {TSeverity::Warning, first->Line,
       Tag(*first) + more + " in the INI file, which the service rewrites with its state: put " +
           (count > 1 ? "each" : "it") + " in a file of its own (" + first->Key +
           "File=, also a systemd credential) or in the environment (" + first->Key + "=${NAME})"});
}

// A File form read as the service reads it.
void CheckFileForm(const TIniEntry& e, const std::string& key, const TSecretPlace& place,
                   std::vector<TFinding>& out) {
  const TSecretValue read = ReadSecretFile(key, e.Value, place);
  if (read.Refusal.empty()) return;
  const std::vector<std::string> candidates = SecretFileCandidates(e.Value, place);
  const bool credentialOnly = candidates.size() == 1 && e.Value[0] != '/' &&
                              !place.CredentialsDirectory && !FileExists(candidates[0]);
  if (credentialOnly) {
    out.push_back({TSeverity::Warning, e.Line,
                   Tag(e) + " \"" + e.Value + "\" is not in " + FolderOf(place.IniPath) +
                       ": the service finds it only as a systemd credential (LoadCredential=" +
                       e.Value + ":...)"});
    return;
  }
  out.push_back({TSeverity::Error, e.Line,
                 "[" + e.Section + "] " + read.Refusal + ": the request would not be sent"});
}

// A "${NAME}" looked up in /CHECK's own environment.
void CheckVariable(const TIniEntry& e, std::vector<TFinding>& out) {
  const TSecretValue read = ReadSecretVariable(e.Key, e.Value);
  if (read.Refusal.empty()) return;
  out.push_back({TSeverity::Warning, e.Line,
                 "[" + e.Section + "] " + read.Refusal +
                     " here: the service needs it in its own environment (Environment= or "
                     "EnvironmentFile= of its unit)"});
}

}  // namespace

std::string SecretNameInQuery(const std::string& url) {
  size_t q = url.find('?');
  if (q == std::string::npos) return "";
  for (size_t pos = q + 1; pos < url.size();) {
    size_t end = url.find('&', pos);
    if (end == std::string::npos) end = url.size();
    std::string pair = url.substr(pos, end - pos);
    size_t eq = pair.find('=');
    if (eq != std::string::npos && eq + 1 < pair.size()) {
      std::string name = pair.substr(0, eq);
      if (LooksLikeSecretName(name)) return name;
    }
    pos = end + 1;
  }
  return "";
}

std::vector<TFinding> CheckSecretSources(const std::string& content, const std::string& iniPath,
                                         unsigned serviceUser) {
  const TSecretPlace place = {iniPath, EnvironmentValue("CREDENTIALS_DIRECTORY"), serviceUser};
  const std::vector<TIniEntry> entries = ReadEntries(content);
  std::vector<TFinding> out;
  for (const auto& e : entries) {
    if (e.Value.empty()) continue;
    const std::string key = SecretKeyOfFileKey(e.Key);
    if (!key.empty())
      CheckFileForm(e, key, place, out);
    else if (IsSecretKey(e.Key) && !EnvironmentReference(e.Value).empty())
      CheckVariable(e, out);
  }
  SuggestFiles(entries, out);
  return out;
}
