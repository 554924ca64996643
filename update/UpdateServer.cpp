// The update pass for one server section: the section's protocol builds the
// requests and judges the answers (update/Protocol.h); this file sends them
// through the update client and records for every protocol alike the
// attempt, a success, a hold, a deferral and the event for the hook.
#include <string>

#include "config/IniNames.h"
#include "config/SecretKey.h"
#include "config/SectionSecrets.h"
#include "config/TimeStamp.h"
#include "log/SecretMask.h"
#include "log/TerminalCopy.h"
#include "platform/base/Clock.h"
#include "platform/base/Exception.h"
#include "platform/base/Files.h"
#include "platform/host/System.h"
#include "platform/net/DnsTransport.h"
#include "service/ClientSettings.h"
#include "service/Hook.h"
#include "service/Main.h"
#include "service/Status.h"
#include "service/Version.h"
#include "update/Addresses.h"
#include "update/Deferral.h"
#include "update/Protocol.h"
#include "update/Schedule.h"
#include "update/UpdateRequest.h"

namespace {

// How much of an unsuccessful answer the log line quotes.
constexpr size_t kQuotedResponseChars = 150;
// Requests one update may make: a protocol that asks for more is broken.
constexpr int kMostRequestsPerUpdate = 20;

// The contact sent in "From" and "User-Agent": "Source"/"Contact", or ours.
std::string Contact(const TIniFile& ini) {
  const std::string contact = ini.ReadText(IniName::Source, IniName::Contact, "");
  return contact.empty() ? kContactAddress : contact;
}

// "Held" keeps the answer; "HeldFor" the fingerprint of the settings that got
// it, so that the check of the next cycles sees when they were edited.
void HoldServer(TZelvoSvc& svc, const std::string& section, const std::string& stopText,
                std::string_view answer) {
  // The fingerprint leaves the state keys out, "Held" and "HeldFor" among them.
  const std::string heldFor = SettingsFingerprint(SettingsWithSecretFiles(*svc.IniFile, section));
  // The answer may quote a secret back, one read from outside or one of the
  // section: it is kept masked.
  const std::string kept = svc.Secrets.Apply(answer);
  const std::string held = MaskSecrets(HeldText(kept.substr(0, kQuotedResponseChars), stopText),
                                       MaskableSecrets(SectionSecrets(*svc.IniFile, section)));
  svc.IniFile->WriteTexts(section, {{IniName::Held, held}, {IniName::HeldFor, heldFor}});
  svc.WriteLog("UPDATE [%s] held: the server answered \"%s\"; fix the settings of [%s]", section,
               ServerText(stopText), section);
  // The terminal copy showed the line already: the system log's echo would repeat it.
  WriteSystemLog("UPDATE [" + section + "] held: the server answered \"" +
                     HeldText(stopText, stopText) + "\"; fix the settings of [" + section + "]",
                 EVENTLOG_WARNING_TYPE, !TerminalCopyOn());
}

// Sets the update client for one request of `section`; false (logged) when
// its User or Pass is refused.
bool SetUpClient(TZelvoSvc& svc, const std::string& section, const TRequest& request) {
  const TIniFile& ini = *svc.IniFile;
  THttpClient& client = svc.httpDst;
  std::string refusal;
  if (!ApplyClientSettings(ini, section, IniDefault::ServerTimeout, client, svc.Secrets, refusal)) {
    svc.WriteLog("UPDATE [%s] failed - %s", section, refusal);
    return false;
  }
  client.HeaderInfo.LocalProgram = "Zelvo/1.0 " + Contact(ini);
  client.Method = request.Method;
  client.ExtraHeaders = request.Headers;
  client.RequestBody = request.Body;
  client.ContentType = request.ContentType;
  client.Body.clear();
  return true;
}

// Sends one request; false (the failure logged and reported) when the
// transport failed.
bool SendRequest(TZelvoSvc& svc, const std::string& section, const std::string& sent,
                 const TRequest& request) {
  svc.UpdateURL = request.Url;
  if (!SetUpClient(svc, section, request)) {
    svc.ReportEvent("failed", section, sent, "");
    return false;
  }
  svc.WriteLogLevel(2, "[%s] connecting: %s", section, request.Shown);
  try {
    svc.httpDst.Get(request.Url);
  } catch (const std::exception& e) {
    const std::string message = e.what();
    if (KindOf(e) == TErrorKind::NameLookup) {
      svc.WriteLogWithCause(NameLookupCause(svc.httpDst, request.Url),
                            "UPDATE [%s] failed - unable to connect to %s", section, request.Shown);
      svc.ReportEvent("failed", section, sent, message);
      return false;
    }
    svc.WriteLog("Exception at UPDATE [%s] %s: %s", section, request.Shown, ServerText(message));
    svc.LogReceivedData(svc.httpDst, false);
    svc.ReportEvent("failed", section, sent, message);
    return false;
  }
  svc.LogReceivedData(svc.httpDst, false);
  return true;
}

// Exchanges one DNS message; false (the failure logged and reported as for
// an HTTP request) when no answer came.
bool SendDnsRequest(TZelvoSvc& svc, const std::string& section, const std::string& sent,
                    const TRequest& request, std::string& answer) {
  svc.UpdateURL = request.Shown;
  svc.WriteLogLevel(2, "[%s] connecting: %s", section, request.Shown);
  const int64_t timeoutMs =
      int64_t{svc.IniFile->ReadNumber(section, IniName::Timeout, IniDefault::ServerTimeout)} * 1000;
  try {
    TDnsExchange exchange = ExchangeDns(request.DnsHost, request.DnsPort, request.Body,
                                        RequestLimit(timeoutMs, &svc.StopDeadline()));
    if (exchange.ViaTcp)
      svc.WriteLogLevel(2, "[%s] exchanged over TCP: too large for UDP or truncated", section);
    answer = std::move(exchange.Answer);
    return true;
  } catch (const std::exception& e) {
    const std::string message = e.what();
    if (KindOf(e) == TErrorKind::NameLookup) {
      svc.WriteLog("UPDATE [%s] failed - unable to connect to %s", section, request.Shown);
    } else {
      svc.WriteLog("Exception at UPDATE [%s] %s: %s", section, request.Shown, ServerText(message));
    }
    svc.ReportEvent("failed", section, sent, message);
    return false;
  }
}

// True (the deferral written and logged) when the answer asks to wait.
bool DeferIfAsked(TZelvoSvc& svc, const std::string& section, const std::string& sent) {
  const THttpClient& client = svc.httpDst;
  std::string date;
  long long serverNow = 0;
  // The answer's own clock: a date in Retry-After is read against it.
  if (!HeaderValue(client.Header, "Date", date) || !ParseHttpDate(date, serverNow))
    serverNow = UnixNowSeconds();
  const std::optional<long long> wait =
      RequestedWait(client.StatusCode(), client.Header, serverNow,
                    svc.IniFile->ReadNumber(section, IniName::MinInterval, 0),
                    svc.IniFile->ReadNumber(section, IniName::DeferredFor, 0));
  if (!wait) return false;
  const std::string until = StampOfDateTime(DueTime(svc.Now(), static_cast<int>(*wait)));
  svc.IniFile->WriteTexts(
      section, {{IniName::DeferredUntil, until}, {IniName::DeferredFor, std::to_string(*wait)}});
  std::string retryAfter;
  const std::string asked = HeaderValue(client.Header, "Retry-After", retryAfter)
                                ? " with Retry-After: " + retryAfter
                                : std::string(" without Retry-After");
  svc.WriteLog("UPDATE [%s] deferred until %s: the server answered %s", section, until,
               ServerText(std::to_string(client.StatusCode()) + asked));
  svc.ReportEvent("failed", section, sent, client.Body);
  return true;
}

// An answer that did not ask to wait ends a run of deferrals.
void EndDeferral(TZelvoSvc& svc, const std::string& section) {
  if (svc.IniFile->ReadText(section, IniName::DeferredFor, "").empty() &&
      svc.IniFile->ReadText(section, IniName::DeferredUntil, "").empty())
    return;
  svc.IniFile->WriteTexts(section, {{IniName::DeferredUntil, ""}, {IniName::DeferredFor, ""}});
}

// Acts on a step that ends the update.
void Conclude(TZelvoSvc& svc, const std::string& section, const std::string& sent,
              const TStep& step) {
  // The hook gets no more of the answer than this; the answer is not copied whole.
  const std::string answer(step.Answer.substr(0, kHookResultChars));
  switch (step.Kind) {
    case TStepKind::NoAddress:
      svc.WriteLog("Invalid IP - no UPDATE");
      ++svc.CycleFailures;  // a due update that cannot be sent
      return;
    case TStepKind::Refused:
      svc.WriteLog("UPDATE [%s] failed - %s", section, step.Text);
      // Without an answer the reason is the result (a refused secret, a bad setting).
      svc.ReportEvent("failed", section, sent, answer.empty() ? step.Text : answer);
      return;
    case TStepKind::Held:
      HoldServer(svc, section, step.Text, step.Answer);
      svc.ReportEvent("failed", section, sent, answer);
      return;
    case TStepKind::Unsuccessful:
      svc.WriteLog("Unsuccessful UPDATE [%s] %s Response: %s", section, step.Shown,
                   ServerText(std::string_view(step.Text).substr(0, kQuotedResponseChars)));
      svc.ReportEvent("failed", section, sent, answer);
      return;
    case TStepKind::Updated:
      // A success clears the last failure in the same write: /STATUS shows it no more.
      if (svc.IniFile->ReadText(section, IniName::LastFailure, "").empty())
        svc.IniFile->WriteText(section, IniName::LastUpdate, svc.TimeStampNow());
      else
        svc.IniFile->WriteTexts(
            section, {{IniName::LastUpdate, svc.TimeStampNow()}, {IniName::LastFailure, ""}});
      svc.WriteLog("Updated [%s] %s", section, step.Shown);
      svc.ReportEvent("updated", section, sent, answer);
      return;
    case TStepKind::Send:
      break;
  }
}

}  // namespace

