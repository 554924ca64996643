// DNS UPDATE (RFC 2136) signed with TSIG for a server section of
// "Protocol=rfc2136": its settings read and checked, the message that
// replaces the name's A and AAAA records, and the judgement of the answer.
// Pure functions; the exchange itself is platform/net/DnsTransport.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/DnsMessage.h"
#include "platform/net/Tsig.h"

// "TTL" when a section has none: five minutes.
constexpr uint32_t kDefaultDnsTtl = 300;

// The settings of one rfc2136 server.
struct TRfc2136Settings {
  std::string Host;  // from "Server"
  int Port = 53;
  std::string Zone;
  std::string Name;
  uint32_t Ttl = kDefaultDnsTtl;
  TTsigKey Key;  // "Key", "Algorithm", "Secret" (decoded)
};

// Reads the settings through `valueOf` (a key's value, "" when missing).
// Returns what keeps an update from being sent, one text per setting, each
// naming its key (never quoting "Secret"); empty when `out` is complete.
std::vector<std::string> ReadRfc2136Settings(
    const std::function<std::string(const std::string& key)>& valueOf, TRfc2136Settings& out);

// The records an update puts in place: A for IPv4, AAAA for IPv6, of the
// families in `families` (bits of update/Addresses.h) from `addresses`
// {IPv4, IPv6}; an address that does not parse is left out.
std::vector<TDnsRecordData> RecordsFor(unsigned families,
                                       const std::vector<std::string>& addresses);

// The update as the log lines show it: "host.example.org A 203.0.113.7 AAAA
// 2001:db8::7 at ns1.example.org:53".
std::string ShownUpdate(const TRfc2136Settings& settings, unsigned families,
                        const std::vector<std::string>& addresses);

// The signed UPDATE message with id `id` at `now` (seconds since 1970) and
// its MAC, which the answer's signature covers. Throws as Hmac does (the
// names were checked by ReadRfc2136Settings).
struct TSignedUpdate {
  std::string Message;
  std::string Mac;
};
TSignedUpdate BuildSignedUpdate(const TRfc2136Settings& settings,
                                const std::vector<TDnsRecordData>& records, uint16_t id,
                                uint64_t now);

// What an answer means for the server.
enum class TDnsVerdict {
  Updated,       // NOERROR, signed by the key
  Unsuccessful,  // tried again as MinInterval allows: SERVFAIL, an unsigned or
                 // badly signed answer, another code
  Held,          // the server refuses the update as configured: REFUSED,
                 // NOTAUTH, NOTZONE, BADSIG, BADKEY, BADTIME
};
struct TDnsJudgement {
  TDnsVerdict Verdict;
  std::string Text;  // the code's name, with why an answer was not trusted
};

// Judges `answer` to the update with id `id` and MAC `requestMac`, signed
// by `key`, at `now`. Throws as Hmac does.
TDnsJudgement JudgeDnsAnswer(std::string_view answer, uint16_t id, const TTsigKey& key,
                             std::string_view requestMac, uint64_t now);
