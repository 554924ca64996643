// libFuzzer target for the IP address text, parsed from outside input (pages,
// the listen address): the plain parser accepts exactly what the C library's
// inet_pton accepts, with the same bytes, and the printer writes what
// inet_ntop writes for them. Build from the source root with:
//   clang++ -std=c++20 -g -O1 -I. -fsanitize=fuzzer,address,undefined
//   tests/fuzz/IpTextFuzz.cpp platform/net/IpAddress.cpp -o IpTextFuzz
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/net/IpAddress.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool hasNul = text.find('\0') != std::string::npos;

  TIPv6Bytes ours6{};
  in6_addr theirs6{};
  const bool libc6 = !hasNul && inet_pton(AF_INET6, text.c_str(), &theirs6) == 1;
  Check(ParseIPv6(text, ours6) == libc6);
  if (libc6) Check(std::memcmp(ours6.data(), &theirs6, ours6.size()) == 0);

  TIPv4Bytes ours4{};
  in_addr theirs4{};
  const bool libc4 = !hasNul && inet_pton(AF_INET, text.c_str(), &theirs4) == 1;
  Check(ParseIPv4(text, ours4) == libc4);
  if (libc4) Check(std::memcmp(ours4.data(), &theirs4, ours4.size()) == 0);

  // The input's first 16 bytes as an address, printed both ways.
  if (size >= 16) {
    TIPv6Bytes bytes{};
    std::memcpy(bytes.data(), data, bytes.size());
    char printed[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, bytes.data(), printed, sizeof printed);
    Check(FormatIPv6(bytes) == printed);
  }
  return 0;
}
