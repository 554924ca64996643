// The helpers of the status snapshot: finding a server's entry and masking
// the secrets a failure text may quote.
#include "service/StatusSnapshot.h"

#include <algorithm>

namespace {

void ReplaceAll(std::string& text, const std::string& secret) {
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
}

std::string PercentEncoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

TServerStatus& ServerEntry(std::vector<TServerStatus>& servers, const std::string& section) {
  auto it = std::find_if(servers.begin(), servers.end(),
                         [&](const TServerStatus& s) { return s.Section == section; });
  if (it != servers.end()) return *it;
  servers.emplace_back().Section = section;
  return servers.back();
}

std::string MaskSecrets(std::string text, const std::vector<std::string>& secrets) {
  // Longest first, so that a secret holding another is masked whole.
  std::vector<std::string> sorted;
  for (const std::string& secret : secrets) {
    // A value of a character or two (a flag such as "1") is no secret to hunt.
    if (secret.size() < 3) continue;
    sorted.push_back(secret);
    if (PercentEncoded(secret) != secret) sorted.push_back(PercentEncoded(secret));
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : sorted) ReplaceAll(text, secret);
  return text;
}
