// The update request for one server section: the address put into the URL
// (and into the body), one request through the update client, and the answer
// judged by the stop texts and the success texts; the attempt, a success and
// a hold are recorded in the INI file.
#include <string>

#include "config/IniNames.h"
#include "config/SecretKey.h"
#include "log/TerminalCopy.h"
#include "platform/base/Exception.h"
#include "platform/base/Files.h"
#include "platform/host/System.h"
#include "platform/net/NetErrors.h"
#include "service/ClientSettings.h"
#include "service/Main.h"
#include "service/Version.h"
#include "update/Addresses.h"
#include "update/UpdateRequest.h"
#include "update/UrlFormat.h"

namespace {

// How much of an unsuccessful answer the log line quotes.
constexpr size_t kQuotedResponseChars = 150;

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
bool ReadExtraHeaders(TZelvoSvc& svc, const std::string& section, THeaderList& headers,
                      std::string& failure) {
  for (long number = 1;; ++number) {
    const std::string key = IniName::Header + std::to_string(number);
    std::string line;
    bool hidden = false;
    if (!ReadSecretSetting(*svc.IniFile, section, key, svc.Secrets, line, failure, &hidden))
      return false;
    if (line.empty()) return true;
    std::pair<std::string, std::string> header;
    if (!ParseHeaderLine(line, header)) {
      failure = "invalid header line " + key;
      return false;
    }
    if (hidden) svc.Secrets.Add(header.second);  // a server may quote the value alone
    headers.push_back(header);
  }
}

// The contact sent in "From" and "User-Agent": "Source"/"Contact", or ours.
std::string Contact(const TIniFile& ini) {
  const std::string contact = ini.ReadText(IniName::Source, IniName::Contact, "");
  return contact.empty() ? kContactAddress : contact;
}

// "Held" keeps the answer; "HeldFor" the fingerprint of the settings that got
// it, so that the check of the next cycles sees when they were edited.
void HoldServer(TZelvoSvc& svc, const std::string& section, const std::string& stopText) {
  // The fingerprint leaves the state keys out, "Held" and "HeldFor" among them.
  const std::string heldFor = SettingsFingerprint(SettingsWithSecretFiles(*svc.IniFile, section));
  const std::string answer = svc.Secrets.Apply(svc.httpDst.Body);  // kept in the INI file
  svc.IniFile->WriteTexts(
      section, {{IniName::Held, HeldText(answer, stopText)}, {IniName::HeldFor, heldFor}});
  svc.WriteLog("UPDATE [%s] held: the server answered \"%s\"; fix the settings of [%s]", section,
               stopText, section);
  // The terminal copy showed the line already: the system log's echo would repeat it.
  WriteSystemLog("UPDATE [" + section + "] held: the server answered \"" + stopText +
                     "\"; fix the settings of [" + section + "]",
                 EVENTLOG_WARNING_TYPE, !TerminalCopyOn());
}

// The request of a section beyond its URL, as read and checked.
struct TRequestShape {
  std::string Method;
  std::string Data;  // expanded
  THeaderList Headers;
};

// Expands "Data" (as read) and reads "Method" and "Header1", ...; a refused
// method or header line is logged and gives false. A "Data" that the
// expansion rejects throws, like a bad "URL", and ends the service.
bool ReadRequestShape(TZelvoSvc& svc, const std::string& section, const std::string& data,
                      const std::vector<std::string>& addresses, TRequestShape& shape) {
  shape.Data = ExpandFormat(data, addresses);
  const std::string method = svc.IniFile->ReadText(section, IniName::Method, "");
  if (!ParseMethod(method, shape.Method)) {
    svc.WriteLog("UPDATE [%s] failed - invalid method %s", section, method);
    return false;
  }
  std::string failure;
  if (!ReadExtraHeaders(svc, section, shape.Headers, failure)) {
    svc.WriteLog("UPDATE [%s] failed - %s", section, failure);
    return false;
  }
  return true;
}

// Sets the update client for one request of `section`; false (logged) when
// its User or Pass is refused.
bool SetUpClient(TZelvoSvc& svc, const std::string& section, const TRequestShape& shape) {
  const TIniFile& ini = *svc.IniFile;
  THttpClient& client = svc.httpDst;
  std::string refusal;
  if (!ApplyClientSettings(ini, section, IniDefault::ServerTimeout, client, svc.Secrets, refusal)) {
    svc.WriteLog("UPDATE [%s] failed - %s", section, refusal);
    return false;
  }
  client.HeaderInfo.LocalProgram = "Zelvo/1.0 " + Contact(ini);
  client.Method = shape.Method;
  client.ExtraHeaders = shape.Headers;
  client.RequestBody = MethodSendsBody(shape.Method) ? shape.Data : "";
  client.ContentType =
      client.RequestBody.empty()
          ? kFormContentType
          : ContentTypeFor(ini.ReadText(section, IniName::ContentType, ""), shape.Data);
  client.Body.clear();
  return true;
}

// Judges the answer: a stop text holds the server, a success text records
// the update, anything else is an unsuccessful update. `shown` is the URL as
// the lines show it.
void JudgeAnswer(TZelvoSvc& svc, const std::string& section, const std::string& shown,
                 const std::string& sent) {
  const std::string& body = svc.httpDst.Body;
  const std::string stop = FirstTextFound(*svc.IniFile, section, IniName::StatusStop, body);
  if (!stop.empty()) {
    HoldServer(svc, section, stop);
    svc.ReportEvent("failed", section, sent, body);
    return;
  }
  if (FirstTextFound(*svc.IniFile, section, IniName::StatusOK, body).empty()) {
    svc.WriteLog("Unsuccessful UPDATE [%s] %s Response: %s", section, shown,
                 ServerText(std::string_view(body).substr(0, kQuotedResponseChars)));
    svc.ReportEvent("failed", section, sent, body);
    return;
  }
  // A success clears the last failure in the same write: /STATUS shows it no more.
  if (svc.IniFile->ReadText(section, IniName::LastFailure, "").empty())
    svc.IniFile->WriteText(section, IniName::LastUpdate, svc.TimeStampNow());
  else
    svc.IniFile->WriteTexts(
        section, {{IniName::LastUpdate, svc.TimeStampNow()}, {IniName::LastFailure, ""}});
  svc.WriteLog("Updated [%s] %s", section, shown);
  svc.ReportEvent("updated", section, sent, body);
}

}  // namespace

