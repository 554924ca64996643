// The rfc2136 protocol's pure pieces: settings, the UPDATE with its TSIG, and
// the answer's code and signature turned into updated, unsuccessful or held.
#include "update/Rfc2136.h"

#include "config/IniNames.h"
#include "platform/base/Text.h"
#include "platform/net/Base64.h"
#include "platform/net/IpAddress.h"
#include "update/Addresses.h"

namespace {

// The codes that mean the server will not take this update until its
// settings (or the server's) change.
bool HoldsServer(int code) {
  switch (code) {
    case 5:   // REFUSED
    case 9:   // NOTAUTH
    case 10:  // NOTZONE
    case 16:  // BADSIG
    case 17:  // BADKEY
    case 18:  // BADTIME
      return true;
    default:
      return false;
  }
}

// A TTL: decimal seconds up to 2^31 - 1 (RFC 2181 8).
bool ParseTtl(const std::string& text, uint32_t& ttl) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > 0x7FFFFFFF) return false;
  ttl = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

std::vector<std::string> ReadRfc2136Settings(
    const std::function<std::string(const std::string& key)>& valueOf, TRfc2136Settings& out) {
  std::vector<std::string> problems;
  const std::string server = valueOf(IniName::Server);
  if (server.empty()) {
    problems.push_back("Server is missing (the DNS server's name or address)");
  } else if (!ParseDnsServer(server, out.Host, out.Port)) {
    problems.push_back("Server \"" + server + "\" is no host, host:port or [IPv6]:port");
  }
  std::string wire;
  out.Zone = valueOf(IniName::Zone);
  if (out.Zone.empty()) {
    problems.push_back("Zone is missing (the zone that holds Name)");
  } else if (!EncodeDnsName(out.Zone, wire)) {
    problems.push_back("Zone \"" + out.Zone + "\" is no DNS name");
  }
  out.Name = valueOf(IniName::Name);
  if (out.Name.empty()) {
    problems.push_back("Name is missing (the record's full name)");
  } else if (!EncodeDnsName(out.Name, wire)) {
    problems.push_back("Name \"" + out.Name + "\" is no DNS name");
  }
  const std::string ttl = valueOf(IniName::TTL);
  out.Ttl = kDefaultDnsTtl;
  if (!ttl.empty() && !ParseTtl(ttl, out.Ttl))
    problems.push_back("TTL \"" + ttl + "\" is no number of seconds (0 to 2147483647)");
  out.Key.Name = valueOf(IniName::Key);
  if (out.Key.Name.empty()) {
    problems.push_back("Key is missing (the TSIG key's name as the DNS server knows it)");
  } else if (!EncodeDnsName(out.Key.Name, wire)) {
    problems.push_back("Key \"" + out.Key.Name + "\" is no DNS name");
  }
  const std::string algorithm = valueOf(IniName::Algorithm);
  if (!ParseTsigAlgorithm(algorithm, out.Key.Algorithm))
    problems.push_back("Algorithm \"" + algorithm +
                       "\" is not hmac-sha256, hmac-sha512 or hmac-sha1");
  const std::string secret = valueOf(IniName::Secret);
  if (secret.empty()) {
    problems.push_back("Secret is missing (the TSIG key's Base64 secret)");
  } else if (!Base64Decode(secret, out.Key.Secret)) {
    problems.push_back("Secret is no Base64 text");
  }
  return problems;
}

std::vector<TDnsRecordData> RecordsFor(unsigned families,
                                       const std::vector<std::string>& addresses) {
  std::vector<TDnsRecordData> records;
  if ((families & kFamily4) != 0 && !addresses.empty()) {
    TIPv6Bytes mapped{};  // IPv4 through the IPv6 parser: "::ffff:a.b.c.d"
    if (ParseIPv6("::ffff:" + addresses[0], mapped))
      records.push_back({Dns::kTypeA, std::string(mapped.begin() + 12, mapped.end())});
  }
  TIPv6Bytes bytes{};
  if ((families & kFamily6) != 0 && addresses.size() > 1 && ParseIPv6(addresses[1], bytes))
    records.push_back({Dns::kTypeAAAA, std::string(bytes.begin(), bytes.end())});
  return records;
}

std::string ShownUpdate(const TRfc2136Settings& settings, unsigned families,
                        const std::vector<std::string>& addresses) {
  std::string shown = CanonicalDnsName(settings.Name);
  if ((families & kFamily4) != 0 && !addresses.empty()) shown += " A " + addresses[0];
  if ((families & kFamily6) != 0 && addresses.size() > 1) shown += " AAAA " + addresses[1];
  const bool bare6 = settings.Host.find(':') != std::string::npos;
  return shown + " at " + (bare6 ? "[" + settings.Host + "]" : settings.Host) + ":" +
         std::to_string(settings.Port);
}

TSignedUpdate BuildSignedUpdate(const TRfc2136Settings& settings,
                                const std::vector<TDnsRecordData>& records, uint16_t id,
                                uint64_t now) {
  TSignedUpdate update;
  std::string error;
  if (!BuildDnsUpdate(id, settings.Zone, settings.Name, records, settings.Ttl, update.Message,
                      error) ||
      !SignDnsMessage(update.Message, settings.Key, now, update.Mac))
    update.Message.clear();
  return update;
}

TDnsJudgement JudgeDnsAnswer(std::string_view answer, uint16_t id, const TTsigKey& key,
                             std::string_view requestMac, uint64_t now) {
  TDnsHeader header;
  if (!ParseDnsHeader(answer, header) || !header.Response || header.Id != id ||
      header.Opcode != Dns::kOpcodeUpdate)
    return {TDnsVerdict::Unsuccessful, "an answer that is no answer to the update"};
  const std::string code = DnsRcodeName(header.Rcode);
  const TTsigAnswer tsig = VerifyDnsAnswer(answer, key, requestMac, now);
  // The server's verdict on our signature: BADSIG and BADKEY come unsigned,
  // as RFC 8945 has it, and are taken as they are.
  // BADTIME comes signed, with the server's own time perhaps.
  if (tsig.Error == 16 || tsig.Error == 17 ||
      (tsig.Error == 18 &&
       (tsig.Verdict == TTsigVerdict::Ok || tsig.Verdict == TTsigVerdict::BadTime)))
    return {TDnsVerdict::Held, DnsRcodeName(tsig.Error)};
  switch (tsig.Verdict) {
    case TTsigVerdict::Ok:
      break;
    case TTsigVerdict::Unsigned:
      return {TDnsVerdict::Unsuccessful, code + " (the answer is not signed)"};
    case TTsigVerdict::BadSig:
      return {TDnsVerdict::Unsuccessful, code + " (the answer's signature does not match)"};
    case TTsigVerdict::BadTime:
      return {TDnsVerdict::Unsuccessful, code + " (the answer was signed at another time)"};
    case TTsigVerdict::OtherKey:
      return {TDnsVerdict::Unsuccessful, code + " (the answer is signed with another key)"};
    case TTsigVerdict::Malformed:
      return {TDnsVerdict::Unsuccessful, code + " (the answer's signature cannot be read)"};
  }
  if (tsig.Error != 0) return {TDnsVerdict::Unsuccessful, DnsRcodeName(tsig.Error)};
  if (header.Rcode == Dns::kRcodeNoError) return {TDnsVerdict::Updated, code};
  return {HoldsServer(header.Rcode) ? TDnsVerdict::Held : TDnsVerdict::Unsuccessful, code};
}
