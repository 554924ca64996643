// The update request for one server section: the address put into the URL
// (and into the body), one request through the update client, and the answer
// judged by the stop texts and the success texts; the attempt, a success and
// a hold are recorded in the INI file.
#include <string>

#include "config/IniNames.h"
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

// The extra header lines "Header1", "Header2", ... up to the first empty one;
// false with `badKey` naming the first line that is not "Name: value".
bool ReadExtraHeaders(const TIniFile& ini, const std::string& section, THeaderList& headers,
                      std::string& badKey) {
  for (long number = 1;; ++number) {
    const std::string key = IniName::Header + std::to_string(number);
    const std::string line = ini.ReadText(section, key, "");
    if (line.empty()) return true;
    std::pair<std::string, std::string> header;
    if (!ParseHeaderLine(line, header)) {
      badKey = key;
      return false;
    }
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
  const std::string heldFor = SettingsFingerprint(svc.IniFile->ReadSection(section));
  svc.IniFile->WriteTexts(section, {{IniName::Held, HeldText(svc.httpDst.Body, stopText)},
                                    {IniName::HeldFor, heldFor}});
  svc.WriteLog("UPDATE [%s] held: the server answered \"%s\"; fix the settings of [%s]", section,
               stopText, section);
  svc.LogMessage("UPDATE [" + section + "] held: the server answered \"" + stopText +
                     "\"; fix the settings of [" + section + "]",
                 EVENTLOG_WARNING_TYPE);
}

// The request of a section beyond its URL, as read and checked.
struct TRequestShape {
  std::string Method;
  std::string Data;  // expanded
  THeaderList Headers;
};

// Reads "Method", "Data" and "Header1", ...; a refused method or header line
// is logged and gives false. A "Data" that the expansion rejects throws, like
// a bad "URL", and ends the service.
bool ReadRequestShape(TZelvoSvc& svc, const std::string& section,
                      const std::vector<std::string>& addresses, TRequestShape& shape) {
  shape.Data = ExpandFormat(svc.IniFile->ReadText(section, IniName::Data, ""), addresses);
  const std::string method = svc.IniFile->ReadText(section, IniName::Method, "");
  if (!ParseMethod(method, shape.Method)) {
    svc.WriteLog("UPDATE [%s] failed - invalid method %s", section, method);
    return false;
  }
  std::string badKey;
  if (!ReadExtraHeaders(*svc.IniFile, section, shape.Headers, badKey)) {
    svc.WriteLog("UPDATE [%s] failed - invalid header line %s", section, badKey);
    return false;
  }
  return true;
}

// Sets the update client for one request of `section`.
void SetUpClient(const TIniFile& ini, const std::string& section, const TRequestShape& shape,
                 THttpClient& client) {
  ApplyClientSettings(ini, section, IniDefault::ServerTimeout, client);
  client.HeaderInfo.LocalProgram = "Zelvo/1.0 " + Contact(ini);
  client.Method = shape.Method;
  client.ExtraHeaders = shape.Headers;
  client.RequestBody = MethodSendsBody(shape.Method) ? shape.Data : "";
  client.ContentType =
      client.RequestBody.empty()
          ? kFormContentType
          : ContentTypeFor(ini.ReadText(section, IniName::ContentType, ""), shape.Data);
  client.Body.clear();
}

// The addresses the request of `section` sends (ServerAddresses); false,
// with the reason logged and counted as a failure, when there are none.
bool SendableAddresses(TZelvoSvc& svc, const std::string& section, unsigned families,
                       std::vector<std::string>& addresses) {
  const TIniFile& ini = *svc.IniFile;
  switch (ServerAddresses(ini, section, families, addresses)) {
    case TServerAddresses::Ok:
      return true;
    case TServerAddresses::NoAddress:
      svc.WriteLog("Invalid IP - no UPDATE");
      break;
    case TServerAddresses::BadHostId:
      svc.WriteLog("UPDATE [%s] failed - invalid HostId6 %s", section,
                   ini.ReadText(section, IniName::HostId6, ""));
      break;
    case TServerAddresses::BadPrefixLength:
      svc.WriteLog("UPDATE [%s] failed - PrefixLength6 %s is not 48 to 64", section,
                   ini.ReadText(section, IniName::PrefixLength6, ""));
      break;
    case TServerAddresses::NotHostAddress:
      svc.WriteLog("UPDATE [%s] failed - HostId6 %s gives no global unicast host address",
                   section, ini.ReadText(section, IniName::HostId6, ""));
      break;
  }
  ++svc.CycleFailures;  // a due update that cannot be sent
  return false;
}

// Records a success: "LastUpdate", and `published6` (the address a server
// with "HostId6" sent, else "") as "Published6" for later cycles to compare.
void RecordUpdated(TZelvoSvc& svc, const std::string& section, const std::string& published6) {
  if (published6.empty()) {
    svc.IniFile->WriteText(section, IniName::LastUpdate, svc.TimeStampNow());
    return;
  }
  svc.IniFile->WriteTexts(
      section, {{IniName::LastUpdate, svc.TimeStampNow()}, {IniName::Published6, published6}});
}

// The IPv6 address of `addresses` that `section` publishes with its
// "HostId6", "" when it has none or sends no IPv6 address.
std::string Published6Of(const TIniFile& ini, const std::string& section, unsigned families,
                         const std::vector<std::string>& addresses) {
  return (families & kFamily6) != 0 && HasHostId6(ini, section) ? addresses[1] : "";
}

// Judges the answer: a stop text holds the server, a success text records
// the update, anything else is an unsuccessful update. `shown` is the URL as
// the lines show it.
void JudgeAnswer(TZelvoSvc& svc, const std::string& section, const std::string& shown,
                 const std::string& sent, const std::string& published6) {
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
  RecordUpdated(svc, section, published6);
  svc.WriteLog("Updated [%s] %s", section, shown);
  svc.ReportEvent("updated", section, sent, body);
}

}  // namespace

