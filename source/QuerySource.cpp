// The address sources of every cycle: "Source", "Source1", ... visited in turn,
// each family's sources tried until one gives an address. A source is a chain
// of pages ("URL", "URL1", ... fetched with cookies carried and socket errors
// retried, the address cut out of the last answer), a file kept by another
// program, or a network interface; a change is stored in section "Status".
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "config/IniNames.h"
#include "config/SecretKey.h"
#include "platform/base/Exception.h"
#include "platform/base/Files.h"
#include "platform/net/IpAddress.h"
#include "platform/net/Url.h"
#include "service/ClientSettings.h"
#include "service/Main.h"
#include "source/AddressExtract.h"
#include "source/InterfaceAddress.h"
#include "source/ReceivedBody.h"
#include "source/RetryRule.h"

namespace {

// The line of a source whose secret cannot be used; no request is made.
void LogSourceRefusal(TZelvoSvc& svc, const std::string& refusal) {
  svc.WriteLog("GET source [%s] failed - %s", svc.CurrentSection, refusal);
}

// Sets the source client from the current source section, as it reads now:
// the client settings, no cookie, and the body file named by "File" (text
// mode when it is empty). False (logged) when User or Pass is refused.
bool ConfigureSourceClient(TZelvoSvc& svc) {
  const TIniFile& ini = *svc.IniFile;
  const std::string& section = svc.CurrentSection;
  THttpClient& http = svc.httpSrc;
  std::string refusal;
  const bool usable =
      ApplyClientSettings(ini, section, IniDefault::SourceTimeout, http, svc.Secrets, refusal);
  http.HeaderInfo.Cookie.clear();  // the first request of a chain sends none
  http.Body = ini.ReadText(section, IniName::File, "");
  http.InputFileMode = !http.Body.empty();
  if (!usable) LogSourceRefusal(svc, refusal);
  return usable;
}

// Reads the chain's URL `key` (also from a file or the environment) into
// `url`; a URL that is a secret is shown only by its host in the lines.
// False (logged) when it is refused.
bool ReadSourceUrl(TZelvoSvc& svc, const std::string& key, std::string& url) {
  std::string refusal;
  bool hidden = false;
  if (!ReadSecretSetting(*svc.IniFile, svc.CurrentSection, key, svc.Secrets, url, refusal,
                         &hidden)) {
    LogSourceRefusal(svc, refusal);
    return false;
  }
  if (hidden) svc.Secrets.Add(url, HiddenUrl(url));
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
bool FetchSourceUrl(TZelvoSvc& svc) {
  THttpClient& http = svc.httpSrc;
  svc.WriteLogLevel(2, "[%s] connecting: %s", svc.CurrentSection, svc.SourceURL);
  for (int failed = 0;;) {
    ClearBody(http);
    const std::optional<Exception> failure = TryGet(http, svc.SourceURL);
    if (!failure) return true;
    const std::string message = failure->Message();
    ++failed;
    // Past a stop's deadline no further attempt starts.
    if (ShouldRetrySource(*failure, failed) && !svc.StopDeadline().Passed()) {
      // Wakes early on a control request and leaves it queued for the loop.
      svc.WaitForControlRequest(kSourceRetryWaitMs);
      continue;
    }
    if (ProceedsWithPartialBody(*failure, TReceivedBody(http).Text())) {
      svc.WriteLogLevel(2, "Exception %s (Received data might be incomplete. Proceeding anyway...)",
                        ServerText(message));
      return true;
    }
    // The message is prescribed; the terminal copy adds which name failed.
    const std::string cause =
        failure->Kind() == TErrorKind::NameLookup ? NameLookupCause(http, svc.SourceURL) : "";
    svc.WriteLogWithCause(cause, "Exception at GET source %s: %s", svc.SourceURL,
                          ServerText(message));
    return false;
  }
}

// Stores a new address of `family` and the time of the change in one write.
void StoreChangedAddress(TZelvoSvc& svc, int family, const std::string& address) {
  const TAddressKeys keys = AddressKeys(family);
  const std::string last = svc.IniFile->ReadText(IniName::Status, keys.Address, "");
  if (last == address) return;
  svc.IniFile->WriteTexts(IniName::Status,
                          {{keys.Address, address}, {keys.Changed, svc.TimeStampNow()}});
  svc.WriteLog(family == 6 ? "IPv6 changed from (%s) to (%s)" : "IP changed from (%s) to (%s)",
               last, address);
  svc.ReportEvent("changed", svc.CurrentSection, address, "");
}

// Fetches the chain of pages of the current source section; true when the
// last answer counts as received.
bool FetchSourceChain(TZelvoSvc& svc) {
  THttpClient& http = svc.httpSrc;
  THeaderInfo home = http.HeaderInfo;  // "User", "Pass" and the cookie carried
  std::string url;
  if (!ReadSourceUrl(svc, IniName::URL, url)) return false;
  const std::string firstUrl = url;
  for (int index = 1; !url.empty(); ++index) {
    if (svc.StopDeadline().Passed()) return false;  // a stop's deadline ends the chain
    svc.SourceURL = url;
    SendCredentialsOnlyHome(http, home, SameOrigin(firstUrl, url));
    if (!FetchSourceUrl(svc)) return false;
    svc.LogReceivedData(http, true);
    home.Cookie = http.ReceivedCookie();
    if (!ReadSourceUrl(svc, IniName::URL + std::to_string(index), url)) return false;
  }
  return true;
}

// The address of the current source section's interface; "" (logged) when
// there is none to publish.
std::string InterfaceAddress(TZelvoSvc& svc, const std::string& name, int family) {
  const std::string& section = svc.CurrentSection;
  const std::string ipv = std::to_string(family);
  std::vector<TInterfaceAddress> list;
  std::string error;
  switch (ReadInterfaceAddresses(name, list, error)) {
    case TInterfaceState::Missing:
      svc.WriteLog("[%s] interface %s not found - no IPv%s address", section, name, ipv);
      return "";
    case TInterfaceState::Down:
      svc.WriteLog("[%s] interface %s is down - no IPv%s address", section, name, ipv);
      return "";
    case TInterfaceState::Error:
      svc.WriteLog("[%s] interface %s could not be read: %s", section, name, error);
      return "";
    case TInterfaceState::Up:
      break;
  }
  const bool allowPrivate = svc.IniFile->ReadNumber(section, IniName::AllowPrivate, 0) == 1;
  const std::optional<std::string> chosen = ChooseInterfaceAddress(list, family, allowPrivate);
  if (!chosen) {
    svc.WriteLog("[%s] interface %s has no public IPv%s address", section, name, ipv);
    return "";
  }
  return *chosen;
}

// Logs what a page gave and stores a usable address; true when it was one.
bool TakeFoundAddress(TZelvoSvc& svc, int family, const std::string& address) {
  svc.WriteLogLevel(2, family == 6 ? "Found [%s] IPv6: %s" : "Found [%s] IP:   %s",
                    svc.CurrentSection, address);
  if (address == kNoAddress) return false;
  svc.NoteAddressFound();
  StoreChangedAddress(svc, family, address);
  return true;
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
bool UsableExtract(TZelvoSvc& svc, const TExtractResult& found, const TSourceRule& rule,
                   int family) {
  const std::string ipv = family == 6 ? "IPv6" : "IP";
  switch (found.Outcome) {
    case TExtractOutcome::PrefixNotFound:
      svc.WriteLog("Not found Prefix: \"%s\" (Count=%s)", rule.Prefix, std::to_string(rule.Count));
      return false;
    case TExtractOutcome::Empty:
      svc.WriteLog("Empty %s string - invalid Prefix or router offline?", ipv);
      return false;
    case TExtractOutcome::Invalid:
      svc.WriteLog("Invalid %s string \"%s\" - invalid Prefix or router offline?", ipv,
                   QuotedRun(found.Run));
      return false;
    case TExtractOutcome::Address:
      break;
  }
  // A page cut off by the time limit, or cut on the path of an https
  // transfer (no close_notify), may have cut the address too ("1.2.3.4" of
  // "1.2.3.45"): an address that runs into the cut is not taken.
  if (found.RunAtEnd && svc.httpSrc.BodyCutOff()) {
    svc.WriteLog("Incomplete %s string \"%s\" at the end of a cut-off answer - not taken", ipv,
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

// One source section: its interface, its kept file or its pages; true when it
// gave a usable address.
bool QueryOneSource(TZelvoSvc& svc, const std::string& section, int family) {
  svc.CurrentSection = section;
  svc.SourceFamily = family;
  switch (SourceKindOf(*svc.IniFile, section)) {
    case TSourceKind::Interface: {
      const std::string name = svc.IniFile->ReadText(section, IniName::Interface, "");
      const std::string address = InterfaceAddress(svc, name, family);
      return !address.empty() && TakeFoundAddress(svc, family, address);
    }
    case TSourceKind::KeptFile:
      // The client only names the file: nothing is fetched, the text is read as it lies.
      ConfigureSourceClient(svc);
      return svc.httpSrcSuccess();
    case TSourceKind::Pages:
      break;
  }
  return ConfigureSourceClient(svc) && FetchSourceChain(svc) && svc.httpSrcSuccess();
}

}  // namespace

TAddressKeys AddressKeys(int family) {
  return family == 6 ? TAddressKeys{IniName::LastIP6, IniName::Changed6}
                     : TAddressKeys{IniName::LastIP, IniName::Changed};
}

std::string SourceSectionName(int number) {
  return number == 0 ? std::string(IniName::Source) : IniName::Source + std::to_string(number);
}

int SourceFamilyOf(const TIniFile& ini, const std::string& section) {
  return ini.ReadNumber(section, IniName::Family, IniDefault::Family) == 6 ? 6 : 4;
}

void TZelvoSvc::QuerySource() {
  bool found4 = false, found6 = false;
  bool counted4 = false, counted6 = false;
  for (int number = 0;; ++number) {
    const std::string section = SourceSectionName(number);
    if (number > 0 && !IniFile->HasSectionOfCompleteFile(section)) break;
    const int family = SourceFamilyOf(*IniFile, section);
    bool& found = family == 6 ? found6 : found4;
    bool& counted = family == 6 ? counted6 : counted4;
    if (!counted) ++CycleSources;  // /ONCE needs an address of each family with a source
    counted = true;
    if (!found && !StopDeadline().Passed()) {
      found = QueryOneSource(*this, section, family);
      NoteSourceResult(section, family, found);
    }
  }
  CurrentSection = IniName::Source;
}

// The body is searched in place, its line breaks removed: a copy of an answer
// of up to 16 MiB would double the memory, and nothing reads it afterwards.
// The steps: the text got, the address extracted, validated, then stored.
bool TZelvoSvc::httpSrcSuccess() {
  std::string fileBytes;
  std::string& text = SourceText(httpSrc, fileBytes);
  const TSourceRule rule = {IniFile->ReadText(CurrentSection, IniName::Prefix, ""),
                            IniFile->ReadNumber(CurrentSection, IniName::Count, IniDefault::Count)};
  const TExtractResult found = ExtractSourceAddress(text, rule, SourceFamily);
  if (!UsableExtract(*this, found, rule, SourceFamily)) return false;
  return TakeFoundAddress(*this, SourceFamily, found.Address);
}
