// The dialogue with Cloudflare's API for one update. Each family the site has
// a source for is one record (A, AAAA) of "Name": its zone is looked up once
// (by "Zone", or the name's parent domains, the longest first), the record
// once (created when missing and "Create" is not 0), and from then on the kept
// ids make one PATCH of the content per family. A record or zone the API no
// longer knows is looked up again, once per update.
#include "update/CloudflareProtocol.h"

#include <nlohmann/json.hpp>

#include "config/IniFile.h"
#include "config/IniNames.h"
#include "config/SecretKey.h"
#include "platform/base/Text.h"
#include "update/Addresses.h"

namespace {

using nlohmann::json;

constexpr int kNotFound = 404;
// What an unsuccessful update's line quotes of what the API said.
constexpr size_t kQuotedChars = 150;
// The API's codes for a record id it does not know.
constexpr int kRecordNotFound = 81044;
// The API's codes for a path it cannot route, as for a zone id it does not know.
constexpr int kNoRoute = 7000;
constexpr int kNoRouteToObject = 7003;
// TTL 1 is "automatic"; any other between these bounds is seconds.
constexpr int kAutomaticTtl = 1;
constexpr int kShortestTtl = 30;
constexpr int kLongestTtl = 86400;

// The settings of a section.
struct TCloudflareSettings {
  std::string Base;
  std::string Token;
  std::string Name;
  std::string Zone;
  std::optional<int> Ttl;
  std::optional<bool> Proxied;
  bool Create = true;
};

// "" when `text` is a valid 0/1 setting or missing.
bool ReadSwitch(const std::string& text, std::optional<bool>& value) {
  if (text.empty()) return true;
  if (text != "0" && text != "1") return false;
  value = text == "1";
  return true;
}

// The reason a section cannot be updated, "" when it can.
std::string ReadSettings(const std::function<std::string(const std::string&)>& valueOf,
                         TCloudflareSettings& s) {
  s.Base = valueOf(IniName::URL);
  if (s.Base.empty()) s.Base = kCloudflareApi;
  while (!s.Base.empty() && s.Base.back() == '/') s.Base.pop_back();
  s.Token = valueOf(IniName::Token);
  s.Name = valueOf(IniName::Name);
  if (!s.Name.empty() && s.Name.back() == '.') s.Name.pop_back();
  s.Zone = valueOf(IniName::Zone);
  if (s.Token.empty()) return "Token is missing (an API token with the permission Zone DNS Edit)";
  if (s.Name.empty()) return "Name is missing (the record's full name)";
  if (s.Zone.empty() && s.Name.find('.') == std::string::npos)
    return "Name " + s.Name + " has no parent domain: give its Zone";
  const std::string ttl = valueOf(IniName::TTL);
  if (!ttl.empty()) {
    const int value = StrToIntDef(ttl, -1);
    if (value != kAutomaticTtl && (value < kShortestTtl || value > kLongestTtl))
      return "TTL " + ttl + " is neither 1 (automatic) nor 30 to 86400 seconds";
    s.Ttl = value;
  }
  if (!ReadSwitch(valueOf(IniName::Proxied), s.Proxied))
    return "Proxied " + valueOf(IniName::Proxied) + " is neither 1 nor 0";
  std::optional<bool> create;
  if (!ReadSwitch(valueOf(IniName::Create), create))
    return "Create " + valueOf(IniName::Create) + " is neither 1 nor 0";
  s.Create = create.value_or(true);
  return "";
}

const char* RecordType(int family) { return family == 6 ? "AAAA" : "A"; }
const char* RecordIdKey(int family) { return family == 6 ? IniName::RecordId6 : IniName::RecordId; }

// The text of a JSON member that is a string; "" otherwise.
std::string TextOf(const json& object, const char* key) {
  if (!object.is_object()) return "";
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// The "result" of an answer as a list (a lookup) or one object (a change).
const json* ResultOf(const json& answer) {
  if (!answer.is_object()) return nullptr;
  const auto it = answer.find("result");
  return it == answer.end() ? nullptr : &*it;
}

TCloudflareAnswer ReadParsedAnswer(const json& answer);

// Where one record stands in the dialogue.
enum class TPhase { FindZone, FindRecord, CreateRecord, ChangeRecord, Done };

class TCloudflareSession : public TUpdateSession {
 public:
  explicit TCloudflareSession(const TUpdateInput& input)
      : ini_(input.Ini), section_(input.Section) {
    stored_ = input.Stored;
    UseMask(input.Mask);
  }

  TStep Begin() override {
    // "Token" (and "URL") may come from a file or the environment.
    std::string refusal;
    const std::string why = ReadSettings(
        [this, &refusal](const std::string& key) {
          return IsSecretKey(key) ? ReadSecret(ini_, section_, key, refusal)
                                  : ini_.ReadText(section_, key, "");
        },
        s_);
    if (!refusal.empty()) return Refused(refusal);
    if (!why.empty()) return Refused(why);
    for (int family : {4, 6}) {
      const unsigned bit = family == 4 ? kFamily4 : kFamily6;
      if ((SourceFamilies(ini_) & bit) == 0 || !IsSendableAddress(stored_[family == 6], family))
        continue;
      families_.push_back(family);
      Sent += (Sent.empty() ? "" : " ") + stored_[family == 6];
      recordIds_.push_back(ini_.ReadText(section_, RecordIdKey(family), ""));
    }
    if (families_.empty()) return {TStepKind::NoAddress};
    zoneId_ = ini_.ReadText(section_, IniName::ZoneId, "");
    candidates_ = s_.Zone.empty() ? ZoneCandidates(s_.Name) : std::vector<std::string>{s_.Zone};
    phase_ = zoneId_.empty() ? TPhase::FindZone : PhaseOfRecord();
    return Next();
  }

  TStep Judge(const TAnswer& answer) override {
    try {
      return JudgeReadable(answer);
    } catch (const json::exception&) {
      return Unsuccessful(answer, "the answer is no JSON object of the API");
    }
  }

 private:
  TStep JudgeReadable(const TAnswer& answer) {
    const json body = json::parse(answer.Body, nullptr, false);
    const TCloudflareAnswer said = ReadParsedAnswer(body);
    if (IsCloudflareAuthFailure(answer.Status, said.Codes)) {
      TStep held{TStepKind::Held};
      held.Text = said.Errors.empty() ? "HTTP " + std::to_string(answer.Status) : said.Errors;
      held.Answer = answer.Body;
      return held;
    }
    if (!said.Readable) return Unsuccessful(answer, answer.Body);
    switch (phase_) {
      case TPhase::FindZone:
        return ZoneFound(answer, said, body);
      case TPhase::FindRecord:
        return RecordFound(answer, said, body);
      case TPhase::CreateRecord:
      case TPhase::ChangeRecord:
        return RecordWritten(answer, said, body);
      case TPhase::Done:
        break;
    }
    return Unsuccessful(answer, "an answer after the last request");
  }

  TStep ZoneFound(const TAnswer& answer, const TCloudflareAnswer& said, const json& body) {
    if (!said.Success) return Unsuccessful(answer, said.Errors);
    const json* result = ResultOf(body);
    if (result != nullptr && result->is_array() && !result->empty())
      zoneId_ = TextOf(result->front(), "id");
    if (zoneId_.empty()) {
      ++candidate_;
      if (candidate_ < candidates_.size()) return Next();
      return Unsuccessful(answer, "no zone of this token holds " + s_.Name);
    }
    writes_.push_back({IniName::ZoneId, zoneId_});
    phase_ = PhaseOfRecord();
    return Next();
  }

  TStep RecordFound(const TAnswer& answer, const TCloudflareAnswer& said, const json& body) {
    if (!said.Success) {
      if (ZoneGone(answer, said)) return LookUpZoneAgain(answer, said);
      return Unsuccessful(answer, said.Errors);
    }
    const json* result = ResultOf(body);
    if (result == nullptr || !result->is_array() || result->empty()) {
      if (!s_.Create)
        return Unsuccessful(answer, std::string("no ") + RecordType(Family()) + " record " +
                                        s_.Name + " (Create=0)");
      phase_ = TPhase::CreateRecord;
      return Next();
    }
    const json& record = result->front();
    recordIds_[current_] = TextOf(record, "id");
    writes_.push_back({RecordIdKey(Family()), recordIds_[current_]});
    if (AlreadyCurrent(record)) return FamilyDone();
    phase_ = TPhase::ChangeRecord;
    return Next();
  }

  TStep RecordWritten(const TAnswer& answer, const TCloudflareAnswer& said, const json& body) {
    if (!said.Success) {
      if (phase_ == TPhase::ChangeRecord && RecordGone(answer, said) && !lookedUpAgain_) {
        lookedUpAgain_ = true;
        recordIds_[current_].clear();
        writes_.push_back({RecordIdKey(Family()), ""});
        phase_ = TPhase::FindRecord;
        return Next();
      }
      if (ZoneGone(answer, said)) return LookUpZoneAgain(answer, said);
      return Unsuccessful(answer, said.Errors);
    }
    if (phase_ == TPhase::CreateRecord) {
      const json* result = ResultOf(body);
      recordIds_[current_] = result != nullptr ? TextOf(*result, "id") : "";
      writes_.push_back({RecordIdKey(Family()), recordIds_[current_]});
    }
    return FamilyDone();
  }

  // A record that already has the address (and the TTL and proxy asked for) is left alone.
  bool AlreadyCurrent(const json& record) const {
    if (TextOf(record, "content") != Address()) return false;
    const auto ttl = record.find("ttl");
    if (s_.Ttl && (ttl == record.end() || !ttl->is_number_integer() || *ttl != *s_.Ttl))
      return false;
    const auto proxied = record.find("proxied");
    if (s_.Proxied &&
        (proxied == record.end() || !proxied->is_boolean() || *proxied != *s_.Proxied))
      return false;
    return true;
  }

  static bool RecordGone(const TAnswer& answer, const TCloudflareAnswer& said) {
    for (int code : said.Codes)
      if (code == kRecordNotFound) return true;
    return answer.Status == kNotFound && !ZoneGone(answer, said);
  }

  static bool ZoneGone(const TAnswer& answer, const TCloudflareAnswer& said) {
    (void)answer;
    for (int code : said.Codes)
      if (code == kNoRoute || code == kNoRouteToObject) return true;
    return false;
  }

  TStep LookUpZoneAgain(const TAnswer& answer, const TCloudflareAnswer& said) {
    if (zoneLookedUpAgain_) return Unsuccessful(answer, said.Errors);
    zoneLookedUpAgain_ = true;
    zoneId_.clear();
    candidate_ = 0;
    writes_.push_back({IniName::ZoneId, ""});
    for (size_t i = 0; i < families_.size(); ++i) {
      if (recordIds_[i].empty()) continue;
      recordIds_[i].clear();
      writes_.push_back({RecordIdKey(families_[i]), ""});
    }
    phase_ = TPhase::FindZone;
    return Next();
  }

  TStep FamilyDone() {
    done_ += (done_.empty() ? "" : ", ") + std::string(RecordType(Family())) + " " + Address();
    ++current_;
    lookedUpAgain_ = false;
    if (current_ == families_.size()) {
      TStep updated{TStepKind::Updated};
      updated.Shown = s_.Name + " " + done_;
      return WithWrites(std::move(updated));
    }
    phase_ = PhaseOfRecord();
    return Next();
  }

  TPhase PhaseOfRecord() const {
    return recordIds_[current_].empty() ? TPhase::FindRecord : TPhase::ChangeRecord;
  }

  // The request of the current phase.
  TStep Next() {
    TRequest request;
    request.Headers = {{"Authorization", "Bearer " + s_.Token}};
    switch (phase_) {
      case TPhase::FindZone:
        request.Url = s_.Base + "/zones?name=" + QueryValue(candidates_[candidate_]);
        break;
      case TPhase::FindRecord:
        request.Url =
            RecordsUrl() + "?type=" + RecordType(Family()) + "&name=" + QueryValue(s_.Name);
        break;
      case TPhase::CreateRecord:
        request.Method = "POST";
        request.Url = RecordsUrl();
        request.Body = json{{"type", RecordType(Family())},
                            {"name", s_.Name},
                            {"content", Address()},
                            {"ttl", s_.Ttl.value_or(kAutomaticTtl)},
                            {"proxied", s_.Proxied.value_or(false)}}
                           .dump();
        break;
      case TPhase::ChangeRecord: {
        request.Method = "PATCH";
        request.Url = RecordsUrl() + "/" + QueryValue(recordIds_[current_]);
        json change = {{"content", Address()}};
        if (s_.Ttl) change["ttl"] = *s_.Ttl;
        if (s_.Proxied) change["proxied"] = *s_.Proxied;
        request.Body = change.dump();
        break;
      }
      case TPhase::Done:
        break;
    }
    if (!request.Body.empty()) request.ContentType = "application/json";
    request.Shown = request.Method + " " + request.Url;
    shown_ = request.Shown;
    TStep send{TStepKind::Send};
    send.Request = std::move(request);
    return WithWrites(std::move(send));
  }

  std::string RecordsUrl() const {
    return s_.Base + "/zones/" + QueryValue(zoneId_) + "/dns_records";
  }
  int Family() const { return families_[current_]; }
  const std::string& Address() const { return stored_[Family() == 6]; }

  TStep WithWrites(TStep step) {
    step.Writes = std::move(writes_);
    writes_.clear();
    return step;
  }

  TStep Unsuccessful(const TAnswer& answer, const std::string& why) {
    TStep step{TStepKind::Unsuccessful};
    step.Shown = shown_;
    step.Text = why.substr(0, kQuotedChars);
    step.Answer = answer.Body;
    return WithWrites(std::move(step));
  }

  TStep Refused(const std::string& why) {
    TStep step{TStepKind::Refused};
    step.Text = why.substr(0, kQuotedChars);
    return step;
  }

  const TIniFile& ini_;
  std::string section_;
  std::vector<std::string> stored_;
  TCloudflareSettings s_;
  std::vector<int> families_;           // to update, in order
  std::vector<std::string> recordIds_;  // per family; "" while unknown
  size_t current_ = 0;                  // index into families_
  std::string zoneId_;
  std::vector<std::string> candidates_;  // zone names to ask for
  size_t candidate_ = 0;
  TPhase phase_ = TPhase::FindZone;
  bool lookedUpAgain_ = false;      // the current record was looked up after a 404
  bool zoneLookedUpAgain_ = false;  // the zone was looked up after it was gone
  TStateWrites writes_;             // for the next step
  std::string shown_;               // the last request as shown
  std::string done_;                // "A 203.0.113.7, AAAA 2001:db8::7"
};

class TCloudflare : public TProtocol {
 public:
  unsigned FamiliesFor(const TIniFile& ini, const std::string& section,
                       const std::optional<TRequestTexts>&) const override {
    (void)section;
    return SourceFamilies(ini);
  }
  std::vector<std::string> StateKeys() const override {
    return {IniName::ZoneId, IniName::RecordId, IniName::RecordId6};
  }
  std::string Target(const TIniFile& ini, const std::string& section) const override {
    const std::string url = ReadSecretKey(ini, section, IniName::URL).Value;
    return url.empty() ? kCloudflareApi : url;
  }
  std::vector<std::string> Problems(
      const std::function<std::string(const std::string& key)>& valueOf) const override {
    TCloudflareSettings settings;
    const std::string why = ReadSettings(valueOf, settings);
    if (why.empty()) return {};
    return {"Protocol cloudflare: " + why};
  }
  std::unique_ptr<TUpdateSession> Start(const TUpdateInput& input) const override {
    return std::make_unique<TCloudflareSession>(input);
  }
};

}  // namespace

const TProtocol& CloudflareProtocol() {
  static const TCloudflare protocol;
  return protocol;
}

std::vector<std::string> ZoneCandidates(const std::string& name) {
  std::string rest = name;
  if (!rest.empty() && rest.back() == '.') rest.pop_back();
  std::vector<std::string> zones;
  while (rest.find('.') != std::string::npos) {
    zones.push_back(rest);
    rest = rest.substr(rest.find('.') + 1);
  }
  return zones;
}

TCloudflareAnswer ReadCloudflareAnswer(const std::string& body) {
  return ReadParsedAnswer(json::parse(body, nullptr, false));
}

namespace {

TCloudflareAnswer ReadParsedAnswer(const json& answer) {
  TCloudflareAnswer out;
  if (!answer.is_object()) return out;
  out.Readable = true;
  const auto success = answer.find("success");
  out.Success = success != answer.end() && success->is_boolean() && success->get<bool>();
  const auto errors = answer.find("errors");
  if (errors == answer.end() || !errors->is_array()) return out;
  for (const json& error : *errors) {
    const auto code = error.is_object() ? error.find("code") : error.end();
    const bool hasCode = error.is_object() && code != error.end() && code->is_number_integer();
    if (hasCode) out.Codes.push_back(code->get<int>());
    const std::string text = (hasCode ? std::to_string(code->get<int>()) + ": " : std::string()) +
                             TextOf(error, "message");
    out.Errors += (out.Errors.empty() ? "" : "; ") + text;
  }
  return out;
}

}  // namespace

bool IsCloudflareAuthFailure(int status, const std::vector<int>& codes) {
  if (status == 401 || status == 403) return true;
  // 6003/6111: the Authorization header is malformed; 9103, 9106, 9109:
  // the token is unknown or missing; 10000: authentication error.
  for (int code : codes)
    if (code == 6003 || code == 6111 || code == 9103 || code == 9106 || code == 9109 ||
        code == 10000)
      return true;
  return false;
}

std::string QueryValue(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (IsAsciiAlnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}
