// One reader of a client's settings, shared by the source query and the
// update request so that both read the same keys the same way, and of every
// key that may hold a secret.
#include "source/ClientSettings.h"

#include <cstdint>

#include "config/IniNames.h"
#include "config/SecretKey.h"
#include "platform/base/Exception.h"
#include "platform/base/Files.h"
#include "platform/net/Base64.h"
#include "platform/net/Url.h"

namespace {

// Takes a secret-capable key as read: its value, or its refusal.
bool TakeSecret(const TSecretValue& read, TSecretMask& mask, std::string& value,
                std::string& refusal) {
  // value is cleared first so that a refusal leaves it empty; refusal is written only on failure,
  // so a success leaves it as it was.
  value.clear();
  if (!read.Refusal.empty()) {
    refusal = read.Refusal;
    return false;
  }
  // A hidden value joins the mask with its pieces, and a variable's name joins it too, whether or
  // not the value is hidden.
  if (read.Hidden()) mask.AddWithPieces(read.Value);
  if (!read.Variable.empty()) mask.AddVariable(read.Variable);
  value = read.Value;
  return true;
}

}  // namespace

bool ReadSecretSetting(const TIniFile& ini, const std::string& section, const std::string& key,
                       TSecretMask& mask, std::string& value, std::string& refusal, bool* hidden) {
  return TakeSecretSetting(ReadSecretKey(ini, section, key), mask, value, refusal, hidden);
}

bool TakeSecretSetting(const TSecretValue& read, TSecretMask& mask, std::string& value,
                       std::string& refusal, bool* hidden) {
  // hidden is set before the refusal is looked at, so it is set even when the key is refused.
  if (hidden != nullptr) *hidden = read.Hidden();
  return TakeSecret(read, mask, value, refusal);
}

std::string HiddenUrl(const std::string& url) {
  try {
    const TUrl parts = ParseUrl(url);
    const std::string port = parts.Port != 0 ? ":" + std::to_string(parts.Port) : "";
    return parts.Scheme + "://" + parts.Host + port + "/***";
  } catch (const Exception&) {
    // A URL that ParseUrl cannot take shows nothing of itself.
    return "***";
  }
}

bool ApplyClientSettings(const TIniFile& ini, const std::string& section, int defaultTimeout,
                         THttpClient& client, TSecretMask& mask, std::string& refusal) {
  const TSecretValue user = ReadSecretKey(ini, section, IniName::User);
  const TSecretValue pass = ReadSecretKey(ini, section, IniName::Pass);
  // The credentials are cleared before anything can be refused and set only after both keys are
  // taken, so a refusal leaves the client with none.
  client.HeaderInfo.UserId.clear();
  client.HeaderInfo.Password.clear();
  client.Proxy = ini.ReadText(section, IniName::Proxy, "");
  client.ProxyPort = ini.ReadNumber(section, IniName::ProxyPort, 0);
  // Seconds become milliseconds in 64 bits: a Timeout of 30 gives 30000, and a large setting
  // cannot overflow int.
  client.TimeOut = int64_t{ini.ReadNumber(section, IniName::Timeout, defaultTimeout)} * 1000;
  client.ReportLevel =
      ini.ReadNumber(IniName::Source, IniName::Log, 0) > kLogLevelForReports ? kStatusLevelAll : 0;
  client.CAFile = PathBesideFile(ini.FileName(), ini.ReadText(section, IniName::CAFile, ""));
  client.CertSHA256 = ini.ReadText(section, IniName::CertSHA256, "");
  std::string userId, password;
  // User is taken first; when it is refused, Pass is not taken and refusal holds User's reason.
  if (!TakeSecret(user, mask, userId, refusal) || !TakeSecret(pass, mask, password, refusal))
    return false;
  // A server that echoes the request shows the basic authorization made of them.
  if ((user.Hidden() || pass.Hidden()) && !userId.empty() && !password.empty())
    mask.Add(Base64Encode(userId + ":" + password));
  client.HeaderInfo.UserId = userId;
  client.HeaderInfo.Password = password;
  return true;
}

std::string NameLookupCause(const THttpClient& client, const std::string& url) {
  // With a proxy the lookup is for the proxy, so its name is reported instead of the URL's host.
  std::string name = client.Proxy;
  if (name.empty()) {
    try {
      name = ParseUrl(url).Host;
    } catch (const std::exception&) {
      // Any std::exception from ParseUrl ends in "", keeping the promise that this never fails.
      return "";
    }
  }
  return name.empty() ? "" : "the name " + name + " did not resolve";
}
