// The settings a source or server section gives its HTTP client: credentials,
// proxy, time limit, progress reports and the TLS trust settings; and the one
// reader of the keys that may hold a secret.
#pragma once

#include <string>

#include "config/IniFile.h"
#include "config/SecretKey.h"
#include "log/SecretMask.h"
#include "platform/net/HttpClient.h"

// Reads the secret-capable `key` of `section` (the key, "<key>File" or
// "${NAME}", config/SecretKey.h) into `value`; a value from a file or the
// environment joins `mask`, shown as "***", and sets `hidden` when given.
// False, with `value` empty and the reason in `refusal`, when it must not be used.
bool ReadSecretSetting(const TIniFile& ini, const std::string& section, const std::string& key,
                       TSecretMask& mask, std::string& value, std::string& refusal,
                       bool* hidden = nullptr);

// ReadSecretSetting over a value read before (ReadSecretKey): the same
// value, mask, `hidden` and refusal as if it were read now.
bool TakeSecretSetting(const TSecretValue& read, TSecretMask& mask, std::string& value,
                       std::string& refusal, bool* hidden = nullptr);

// The form of `url` that lines show when the URL itself is a secret: its
// scheme, host and port followed by "/***"; "***" when it is no URL.
std::string HiddenUrl(const std::string& url);

// Sets `client`'s User, Pass, Proxy, ProxyPort, Timeout (`defaultTimeout`
// seconds when the section has none), CAFile (beside the INI file) and
// CertSHA256 from `section`, and its report level from [Source] Log. False
// with `refusal` when User or Pass is refused; the client then has no
// credentials.
bool ApplyClientSettings(const TIniFile& ini, const std::string& section, int defaultTimeout,
                         THttpClient& client, TSecretMask& mask, std::string& refusal);

// The cause a terminal copy adds to a failed name lookup of `client` fetching
// `url`: "the name <host> did not resolve" (the proxy's name when the client
// uses a proxy); "" when the URL names no host. Never fails.
std::string NameLookupCause(const THttpClient& client, const std::string& url);
