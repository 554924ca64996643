// IP address text in plain code, the same on every system: what glibc's
// inet_pton accepts is an address (no leading zero in a dotted octet, at most
// four hex digits a group, one "::", a dotted IPv4 tail), and the text shown
// is inet_ntop's compressed RFC 5952 form (lower case, the longest run of two
// or more zero groups as "::", the first of equal runs, and the dotted tail of
// IPv4-mapped and IPv4-compatible addresses). Winsock's own functions word
// some addresses differently, so neither system's is used.
#include "platform/net/IpAddress.h"

#include <cstdio>

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseIPv4(std::string_view text, TIPv4Bytes& out) {
  TIPv4Bytes bytes{};
  size_t octet = 0;
  int digits = 0;
  unsigned value = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      if (digits > 0 && value == 0) return false;  // a leading zero
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 255) return false;
      ++digits;
    } else if (c == '.' && digits > 0 && octet < 3) {
      bytes[octet++] = static_cast<uint8_t>(value);
      digits = 0;
      value = 0;
    } else {
      return false;
    }
  }
  if (octet != 3 || digits == 0) return false;
  bytes[3] = static_cast<uint8_t>(value);
  out = bytes;
  return true;
}

bool ParseIPv6(std::string_view text, TIPv6Bytes& out) {
  TIPv6Bytes bytes{};
  size_t at = 0;          // the next byte of `bytes` to fill
  size_t gap = SIZE_MAX;  // where "::" stands
  size_t tokenStart = 0;  // where the current group began in `text`
  int digits = 0;
  unsigned value = 0;
  size_t i = 0;
  if (text.empty()) return false;
  // A leading colon must be the start of "::".
  if (text[0] == ':') {
    if (text.size() < 2 || text[1] != ':') return false;
    i = 1;
    tokenStart = 1;
  }
  while (i < text.size()) {
    const char c = text[i++];
    const int digit = HexDigitValue(c);
    if (digit >= 0) {
      if (digits == 4) return false;
      value = value << 4 | static_cast<unsigned>(digit);
      ++digits;
      continue;
    }
    if (c == ':') {
      tokenStart = i;
      if (digits == 0) {
        if (gap != SIZE_MAX) return false;
        gap = at;
        continue;
      }
      if (i == text.size() || at + 2 > bytes.size()) return false;
      bytes[at++] = static_cast<uint8_t>(value >> 8);
      bytes[at++] = static_cast<uint8_t>(value);
      digits = 0;
      value = 0;
      continue;
    }
    // A dotted IPv4 address ends the text in the last four bytes.
    TIPv4Bytes v4{};
    if (c == '.' && at + 4 <= bytes.size() && ParseIPv4(text.substr(tokenStart), v4)) {
      for (uint8_t b : v4) bytes[at++] = b;
      digits = 0;
      break;
    }
    return false;
  }
  if (digits > 0) {
    if (at + 2 > bytes.size()) return false;
    bytes[at++] = static_cast<uint8_t>(value >> 8);
    bytes[at++] = static_cast<uint8_t>(value);
  }
  if (gap != SIZE_MAX) {
    // "::" stands for at least one zero group.
    if (at == bytes.size()) return false;
    const size_t tail = at - gap;
    for (size_t k = 0; k < tail; ++k) bytes[bytes.size() - 1 - k] = bytes[at - 1 - k];
    for (size_t k = gap; k < bytes.size() - tail; ++k) bytes[k] = 0;
    at = bytes.size();
  }
  if (at != bytes.size()) return false;
  out = bytes;
  return true;
}

std::string FormatIPv6(const TIPv6Bytes& address) {
  unsigned words[8];
  for (size_t w = 0; w < 8; ++w) words[w] = unsigned{address[2 * w]} << 8 | address[2 * w + 1];
  // The longest run of zero groups (the first of equal ones), if two or more.
  int bestBase = -1, bestLength = 0;
  for (int w = 0; w < 8;) {
    if (words[w] != 0) {
      ++w;
      continue;
    }
    int end = w;
    while (end < 8 && words[end] == 0) ++end;
    if (end - w > bestLength) {
      bestBase = w;
      bestLength = end - w;
    }
    w = end;
  }
  if (bestLength < 2) bestBase = -1;
  std::string text;
  for (int w = 0; w < 8; ++w) {
    if (bestBase >= 0 && w >= bestBase && w < bestBase + bestLength) {
      if (w == bestBase) text += ':';
      continue;
    }
    if (w != 0) text += ':';
    // IPv4-compatible (::a.b.c.d) and IPv4-mapped (::ffff:a.b.c.d) tails.
    if (w == 6 && bestBase == 0 && (bestLength == 6 || (bestLength == 5 && words[5] == 0xffff))) {
      text += FormatIPv4({address[12], address[13], address[14], address[15]});
      return text;
    }
    char group[8];
    std::snprintf(group, sizeof group, "%x", words[w]);
    text += group;
  }
  if (bestBase >= 0 && bestBase + bestLength == 8) text += ':';
  return text;
}

std::string FormatIPv4(const TIPv4Bytes& address) {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
         std::to_string(address[2]) + "." + std::to_string(address[3]);
}
