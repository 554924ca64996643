// DNS messages of a dynamic update (RFC 2136): names in wire form, the UPDATE
// that replaces a name's A or AAAA records, the header of an answer, and the
// names of response codes. Pure functions over bytes, tested by tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Dns {
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeSOA = 6;
constexpr uint16_t kTypeAAAA = 28;
constexpr uint16_t kTypeTSIG = 250;
constexpr uint16_t kClassIN = 1;
constexpr uint16_t kClassANY = 255;
constexpr int kOpcodeUpdate = 5;
constexpr size_t kHeaderSize = 12;
// The largest message sent or taken over UDP without EDNS (RFC 1035).
constexpr size_t kMaxUdpSize = 512;
constexpr int kRcodeNoError = 0;
constexpr int kRcodeNotAuth = 9;
}  // namespace Dns

// `name` ("host.example.org", a final dot allowed) lower-cased in wire form
// (length-prefixed labels, a zero byte at the end); false for an empty
// label, a label over 63 bytes or a name over 255 bytes in wire form.
bool EncodeDnsName(std::string_view name, std::string& wire);

// `name` without its final dot and lower-cased, for comparing names.
std::string CanonicalDnsName(std::string_view name);

// True when `name` is `zone` or a name below it (letter case and a final
// dot ignored).
bool NameInZone(std::string_view name, std::string_view zone);

// One record an update puts in place: its type (A or AAAA) and its data
// (the address's 4 or 16 bytes).
struct TDnsRecordData {
  uint16_t Type;
  std::string Data;
};

// The UPDATE message with id `id` for zone `zone`: no prerequisite; for each
// of `records`, the update section deletes every record of its type at `name`
// and adds it with `ttl` seconds. False, with `error` naming the setting
// ("Zone" or "Name"), when the zone or the name is no DNS name.
bool BuildDnsUpdate(uint16_t id, std::string_view zone, std::string_view name,
                    const std::vector<TDnsRecordData>& records, uint32_t ttl, std::string& message,
                    std::string& error);

// The header fields of an answer that the update looks at.
struct TDnsHeader {
  uint16_t Id = 0;
  bool Response = false;   // QR set
  bool Truncated = false;  // TC set: the whole answer comes over TCP
  int Opcode = 0;
  int Rcode = 0;
};

// Reads the header of `message`; false when it is shorter than a header.
bool ParseDnsHeader(std::string_view message, TDnsHeader& header);

// The name of a response code or TSIG error ("NOERROR", "REFUSED", "BADSIG",
// ...), or "RCODE<n>" for a code without one.
std::string DnsRcodeName(int rcode);

// A "Server" setting: "ns1.example.org", "192.0.2.53", "2001:db8::53",
// "ns1.example.org:5353", "192.0.2.53:5353" or "[2001:db8::53]:5353"; port 53
// when none is given. False for an empty host or a port outside 1 to 65535.
bool ParseDnsServer(std::string_view setting, std::string& host, int& port);

// Big-endian integers appended to and read from bytes.
void PutUint16(std::string& out, uint16_t value);
void PutUint32(std::string& out, uint32_t value);
uint16_t GetUint16(std::string_view bytes, size_t at);
