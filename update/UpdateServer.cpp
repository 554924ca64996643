// The update request for one server section: the address put into the URL
// (and into the body), one request through the update client, and the answer
// judged by the stop texts and the success texts; the attempt, a success and
// a hold are recorded in the INI file.
#include <string>

#include "platform/base/Exception.h"
#include "platform/host/System.h"
#include "service/Main.h"
#include "service/Version.h"
#include "update/UpdateRequest.h"
#include "update/UrlFormat.h"

namespace {

// How much of an unsuccessful answer the log line quotes.
constexpr size_t kQuotedResponseChars = 150;
// Report level that passes every progress message of the client.
constexpr int kReportAll = 31;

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
    const std::string key = "Header" + std::to_string(number);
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
  const std::string contact = ini.ReadText("Source", "Contact", "");
  return contact.empty() ? kContactAddress : contact;
}

// "Held" keeps the answer; "HeldFor" the fingerprint of the settings that got
// it, so that the check of the next cycles sees when they were edited.
void HoldServer(TZelvoSvc& svc, const std::string& section, const std::string& stopText) {
  svc.IniFile->WriteText(section, "Held", HeldText(svc.httpDst.Body, stopText));
  svc.IniFile->WriteText(section, "HeldFor",
                         SettingsFingerprint(svc.IniFile->ReadSection(section)));
  svc.WriteLog("UPDATE [%s] held: the server answered \"%s\"; fix the settings of [%s]", section,
               stopText, section);
  svc.LogMessage("UPDATE [" + section + "] held: the server answered \"" + stopText +
                     "\"; fix the settings of [" + section + "]",
                 EVENTLOG_WARNING_TYPE);
}

}  // namespace

void TZelvoSvc::UpdateServer(const std::string& section) {
  const std::string ip = IniFile->ReadText("Status", "LastIP", "");
  if (ip.empty() || ip == "0.0.0.0") {
    WriteLog("Invalid IP - no UPDATE");
    return;
  }
  // A URL or body the expansion rejects is a configuration error that ends
  // the service.
  UpdateURL = ExpandUrl(IniFile->ReadText(section, "URL", ""), ip);
  const std::string data = ExpandUrl(IniFile->ReadText(section, "Data", ""), ip);

  const std::string methodSetting = IniFile->ReadText(section, "Method", "");
  std::string method;
  if (!ParseMethod(methodSetting, method)) {
    WriteLog("UPDATE [%s] failed - invalid method %s", section, methodSetting);
    return;
  }
  THeaderList extraHeaders;
  std::string badKey;
  if (!ReadExtraHeaders(*IniFile, section, extraHeaders, badKey)) {
    WriteLog("UPDATE [%s] failed - invalid header line %s", section, badKey);
    return;
  }
  // The lines name the method only when it is not GET, so that a section
  // without "Method" keeps its lines as they always were.
  const std::string shown = method == "GET" ? UpdateURL : method + " " + UpdateURL;

  httpDst.HeaderInfo.UserId = IniFile->ReadText(section, "User", "");
  httpDst.HeaderInfo.Password = IniFile->ReadText(section, "Pass", "");
  httpDst.HeaderInfo.LocalProgram = "Zelvo/1.0 " + Contact(*IniFile);
  httpDst.ExtraHeaders = extraHeaders;
  httpDst.Method = method;
  httpDst.RequestBody = MethodSendsBody(method) ? data : "";
  httpDst.ContentType = httpDst.RequestBody.empty()
                            ? kFormContentType
                            : ContentTypeFor(IniFile->ReadText(section, "ContentType", ""), data);
  httpDst.Proxy = IniFile->ReadText(section, "Proxy", "");
  httpDst.ProxyPort = IniFile->ReadNumber(section, "ProxyPort", 0);
  httpDst.TimeOut = static_cast<int64_t>(IniFile->ReadNumber(section, "Timeout", 60)) * 1000;
  httpDst.ReportLevel = IniFile->ReadNumber("Source", "Log", 0) > 2 ? kReportAll : 0;
  httpDst.Body.clear();

  IniFile->WriteText(section, "LastAttmpt", TimeStampNow());
  WriteLogLevel(2, "[%s] connecting: %s", section, shown);
  try {
    httpDst.Get(UpdateURL);
  } catch (const std::exception& e) {
    const std::string message = e.what();
    if (message == "Null Remote Address") {
      WriteLog("UPDATE [%s] failed - unable to connect to %s", section, shown);
      return;
    }
    WriteLog("Exception at UPDATE [%s] %s: %s", section, shown, message);
    LogReceivedData(httpDst, false);
    return;
  }
  LogReceivedData(httpDst, false);

  const std::string stop = FirstTextFound(*IniFile, section, "StatusStop", httpDst.Body);
  if (!stop.empty()) {
    HoldServer(*this, section, stop);
    return;
  }
  if (FirstTextFound(*IniFile, section, "StatusOK", httpDst.Body).empty()) {
    WriteLog("Unsuccessful UPDATE [%s] %s Response: %s", section, shown,
             httpDst.Body.substr(0, kQuotedResponseChars));
    return;
  }
  IniFile->WriteText(section, "LastUpdate", TimeStampNow());
  WriteLog("Updated [%s] %s", section, shown);
}

void TZelvoSvc::httpDstAboutToSend(THttpClient&) {
  httpDst.SetHeaderValue("User-Agent", "ZelvoSvc/" + GetFileVersion() + " " + Contact(*IniFile));
}
