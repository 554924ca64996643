// HMAC (RFC 2104) with SHA-1, SHA-256 or SHA-512 from the system's library:
// OpenSSL's libcrypto on Linux, loaded on first use through the OpenSSL
// function table; BCrypt on Windows.
#pragma once

#include <string>
#include <string_view>

enum class THmacAlgorithm { Sha1, Sha256, Sha512 };

// The MAC of `data` under `key`. Throws Exception "TLS: OpenSSL cannot be
// loaded: ..." when libcrypto is missing, or "HMAC failed" (on Windows with
// BCrypt's status) when the library refuses.
std::string Hmac(THmacAlgorithm algorithm, std::string_view key, std::string_view data);

// True when `a` and `b` are equal, compared in a time that does not depend
// on where they differ (for MACs). Throws as Hmac does.
bool SameMac(std::string_view a, std::string_view b);
