// Test certificates made with OpenSSL's API: EC P-256 keys, X.509 v3 with the
// subjectAltName entries the client checks, validity set relative to now.
#include "support/TestPki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

constexpr long kDay = 24 * 3600;
const char* const kLocalNames = "DNS:localhost,IP:127.0.0.1,IP:::1";

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "TestPki: %s failed\n", what);
  std::abort();
}

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  Require(key != nullptr, "EVP_EC_gen");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Require(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "X509_add_ext");
  X509_EXTENSION_free(ext);
}

// What one certificate says and who signs it (itself when `issuer` is null).
struct CertSpec {
  const char* CommonName;
  const char* AltNames;  // null for a CA
  long NotBeforeDays;
  long NotAfterDays;
};

CertPtr MakeCert(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
  static long serial = 1;
  CertPtr cert(X509_new(), X509_free);
  Require(cert && X509_set_version(cert.get(), 2) == 1, "X509_new");
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), spec.NotBeforeDays * kDay);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), spec.NotAfterDays * kDay);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(spec.CommonName), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  Require(X509_set_pubkey(cert.get(), key) == 1, "X509_set_pubkey");
  X509* signer = issuer ? issuer : cert.get();
  if (spec.AltNames) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_subject_alt_name, spec.AltNames);
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  }
  Require(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  Require(f != nullptr, "fopen");
  const bool ok = key ? PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1
                      : PEM_write_X509(f, cert) == 1;
  Require(std::fclose(f) == 0 && ok, "PEM_write");
}

}  // namespace

TestPki::TestPki() {
  KeyPtr caKey = NewKey(), strangerCaKey = NewKey(), leafKey = NewKey();
  CertPtr ca = MakeCert({"Zelvo Test CA", nullptr, -1, 30}, caKey.get(), nullptr, nullptr);
  CertPtr strangerCa =
      MakeCert({"Unknown Test CA", nullptr, -1, 30}, strangerCaKey.get(), nullptr, nullptr);
  WritePem(CaFile(), ca.get(), nullptr);
  char hashed[16];
  std::snprintf(hashed, sizeof hashed, "/%08lx.0", X509_subject_name_hash(ca.get()));
  Require(mkdir(CaDir().c_str(), 0700) == 0, "mkdir");
  WritePem(CaDir() + hashed, ca.get(), nullptr);
  struct Leaf {
    const char* Name;
    CertSpec Spec;
    X509* Issuer;
    EVP_PKEY* IssuerKey;
  };
  const Leaf leaves[] = {
      {kLeaf, {"localhost", kLocalNames, -1, 30}, ca.get(), caKey.get()},
      {kExpired, {"localhost", kLocalNames, -10, -1}, ca.get(), caKey.get()},
      {kOtherName, {"other.example.org", "DNS:other.example.org", -1, 30}, ca.get(), caKey.get()},
      {kSelfSigned, {"localhost", kLocalNames, -1, 30}, nullptr, nullptr},
      {kStranger, {"localhost", kLocalNames, -1, 30}, strangerCa.get(), strangerCaKey.get()},
  };
  for (const Leaf& leaf : leaves) {
    CertPtr cert = MakeCert(leaf.Spec, leafKey.get(), leaf.Issuer, leaf.IssuerKey);
    WritePem(CertFile(leaf.Name), cert.get(), nullptr);
    WritePem(KeyFile(leaf.Name), nullptr, leafKey.get());
  }
}

std::string TestPki::Fingerprint(const std::string& name) const {
  FILE* f = std::fopen(CertFile(name).c_str(), "r");
  Require(f != nullptr, "fopen");
  CertPtr cert(PEM_read_X509(f, nullptr, nullptr, nullptr), X509_free);
  std::fclose(f);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  Require(cert && X509_digest(cert.get(), EVP_sha256(), digest, &length) == 1, "X509_digest");
  std::string text;
  char hex[8];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : ":%02X", digest[i]);
    text += hex;
  }
  return text;
}

const TestPki& SharedTestPki() {
  static const TestPki pki;
  return pki;
}
