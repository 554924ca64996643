// Certificates made at test time with OpenSSL for the TLS tests: a test CA and
// leaves signed by it (good, expired, for another name), a self-signed leaf and
// a leaf of a CA nobody trusts, as PEM files in a temporary folder.
#pragma once

#include <string>

#include "support/Harness.h"

class TestPki {
 public:
  // The certificate kinds; each has <name>.pem and <name>.key in Dir().
  static constexpr const char* kLeaf = "leaf";              // localhost, 127.0.0.1, ::1; test CA
  static constexpr const char* kExpired = "expired";        // as leaf, but expired yesterday
  static constexpr const char* kOtherName = "othername";    // other.example.org only; test CA
  static constexpr const char* kSelfSigned = "selfsigned";  // names as leaf, signed by itself
  static constexpr const char* kStranger = "stranger";      // names as leaf, CA nobody trusts

  // Makes the whole set; aborts the test program when OpenSSL fails.
  TestPki();
  const std::string& Dir() const { return dir_.Path(); }
  // The test CA's certificate, the file to give as CAFile.
  std::string CaFile() const { return dir_.File("ca.pem"); }
  // A folder holding the test CA under its hashed name, as SSL_CERT_DIR wants.
  std::string CaDir() const { return dir_.File("hashed"); }
  std::string CertFile(const std::string& name) const { return dir_.File(name + ".pem"); }
  std::string KeyFile(const std::string& name) const { return dir_.File(name + ".key"); }
  // SHA-256 fingerprint of certificate `name` as "AB:CD:...", the form
  // `openssl x509 -fingerprint -sha256` prints.
  std::string Fingerprint(const std::string& name) const;

 private:
  TempDir dir_;
};

// The one set of certificates of a test program, made at first use.
const TestPki& SharedTestPki();
