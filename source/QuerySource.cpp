// The query of one source section (the service visits "Source", "Source1",
// ... in turn). A source is a chain of pages ("URL", "URL1", ... fetched with
// cookies carried and socket errors retried, the address cut out of the last
// answer), a file kept by another program, or a network interface; a change
// is stored in section "Status".
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "config/IniNames.h"
#include "config/SecretKey.h"
#include "config/Sections.h"
#include "log/HttpDiagnostics.h"
#include "platform/base/Exception.h"
#include "platform/base/Files.h"
#include "platform/net/IpAddress.h"
#include "platform/net/Url.h"
#include "source/AddressExtract.h"
#include "source/ClientSettings.h"
#include "source/InterfaceAddress.h"
#include "source/ReceivedBody.h"
#include "source/RetryRule.h"
#include "source/SourceQuery.h"

namespace {

// The line of a source whose secret cannot be used; no request is made.
void LogSourceRefusal(TSourceStep& step, const std::string& refusal) {
  step.Log.WriteLog("GET source [%s] failed - %s", step.Section, refusal);
}

// Sets the source client from the current source section, as it reads now:
// the client settings, no cookie, and the body file named by "File" (text
// mode when it is empty). False (logged) when User or Pass is refused.
bool ConfigureSourceClient(TSourceStep& step) {
  const TIniFile& ini = step.Ini;
  const std::string& section = step.Section;
  THttpClient& http = step.Http;
  std::string refusal;
  const bool usable =
      ApplyClientSettings(ini, section, IniDefault::SourceTimeout, http, step.Secrets, refusal);
  http.HeaderInfo.Cookie.clear();  // the first request of a chain sends none
  http.Body = ini.ReadText(section, IniName::File, "");
  http.InputFileMode = !http.Body.empty();
  if (!usable) LogSourceRefusal(step, refusal);
  return usable;
}

// Reads the chain's URL `key` (also from a file or the environment) into
// `url`; a URL that is a secret is shown only by its host in the lines.
// False (logged) when it is refused.
bool ReadSourceUrl(TSourceStep& step, const std::string& key, std::string& url) {
  std::string refusal;
  bool hidden = false;
  if (!ReadSecretSetting(step.Ini, step.Section, key, step.Secrets, url, refusal, &hidden)) {
    LogSourceRefusal(step, refusal);
    return false;
  }
  if (hidden) step.Secrets.Add(url, HiddenUrl(url));
  return true;
}

// The credentials of section "Source" and the cookie carried along the chain
// go only to the scheme, host and port of the chain's first URL.
void SendCredentialsOnlyHome(THttpClient& http, const THeaderInfo& home, bool sameOrigin) {
  http.HeaderInfo.UserId = sameOrigin ? home.UserId : "";
  http.HeaderInfo.Password = sameOrigin ? home.Password : "";
  http.HeaderInfo.Cookie = sameOrigin ? home.Cookie : "";
}

// Removes what the previous attempt left: the body file or the body text.
void ClearBody(THttpClient& http) {
  if (http.InputFileMode)
    DeleteFileIfExists(http.Body);  // a missing or undeletable file is no error
  else
    http.Body.clear();
}

// One GET of `url`; the failure when it raised one.
std::optional<Exception> TryGet(THttpClient& http, const std::string& url) {
  try {
    http.Get(url);
    if (http.Connected()) http.Disconnect();
    return std::nullopt;
  } catch (const Exception& e) {
    return e;
  } catch (const std::exception& e) {
    return Exception(e.what());
  }
}

// Fetches SourceURL with up to kMaxSourceAttempts attempts; true when an
// answer counts as received, false (logged) when the chain must end.
bool FetchSourceUrl(TSourceStep& step) {
  THttpClient& http = step.Http;
  step.Log.WriteLogLevel(2, "[%s] connecting: %s", step.Section, step.SourceUrl);
  for (int failed = 0;;) {
    ClearBody(http);
    const std::optional<Exception> failure = TryGet(http, step.SourceUrl);
    if (!failure) return true;
    const std::string message = failure->Message();
    ++failed;
    // Past a stop's deadline no further attempt starts.
    if (ShouldRetrySource(*failure, failed) && !step.Stop.Passed()) {
      // Wakes early on a control request and leaves it queued for the loop.
      step.WaitForControlRequest(kSourceRetryWaitMs);
      continue;
    }
    if (ProceedsWithPartialBody(*failure, TReceivedBody(http).Text())) {
      step.Log.WriteLogLevel(
          2, "Exception %s (Received data might be incomplete. Proceeding anyway...)",
          ServerText(message));
      return true;
    }
    // The message is prescribed; the terminal copy adds which name failed.
    const std::string cause =
        failure->Kind() == TErrorKind::NameLookup ? NameLookupCause(http, step.SourceUrl) : "";
    step.Log.WriteLogWithCause(cause, "Exception at GET source %s: %s", step.SourceUrl,
                               ServerText(message));
    return false;
  }
}

// Fetches the chain of pages of the current source section; true when the
// last answer counts as received.
bool FetchSourceChain(TSourceStep& step) {
  THttpClient& http = step.Http;
  THeaderInfo home = http.HeaderInfo;  // "User", "Pass" and the cookie carried
  std::string url;
  if (!ReadSourceUrl(step, IniName::URL, url)) return false;
  const std::string firstUrl = url;
  for (int index = 1; !url.empty(); ++index) {
    if (step.Stop.Passed()) return false;  // a stop's deadline ends the chain
    step.SourceUrl = url;
    SendCredentialsOnlyHome(http, home, SameOrigin(firstUrl, url));
    if (!FetchSourceUrl(step)) return false;
    LogReceivedData(step.Log, step.Section, TReceivedBody(http).Text(), http.ReceivedCookie(),
                    true);
    home.Cookie = http.ReceivedCookie();
    if (!ReadSourceUrl(step, IniName::URL + std::to_string(index), url)) return false;
  }
  return true;
}

// The address of the current source section's interface; "" (logged) when
// there is none to publish.
std::string InterfaceAddress(TSourceStep& step, const std::string& name, int family) {
  const std::string& section = step.Section;
  const std::string ipv = std::to_string(family);
  std::vector<TInterfaceAddress> list;
  std::string error;
  switch (ReadInterfaceAddresses(name, list, error)) {
    case TInterfaceState::Missing:
      step.Log.WriteLog("[%s] interface %s not found - no IPv%s address", section, name, ipv);
      return "";
    case TInterfaceState::Down:
      step.Log.WriteLog("[%s] interface %s is down - no IPv%s address", section, name, ipv);
      return "";
    case TInterfaceState::Error:
      step.Log.WriteLog("[%s] interface %s could not be read: %s", section, name, error);
      return "";
    case TInterfaceState::Up:
      break;
  }
  const bool allowPrivate = step.Ini.ReadNumber(section, IniName::AllowPrivate, 0) == 1;
  const std::optional<std::string> chosen = ChooseInterfaceAddress(list, family, allowPrivate);
  if (!chosen) {
    step.Log.WriteLog("[%s] interface %s has no public IPv%s address", section, name, ipv);
    return "";
  }
  return *chosen;
}

// Logs what a source gave; Found when it may be taken.
TSourceResult FoundAddress(TSourceStep& step, const std::string& address) {
  step.Log.WriteLogLevel(2, step.Family == 6 ? "Found [%s] IPv6: %s" : "Found [%s] IP:   %s",
                         step.Section, address);
  if (address == kNoAddress) return {};
  return {true, address};
}

// The text of the last answer, its line breaks removed: the client's Body, or
// the bytes of its body file (held in `fileBytes`).
std::string& SourceText(THttpClient& http, std::string& fileBytes) {
  std::string& text = http.InputFileMode ? (fileBytes = ReadBodyFile(http.Body)) : http.Body;
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}

// Where the address of a source's text lies: after the `Count`th `Prefix`.
struct TSourceRule {
  std::string Prefix;
  int32_t Count;
};

TExtractResult ExtractSourceAddress(const std::string& text, const TSourceRule& rule, int family) {
  return family == 6 ? ExtractAddress6(text, rule.Prefix, rule.Count)
                     : ExtractAddress(text, rule.Prefix, rule.Count);
}

// True when the extraction gave an address that may be taken; otherwise logs
// why not.
bool UsableExtract(TSourceStep& step, const TExtractResult& found, const TSourceRule& rule,
                   int family) {
  const std::string ipv = family == 6 ? "IPv6" : "IP";
  switch (found.Outcome) {
    case TExtractOutcome::PrefixNotFound:
      step.Log.WriteLog("Not found Prefix: \"%s\" (Count=%s)", rule.Prefix,
                        std::to_string(rule.Count));
      return false;
    case TExtractOutcome::Empty:
      step.Log.WriteLog("Empty %s string - invalid Prefix or router offline?", ipv);
      return false;
    case TExtractOutcome::Invalid:
      step.Log.WriteLog("Invalid %s string \"%s\" - invalid Prefix or router offline?", ipv,
                        QuotedRun(found.Run));
      return false;
    case TExtractOutcome::Address:
      break;
  }
  // A page cut off by the time limit, or cut on the path of an https
  // transfer (no close_notify), may have cut the address too ("1.2.3.4" of
  // "1.2.3.45"): an address that runs into the cut is not taken.
  if (found.RunAtEnd && step.Http.BodyCutOff()) {
    step.Log.WriteLog("Incomplete %s string \"%s\" at the end of a cut-off answer - not taken", ipv,
                      QuotedRun(found.Run));
    return false;
  }
  return true;
}

// What a source section reads its address from.
enum class TSourceKind {
  Interface,  // "Interface": a network interface of this machine
  KeptFile,   // "File" without "URL": a file another program keeps up to date
  Pages,      // "URL", "URL1", ...: a chain of pages
};

TSourceKind SourceKindOf(const TIniFile& ini, const std::string& section) {
  if (!ini.ReadText(section, IniName::Interface, "").empty()) return TSourceKind::Interface;
  if (!SecretKeyGiven(ini, section, IniName::URL) &&
      !ini.ReadText(section, IniName::File, "").empty())
    return TSourceKind::KeptFile;
  return TSourceKind::Pages;
}

}  // namespace