void TZelvoSvc::UpdateServer(const std::string& section) {
  // "URL" and "Data" may come from files or the environment: read once here.
  std::string url, data, refusal;
  bool urlHidden = false, dataHidden = false;
  if (!ReadSecretSetting(*IniFile, section, IniName::URL, Secrets, url, refusal, &urlHidden) ||
      !ReadSecretSetting(*IniFile, section, IniName::Data, Secrets, data, refusal, &dataHidden)) {
    WriteLog("UPDATE [%s] failed - %s", section, refusal);
    ReportEvent("failed", section, "", refusal);
    return;
  }
  std::vector<std::string> addresses;
  const unsigned families = RequestFamilies(url, data);
  // A stored value that is no address (an edit, an older version) is none.
  if (!StoredAddresses(*IniFile, families, addresses)) {
    WriteLog("Invalid IP - no UPDATE");
    ++CycleFailures;  // a due update that cannot be sent
    return;
  }
  const std::string sent = SentAddresses(families, addresses);
  // A URL the expansion rejects is a configuration error that ends the service.
  UpdateURL = ExpandFormat(url, addresses);
  if (urlHidden) Secrets.Add(UpdateURL, HiddenUrl(UpdateURL));
  TRequestShape shape;
  if (!ReadRequestShape(*this, section, data, addresses, shape)) {
    ReportEvent("failed", section, sent, "");
    return;
  }
  if (dataHidden) Secrets.Add(shape.Data);
  // The lines name the method only when it is not GET, so that a section
  // without "Method" keeps its lines as they always were.
  const std::string shown = shape.Method == "GET" ? UpdateURL : shape.Method + " " + UpdateURL;
  if (!SetUpClient(*this, section, shape)) {
    ReportEvent("failed", section, sent, "");
    return;
  }

  IniFile->WriteText(section, IniName::LastAttmpt, TimeStampNow());
  WriteLogLevel(2, "[%s] connecting: %s", section, shown);
  try {
    httpDst.Get(UpdateURL);
  } catch (const std::exception& e) {
    const std::string message = e.what();
    if (message == kNullRemoteAddress) {
      WriteLogWithCause(NameLookupCause(httpDst, UpdateURL),
                        "UPDATE [%s] failed - unable to connect to %s", section, shown);
      ReportEvent("failed", section, sent, message);
      return;
    }
    WriteLog("Exception at UPDATE [%s] %s: %s", section, shown, ServerText(message));
    LogReceivedData(httpDst, false);
    ReportEvent("failed", section, sent, message);
    return;
  }
  LogReceivedData(httpDst, false);
  JudgeAnswer(*this, section, shown, sent);
}

void TZelvoSvc::httpDstAboutToSend(THttpClient&) {
  httpDst.SetHeaderValue("User-Agent", "ZelvoSvc/" + GetFileVersion() + " " + Contact(*IniFile));
}
