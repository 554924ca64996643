// /CHECK's rules for the mistakes a file shows about its use rather than its
// form: keys outside any section, servers without success or stop texts, half
// a pair of credentials, the examples' placeholders left in a section the
// service reads, and a CAFile that holds no PEM certificate.
#include <map>

#include "config/IniFile.h"
#include "config/IniNames.h"
#include "platform/base/Files.h"
#include "platform/base/Text.h"
#include "service/Check.h"
#include "service/IniKeys.h"

namespace {

// The key lines of each section's first appearance (first line of each key),
// by the section's name in small letters.
using TSections = std::map<std::string, std::vector<TIniEntry>>;

TSections FirstSections(const std::vector<TIniEntry>& entries) {
  TSections sections;
  std::string current;
  std::map<std::string, bool> seen;
  for (const auto& e : entries) {
    if (e.IsSection) {
      const std::string name = LowerAscii(e.Section);
      current = seen[name] ? std::string() : name;
      seen[name] = true;
      if (!current.empty()) sections[current].push_back(e);
      continue;
    }
    if (current.empty()) continue;
    auto& lines = sections[current];
    bool repeated = false;
    for (const auto& other : lines) repeated = repeated || SameName(other.Key, e.Key);
    if (!repeated) lines.push_back(e);
  }
  return sections;
}

// The entry of `key` in a section's lines; nullptr when absent.
const TIniEntry* Find(const std::vector<TIniEntry>& lines, const std::string& key) {
  for (const auto& e : lines)
    if (!e.IsSection && SameName(e.Key, key)) return &e;
  return nullptr;
}

std::string ValueOf(const std::vector<TIniEntry>& lines, const std::string& key) {
  const TIniEntry* e = Find(lines, key);
  return e ? e->Value : "";
}

// True when a list of texts (`key`, then `key`1, ...) has any text: an
// empty unnumbered key does not end it, an empty `key`1 does.
bool HasTexts(const std::vector<TIniEntry>& lines, const std::string& key) {
  return !ValueOf(lines, key).empty() || !ValueOf(lines, key + "1").empty();
}

// The sections the service reads: [Source], [Source1], ... and [Srv1], ...
// up to the first one missing (or, for servers, without keys).
std::vector<std::string> ActiveSections(const TSections& sections) {
  std::vector<std::string> active;
  if (sections.count(LowerAscii(IniName::Source))) active.push_back(IniName::Source);
  for (int n = 1; sections.count(LowerAscii(IniName::Source + std::to_string(n))); ++n)
    active.push_back(IniName::Source + std::to_string(n));
  for (int n = 1;; ++n) {
    const auto it = sections.find(LowerAscii(IniName::Srv + std::to_string(n)));
    if (it == sections.end() || it->second.size() < 2) break;
    active.push_back(IniName::Srv + std::to_string(n));
  }
  return active;
}

bool IsServer(const std::string& section) { return NumberAfter(section, IniName::Srv) > 0; }

// A dyndns2 update URL: "/nic/update" in its path.
bool LooksLikeDyndns2(const std::string& url) {
  return LowerAscii(url).find("/nic/update") != std::string::npos;
}

// A server whose answers no text can judge.
void CheckAnswerTexts(const std::vector<TIniEntry>& lines, std::vector<TFinding>& out) {
  const TIniEntry& header = lines.front();
  // Only the generic request is judged by these texts; a protocol such as
  // cloudflare or rfc2136 judges its answers itself.
  const std::string protocol = LowerAscii(ValueOf(lines, IniName::Protocol));
  if (!protocol.empty() && protocol != "http") return;
  const std::string tag = "[" + header.Section + "] ";
  const bool dyndns2 = LooksLikeDyndns2(ValueOf(lines, IniName::URL));
  if (!HasTexts(lines, IniName::StatusOK)) {
    out.push_back(
        {TSeverity::Warning, header.Line,
         tag + "StatusOK is missing: every answer would count as a failure" +
             (dyndns2 ? std::string(" (a dyndns2 server answers \"good\" or \"nochg\": "
                                    "StatusOK=good and StatusOK1=nochg)")
                      : std::string(" (set it to a text of the provider's success answer; "
                                    "see the examples)"))});
  }
  if (dyndns2 && !HasTexts(lines, IniName::StatusStop)) {
    out.push_back({TSeverity::Warning, header.Line,
                   tag + "StatusStop is missing: a dyndns2 server's refusals (badauth, nohost, "
                         "notfqdn, !yours, abuse, badagent, numhost, 911, dnserr) would be sent "
                         "again and again (StatusStop=badauth, StatusStop1=nohost, ...)"});
  }
}

// True when `key` is given in the section, in itself or as its file form.
bool Given(const std::vector<TIniEntry>& lines, const std::string& key) {
  return !ValueOf(lines, key).empty() || !ValueOf(lines, key + IniName::File).empty();
}

// User without Pass, or Pass without User: no Authorization line is sent.
void CheckCredentialPair(const std::vector<TIniEntry>& lines, std::vector<TFinding>& out) {
  const bool user = Given(lines, IniName::User);
  const bool pass = Given(lines, IniName::Pass);
  if (user == pass) return;
  const std::string given = user ? IniName::User : IniName::Pass;
  const std::string missing = user ? IniName::Pass : IniName::User;
  const TIniEntry* e = Find(lines, given);
  if (e == nullptr) e = Find(lines, given + IniName::File);
  out.push_back({TSeverity::Warning, e ? e->Line : lines.front().Line,
                 "[" + lines.front().Section + "] " + given + " is set but " + missing +
                     " is not: no credentials are sent (set both)"});
}

bool IsWordChar(char c) { return IsAsciiAlnum(c); }

// The placeholder word of the examples that `value` holds, or "".
std::string PlaceholderIn(const std::string& value) {
  const std::string lower = LowerAscii(value);
  auto before = [&](size_t at) { return at == 0 ? '\0' : lower[at - 1]; };
  auto after = [&](size_t end) { return end >= lower.size() ? '\0' : lower[end]; };
  for (const char* word : {"myuser", "mypassword", "mytoken"}) {
    const std::string w = word;
    for (size_t at = lower.find(w); at != std::string::npos; at = lower.find(w, at + 1))
      if (!IsWordChar(before(at)) && !IsWordChar(after(at + w.size())))
        return value.substr(at, w.size());
  }
  // Host names of the reserved example domains (and names below them).
  for (const char* domain : {"example.com", "example.org", "example.net"}) {
    const std::string d = domain;
    for (size_t at = lower.find(d); at != std::string::npos; at = lower.find(d, at + 1)) {
      if (IsWordChar(before(at)) || before(at) == '-' || IsWordChar(after(at + d.size()))) continue;
      size_t start = at;
      while (start > 0 &&
             (IsWordChar(lower[start - 1]) || lower[start - 1] == '-' || lower[start - 1] == '.'))
        --start;
      return value.substr(start, at + d.size() - start);
    }
  }
  // "YOUR_TOKEN", "your-api-token": "your" and a joiner, not inside a name
  // such as park-your-domain.com; in small letters only with a word of what
  // to put in, so that a real name (your-server.de) is no placeholder.
  for (size_t at = lower.find("your"); at != std::string::npos; at = lower.find("your", at + 1)) {
    const char b = before(at);
    const char a = after(at + 4);
    if (IsWordChar(b) || b == '-' || b == '.' || (a != '-' && a != '_')) continue;
    size_t end = at + 5;
    while (end < lower.size() && (IsWordChar(lower[end]) || lower[end] == '-' || lower[end] == '_'))
      ++end;
    const std::string word = lower.substr(at, end - at);
    bool named = value.compare(at, 4, "YOUR") == 0;
    for (const char* what : {"token", "key", "id", "secret", "pass", "user", "hash", "zone",
                             "record", "domain", "host"})
      named = named || word.find(what) != std::string::npos;
    if (named) return value.substr(at, end - at);
  }
  return "";
}

// The keys the service writes itself hold no placeholder to replace.
bool IsStateKey(const std::string& key) {
  for (const char* state :
       {IniName::LastAttmpt, IniName::LastUpdate, IniName::Held, IniName::HeldFor})
    if (SameName(key, state)) return true;
  return false;
}

void CheckPlaceholders(const std::vector<TIniEntry>& lines, std::vector<TFinding>& out) {
  for (const auto& e : lines) {
    if (e.IsSection || IsStateKey(e.Key)) continue;
    const std::string placeholder = PlaceholderIn(e.Value);
    if (placeholder.empty()) continue;
    out.push_back({TSeverity::Error, e.Line,
                   "[" + e.Section + "] " + e.Key + " holds \"" + placeholder +
                       "\", a placeholder of the examples: put in your own value"});
  }
}

}  // namespace

