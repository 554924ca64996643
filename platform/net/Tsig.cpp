// TSIG signing and checking (RFC 8945 sections 4 and 5): the MAC covers the
// message as it was before the record was added (with its original id) and
// the record's variables; an answer's MAC also covers the request's MAC.
#include "platform/net/Tsig.h"

#include "platform/base/Text.h"
#include "platform/net/DnsMessage.h"

namespace {

struct TAlgorithmName {
  THmacAlgorithm Algorithm;
  const char* Name;
};
constexpr TAlgorithmName kAlgorithms[] = {
    {THmacAlgorithm::Sha256, "hmac-sha256"},
    {THmacAlgorithm::Sha512, "hmac-sha512"},
    {THmacAlgorithm::Sha1, "hmac-sha1"},
};

void PutUint48(std::string& out, uint64_t value) {
  PutUint16(out, static_cast<uint16_t>((value >> 32) & 0xFFFF));
  PutUint32(out, static_cast<uint32_t>(value & 0xFFFFFFFF));
}

// The variables the MAC covers after the message (RFC 8945 4.3.3).
std::string TsigVariables(const std::string& keyWire, const std::string& algorithmWire,
                          uint64_t timeSigned, uint16_t fudge, uint16_t error,
                          std::string_view other) {
  std::string out = keyWire;
  PutUint16(out, Dns::kClassANY);
  PutUint32(out, 0);  // TTL
  out += algorithmWire;
  PutUint48(out, timeSigned);
  PutUint16(out, fudge);
  PutUint16(out, error);
  PutUint16(out, static_cast<uint16_t>(other.size()));
  out.append(other);
  return out;
}

// Reads bytes of a message in order; any read past the end sets Failed.
class TReader {
 public:
  TReader(std::string_view bytes, size_t at) : bytes_(bytes), at_(at) {}
  size_t At() const { return at_; }
  bool Failed() const { return failed_; }
  bool Has(size_t n) const { return !failed_ && at_ + n <= bytes_.size(); }
  uint16_t U16() {
    if (!Has(2)) return Fail();
    const uint16_t v = GetUint16(bytes_, at_);
    at_ += 2;
    return v;
  }
  uint32_t U32() {
    const uint32_t high = U16();
    return (high << 16) | U16();
  }
  uint64_t U48() {
    const uint64_t high = U16();
    return (high << 32) | U32();
  }
  std::string_view Bytes(size_t n) {
    if (!Has(n)) return Fail(), std::string_view();
    const std::string_view v = bytes_.substr(at_, n);
    at_ += n;
    return v;
  }
  // A name, following compression pointers (a bounded number), lower-cased
  // and dotted ("" for the root).
  std::string Name() {
    std::string name;
    size_t at = at_;
    bool jumped = false;
    for (int steps = 0; steps < 128; ++steps) {
      if (at >= bytes_.size()) break;
      const uint8_t length = static_cast<uint8_t>(bytes_[at]);
      if ((length & 0xC0) == 0xC0) {
        if (at + 1 >= bytes_.size()) break;
        if (!jumped) at_ = at + 2;
        jumped = true;
        at = GetUint16(bytes_, at) & 0x3FFF;
        continue;
      }
      if (length > 63 || at + 1 + length > bytes_.size()) break;
      if (length == 0) {
        if (!jumped) at_ = at + 1;
        return name;
      }
      if (!name.empty()) name += '.';
      name += LowerAscii(bytes_.substr(at + 1, length));
      at += 1 + length;
    }
    Fail();
    return name;
  }
  // Skips one resource record.
  void SkipRecord() {
    Name();
    Bytes(8);
    Bytes(U16());
  }

