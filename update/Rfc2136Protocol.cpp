// The rfc2136 protocol on the provider seam: one signed UPDATE per update,
// for the records of the families that have a source, sent as a DNS request
// and judged by its code and signature (update/Rfc2136.h).
#include "update/Rfc2136Protocol.h"

#include <random>

#include "config/IniNames.h"
#include "config/SecretKey.h"
#include "platform/base/Clock.h"
#include "update/Addresses.h"
#include "update/Rfc2136.h"

namespace {

uint64_t UnixNow() { return static_cast<uint64_t>(UnixNowSeconds()); }

// A fresh message id, so that a stray or forged answer to another message
// does not match (RFC 5452).
uint16_t RandomId() {
  std::random_device random;
  return static_cast<uint16_t>(random() & 0xFFFF);
}

class TRfc2136Session : public TUpdateSession {
 public:
  explicit TRfc2136Session(const TUpdateInput& input) : ini_(input.Ini), section_(input.Section) {
    UseMask(input.Mask);
  }

  TStep Begin() override {
    // "Secret" may come from a file or the environment.
    std::string refusal;
    const std::vector<std::string> problems = ReadRfc2136Settings(
        [this, &refusal](const std::string& key) {
          return IsSecretKey(key) ? ReadSecret(ini_, section_, key, refusal)
                                  : ini_.ReadText(section_, key, "");
        },
        settings_);
    if (!refusal.empty()) return RefusedStep(refusal);
    if (!problems.empty()) return RefusedStep(problems.front());
    const unsigned families = SourceFamilies(ini_);
    std::vector<std::string> addresses;
    if (std::optional<TStep> end = TakeServerAddresses(ini_, section_, families, addresses))
      return std::move(*end);
    shown_ = ShownUpdate(settings_, families, addresses);
    id_ = RandomId();
    try {
      update_ = BuildSignedUpdate(settings_, RecordsFor(families, addresses), id_, UnixNow());
    } catch (const std::exception& e) {  // libcrypto missing
      return RefusedStep(e.what());
    }
    TStep send{TStepKind::Send};
    send.Request.Kind = TRequestKind::Dns;
    send.Request.Body = update_.Message;
    send.Request.DnsHost = settings_.Host;
    send.Request.DnsPort = settings_.Port;
    send.Request.Shown = shown_;
    return send;
  }

  TStep Judge(const TAnswer& answer) override {
    TStep step{TStepKind::Unsuccessful};
    step.Shown = shown_;
    TDnsJudgement judged{TDnsVerdict::Unsuccessful, ""};
    try {
      judged = JudgeDnsAnswer(answer.Body, id_, settings_.Key, update_.Mac, UnixNow());
    } catch (const std::exception& e) {
      judged.Text = e.what();
    }
    // The hook gets the code's name, kept here for as long as the step lives.
    verdictText_ = judged.Text;
    step.Text = verdictText_;
    step.Answer = verdictText_;
    if (judged.Verdict == TDnsVerdict::Updated) {
      step.Kind = TStepKind::Updated;
    } else if (judged.Verdict == TDnsVerdict::Held) {
      step.Kind = TStepKind::Held;
    }
    return step;
  }

 private:
  const TIniFile& ini_;
  std::string section_;
  TRfc2136Settings settings_;
  std::string shown_;
  uint16_t id_ = 0;
  TSignedUpdate update_;
  std::string verdictText_;
};

class TRfc2136Protocol : public TProtocol {
 public:
  unsigned FamiliesFor(const TIniFile& ini, const std::string&,
                       const std::optional<TRequestTexts>&) const override {
    return SourceFamilies(ini);
  }
  std::string Target(const TIniFile& ini, const std::string& section) const override {
    return ini.ReadText(section, IniName::Server, "");
  }
  std::vector<std::string> Problems(
      const std::function<std::string(const std::string& key)>& valueOf) const override {
    TRfc2136Settings settings;
    std::vector<std::string> problems = ReadRfc2136Settings(valueOf, settings);
    if (!settings.Name.empty() && !settings.Zone.empty() &&
        !NameInZone(settings.Name, settings.Zone))
      problems.push_back("Name " + settings.Name + " is not in Zone " + settings.Zone +
                         ": the server would answer NOTZONE");
    return problems;
  }
  std::unique_ptr<TUpdateSession> Start(const TUpdateInput& input) const override {
    return std::make_unique<TRfc2136Session>(input);
  }
};

}  // namespace

const TProtocol& Rfc2136Protocol() {
  static const TRfc2136Protocol protocol;
  return protocol;
}
