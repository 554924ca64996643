// The keyed MAC of TSIG-signed DNS messages through the system's BCrypt: an
// HMAC algorithm provider of the hash (BCRYPT_ALG_HANDLE_HMAC_FLAG) and its
// one-shot BCryptHash.
#include "platform/net/Hmac.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstdio>

#include "platform/base/Exception.h"

namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

const wchar_t* AlgorithmName(THmacAlgorithm algorithm) {
  switch (algorithm) {
    case THmacAlgorithm::Sha1:
      return BCRYPT_SHA1_ALGORITHM;
    case THmacAlgorithm::Sha512:
      return BCRYPT_SHA512_ALGORITHM;
    case THmacAlgorithm::Sha256:
      break;
  }
  return BCRYPT_SHA256_ALGORITHM;
}

[[noreturn]] void ThrowHmacFailure(NTSTATUS status) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(status));
  throw Exception(std::string("HMAC failed (") + hex + ")");
}

}  // namespace

std::string Hmac(THmacAlgorithm algorithm, std::string_view key, std::string_view data) {
  BCRYPT_ALG_HANDLE provider = nullptr;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&provider, AlgorithmName(algorithm), nullptr,
                                                BCRYPT_ALG_HANDLE_HMAC_FLAG);
  if (!Succeeded(status)) ThrowHmacFailure(status);
  DWORD length = 0;
  ULONG got = 0;
  status = BCryptGetProperty(provider, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                             sizeof length, &got, 0);
  std::string mac(Succeeded(status) ? length : 0, '\0');
  if (Succeeded(status)) {
    // BCryptHash takes no const input, but reads it only.
    status = BCryptHash(
        provider, reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
        static_cast<ULONG>(key.size()), reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
        static_cast<ULONG>(data.size()), reinterpret_cast<PUCHAR>(mac.data()), length);
  }
  BCryptCloseAlgorithmProvider(provider, 0);
  if (!Succeeded(status)) ThrowHmacFailure(status);
  return mac;
}

bool SameMac(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is looked at, wherever they differ; volatile keeps the
  // compiler from ending the loop early.
  volatile unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i)
    difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}