 private:
  uint16_t Fail() {
    failed_ = true;
    return 0;
  }
  std::string_view bytes_;
  size_t at_;
  bool failed_ = false;
};

uint64_t Distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

bool ParseTsigAlgorithm(std::string_view text, THmacAlgorithm& algorithm) {
  const std::string name = CanonicalDnsName(text);
  if (name.empty()) {
    algorithm = THmacAlgorithm::Sha256;
    return true;
  }
  for (const TAlgorithmName& a : kAlgorithms) {
    if (name == a.Name) {
      algorithm = a.Algorithm;
      return true;
    }
  }
  return false;
}

const char* TsigAlgorithmName(THmacAlgorithm algorithm) {
  for (const TAlgorithmName& a : kAlgorithms)
    if (a.Algorithm == algorithm) return a.Name;
  return kAlgorithms[0].Name;
}

bool SignDnsMessage(std::string& message, const TTsigKey& key, uint64_t now, std::string& mac) {
  std::string keyWire, algorithmWire;
  if (message.size() < Dns::kHeaderSize || !EncodeDnsName(key.Name, keyWire)) return false;
  EncodeDnsName(TsigAlgorithmName(key.Algorithm), algorithmWire);
  mac = Hmac(key.Algorithm, key.Secret,
             message + TsigVariables(keyWire, algorithmWire, now, kTsigFudge, 0, {}));
  std::string rdata = algorithmWire;
  PutUint48(rdata, now);
  PutUint16(rdata, kTsigFudge);
  PutUint16(rdata, static_cast<uint16_t>(mac.size()));
  rdata += mac;
  rdata.append(message, 0, 2);  // the original id
  PutUint16(rdata, 0);          // error
  PutUint16(rdata, 0);          // other length
  std::string record = keyWire;
  PutUint16(record, Dns::kTypeTSIG);
  PutUint16(record, Dns::kClassANY);
  PutUint32(record, 0);
  PutUint16(record, static_cast<uint16_t>(rdata.size()));
  record += rdata;
  const uint16_t arcount = GetUint16(message, 10);
  std::string counted;
  PutUint16(counted, static_cast<uint16_t>(arcount + 1));
  message.replace(10, 2, counted);
  message += record;
  return true;
}

TTsigAnswer VerifyDnsAnswer(std::string_view answer, const TTsigKey& key,
                            std::string_view requestMac, uint64_t now) {
  TTsigAnswer result;
  if (answer.size() < Dns::kHeaderSize) return {TTsigVerdict::Malformed, 0};
  const uint16_t counts[4] = {GetUint16(answer, 4), GetUint16(answer, 6), GetUint16(answer, 8),
                              GetUint16(answer, 10)};
  if (counts[3] == 0) return result;  // unsigned
  TReader reader(answer, Dns::kHeaderSize);
  for (uint16_t i = 0; i < counts[0]; ++i) {
    reader.Name();
    reader.Bytes(4);
  }
  const unsigned records = counts[1] + counts[2] + counts[3] - 1;
  for (unsigned i = 0; i < records && !reader.Failed(); ++i) reader.SkipRecord();
  const size_t tsigStart = reader.At();
  const std::string owner = reader.Name();
  const uint16_t type = reader.U16();
  reader.Bytes(6);  // class and TTL
  const uint16_t rdLength = reader.U16();
  if (reader.Failed()) return {TTsigVerdict::Malformed, 0};
  if (type != Dns::kTypeTSIG) return result;  // the last record is no signature
  if (reader.At() + rdLength != answer.size()) return {TTsigVerdict::Malformed, 0};
  const std::string algorithm = reader.Name();
  const uint64_t timeSigned = reader.U48();
  const uint16_t fudge = reader.U16();
  const std::string_view mac = reader.Bytes(reader.U16());
  const uint16_t originalId = reader.U16();
  result.Error = reader.U16();
  const std::string_view other = reader.Bytes(reader.U16());
  if (reader.Failed() || reader.At() != answer.size()) return {TTsigVerdict::Malformed, 0};
  if (owner != CanonicalDnsName(key.Name) || algorithm != TsigAlgorithmName(key.Algorithm)) {
    result.Verdict = TTsigVerdict::OtherKey;
    return result;
  }
  if (mac.empty()) return result;  // BADSIG and BADKEY come unsigned

  std::string keyWire, algorithmWire;
  EncodeDnsName(key.Name, keyWire);
  EncodeDnsName(algorithm, algorithmWire);
  std::string signedData;
  PutUint16(signedData, static_cast<uint16_t>(requestMac.size()));
  signedData.append(requestMac);
  std::string message(answer.substr(0, tsigStart));
  std::string header;
  PutUint16(header, originalId);
  message.replace(0, 2, header);
  std::string arcount;
  PutUint16(arcount, static_cast<uint16_t>(counts[3] - 1));
  message.replace(10, 2, arcount);
  signedData += message;
  signedData += TsigVariables(keyWire, algorithmWire, timeSigned, fudge,
                              static_cast<uint16_t>(result.Error), other);
  if (!SameMac(mac, Hmac(key.Algorithm, key.Secret, signedData))) {
    result.Verdict = TTsigVerdict::BadSig;
  } else if (Distance(now, timeSigned) > fudge) {
    result.Verdict = TTsigVerdict::BadTime;
  } else {
    result.Verdict = TTsigVerdict::Ok;
  }
  return result;
}
