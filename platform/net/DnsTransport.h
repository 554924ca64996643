// The exchange of one DNS message with a server: UDP with one retry, TCP when
// the message is too large for UDP or the UDP answer comes truncated.
#pragma once

#include <string>

#include "platform/base/Deadline.h"

// How long the first UDP attempt waits for an answer before the one retry,
// which waits twice as long (each never past a step of the limit).
constexpr int64_t kDnsUdpWaitMs = 2000;

// The failure text when no attempt got an answer.
constexpr char kDnsNoAnswer[] = "no answer";

// An answer and the way it came.
struct TDnsExchange {
  std::string Answer;
  bool ViaTcp = false;
};

// Sends `query` (a whole message, its id in the first two bytes) to `host`
// (name or address) at `port` and returns the answer that carries the same id
// with QR set; answers with another id are ignored. Over UDP the addresses
// of the name are tried in turn (families alternating) until one answers; a
// truncated answer is asked for again over TCP from the same address. Every
// wait is bounded by `limit`. Throws Exception: "Null Remote Address" when
// the name does not resolve; the last failure (kDnsNoAnswer when attempts
// went unanswered, a socket message such as 10061 for a refusal); "truncated
// TCP answer" for a TCP answer cut short.
TDnsExchange ExchangeDns(const std::string& host, int port, const std::string& query,
                         const TWaitLimit& limit);
