// Gathers a section's secrets from its keys: passwords, header values, URL
// credentials and body values. Pure text rules, plus one function that reads
// them from the INI file.
#include "config/SectionSecrets.h"

#include "config/IniFile.h"
#include "config/IniNames.h"
#include "config/SecretKey.h"
#include "platform/base/Text.h"
#include "platform/net/Base64.h"

namespace {

// A query value as the server reads it: %XX decoded, "+" as a blank.
std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
        HexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// True for a value holding an address placeholder ("%s", "%1:s"): the
// address that replaces it is no secret.
bool HoldsPlaceholder(const std::string& value) {
  for (size_t i = value.find('%'); i != std::string::npos; i = value.find('%', i + 1)) {
    size_t j = i + 1;
    while (j < value.size() && IsDigit(value[j])) ++j;
    if (j > i + 1 && j < value.size() && value[j] == ':') ++j;
    if (j < value.size() && value[j] == 's') return true;
  }
  return false;
}

std::string Trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
}

void AddIfAny(std::vector<std::string>& out, const std::string& value) {
  if (!value.empty()) out.push_back(value);
}

void AddAll(std::vector<std::string>& out, const std::vector<std::string>& values) {
  out.insert(out.end(), values.begin(), values.end());
}

// The values of the "name=value" pairs of `text` split at `separator`; only
// those whose names look like secrets unless `all`.
std::vector<std::string> PairValues(const std::string& text, char separator, bool all) {
  std::vector<std::string> out;
  for (size_t pos = 0; pos <= text.size();) {
    size_t end = text.find(separator, pos);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(pos, end - pos);
    const size_t eq = pair.find('=');
    if (eq != std::string::npos && (all || LooksLikeSecretName(pair.substr(0, eq))))
      AddIfAny(out, pair.substr(eq + 1));
    pos = end + 1;
  }
  return out;
}

// The string values of a flat JSON text: each "..." that follows a ":".
std::vector<std::string> JsonStringValues(const std::string& json) {
  std::vector<std::string> out;
  bool afterColon = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == ':') afterColon = true;
    if (c == ',' || c == '{' || c == '[') afterColon = false;
    if (c != '"') continue;
    size_t end = i + 1;
    while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
    if (afterColon) AddIfAny(out, json.substr(i + 1, end - i - 1));
    afterColon = false;
    i = end;
  }
  return out;
}

}  // namespace

bool LooksLikeSecretName(const std::string& name) {
  const std::string lower = LowerAscii(name);
  for (const char* secret : {"token", "pass", "pwd", "secret", "key", "auth", "hash"})
    if (lower.find(secret) != std::string::npos) return true;
  return false;
}

std::vector<std::string> UrlSecrets(const std::string& url) {
  std::vector<std::string> out;
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t authorityEnd = std::min(url.find_first_of("/?#", start), url.size());
  const std::string authority = url.substr(start, authorityEnd - start);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    const size_t colon = authority.find(':');
    AddIfAny(out, authority.substr(0, std::min(colon, at)));
    if (colon < at) AddIfAny(out, authority.substr(colon + 1, at - colon - 1));
  }
  const size_t query = url.find('?');
  if (query != std::string::npos) {
    const std::string rest = url.substr(query + 1, url.find('#', query) - query - 1);
    // Every value of the query, as written and decoded: a provider may name
    // its token anything; the address placeholders are left out.
    for (const std::string& value : PairValues(rest, '&', true)) {
      if (HoldsPlaceholder(value)) continue;
      AddIfAny(out, value);
      if (PercentDecoded(value) != value) AddIfAny(out, PercentDecoded(value));
    }
  }
  return out;
}

std::vector<std::string> DataValues(const std::string& data) {
  const std::string trimmed = Trimmed(data);
  std::vector<std::string> values = !trimmed.empty() && (trimmed[0] == '{' || trimmed[0] == '[')
                                        ? JsonStringValues(trimmed)
                                        : PairValues(trimmed, '&', true);
  std::erase_if(values, HoldsPlaceholder);
  return values;
}

std::vector<std::string> HeaderSecrets(const std::string& line) {
  std::vector<std::string> out;
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return out;
  const std::string value = Trimmed(line.substr(colon + 1));
  AddIfAny(out, value);
  const size_t blank = value.find_last_of(" \t");
  if (blank != std::string::npos) AddIfAny(out, value.substr(blank + 1));
  return out;
}

std::vector<std::string> SectionSecrets(const TIniFile& ini, const std::string& section) {
  // Read as the service reads them: from the INI, a file or the environment.
  const auto read = [&](const std::string& key) { return ReadSecretKey(ini, section, key).Value; };
  std::vector<std::string> out;
  const std::string user = read(IniName::User);
  const std::string pass = read(IniName::Pass);
  AddIfAny(out, user);
  AddIfAny(out, pass);
  if (!user.empty() && !pass.empty()) out.push_back(Base64Encode(user + ":" + pass));
  for (long n = 1;; ++n) {
    const std::string line = read(IniName::Header + std::to_string(n));
    if (line.empty()) break;
    AddAll(out, HeaderSecrets(line));
  }
  AddAll(out, UrlSecrets(read(IniName::URL)));
  for (long n = 1;; ++n) {
    const std::string url = read(IniName::URL + std::to_string(n));
    if (url.empty()) break;
    AddAll(out, UrlSecrets(url));
  }
  AddAll(out, DataValues(read(IniName::Data)));
  // The API token of Protocol=cloudflare and the TSIG secret of rfc2136.
  AddIfAny(out, read(IniName::Token));
  AddIfAny(out, read(IniName::Secret));
  return out;
}
