// The pieces of a DNS UPDATE signed with TSIG: names in wire form, the UPDATE
// message byte for byte, the "Server" setting, the HMAC, the TSIG check of an
// answer and the verdict on the server's codes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/net/Base64.h"
#include "platform/net/DnsMessage.h"
#include "platform/net/Hmac.h"
#include "platform/net/Tsig.h"
#include "update/Addresses.h"
#include "update/Rfc2136.h"

namespace {

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

TEST(DnsUpdate, NamesTakeTheirWireForm) {
  const std::string label63(63, 'a');
  const std::string long255 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  struct {
    std::string Name;
    bool Ok;
    std::string Wire;
  } cases[] = {
      {"host.example.org", true, std::string("\4host\7example\3org\0", 18)},
      {"Host.Example.ORG.", true, std::string("\4host\7example\3org\0", 18)},
      {".", true, std::string(1, '\0')},
      {label63 + ".org", true, "\x3f" + label63 + std::string("\3org\0", 5)},
      {long255, true, ""},  // 255 bytes in wire form
      {long255 + "b", false, ""},
      {label63 + "a.org", false, ""},
      {"", false, ""},
      {"a..org", false, ""},
      {".org", false, ""},
      {"host.example.org..", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string wire;
    ASSERT_EQ(EncodeDnsName(c.Name, wire), c.Ok);
    if (c.Ok && !c.Wire.empty()) {
      EXPECT_EQ(Hex(wire), Hex(c.Wire));
    }
    if (c.Name == long255) {
      EXPECT_EQ(wire.size(), 255u);
    }
  }
}

TEST(DnsUpdate, NameInZoneComparesWholeLabels) {
  struct {
    const char* Name;
    const char* Zone;
    bool In;
  } cases[] = {
      {"host.example.org", "example.org", true},  {"HOST.example.org.", "Example.Org", true},
      {"example.org", "example.org.", true},      {"host.badexample.org", "example.org", false},
      {"host.example.com", "example.org", false}, {"org", "example.org", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NameInZone(c.Name, c.Zone), c.In) << c.Name << " " << c.Zone;
}

// The message as RFC 2136 lays it out: header (opcode UPDATE, one zone, two
// updates per record), the zone's SOA question, then per record a delete of
// the set (class ANY, TTL 0, no data) and the add (class IN, the TTL).
TEST(DnsUpdate, UpdateReplacesTheRecordsOfEachFamily) {
  std::string message, error;
  ASSERT_TRUE(BuildDnsUpdate(0x1234, "example.org", "h.example.org",
                             {{Dns::kTypeA, std::string("\xcb\x00\x71\x07", 4)}}, 300, message,
                             error));
  const std::string zone = "076578616d706c65036f726700";
  const std::string name = "0168" + zone;
  EXPECT_EQ(Hex(message),
            "1234"
            "2800"
            "0001"
            "0000"
            "0002"
            "0000" +
                zone +
                "0006"
                "0001" +
                name +
                "0001"
                "00ff"
                "00000000"
                "0000" +
                name +
                "0001"
                "0001"
                "0000012c"
                "0004"
                "cb007107");

  const std::vector<std::string> addresses = {"203.0.113.7", "2001:db8::7"};
  const std::vector<TDnsRecordData> both = RecordsFor(kFamily4 | kFamily6, addresses);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].Type, Dns::kTypeA);
  EXPECT_EQ(Hex(both[0].Data), "cb007107");
  EXPECT_EQ(both[1].Type, Dns::kTypeAAAA);
  EXPECT_EQ(Hex(both[1].Data), "20010db8000000000000000000000007");
  EXPECT_EQ(RecordsFor(kFamily6, addresses).size(), 1u);
  ASSERT_TRUE(BuildDnsUpdate(1, "example.org", "h.example.org", both, 60, message, error));
  EXPECT_EQ(Hex(message.substr(8, 2)), "0004");

  EXPECT_FALSE(BuildDnsUpdate(1, "example..org", "h.example.org", both, 60, message, error));
  EXPECT_EQ(error, "Zone");
  EXPECT_FALSE(BuildDnsUpdate(1, "example.org", "", both, 60, message, error));
  EXPECT_EQ(error, "Name");
}

TEST(DnsUpdate, ServerSettingGivesHostAndPort) {
  struct {
    const char* Setting;
    bool Ok;
    const char* Host;
    int Port;
  } cases[] = {
      {"ns1.example.org", true, "ns1.example.org", 53},
      {"192.0.2.53", true, "192.0.2.53", 53},
      {"192.0.2.53:5353", true, "192.0.2.53", 5353},
      {"2001:db8::53", true, "2001:db8::53", 53},
      {"[2001:db8::53]:5353", true, "2001:db8::53", 5353},
      {"[::1]", true, "::1", 53},
      {"ns1.example.org:65535", true, "ns1.example.org", 65535},
      {"", false, "", 0},
      {":53", false, "", 0},
      {"ns1:", false, "", 0},
      {"ns1:0", false, "", 0},
      {"ns1:65536", false, "", 0},
      {"ns1:5x", false, "", 0},
      {"[2001:db8::53", false, "", 0},
      {"[2001:db8::53]5353", false, "", 0},
      {"[]:53", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Setting);
    std::string host;
    int port = 0;
    ASSERT_EQ(ParseDnsServer(c.Setting, host, port), c.Ok);
    if (!c.Ok) continue;
    EXPECT_EQ(host, c.Host);
    EXPECT_EQ(port, c.Port);
  }
}

// RFC 4231 test case 2, and RFC 2202 for SHA-1.
TEST(DnsUpdate, HmacMatchesThePublishedVectors) {
  const std::string data = "what do ya want for nothing?";
  EXPECT_EQ(Hex(Hmac(THmacAlgorithm::Sha256, "Jefe", data)),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(Hex(Hmac(THmacAlgorithm::Sha512, "Jefe", data)),
            "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
            "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
  EXPECT_EQ(Hex(Hmac(THmacAlgorithm::Sha1, "Jefe", data)),
            "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  EXPECT_TRUE(SameMac("abc", "abc"));
  EXPECT_FALSE(SameMac("abc", "abd"));
  EXPECT_FALSE(SameMac("abc", "ab"));
}

TEST(DnsUpdate, Base64SecretsDecodeStrictly) {
  struct {
    const char* Text;
    bool Ok;
    const char* Bytes;
  } cases[] = {
      {"SmVmZQ==", true, "Jefe"},  {"SmVmZXM=", true, "Jefes"}, {"SmVmZXNz", true, "Jefess"},
      {"SmVm ZQ==", true, "Jefe"}, {"SmVmZQ=", false, ""},      {"SmVmZQ", false, ""},
      {"SmVm*Q==", false, ""},     {"Sm=mZQ==", false, ""},     {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    std::string out;
    ASSERT_EQ(Base64Decode(c.Text, out), c.Ok);
    if (c.Ok) {
      EXPECT_EQ(out, c.Bytes);
    }
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  std::string back;
  ASSERT_TRUE(Base64Decode(Base64Encode(all), back));
  EXPECT_EQ(back, all);
}

TEST(DnsUpdate, SettingsNameEachMissingOrBadKey) {
  const std::map<std::string, std::string> good = {
      {"Server", "127.0.0.1:5300"}, {"Zone", "example.org"},
      {"Name", "h.example.org"},    {"Key", "zelvo"},
      {"Secret", "SmVmZQ=="},
  };
  struct {
    const char* Key;
    const char* Value;
    const char* Problem;  // "" when the settings are complete
  } cases[] = {
      {"", "", ""},
      {"TTL", "60", ""},
      {"Algorithm", "HMAC-SHA512.", ""},
      {"Server", "", "Server is missing"},
      {"Server", "ns1:99999", "Server \"ns1:99999\" is no host"},
      {"Zone", "", "Zone is missing"},
      {"Name", "a..b", "Name \"a..b\" is no DNS name"},
      {"TTL", "-1", "TTL \"-1\" is no number"},
      {"TTL", "2147483648", "TTL \"2147483648\" is no number"},
      {"Key", "", "Key is missing"},
      {"Algorithm", "hmac-md5", "Algorithm \"hmac-md5\" is not"},
      {"Secret", "", "Secret is missing"},
      {"Secret", "not base64!", "Secret is no Base64 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + "=" + c.Value);
    std::map<std::string, std::string> values = good;
    if (*c.Key) values[c.Key] = c.Value;
    TRfc2136Settings settings;
    const std::vector<std::string> problems = ReadRfc2136Settings(
        [&](const std::string& key) { return values.count(key) ? values.at(key) : ""; }, settings);
    if (!*c.Problem) {
      EXPECT_TRUE(problems.empty()) << problems[0];
      continue;
    }
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].rfind(c.Problem, 0), 0u) << problems[0];
    EXPECT_EQ(problems[0].find("not base64!"), std::string::npos) << "the secret is never quoted";
  }
  TRfc2136Settings settings;
  ReadRfc2136Settings([&](const std::string& key) { return good.count(key) ? good.at(key) : ""; },
                      settings);
  EXPECT_EQ(settings.Host, "127.0.0.1");
  EXPECT_EQ(settings.Port, 5300);
  EXPECT_EQ(settings.Ttl, 300u);
  EXPECT_EQ(settings.Key.Secret, "Jefe");
  EXPECT_EQ(settings.Key.Algorithm, THmacAlgorithm::Sha256);
  EXPECT_EQ(ShownUpdate(settings, kFamily4 | kFamily6, {"203.0.113.7", "2001:db8::7"}),
            "h.example.org A 203.0.113.7 AAAA 2001:db8::7 at 127.0.0.1:5300");
}

// An answer as a server signs it (RFC 8945 4.3 and 5.3): the request's
// header and zone section with QR and `rcode`, and a TSIG record whose MAC
// covers the request's MAC, the answer and the record's variables.
struct TServerAnswer {
  int Rcode = 0;
  int TsigError = 0;
  bool Sign = true;    // false: an empty MAC, as BADSIG and BADKEY come
  bool Record = true;  // false: no TSIG record at all
  std::string KeyName = "zelvo";
  std::string Secret = "Jefe";
  uint64_t SignedAt = 1700000000;
  uint16_t Id = 0;  // 0: the request's
};

std::string Wire(const std::string& name) {
  std::string wire;
  EncodeDnsName(name, wire);
  return wire;
}

std::string AnswerTo(const std::string& request, const std::string& requestMac,
                     const TServerAnswer& a) {
  const size_t zoneEnd = 12 + Wire("example.org").size() + 4;
  std::string answer;
  PutUint16(answer, a.Id != 0 ? a.Id : GetUint16(request, 0));
  PutUint16(answer, static_cast<uint16_t>(0x8000 | (Dns::kOpcodeUpdate << 11) | a.Rcode));
  PutUint16(answer, 1);
  PutUint16(answer, 0);
  PutUint16(answer, 0);
  PutUint16(answer, 0);
  answer += request.substr(12, zoneEnd - 12);
  if (!a.Record) return answer;
  std::string vars = Wire(a.KeyName);
  PutUint16(vars, Dns::kClassANY);
  PutUint32(vars, 0);
  vars += Wire("hmac-sha256");
  PutUint16(vars, static_cast<uint16_t>(a.SignedAt >> 32));
  PutUint32(vars, static_cast<uint32_t>(a.SignedAt));
  PutUint16(vars, 300);
  PutUint16(vars, static_cast<uint16_t>(a.TsigError));
  PutUint16(vars, 0);
  std::string covered;
  PutUint16(covered, static_cast<uint16_t>(requestMac.size()));
  covered += requestMac + answer + vars;
  const std::string mac = a.Sign ? Hmac(THmacAlgorithm::Sha256, a.Secret, covered) : "";
  std::string rdata = Wire("hmac-sha256");
  PutUint16(rdata, static_cast<uint16_t>(a.SignedAt >> 32));
  PutUint32(rdata, static_cast<uint32_t>(a.SignedAt));
  PutUint16(rdata, 300);
  PutUint16(rdata, static_cast<uint16_t>(mac.size()));
  rdata += mac;
  rdata += request.substr(0, 2);
  PutUint16(rdata, static_cast<uint16_t>(a.TsigError));
  PutUint16(rdata, 0);
  answer.replace(10, 2, std::string("\0\1", 2));
  answer += Wire(a.KeyName);
  PutUint16(answer, Dns::kTypeTSIG);
  PutUint16(answer, Dns::kClassANY);
  PutUint32(answer, 0);
  PutUint16(answer, static_cast<uint16_t>(rdata.size()));
  return answer + rdata;
}

TEST(DnsUpdate, AnswersAreJudgedByTheirCodeAndTheirSignature) {
  TRfc2136Settings settings;
  settings.Zone = "example.org";
  settings.Name = "h.example.org";
  settings.Key = {"zelvo", THmacAlgorithm::Sha256, "Jefe"};
  const uint64_t now = 1700000000;
  const TSignedUpdate update =
      BuildSignedUpdate(settings, RecordsFor(kFamily4, {"203.0.113.7", ""}), 0x4242, now);
  ASSERT_FALSE(update.Message.empty());
  ASSERT_EQ(update.Mac.size(), 32u);
  // The request carries its signature as the last additional record.
  EXPECT_EQ(GetUint16(update.Message, 10), 1);
  EXPECT_NE(update.Message.find(Wire("hmac-sha256")), std::string::npos);

  struct {
    const char* Case;
    TServerAnswer Answer;
    TDnsVerdict Verdict;
    const char* Text;
  } cases[] = {
      {"success", {}, TDnsVerdict::Updated, "NOERROR"},
      {"server failure", {.Rcode = 2}, TDnsVerdict::Unsuccessful, "SERVFAIL"},
      {"refused", {.Rcode = 5}, TDnsVerdict::Held, "REFUSED"},
      {"not authoritative", {.Rcode = 9}, TDnsVerdict::Held, "NOTAUTH"},
      {"outside the zone", {.Rcode = 10}, TDnsVerdict::Held, "NOTZONE"},
      {"bad signature", {.Rcode = 9, .TsigError = 16, .Sign = false}, TDnsVerdict::Held, "BADSIG"},
      {"unknown key", {.Rcode = 9, .TsigError = 17, .Sign = false}, TDnsVerdict::Held, "BADKEY"},
      {"clock off", {.Rcode = 9, .TsigError = 18}, TDnsVerdict::Held, "BADTIME"},
      {"clock off, signed at the server's time",
       {.Rcode = 9, .TsigError = 18, .SignedAt = now + 3600},
       TDnsVerdict::Held,
       "BADTIME"},
      {"unsigned success",
       {.Record = false},
       TDnsVerdict::Unsuccessful,
       "NOERROR (the answer is not signed)"},
      {"forged success",
       {.Secret = "other"},
       TDnsVerdict::Unsuccessful,
       "NOERROR (the answer's signature does not match)"},
      {"old success",
       {.SignedAt = now - 301},
       TDnsVerdict::Unsuccessful,
       "NOERROR (the answer was signed at another time)"},
      {"other key",
       {.KeyName = "other"},
       TDnsVerdict::Unsuccessful,
       "NOERROR (the answer is signed with another key)"},
      {"other id",
       {.Id = 0x4243},
       TDnsVerdict::Unsuccessful,
       "an answer that is no answer to the update"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    const std::string answer = AnswerTo(update.Message, update.Mac, c.Answer);
    const TDnsJudgement judged = JudgeDnsAnswer(answer, 0x4242, settings.Key, update.Mac, now);
    EXPECT_EQ(judged.Verdict, c.Verdict);
    EXPECT_EQ(judged.Text, c.Text);
  }

  // A signed success with one byte changed, and one cut short.
  std::string changed = AnswerTo(update.Message, update.Mac, {});
  changed[2] = static_cast<char>(changed[2] & 0x7F);  // QR cleared
  EXPECT_EQ(JudgeDnsAnswer(changed, 0x4242, settings.Key, update.Mac, now).Text,
            "an answer that is no answer to the update");
  std::string zoneChanged = AnswerTo(update.Message, update.Mac, {});
  zoneChanged[14] ^= 0x20;  // a letter of the zone's name
  EXPECT_EQ(JudgeDnsAnswer(zoneChanged, 0x4242, settings.Key, update.Mac, now).Text,
            "NOERROR (the answer's signature does not match)");
  const std::string whole = AnswerTo(update.Message, update.Mac, {});
  EXPECT_EQ(
      JudgeDnsAnswer(whole.substr(0, whole.size() - 1), 0x4242, settings.Key, update.Mac, now).Text,
      "NOERROR (the answer's signature cannot be read)");
}

}  // namespace
