// Base64 of the RFC 4648 alphabet with "=" padding, without line breaks, as
// HTTP basic authentication wants it, and its strict decoding.
#include "platform/net/Base64.h"

#include <cstdint>

std::string Base64Encode(const std::string& data) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  for (size_t i = 0; i < data.size(); i += 3) {
    size_t n = data.size() - i < 3 ? data.size() - i : 3;
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) {
      uint32_t byte = k < n ? static_cast<unsigned char>(data[i + k]) : 0u;
      group = (group << 8) | byte;
    }
    for (size_t k = 0; k < 4; ++k) {
      out.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
  return out;
}

namespace {

// The value of one Base64 digit, -1 for any other character.
int DigitValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool Base64Decode(const std::string& text, std::string& out) {
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != '\t') digits += c;
  if (digits.empty() || digits.size() % 4 != 0) return false;
  size_t padding = 0;
  while (padding < 2 && digits[digits.size() - 1 - padding] == '=') ++padding;
  out.clear();
  for (size_t i = 0; i < digits.size(); i += 4) {
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      const bool pad = i + k >= digits.size() - padding;
      const int value = pad ? 0 : DigitValue(digits[i + k]);
      if (value < 0) return false;
      group = (group << 6) | static_cast<uint32_t>(value);
    }
    const size_t bytes = i + 4 == digits.size() ? 3 - padding : 3;
    for (size_t k = 0; k < bytes; ++k) out += static_cast<char>((group >> (16 - 8 * k)) & 0xFF);
  }
  return true;
}
