// The wire form of the UPDATE message and the few answer fields read back:
// RFC 1035 names and header, RFC 2136 sections (zone, prerequisite, update,
// additional).
#include "platform/net/DnsMessage.h"

#include "platform/base/Text.h"

namespace {

// Names of the response codes (RFC 1035, 2136) and TSIG errors (RFC 8945).
struct TRcodeName {
  int Code;
  const char* Name;
};
constexpr TRcodeName kRcodeNames[] = {
    {0, "NOERROR"},  {1, "FORMERR"},  {2, "SERVFAIL"}, {3, "NXDOMAIN"}, {4, "NOTIMP"},
    {5, "REFUSED"},  {6, "YXDOMAIN"}, {7, "YXRRSET"},  {8, "NXRRSET"},  {9, "NOTAUTH"},
    {10, "NOTZONE"}, {16, "BADSIG"},  {17, "BADKEY"},  {18, "BADTIME"}, {22, "BADTRUNC"},
};

// One resource record: owner, type, class, TTL and data.
void PutRecord(std::string& out, const std::string& owner, uint16_t type, uint16_t cls,
               uint32_t ttl, std::string_view rdata) {
  out += owner;
  PutUint16(out, type);
  PutUint16(out, cls);
  PutUint32(out, ttl);
  PutUint16(out, static_cast<uint16_t>(rdata.size()));
  out.append(rdata);
}

}  // namespace

void PutUint16(std::string& out, uint16_t value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xFF);
}

void PutUint32(std::string& out, uint32_t value) {
  PutUint16(out, static_cast<uint16_t>(value >> 16));
  PutUint16(out, static_cast<uint16_t>(value & 0xFFFF));
}

uint16_t GetUint16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(bytes[at]) << 8) |
                               static_cast<uint8_t>(bytes[at + 1]));
}

std::string CanonicalDnsName(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return LowerAscii(name);
}

bool EncodeDnsName(std::string_view name, std::string& wire) {
  const std::string canonical = CanonicalDnsName(name);
  wire.clear();
  if (canonical.empty()) {
    // The root: only a lone "." names it.
    if (name != ".") return false;
    wire.assign(1, '\0');
    return true;
  }
  size_t start = 0;
  for (;;) {
    const size_t dot = canonical.find('.', start);
    const size_t end = dot == std::string::npos ? canonical.size() : dot;
    const size_t length = end - start;
    if (length == 0 || length > 63) return false;
    wire += static_cast<char>(length);
    wire.append(canonical, start, length);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  wire += '\0';
  return wire.size() <= 255;
}

bool NameInZone(std::string_view name, std::string_view zone) {
  const std::string n = CanonicalDnsName(name);
  const std::string z = CanonicalDnsName(zone);
  if (z.empty()) return true;
  if (n == z) return true;
  return n.size() > z.size() && n.compare(n.size() - z.size(), z.size(), z) == 0 &&
         n[n.size() - z.size() - 1] == '.';
}

bool BuildDnsUpdate(uint16_t id, std::string_view zone, std::string_view name,
                    const std::vector<TDnsRecordData>& records, uint32_t ttl, std::string& message,
                    std::string& error) {
  std::string zoneWire, nameWire;
  if (!EncodeDnsName(zone, zoneWire)) {
    error = "Zone";
    return false;
  }
  if (!EncodeDnsName(name, nameWire)) {
    error = "Name";
    return false;
  }
  message.clear();
  PutUint16(message, id);
  PutUint16(message, static_cast<uint16_t>(Dns::kOpcodeUpdate << 11));
  PutUint16(message, 1);  // zone section: the zone's SOA
  PutUint16(message, 0);  // prerequisites: none
  PutUint16(message, static_cast<uint16_t>(2 * records.size()));
  PutUint16(message, 0);  // additional: the TSIG record comes later
  message += zoneWire;
  PutUint16(message, Dns::kTypeSOA);
  PutUint16(message, Dns::kClassIN);
  for (const TDnsRecordData& record : records) {
    // Delete an RRset (RFC 2136 2.5.2): class ANY, TTL 0, no data; then add.
    PutRecord(message, nameWire, record.Type, Dns::kClassANY, 0, {});
    PutRecord(message, nameWire, record.Type, Dns::kClassIN, ttl, record.Data);
  }
  return true;
}

bool ParseDnsHeader(std::string_view message, TDnsHeader& header) {
  if (message.size() < Dns::kHeaderSize) return false;
  const uint16_t flags = GetUint16(message, 2);
  header.Id = GetUint16(message, 0);
  header.Response = (flags & 0x8000) != 0;
  header.Opcode = (flags >> 11) & 0xF;
  header.Truncated = (flags & 0x0200) != 0;
  header.Rcode = flags & 0xF;
  return true;
}

std::string DnsRcodeName(int rcode) {
  for (const TRcodeName& r : kRcodeNames)
    if (r.Code == rcode) return r.Name;
  return "RCODE" + std::to_string(rcode);
}

bool ParseDnsServer(std::string_view setting, std::string& host, int& port) {
  port = 53;
  std::string_view portText;
  if (!setting.empty() && setting.front() == '[') {
    const size_t close = setting.find(']');
    if (close == std::string_view::npos) return false;
    host = std::string(setting.substr(1, close - 1));
    const std::string_view rest = setting.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      portText = rest.substr(1);
      if (portText.empty()) return false;
    }
  } else if (const size_t colon = setting.find(':');
             colon != std::string_view::npos &&
             setting.find(':', colon + 1) == std::string_view::npos) {
    host = std::string(setting.substr(0, colon));
    portText = setting.substr(colon + 1);
    if (portText.empty()) return false;
  } else {
    host = std::string(setting);  // a name, an IPv4 or a bare IPv6 address
  }
  if (host.empty()) return false;
  if (portText.empty()) return true;
  if (portText.size() > 5) return false;
  int value = 0;
  for (char c : portText) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  port = value;
  return true;
}