void TZelvoSvc::UpdateServer(const std::string& section) {
  const std::string url = IniFile->ReadText(section, IniName::URL, "");
  std::vector<std::string> addresses;
  const unsigned families = RequestFamilies(url, IniFile->ReadText(section, IniName::Data, ""));
  // A stored value that is no address (an edit, an older version) is none.
  if (!SendableAddresses(*this, section, families, addresses)) return;
  const std::string sent = SentAddresses(families, addresses);
  // A URL the expansion rejects is a configuration error that ends the service.
  UpdateURL = ExpandFormat(url, addresses);
  TRequestShape shape;
  if (!ReadRequestShape(*this, section, addresses, shape)) {
    ReportEvent("failed", section, sent, "");
    return;
  }
  // The lines name the method only when it is not GET, so that a section
  // without "Method" keeps its lines as they always were.
  const std::string shown = shape.Method == "GET" ? UpdateURL : shape.Method + " " + UpdateURL;
  SetUpClient(*IniFile, section, shape, httpDst);

  IniFile->WriteText(section, IniName::LastAttmpt, TimeStampNow());
  WriteLogLevel(2, "[%s] connecting: %s", section, shown);
  try {
    httpDst.Get(UpdateURL);
  } catch (const std::exception& e) {
    const std::string message = e.what();
    if (message == kNullRemoteAddress) {
      WriteLog("UPDATE [%s] failed - unable to connect to %s", section, shown);
      ReportEvent("failed", section, sent, message);
      return;
    }
    WriteLog("Exception at UPDATE [%s] %s: %s", section, shown, ServerText(message));
    LogReceivedData(httpDst, false);
    ReportEvent("failed", section, sent, message);
    return;
  }
  LogReceivedData(httpDst, false);
  JudgeAnswer(*this, section, shown, sent, Published6Of(*IniFile, section, families, addresses));
}

void TZelvoSvc::httpDstAboutToSend(THttpClient&) {
  httpDst.SetHeaderValue("User-Agent", "ZelvoSvc/" + GetFileVersion() + " " + Contact(*IniFile));
}