TSourceResult QuerySourceSection(TSourceStep& step) {
  switch (SourceKindOf(step.Ini, step.Section)) {
    case TSourceKind::Interface: {
      const std::string name = step.Ini.ReadText(step.Section, IniName::Interface, "");
      const std::string address = InterfaceAddress(step, name, step.Family);
      if (address.empty()) return {};
      return FoundAddress(step, address);
    }
    case TSourceKind::KeptFile:
      // The client only names the file: nothing is fetched, the text is read as it lies.
      ConfigureSourceClient(step);
      return AddressOfAnswer(step);
    case TSourceKind::Pages:
      break;
  }
  if (!ConfigureSourceClient(step) || !FetchSourceChain(step)) return {};
  return AddressOfAnswer(step);
}

// The body is searched in place, its line breaks removed: a copy of an answer
// of up to 16 MiB would double the memory, and nothing reads it afterwards.
// The steps: the text got, the address extracted, then validated.
TSourceResult AddressOfAnswer(TSourceStep& step) {
  std::string fileBytes;
  std::string& text = SourceText(step.Http, fileBytes);
  const TSourceRule rule = {step.Ini.ReadText(step.Section, IniName::Prefix, ""),
                            step.Ini.ReadNumber(step.Section, IniName::Count, IniDefault::Count)};
  const TExtractResult found = ExtractSourceAddress(text, rule, step.Family);
  if (!UsableExtract(step, found, rule, step.Family)) return {};
  return FoundAddress(step, found.Address);
}

std::optional<std::string> StoreChangedAddress(TIniFile& ini, int family,
                                               const std::string& address,
                                               const std::string& stamp) {
  const TAddressKeys keys = AddressKeys(family);
  std::string last = ini.ReadText(IniName::Status, keys.Address, "");
  if (last == address) return std::nullopt;
  ini.WriteTexts(IniName::Status, {{keys.Address, address}, {keys.Changed, stamp}});
  return last;
}
