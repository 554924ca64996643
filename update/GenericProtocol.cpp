// The generic request, as every provider reached by a URL has been updated:
// the stored addresses put into "URL" and "Data", one request with the
// section's method and header lines, and the answer searched for the stop
// texts first, then the success texts.
#include "update/GenericProtocol.h"

#include "config/IniNames.h"
#include "config/SecretKey.h"
#include "source/ClientSettings.h"
#include "update/Addresses.h"
#include "update/UpdateRequest.h"
#include "update/UrlFormat.h"

namespace {

// What an unsuccessful update's line quotes of the answer.
constexpr size_t kQuotedAnswerChars = 150;

// True when `body` holds a non-empty `candidate` (exact, case-sensitive).
bool Contains(const std::string& body, const std::string& candidate) {
  return !candidate.empty() && body.find(candidate) != std::string::npos;
}

// The first of `key`, `key`1, `key`2, ... found in `body`, up to the first
// numbered key that is empty (an empty unnumbered key does not end the list);
// "" when none is found.
std::string FirstTextFound(const TIniFile& ini, const std::string& section, const std::string& key,
                           const std::string& body) {
  const std::string first = ini.ReadText(section, key, "");
  if (Contains(body, first)) return first;
  for (long number = 1;; ++number) {
    const std::string candidate = ini.ReadText(section, key + std::to_string(number), "");
    if (candidate.empty()) return "";
    if (Contains(body, candidate)) return candidate;
  }
}

// The extra header lines "Header1", "Header2", ... (each also from a file or
// the environment) up to the first empty one; false with `failure` saying why
// a line cannot be sent: a refused secret, or a line that is not "Name: value".
bool ReadExtraHeaders(const TIniFile& ini, const std::string& section, TSecretMask& mask,
                      THeaderList& headers, std::string& failure) {
  for (long number = 1;; ++number) {
    const std::string key = IniName::Header + std::to_string(number);
    std::string line;
    bool hidden = false;
    if (!ReadSecretSetting(ini, section, key, mask, line, failure, &hidden)) return false;
    if (line.empty()) return true;
    std::pair<std::string, std::string> header;
    if (!ParseHeaderLine(line, header)) {
      failure = "invalid header line " + key;
      return false;
    }
    if (hidden) mask.Add(header.second);  // a server may quote the value alone
    headers.push_back(header);
  }
}

class TGenericSession : public TUpdateSession {
 public:
  TGenericSession(const TUpdateInput& input, TRequestTexts texts)
      : ini_(input.Ini), section_(input.Section), texts_(std::move(texts)) {
    UseMask(input.Mask);
  }

  TStep Begin() override {
    // "URL" and "Data" as the check read them (from the file, a file of their
    // own or the environment): not read again.
    std::string refusal, dataRefusal, url, data;
    bool urlHidden = false, dataHidden = false;
    TakeSecretSetting(texts_.Url, Mask(), url, refusal, &urlHidden);
    if (!TakeSecretSetting(texts_.Data, Mask(), data, dataRefusal, &dataHidden) && refusal.empty())
      refusal = dataRefusal;
    if (!refusal.empty()) return RefusedStep(refusal);
    const unsigned families = RequestFamilies(url, data);
    std::vector<std::string> addresses;
    if (std::optional<TStep> end = TakeServerAddresses(ini_, section_, families, addresses))
      return std::move(*end);
    // A URL or Data the expansion rejects is a configuration error that ends the service.
    TRequest request;
    request.Url = ExpandFormat(url, addresses);
    if (urlHidden) Mask().Add(request.Url, HiddenUrl(request.Url));
    const std::string body = ExpandFormat(data, addresses);
    if (dataHidden) Mask().Add(body);
    const std::string method = ini_.ReadText(section_, IniName::Method, "");
    if (!ParseMethod(method, request.Method)) return RefusedStep("invalid method " + method);
    std::string headerFailure;
    if (!ReadExtraHeaders(ini_, section_, Mask(), request.Headers, headerFailure))
      return RefusedStep(headerFailure);
    // The credentials are read again when the client is set up; a refused
    // one sends no request.
    for (const char* key : {IniName::User, IniName::Pass}) {
      ReadSecret(ini_, section_, key, refusal);
      if (!refusal.empty()) return RefusedStep(refusal);
    }
    request.Body = MethodSendsBody(request.Method) ? body : "";
    if (!request.Body.empty())
      request.ContentType = ContentTypeFor(ini_.ReadText(section_, IniName::ContentType, ""), body);
    // The lines name the method only when it is not GET, so that a section
    // without "Method" keeps its lines as they always were.
    request.Shown = request.Method == "GET" ? request.Url : request.Method + " " + request.Url;
    shown_ = request.Shown;
    TStep send{TStepKind::Send};
    send.Request = std::move(request);
    return send;
  }

  // A stop text holds the server, a success text records the update,
  // anything else is an unsuccessful update.
  TStep Judge(const TAnswer& answer) override {
    TStep step{TStepKind::Unsuccessful};
    step.Shown = shown_;
    step.Answer = answer.Body;
    const std::string stop = FirstTextFound(ini_, section_, IniName::StatusStop, answer.Body);
    if (!stop.empty()) {
      step.Kind = TStepKind::Held;
      step.Text = stop;
      return step;
    }
    if (!FirstTextFound(ini_, section_, IniName::StatusOK, answer.Body).empty()) {
      step.Kind = TStepKind::Updated;
      return step;
    }
    // The line quotes no more than this; the answer itself is not copied.
    step.Text = answer.Body.substr(0, kQuotedAnswerChars);
    return step;
  }

 private:
  const TIniFile& ini_;
  std::string section_;
  TRequestTexts texts_;
  std::string shown_;
};

class TGenericProtocol : public TProtocol {
 public:
  // "URL" and "Data" may come from files or the environment; both families
  // when one is refused, so that the update is tried and its failure line written.
  std::optional<TRequestTexts> ReadTexts(const TIniFile& ini,
                                         const std::string& section) const override {
    return TRequestTexts{ReadSecretKey(ini, section, IniName::URL),
                         ReadSecretKey(ini, section, IniName::Data)};
  }
  unsigned FamiliesFor(const TIniFile&, const std::string&,
                       const std::optional<TRequestTexts>& texts) const override {
    if (!texts) return kFamily4 | kFamily6;
    if (!texts->Url.Refusal.empty() || !texts->Data.Refusal.empty()) return kFamily4 | kFamily6;
    return RequestFamilies(texts->Url.Value, texts->Data.Value);
  }
  std::string Target(const TIniFile& ini, const std::string& section) const override {
    return ReadSecretKey(ini, section, IniName::URL).Value;
  }
  std::unique_ptr<TUpdateSession> Start(const TUpdateInput& input) const override {
    return std::make_unique<TGenericSession>(
        input, input.Texts != nullptr ? *input.Texts : *ReadTexts(input.Ini, input.Section));
  }
};

}  // namespace

const TProtocol& GenericProtocol() {
  static const TGenericProtocol protocol;
  return protocol;
}
