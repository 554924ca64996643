// TLS (OpenSSL 3) over another connection: TLS 1.2 at least, SNI, the chain
// verified against the system trust store or a given CA file, the host name
// checked, or one pinned certificate; the failures in words that name the host.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/Connection.h"

// SHA-256 fingerprint of a certificate (of its DER form).
using TCertFingerprint = std::array<unsigned char, 32>;

// Reads a fingerprint written as 64 hex digits of either letter case, with or
// without colons between them; nothing when `text` is anything else.
std::optional<TCertFingerprint> ParseCertFingerprint(const std::string& text);

// What the TLS connection checks the server against.
struct TTlsSettings {
  std::string Host;    // the URL's host; IPv6 brackets allowed
  std::string CAFile;  // non-empty: trust the certificates of this PEM file only
  std::optional<TCertFingerprint> Pinned;  // set: accept this certificate alone
  int Port = 0;  // the server's port: sessions are resumed per host and port
};

// The texts of a failed certificate check, from OpenSSL's verification result
// `verifyResult` and its description `reason`, naming `host`.
std::string CertificateFailureText(long verifyResult, const std::string& reason,
                                   const std::string& host);

struct TTlsState;

// TLS over `lower`; the handshake and its checks finish inside Connect, so
// nothing is sent through Send before they have succeeded.
class TTlsConnection : public TConnection {
 public:
  TTlsConnection(std::unique_ptr<TConnection> lower, TTlsSettings settings);
  ~TTlsConnection() override;
  TTlsConnection(const TTlsConnection&) = delete;
  TTlsConnection& operator=(const TTlsConnection&) = delete;

  bool IsOpen() const override;
  // Connects `lower`, then makes the handshake, each read of it waiting at
  // most one step of `limit`. Throws the socket errors of `lower` before the handshake
  // and failures of kind Tls (texts that begin with "TLS") for every failure of
  // the handshake.
  void Connect(const std::vector<TSocketAddress>& addresses, const TWaitLimit& limit) override;
  // Sends `data` encrypted; throws Exception on a failure.
  void SendAll(const std::string& data, const TWaitLimit& limit) override;
  // Reads decrypted bytes as the interface says; the end of the connection
  // without TLS's closing message counts as its end, as over plain TCP, and
  // EndUnconfirmed then tells so.
  std::optional<size_t> Receive(char* buffer, size_t size, const TWaitLimit& limit) override;
  // True after an end that came without close_notify.
  bool EndUnconfirmed() const override;
  // The session of a connection whose answer was whole stays resumable.
  void MarkAnswerWhole() override;
  // Drops the TLS state and closes `lower`.
  void Close() override;

 private:
  void Handshake(const TWaitLimit& limit);
  [[noreturn]] void ThrowHandshakeFailure(int sslResult);
  void Flush(const TWaitLimit& limit);
  std::optional<bool> Feed(const TWaitLimit& limit);

  std::unique_ptr<TConnection> lower_;
  TTlsSettings settings_;
  std::unique_ptr<TTlsState> state_;
};
