// The update pass for one server section: the section's protocol builds the
// requests and judges the answers (update/Protocol.h); this file sends them
// through the update client and records for every protocol alike the
// attempt, a success, a hold, a deferral and the event for the hook.
#include <string>

#include "config/IniNames.h"
#include "config/SecretKey.h"
#include "config/SectionSecrets.h"
#include "config/Sections.h"
#include "config/TimeStamp.h"
#include "config/Version.h"
#include "log/HttpDiagnostics.h"
#include "log/SecretMask.h"
#include "log/TerminalCopy.h"
#include "platform/base/Clock.h"
#include "platform/base/Exception.h"
#include "platform/base/Files.h"
#include "platform/host/System.h"
#include "platform/net/DnsTransport.h"
#include "source/ClientSettings.h"
#include "source/ReceivedBody.h"
#include "update/Addresses.h"
#include "update/Deferral.h"
#include "update/Protocol.h"
#include "update/Schedule.h"
#include "update/ServerState.h"
#include "update/UpdateRequest.h"
#include "update/UpdateStep.h"

namespace {

// How much of an unsuccessful answer the log line quotes.
constexpr size_t kQuotedResponseChars = 150;
// Requests one update may make: a protocol that asks for more is broken.
constexpr int kMostRequestsPerUpdate = 20;

// "Held" keeps the answer; "HeldFor" the fingerprint of the settings that got
// it, so that the check of the next cycles sees when they were edited.
void HoldServer(TUpdateStep& run, const std::string& section, const std::string& stopText,
                std::string_view answer) {
  // The answer may quote a secret back, one read from outside or one of the
  // section: it is kept masked.
  const std::string kept = run.Secrets.Apply(answer);
  const std::string held = MaskSecrets(HeldText(kept.substr(0, kQuotedResponseChars), stopText),
                                       MaskableSecrets(SectionSecrets(run.Ini, section)));
  WriteHold(run.Ini, section, held);
  run.Log.WriteLog("UPDATE [%s] held: the server answered \"%s\"; fix the settings of [%s]",
                   section, ServerText(stopText), section);
  // The terminal copy showed the line already: the system log's echo would repeat it.
  WriteSystemLog("UPDATE [" + section + "] held: the server answered \"" +
                     HeldText(stopText, stopText) + "\"; fix the settings of [" + section + "]",
                 EVENTLOG_WARNING_TYPE, !TerminalCopyOn());
}

// Sets the update client for one request of `section`; false (logged) when
// its User or Pass is refused.
bool SetUpClient(TUpdateStep& run, const std::string& section, const TRequest& request) {
  const TIniFile& ini = run.Ini;
  THttpClient& client = run.Http;
  std::string refusal;
  if (!ApplyClientSettings(ini, section, IniDefault::ServerTimeout, client, run.Secrets, refusal)) {
    run.Log.WriteLog("UPDATE [%s] failed - %s", section, refusal);
    return false;
  }
  client.HeaderInfo.LocalProgram = "Zelvo/1.0 " + ContactOf(ini);
  client.Method = request.Method;
  client.ExtraHeaders = request.Headers;
  client.RequestBody = request.Body;
  client.ContentType = request.ContentType;
  client.Body.clear();
  return true;
}

// Sends one request; false (the failure logged and reported) when the
// transport failed.
bool SendRequest(TUpdateStep& run, const std::string& section, const std::string& sent,
                 const TRequest& request) {
  run.UpdateUrl = request.Url;
  if (!SetUpClient(run, section, request)) {
    run.Events.ReportEvent("failed", section, sent, "");
    return false;
  }
  run.Log.WriteLogLevel(2, "[%s] connecting: %s", section, request.Shown);
  try {
    run.Http.Get(request.Url);
  } catch (const std::exception& e) {
    const std::string message = e.what();
    if (KindOf(e) == TErrorKind::NameLookup) {
      run.Log.WriteLogWithCause(NameLookupCause(run.Http, request.Url),
                                "UPDATE [%s] failed - unable to connect to %s", section,
                                request.Shown);
      run.Events.ReportEvent("failed", section, sent, message);
      return false;
    }
    run.Log.WriteLog("Exception at UPDATE [%s] %s: %s", section, request.Shown,
                     ServerText(message));
    LogReceivedData(run.Log, section, TReceivedBody(run.Http).Text(), run.Http.ReceivedCookie(),
                    false);
    run.Events.ReportEvent("failed", section, sent, message);
    return false;
  }
  LogReceivedData(run.Log, section, TReceivedBody(run.Http).Text(), run.Http.ReceivedCookie(),
                  false);
  return true;
}

// Exchanges one DNS message; false (the failure logged and reported as for
// an HTTP request) when no answer came.
bool SendDnsRequest(TUpdateStep& run, const std::string& section, const std::string& sent,
                    const TRequest& request, std::string& answer) {
  run.UpdateUrl = request.Shown;
  run.Log.WriteLogLevel(2, "[%s] connecting: %s", section, request.Shown);
  const int64_t timeoutMs =
      int64_t{run.Ini.ReadNumber(section, IniName::Timeout, IniDefault::ServerTimeout)} * 1000;
  try {
    TDnsExchange exchange = ExchangeDns(request.DnsHost, request.DnsPort, request.Body,
                                        RequestLimit(timeoutMs, &run.Stop));
    if (exchange.ViaTcp)
      run.Log.WriteLogLevel(2, "[%s] exchanged over TCP: too large for UDP or truncated", section);
    answer = std::move(exchange.Answer);
    return true;
  } catch (const std::exception& e) {
    const std::string message = e.what();
    if (KindOf(e) == TErrorKind::NameLookup) {
      run.Log.WriteLog("UPDATE [%s] failed - unable to connect to %s", section, request.Shown);
    } else {
      run.Log.WriteLog("Exception at UPDATE [%s] %s: %s", section, request.Shown,
                       ServerText(message));
    }
    run.Events.ReportEvent("failed", section, sent, message);
    return false;
  }
}

// True (the deferral written and logged) when the answer asks to wait.
bool DeferIfAsked(TUpdateStep& run, const std::string& section, const std::string& sent) {
  const THttpClient& client = run.Http;
  // Other answers never ask to wait: their clock and the settings are not needed.
  if (!MayAskToWait(client.StatusCode())) return false;
  std::string date;
  long long serverNow = 0;
  // The answer's own clock: a date in Retry-After is read against it.
  if (!HeaderValue(client.Header, "Date", date) || !ParseHttpDate(date, serverNow))
    serverNow = UnixNowSeconds();
  const std::optional<long long> wait =
      RequestedWait(client.StatusCode(), client.Header, serverNow,
                    run.Ini.ReadNumber(section, IniName::MinInterval, 0),
                    run.Ini.ReadNumber(section, IniName::DeferredFor, 0));
  if (!wait) return false;
  const std::string until = StampOfDateTime(DueTime(NowDateTime(), static_cast<int>(*wait)));
  run.Ini.WriteTexts(
      section, {{IniName::DeferredUntil, until}, {IniName::DeferredFor, std::to_string(*wait)}});
  std::string retryAfter;
  const std::string asked = HeaderValue(client.Header, "Retry-After", retryAfter)
                                ? " with Retry-After: " + retryAfter
                                : std::string(" without Retry-After");
  run.Log.WriteLog("UPDATE [%s] deferred until %s: the server answered %s", section, until,
                   ServerText(std::to_string(client.StatusCode()) + asked));
  run.Events.ReportEvent("failed", section, sent, client.Body);
  return true;
}

// An answer that did not ask to wait ends a run of deferrals.
void EndDeferral(TUpdateStep& run, const std::string& section) {
  if (run.Ini.ReadText(section, IniName::DeferredFor, "").empty() &&
      run.Ini.ReadText(section, IniName::DeferredUntil, "").empty())
    return;
  run.Ini.WriteTexts(section, {{IniName::DeferredUntil, ""}, {IniName::DeferredFor, ""}});
}

// Acts on a step that ends the update; how it ended.
TUpdateEnd Conclude(TUpdateStep& run, const std::string& section, const std::string& sent,
                    const TStep& step) {
  // The hook gets no more of the answer than this; the answer is not copied whole.
  const std::string answer(step.Answer.substr(0, kHookResultChars));
  switch (step.Kind) {
    case TStepKind::NoAddress:
      run.Log.WriteLog("Invalid IP - no UPDATE");
      return TUpdateEnd::NoAddress;
    case TStepKind::Refused:
      run.Log.WriteLog("UPDATE [%s] failed - %s", section, step.Text);
      // Without an answer the reason is the result (a refused secret, a bad setting).
      run.Events.ReportEvent("failed", section, sent, answer.empty() ? step.Text : answer);
      return TUpdateEnd::Failed;
    case TStepKind::Held:
      HoldServer(run, section, step.Text, step.Answer);
      run.Events.ReportEvent("failed", section, sent, answer);
      return TUpdateEnd::Held;
    case TStepKind::Unsuccessful:
      run.Log.WriteLog("Unsuccessful UPDATE [%s] %s Response: %s", section, step.Shown,
                       ServerText(std::string_view(step.Text).substr(0, kQuotedResponseChars)));
      run.Events.ReportEvent("failed", section, sent, answer);
      return TUpdateEnd::Failed;
    case TStepKind::Updated:
      // A success clears the last failure in the same write: /STATUS shows it no more.
      if (run.Ini.ReadText(section, IniName::LastFailure, "").empty())
        run.Ini.WriteText(section, IniName::LastUpdate, NowTimeStamp());
      else
        run.Ini.WriteTexts(section,
                           {{IniName::LastUpdate, NowTimeStamp()}, {IniName::LastFailure, ""}});
      run.Log.WriteLog("Updated [%s] %s", section, step.Shown);
      run.Events.ReportEvent("updated", section, sent, answer);
      return TUpdateEnd::Updated;
    case TStepKind::Send:
      break;
  }
  return TUpdateEnd::Failed;
}

}  // namespace

