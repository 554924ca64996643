// libFuzzer target for the judgement of a DNS UPDATE's answer: header, name
// compression, records and the TSIG record read from any bytes. Whatever the
// bytes, nothing reads out of bounds, and an answer is never taken for a
// success without the key's signature. Build from the source root with:
//   clang++ -std=c++20 -g -O1 -I. -fsanitize=fuzzer,address,undefined
//   tests/fuzz/DnsAnswerFuzz.cpp platform/net/*.cpp platform/base/*.cpp
//   update/Rfc2136.cpp update/Addresses.cpp ... -lssl -lcrypto -o DnsAnswerFuzz
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update/Addresses.h"
#include "update/Rfc2136.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr uint16_t kId = 0x4242;
constexpr uint64_t kNow = 1700000000;

const TSignedUpdate& Request(const TTsigKey& key) {
  static const TSignedUpdate update = [&] {
    TRfc2136Settings settings;
    settings.Zone = "example.org";
    settings.Name = "h.example.org";
    settings.Key = key;
    return BuildSignedUpdate(settings, RecordsFor(kFamily4, {"203.0.113.7", ""}), kId, kNow);
  }();
  return update;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const TTsigKey key{"zelvo", THmacAlgorithm::Sha256, "Jefe"};
  const std::string answer(reinterpret_cast<const char*>(data), size);
  const TDnsJudgement judged = JudgeDnsAnswer(answer, kId, key, Request(key).Mac, kNow);
  Check(judged.Verdict != TDnsVerdict::Updated);
  Check(!judged.Text.empty());
  return 0;
}
