// The fingerprint of a pinned certificate as the settings write it: the same
// on every system, whichever TLS library checks the certificate.
#include "platform/base/Text.h"
#include "platform/net/TlsConnection.h"

std::optional<TCertFingerprint> ParseCertFingerprint(const std::string& text) {
  TCertFingerprint out{};
  size_t digits = 0;
  for (char c : text) {
    if (c == ':') continue;
    const int v = HexDigitValue(c);
    if (v < 0 || digits >= 2 * out.size()) return std::nullopt;
    out[digits / 2] = static_cast<unsigned char>(out[digits / 2] << 4 | v);
    ++digits;
  }
  if (digits != 2 * out.size()) return std::nullopt;
  return out;
}
