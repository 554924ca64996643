// Masking of secrets in server text: a scan that, at each position, tries the
// secrets longest first. Pure text in, text out.
#include "log/SecretMask.h"

#include <algorithm>

std::vector<std::string> MaskableSecrets(std::vector<std::string> secrets) {
  std::erase_if(secrets, [](const std::string& s) { return s.size() < kMinMaskedSecretChars; });
  std::sort(secrets.begin(), secrets.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
  return secrets;
}

size_t SecretLengthAt(std::string_view text, size_t pos, const std::vector<std::string>& secrets) {
  const std::string_view rest = text.substr(pos);
  for (const std::string& secret : secrets) {
    if (rest.empty() || rest.front() != secret.front()) continue;
    if (rest.starts_with(secret)) return secret.size();
    if (rest.size() >= kMinMaskedSecretChars && std::string_view(secret).starts_with(rest))
      return rest.size();
  }
  return 0;
}

std::string MaskSecrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = secrets.empty() ? 0 : SecretLengthAt(text, i, secrets);
    if (n > 0) {
      out += kSecretMask;
      i += n;
    } else {
      out += text[i++];
    }
  }
  return out;
}
