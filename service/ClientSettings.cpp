// One reader of a client's settings, shared by the source query and the
// update request so that both read the same keys the same way.
#include "service/ClientSettings.h"

#include <cstdint>

#include "config/IniNames.h"
#include "platform/base/Files.h"
#include "platform/net/Url.h"

void ApplyClientSettings(const TIniFile& ini, const std::string& section, int defaultTimeout,
                         THttpClient& client) {
  client.HeaderInfo.UserId = ini.ReadText(section, IniName::User, "");
  client.HeaderInfo.Password = ini.ReadText(section, IniName::Pass, "");
  client.Proxy = ini.ReadText(section, IniName::Proxy, "");
  client.ProxyPort = ini.ReadNumber(section, IniName::ProxyPort, 0);
  client.TimeOut = int64_t{ini.ReadNumber(section, IniName::Timeout, defaultTimeout)} * 1000;
  client.ReportLevel =
      ini.ReadNumber(IniName::Source, IniName::Log, 0) > kLogLevelForReports ? kStatusLevelAll : 0;
  client.CAFile = PathBesideFile(ini.FileName(), ini.ReadText(section, IniName::CAFile, ""));
  client.CertSHA256 = ini.ReadText(section, IniName::CertSHA256, "");
}

std::string NameLookupCause(const THttpClient& client, const std::string& url) {
  std::string name = client.Proxy;
  if (name.empty()) {
    try {
      name = ParseUrl(url).Host;
    } catch (const std::exception&) {
      return "";
    }
  }
  return name.empty() ? "" : "the name " + name + " did not resolve";
}