std::vector<TFinding> CheckIniUse(const std::string& content) {
  std::vector<TFinding> out;
  for (const auto& e : IniKeysBeforeSections(content)) {
    out.push_back({TSeverity::Error, e.Line,
                   "key \"" + e.Key +
                       "\" stands before any section header: the service never reads it (move "
                       "it under its section, such as [Source])"});
  }
  const TSections sections = FirstSections(IniListEntries(content));
  for (const std::string& name : ActiveSections(sections)) {
    const std::vector<TIniEntry>& lines = sections.at(LowerAscii(name));
    if (IsServer(name)) CheckAnswerTexts(lines, out);
    CheckCredentialPair(lines, out);
    CheckPlaceholders(lines, out);
  }
  return out;
}

std::string IniReadFailure(const FileResult& read) {
  return read.Error() == EINVAL ? "not a regular file" : read.Reason();
}

std::string CaFileProblem(const std::string& content) {
  if (content.find("-----BEGIN ") == std::string::npos) {
    const bool der = !content.empty() && static_cast<unsigned char>(content[0]) == 0x30;
    return der ? "is DER, not PEM (convert it: openssl x509 -inform der -in FILE -out FILE.pem)"
               : "is not PEM: it holds no \"-----BEGIN CERTIFICATE-----\" block";
  }
  if (content.find("-----BEGIN CERTIFICATE-----") == std::string::npos &&
      content.find("-----BEGIN TRUSTED CERTIFICATE-----") == std::string::npos)
    return "holds no certificate (a PEM file, but no \"-----BEGIN CERTIFICATE-----\" block)";
  return "";
}
