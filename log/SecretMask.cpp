// Replaces the secrets the service read from files and the environment in any
// text that is about to leave the process.
// Masking of secrets in server text: a scan that, at each position, tries the
// secrets longest first. Pure text in, text out.
#include "log/SecretMask.h"

#include <algorithm>

void TSecretMask::Add(const std::string& secret, const std::string& shown) {
  if (secret.size() < kMinMaskedChars) return;
  for (auto& [known, knownShown] : secrets_) {
    if (known == secret) {
      knownShown = shown;
      return;
    }
  }
  // Longer secrets first, so that a secret inside another is not shown in part.
  const auto at = std::find_if(secrets_.begin(), secrets_.end(), [&](const auto& entry) {
    return entry.first.size() < secret.size();
  });
  secrets_.insert(at, {secret, shown});
}

namespace {

// `text` without the host and port of a URL in it ("https://user:pw@host:8080/p"
// keeps "https user:pw /p"): a host name is no secret, and masking it would
// blank it out of every line.
std::string WithoutHost(const std::string& text) {
  const size_t scheme = text.find("://");
  if (scheme == std::string::npos) return text;
  const size_t start = scheme + 3;
  size_t end = text.find_first_of("/?#", start);
  if (end == std::string::npos) end = text.size();
  const std::string authority = text.substr(start, end - start);
  const size_t at = authority.rfind('@');
  const std::string userInfo = at == std::string::npos ? "" : authority.substr(0, at);
  return text.substr(0, scheme) + " " + userInfo + " " + text.substr(end);
}

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '_';
}

}  // namespace

std::vector<std::string> TokenPieces(const std::string& secret) {
  const std::string text = WithoutHost(secret);
  constexpr size_t kMinPieceChars = 6;
  static const std::string kSeparators = "/?&=:;,\"'{}[]<> \t\r\n%";
  std::vector<std::string> pieces;
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = text.find_first_not_of(kSeparators, pos);
    if (start == std::string::npos) break;
    size_t end = text.find_first_of(kSeparators, start);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(start, end - start);
    const bool lettersOnly = std::all_of(piece.begin(), piece.end(), IsWordChar);
    if (piece.size() >= kMinPieceChars && !lettersOnly) pieces.push_back(piece);
    pos = end;
  }
  return pieces;
}

void TSecretMask::AddWithPieces(const std::string& secret) {
  Add(secret);
  for (const std::string& piece : TokenPieces(secret)) Add(piece);
}

void TSecretMask::AddVariable(const std::string& name) { variables_.insert(name); }

std::string TSecretMask::Apply(std::string_view text) const {
  std::string out(text);
  for (const auto& [secret, shown] : secrets_) {
    for (size_t pos = out.find(secret); pos != std::string::npos;
         pos = out.find(secret, pos + shown.size()))
      out.replace(pos, secret.size(), shown);
  }
  return out;
}

bool TSecretMask::Finds(std::string_view text) const {
  for (const auto& entry : secrets_)
    if (text.find(entry.first) != std::string_view::npos) return true;
  return false;
}

void TSecretMask::Clear() {
  secrets_.clear();
  variables_.clear();
}

std::string PercentEncoded(std::string_view secret) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : secret) {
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

namespace {

// The secrets of at least `minChars` characters and the percent-encoded form
// of each, each once, longest first.
std::vector<std::string> SearchList(const std::vector<std::string>& secrets, size_t minChars) {
  std::vector<std::string> list;
  for (const std::string& secret : secrets) {
    if (secret.size() < minChars) continue;
    list.push_back(secret);
    std::string encoded = PercentEncoded(secret);
    if (encoded != secret) list.push_back(std::move(encoded));
  }
  std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

}  // namespace

std::vector<std::string> MaskableSecrets(std::vector<std::string> secrets) {
  return SearchList(secrets, kMinMaskedSecretChars);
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
  const std::vector<std::string> list = SearchList(secrets, kMinQuotedSecretChars);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = list.empty() ? 0 : SecretLengthAt(text, i, list);
    if (n > 0) {
      out += kSecretMask;
      i += n;
    } else {
      out += text[i++];
    }
  }
  return out;
}
