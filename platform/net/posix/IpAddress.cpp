// IP address text through the C library, so that exactly what inet_pton
// accepts is an address and inet_ntop's compressed form is what is shown.
#include "platform/net/IpAddress.h"

#include <arpa/inet.h>

#include <cstring>

bool ParseIPv6(std::string_view text, TIPv6Bytes& out) {
  if (text.find('\0') != std::string_view::npos) return false;
  const std::string copy(text);
  in6_addr address{};
  if (inet_pton(AF_INET6, copy.c_str(), &address) != 1) return false;
  std::memcpy(out.data(), &address, out.size());
  return true;
}

std::string FormatIPv6(const TIPv6Bytes& address) {
  char text[INET6_ADDRSTRLEN] = {};
  in6_addr raw{};
  std::memcpy(&raw, address.data(), address.size());
  inet_ntop(AF_INET6, &raw, text, sizeof text);
  return text;
}

std::string FormatIPv4(const TIPv4Bytes& address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr raw{};
  std::memcpy(&raw, address.data(), address.size());
  inet_ntop(AF_INET, &raw, text, sizeof text);
  return text;
}
