// TSIG (RFC 8945): the signature of a DNS message with a shared secret, and
// the check of the server's signed answer. The MAC is OpenSSL's HMAC; what is
// signed, and how the record is laid out, is here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net/Hmac.h"

// A TSIG key as the server knows it.
struct TTsigKey {
  std::string Name;  // the key's name, e.g. "zelvo-home"
  THmacAlgorithm Algorithm = THmacAlgorithm::Sha256;
  std::string Secret;  // the decoded bytes of its Base64 secret
};

// The seconds of clock difference a signature allows either way.
constexpr uint16_t kTsigFudge = 300;

// "hmac-sha256" (also ""), "hmac-sha512" or "hmac-sha1", letter case and a
// final dot ignored; false for any other algorithm.
bool ParseTsigAlgorithm(std::string_view text, THmacAlgorithm& algorithm);

// The name of `algorithm` as the TSIG record carries it ("hmac-sha256").
const char* TsigAlgorithmName(THmacAlgorithm algorithm);

// Appends the TSIG record of `key` at `now` (seconds since 1970) to
// `message`, a whole message without one, and counts it in ARCOUNT. Returns
// the MAC, which the answer's signature covers. False (message untouched)
// when the key's name is no DNS name; throws as Hmac does.
bool SignDnsMessage(std::string& message, const TTsigKey& key, uint64_t now, std::string& mac);

// What the TSIG record of an answer says.
enum class TTsigVerdict {
  Ok,         // signed by the key over the answer and the request's MAC, in time
  Unsigned,   // no TSIG record (or an empty MAC, as BADSIG and BADKEY come)
  BadSig,     // the MAC does not match
  BadTime,    // signed more than the fudge away from `now`
  OtherKey,   // signed with another key name or algorithm
  Malformed,  // the record or the message cannot be read
};
struct TTsigAnswer {
  TTsigVerdict Verdict = TTsigVerdict::Unsigned;
  int Error = 0;  // the record's error field: 0, or BADSIG 16, BADKEY 17, BADTIME 18, ...
};

// Checks the TSIG record that ends `answer` against `key`, the MAC of the
// request `requestMac` and `now` (seconds since 1970). Throws as Hmac does.
TTsigAnswer VerifyDnsAnswer(std::string_view answer, const TTsigKey& key,
                            std::string_view requestMac, uint64_t now);
