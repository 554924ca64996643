// The settings a source or server section gives its HTTP client: credentials,
// proxy, time limit, progress reports and the TLS trust settings.
#pragma once

#include <string>

#include "config/IniFile.h"
#include "platform/net/HttpClient.h"

// Sets `client`'s User, Pass, Proxy, ProxyPort, Timeout (`defaultTimeout`
// seconds when the section has none), CAFile (beside the INI file) and
// CertSHA256 from `section`, and its report level from [Source] Log. Never fails.
void ApplyClientSettings(const TIniFile& ini, const std::string& section, int defaultTimeout,
                         THttpClient& client);

// The cause a terminal copy adds to a failed name lookup of `client` fetching
// `url`: "the name <host> did not resolve" (the proxy's name when the client
// uses a proxy); "" when the URL names no host. Never fails.
std::string NameLookupCause(const THttpClient& client, const std::string& url);