std::string ContactOf(const TIniFile& ini) {
  const std::string contact = ini.ReadText(IniName::Source, IniName::Contact, "");
  return contact.empty() ? kContactAddress : contact;
}

std::optional<std::string> DeferredUntil(const TIniFile& ini, const std::string& section,
                                         double now) {
  const std::string until = ini.ReadText(section, IniName::DeferredUntil, "");
  double value = 0;
  // An unreadable time is no deferral (/CHECK reports it).
  if (until.empty() || DecodeTimeStamp(until, value) != TStampParse::Ok) return std::nullopt;
  if (value <= now) return std::nullopt;
  return until;
}

std::vector<std::string> UpdateAddresses(const TIniFile& ini, const std::string& section) {
  std::vector<std::string> stored;
  for (int family : {4, 6})
    stored.push_back(ini.ReadText(IniName::Status, AddressKeys(family).Address, ""));
  UsePublishedAddress6(ini, section, stored);  // a host behind the router
  return stored;
}

TUpdateEnd RunUpdate(TUpdateStep& run, const TProtocol& protocol,
                     const std::vector<std::string>& stored, const TRequestTexts* texts) {
  const std::string& section = run.Section;
  TIniFile& ini = run.Ini;
  std::unique_ptr<TUpdateSession> session =
      protocol.Start({ini, section, stored, &run.Secrets, texts});
  TStep step = session->Begin();
  if (step.Kind == TStepKind::Send) ini.WriteText(section, IniName::LastAttmpt, NowTimeStamp());
  std::string dnsAnswer;  // a DNS answer has no header
  static const std::string kNoHeader;
  for (int requests = 0; step.Kind == TStepKind::Send; ++requests) {
    if (!step.Writes.empty()) ini.WriteTexts(section, step.Writes);
    if (requests == kMostRequestsPerUpdate) {
      TStep tooMany{TStepKind::Unsuccessful};
      tooMany.Shown = step.Request.Shown;
      tooMany.Text =
          "more than " + std::to_string(kMostRequestsPerUpdate) + " requests for one update";
      step = std::move(tooMany);
      break;
    }
    if (step.Request.Kind == TRequestKind::Dns) {
      if (!SendDnsRequest(run, section, session->Sent, step.Request, dnsAnswer))
        return TUpdateEnd::Failed;
      step = session->Judge({0, kNoHeader, dnsAnswer});
      continue;
    }
    if (!SendRequest(run, section, session->Sent, step.Request)) return TUpdateEnd::Failed;
    if (DeferIfAsked(run, section, session->Sent)) return TUpdateEnd::Deferred;
    EndDeferral(run, section);
    step = session->Judge({run.Http.StatusCode(), run.Http.Header, run.Http.Body});
  }
  if (!step.Writes.empty()) ini.WriteTexts(section, step.Writes);
  if (step.Kind == TStepKind::Updated) {
    // What a server with "HostId6" published, for later cycles to compare.
    const unsigned families = texts != nullptr ? protocol.FamiliesFor(ini, section, *texts)
                                               : ServerFamilies(ini, section);
    const auto published = PublishedWrites(ini, section, families, stored);
    if (!published.empty()) ini.WriteTexts(section, published);
  }
  return Conclude(run, section, session->Sent, step);
}
