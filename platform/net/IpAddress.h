// IP addresses as bytes and text: one parser and printer for every system
// that accept and write what glibc's inet_pton and inet_ntop do (the
// compressed RFC 5952 form), and the addresses of one network interface.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using TIPv6Bytes = std::array<uint8_t, 16>;
using TIPv4Bytes = std::array<uint8_t, 4>;

// True when `text` is a dotted-decimal IPv4 address as inet_pton(AF_INET)
// accepts it (four octets, no leading zeros); `out` then holds its bytes.
bool ParseIPv4(std::string_view text, TIPv4Bytes& out);

// True when `text` is an IPv6 address as inet_pton(AF_INET6) accepts it;
// `out` then holds its bytes. Text with a NUL is never an address.
bool ParseIPv6(std::string_view text, TIPv6Bytes& out);

// The compressed RFC 5952 text of an IPv6 address ("2001:db8::1").
std::string FormatIPv6(const TIPv6Bytes& address);

// The dotted-decimal text of an IPv4 address.
std::string FormatIPv4(const TIPv4Bytes& address);

// One address of an interface as the kernel lists it.
struct TInterfaceAddress {
  int Family = 0;                           // 4 or 6
  std::array<uint8_t, 16> Bytes{};          // the first 4 used for IPv4
  bool Temporary = false;                   // IPv6 privacy extension address
  bool Deprecated = false;                  // preferred lifetime over
  bool Tentative = false;                   // duplicate detection still running
  bool DadFailed = false;                   // duplicate detection failed
  uint32_t PreferredLifetime = 0xFFFFFFFF;  // seconds; 0xFFFFFFFF: forever
};

// What reading an interface found.
enum class TInterfaceState { Up, Missing, Down, Error };

// Reads the addresses of interface `name` (RTM_GETADDR over rtnetlink,
// waiting at most one second for the kernel). Missing: no such interface;
// Down: it exists but is not up; Error: the kernel could not be asked
// (`error` says why). `addresses` is filled only when Up.
TInterfaceState ReadInterfaceAddresses(const std::string& name,
                                       std::vector<TInterfaceAddress>& addresses,
                                       std::string& error);
