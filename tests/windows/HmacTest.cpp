// HMAC through BCrypt against the published test vectors (RFC 2202 for
// SHA-1, RFC 4231 for SHA-256 and SHA-512), and the comparison of MACs.
#include <gtest/gtest.h>

#include <string>

#include "platform/net/Hmac.h"

namespace {

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(BCryptHmac, GivesThePublishedTestVectors) {
  struct TCase {
    THmacAlgorithm Algorithm;
    std::string Key;
    std::string Data;
    std::string Mac;
  };
  const std::string longKey(131, '\xaa');
  const TCase cases[] = {
      // RFC 4231 test case 2: a key shorter than the block.
      {THmacAlgorithm::Sha256, "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // RFC 4231 test case 6: a key longer than the block is hashed first.
      {THmacAlgorithm::Sha256, longKey, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {THmacAlgorithm::Sha512, "Jefe", "what do ya want for nothing?",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
       "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      // RFC 2202 test case 2.
      {THmacAlgorithm::Sha1, "Jefe", "what do ya want for nothing?",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      // An empty message.
      {THmacAlgorithm::Sha256, "key", "",
       "5d5d139563c95b5967b9bd9a8c9b233a9dedb45072794cd232dc1b74832607d0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Data);
    EXPECT_EQ(Hex(Hmac(c.Algorithm, c.Key, c.Data)), c.Mac);
  }
}

TEST(BCryptHmac, SameMacComparesEveryByteAndTheLength) {
  struct TCase {
    std::string A;
    std::string B;
    bool Same;
  };
  const TCase cases[] = {
      {"0123456789", "0123456789", true},  {"", "", true},
      {"x123456789", "0123456789", false}, {"012345678x", "0123456789", false},
      {"012345678", "0123456789", false},  {std::string("a\0b", 3), std::string("a\0c", 3), false},
  };
  for (const TCase& c : cases) EXPECT_EQ(SameMac(c.A, c.B), c.Same) << c.A << " / " << c.B;
}

}  // namespace
