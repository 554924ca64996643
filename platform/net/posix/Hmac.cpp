// The keyed MAC of TSIG-signed DNS messages: libcrypto's one-shot HMAC and its
// constant-time comparison, reached through the table of OpenSsl.h.
#include "platform/net/Hmac.h"

#include "platform/base/Exception.h"
#include "platform/net/posix/OpenSsl.h"

std::string Hmac(THmacAlgorithm algorithm, std::string_view key, std::string_view data) {
  const TOpenSsl& ssl = OpenSsl();
  const EVP_MD* md = algorithm == THmacAlgorithm::Sha1     ? ssl.EVP_sha1()
                     : algorithm == THmacAlgorithm::Sha512 ? ssl.EVP_sha512()
                                                           : ssl.EVP_sha256();
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (ssl.HMAC(md, key.data(), static_cast<int>(key.size()),
               reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac,
               &length) == nullptr)
    throw Exception("HMAC failed");
  return std::string(reinterpret_cast<const char*>(mac), length);
}

bool SameMac(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return OpenSsl().CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