bool TZelvoSvc::ServerDeferred(const std::string& section, int level) {
  const std::string until = IniFile->ReadText(section, IniName::DeferredUntil, "");
  double value = 0;
  // An unreadable time is no deferral (/CHECK reports it).
  if (until.empty() || DecodeTimeStamp(until, value) != TStampParse::Ok) return false;
  if (value <= Now()) return false;
  WriteLogLevel(level, "[%s] deferred until %s - no UPDATE", section, until);
  return true;
}

void TZelvoSvc::UpdateServer(const std::string& section) {
  const TProtocol* protocol = ProtocolOf(*IniFile, section);
  if (protocol == nullptr) {
    WriteLog("UPDATE [%s] failed - unknown protocol %s", section,
             IniFile->ReadText(section, IniName::Protocol, ""));
    ReportEvent("failed", section, "", "");
    return;
  }
  if (ServerDeferred(section, 1)) return;
  std::vector<std::string> stored;
  for (int family : {4, 6})
    stored.push_back(IniFile->ReadText(IniName::Status, AddressKeys(family).Address, ""));
  UsePublishedAddress6(*IniFile, section, stored);  // a host behind the router
  std::unique_ptr<TUpdateSession> session = protocol->Start({*IniFile, section, stored, &Secrets});
  TStep step = session->Begin();
  if (step.Kind == TStepKind::Send)
    IniFile->WriteText(section, IniName::LastAttmpt, TimeStampNow());
  std::string dnsAnswer;  // a DNS answer has no header
  static const std::string kNoHeader;
  for (int requests = 0; step.Kind == TStepKind::Send; ++requests) {
    if (!step.Writes.empty()) IniFile->WriteTexts(section, step.Writes);
    if (requests == kMostRequestsPerUpdate) {
      TStep tooMany{TStepKind::Unsuccessful};
      tooMany.Shown = step.Request.Shown;
      tooMany.Text =
          "more than " + std::to_string(kMostRequestsPerUpdate) + " requests for one update";
      step = std::move(tooMany);
      break;
    }
    if (step.Request.Kind == TRequestKind::Dns) {
      if (!SendDnsRequest(*this, section, session->Sent, step.Request, dnsAnswer)) return;
      step = session->Judge({0, kNoHeader, dnsAnswer});
      continue;
    }
    if (!SendRequest(*this, section, session->Sent, step.Request)) return;
    if (DeferIfAsked(*this, section, session->Sent)) return;
    EndDeferral(*this, section);
    step = session->Judge({httpDst.StatusCode(), httpDst.Header, httpDst.Body});
  }
  if (!step.Writes.empty()) IniFile->WriteTexts(section, step.Writes);
  if (step.Kind == TStepKind::Updated) {
    // What a server with "HostId6" published, for later cycles to compare.
    const auto published =
        PublishedWrites(*IniFile, section, ServerFamilies(*IniFile, section), stored);
    if (!published.empty()) IniFile->WriteTexts(section, published);
  }
  Conclude(*this, section, session->Sent, step);
}

void TZelvoSvc::httpDstAboutToSend(THttpClient&) {
  httpDst.SetHeaderValue("User-Agent", "ZelvoSvc/" + GetFileVersion() + " " + Contact(*IniFile));
}
