// TLS client connections with OpenSSL 3 over memory buffers: the bytes go
// through the lower connection's bounded waits, so TLS keeps the time limits
// of plain TCP. The context of a trust setting and the sessions of each host
// and port are kept in memory (TlsCache.h), so a later connection resumes.
// OpenSSL is called through the table of OpenSsl.h, loaded on first use.
#include "platform/net/TlsConnection.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>

#include "platform/base/Exception.h"
#include "platform/base/Files.h"
#include "platform/base/Text.h"
#include "platform/net/Url.h"
#include "platform/net/posix/OpenSsl.h"
#include "platform/net/posix/TlsCache.h"

namespace {

// How long the alert of a refused handshake may take to leave.
constexpr int64_t kAlertWaitMs = 1000;

constexpr size_t kFeedBytes = 16 * 1024 + 512;  // one TLS record and its overhead

// The description of the oldest error OpenSSL queued; "" when none.
std::string QueuedErrorReason(const TOpenSsl& api) {
  const unsigned long e = api.ERR_peek_error();
  if (e == 0) return "";
  const char* reason = api.ERR_reason_error_string(e);
  return reason ? reason : "error " + std::to_string(ERR_GET_REASON(e));
}

// What the handshake's queued errors say of the server's protocol versions.
enum class TVersionOutcome { Other, Refused, NotTls };

// Refused: the server offers no version the client allows (a protocol-version
// alert or an old version). NotTls: its first bytes were no TLS record at all,
// as when an https URL names a plain HTTP port.
TVersionOutcome VersionOutcome(const TOpenSsl& api) {
  TVersionOutcome outcome = TVersionOutcome::Other;
  for (unsigned long e; (e = api.ERR_get_error()) != 0;) {
    if (ERR_GET_LIB(e) != ERR_LIB_SSL) continue;
    const int reason = ERR_GET_REASON(e);
    if (reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION || reason == SSL_R_UNSUPPORTED_PROTOCOL)
      outcome = TVersionOutcome::Refused;
    else if (reason == SSL_R_WRONG_VERSION_NUMBER && outcome == TVersionOutcome::Other)
      outcome = TVersionOutcome::NotTls;
  }
  return outcome;
}

// Words for a failure that OpenSSL queued no reason for, by its kind.
std::string SslErrorText(int kind) {
  switch (kind) {
    case SSL_ERROR_ZERO_RETURN:
      return "the server ended the TLS session";
    case SSL_ERROR_SYSCALL:
      return "the connection broke off during the handshake";
    case SSL_ERROR_SSL:
      return "a TLS protocol error";
    default:
      return "TLS failure of kind " + std::to_string(kind);
  }
}

bool IsTrustFailure(long verifyResult) {
  switch (verifyResult) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
    case X509_V_ERR_INVALID_CA:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string CertificateFailureText(long verifyResult, const std::string& reason,
                                   const std::string& host) {
  if (verifyResult == X509_V_ERR_HOSTNAME_MISMATCH ||
      verifyResult == X509_V_ERR_IP_ADDRESS_MISMATCH)
    return "TLS: certificate of " + host + " does not match the host name";
  if (IsTrustFailure(verifyResult))
    return "TLS: certificate of " + host + " is not trusted: " + reason;
  return "TLS handshake with " + host + " failed: " + reason;
}

// The OpenSSL objects of one connection and the library's table they are
// used through; the context lives as long as it.
struct TTlsState {
  explicit TTlsState(const TOpenSsl& api) : Api(api) {}
  TTlsState(const TTlsState&) = delete;
  TTlsState& operator=(const TTlsState&) = delete;
  const TOpenSsl& Api;
  SSL_CTX* Ctx = nullptr;
  SSL* Ssl = nullptr;
  BIO* In = nullptr;   // bytes from the server; owned by Ssl
  BIO* Out = nullptr;  // bytes for the server; owned by Ssl
  const TCertFingerprint* Pinned = nullptr;
  std::string Peer;  // "host:port", under which its session is kept
  bool PinMismatch = false;
  bool PeerClosed = false;
  bool AnswerWhole = false;  // the answer was read to its declared length
  ~TTlsState() {
    const TOpenSsl& api = Api;
    // OpenSSL marks the session of a connection freed before its shutdown as
    // not to be resumed. One the server closed with its closing message ended
    // well: its session stays good (our own closing message would only meet a
    // closed socket). So did one whose answer came whole by its length, which
    // the client ends without waiting. Any other end leaves the kept session
    // unusable.
    if (Ssl && (AnswerWhole || (api.SSL_get_shutdown(Ssl) & SSL_RECEIVED_SHUTDOWN) != 0))
      api.SSL_set_shutdown(Ssl, SSL_RECEIVED_SHUTDOWN | SSL_SENT_SHUTDOWN);
    api.SSL_free(Ssl);
    api.SSL_CTX_free(Ctx);
  }
};

namespace {

[[noreturn]] void ThrowSetupFailure(const TOpenSsl& api, const std::string& what) {
  std::string reason = QueuedErrorReason(api);
  api.ERR_clear_error();
  throw Exception(TErrorKind::Tls, "TLS: " + what + (reason.empty() ? "" : ": " + reason));
}

// With a pinned certificate the chain and the name do not count: the server's
// own certificate (depth 0) must have the pinned fingerprint, nothing else.
int VerifyPinned(int, X509_STORE_CTX* store) {
  // A callback of OpenSSL: the connection's state is reached through the table.
  const TOpenSsl& api = OpenSsl();
  if (api.X509_STORE_CTX_get_error_depth(store) != 0) return 1;
  SSL* ssl = static_cast<SSL*>(
      api.X509_STORE_CTX_get_ex_data(store, api.SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* state = static_cast<TTlsState*>(api.SSL_get_ex_data(ssl, 0));
  X509* cert = api.X509_STORE_CTX_get_current_cert(store);
  TCertFingerprint digest{};
  unsigned int length = 0;
  const bool match = cert && api.X509_digest(cert, api.EVP_sha256(), digest.data(), &length) == 1 &&
                     length == digest.size() && digest == *state->Pinned;
  if (!match) state->PinMismatch = true;
  return match ? 1 : 0;
}

// OpenSSL's default trust store, read as cheaply as it allows: the folder of
// hashed certificate links (SSL_CERT_DIR or the default) is searched only for
// the issuers a chain needs, while a bundle file is parsed whole (about 30 ms
// of CPU for Debian's 140 certificates). So the bundle is read only when
// SSL_CERT_FILE names it, or when the default folder is missing.
void LoadDefaultTrust(const TOpenSsl& api, SSL_CTX* ctx) {
  const char* file = std::getenv(api.X509_get_default_cert_file_env());
  const bool fileGiven = file && *file;
  if (fileGiven && api.SSL_CTX_load_verify_file(ctx, file) != 1)
    ThrowSetupFailure(api, std::string("cannot read the trust store ") + file);
  if (api.SSL_CTX_set_default_verify_dir(ctx) != 1)
    ThrowSetupFailure(api, "cannot use the trust store");
  const bool dirGiven = std::getenv(api.X509_get_default_cert_dir_env()) != nullptr;
  if (!fileGiven && !dirGiven && !FileExists(api.X509_get_default_cert_dir()) &&
      api.SSL_CTX_set_default_verify_file(ctx) != 1)
    ThrowSetupFailure(api, "cannot read the trust store");
}

// Where the certificates to trust come from: the CA file when one is given,
// else OpenSSL's default store.
void LoadTrust(const TOpenSsl& api, SSL_CTX* ctx, const std::string& caFile) {
  if (caFile.empty()) {
    LoadDefaultTrust(api, ctx);
  } else if (api.SSL_CTX_load_verify_file(ctx, caFile.c_str()) != 1) {
    // The system's reason when the file itself cannot be read, else OpenSSL's.
    std::string text;
    const FileResult read = ReadRegularFile(caFile, text);
    if (!read) {
      api.ERR_clear_error();
      throw Exception(
          TErrorKind::Tls,
          "TLS: cannot read CAFile " + caFile + ": " +
              (read.Error() == EINVAL ? std::string("not a regular file") : read.Reason()));
    }
    ThrowSetupFailure(api, "cannot read CAFile " + caFile);
  }
}

// OpenSSL hands over a session the server issued (with TLS 1.3 after the
// handshake, while the answer is read): kept for the next connection.
int KeepNewSession(SSL* ssl, SSL_SESSION* session) {
  // A callback of OpenSSL: the connection's state is reached through the table.
  const TOpenSsl& api = OpenSsl();
  auto* state = static_cast<TTlsState*>(api.SSL_get_ex_data(ssl, 0));
  return state && KeepTlsSession(state->Ctx, state->Peer, session) ? 1 : 0;
}

// A context for one trust setting: TLS 1.2 at least, sessions handed to
// KeepNewSession (OpenSSL's own store unused), and verification of the peer
// always on.
SSL_CTX* NewContext(const TOpenSsl& api, const TTlsSettings& settings) {
  SSL_CTX* ctx = api.SSL_CTX_new(api.TLS_client_method());
  if (!ctx) ThrowSetupFailure(api, "cannot set up TLS");
  api.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_SESS_CACHE_MODE,
                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE, nullptr);
  api.SSL_CTX_sess_set_new_cb(ctx, KeepNewSession);
  api.SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  try {
    if (api.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr) != 1)
      ThrowSetupFailure(api, "cannot set the least TLS version");
    if (settings.Pinned) {
      api.SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, VerifyPinned);
    } else {
      LoadTrust(api, ctx, settings.CAFile);
      api.SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    }
  } catch (...) {
    api.SSL_CTX_free(ctx);
    throw;
  }
  return ctx;
}

// The server name for SNI and the name (or address) the certificate must carry.
void SetPeerName(const TOpenSsl& api, SSL* ssl, const std::string& host) {
  X509_VERIFY_PARAM* param = api.SSL_get0_param(ssl);
  if (api.X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1) return;  // an address: no SNI
  api.X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // SSL_set_tlsext_host_name, without the macro's old-style cast.
  const long sni = api.SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                                const_cast<char*>(host.c_str()));
  if (sni != 1 || api.SSL_set1_host(ssl, host.c_str()) != 1)
    ThrowSetupFailure(api, "cannot use the host name " + host);
}

// The trust setting of `settings` and the files its anchors come from: the
// CA file, or the default store's file and folder; a pinned certificate
// needs none.
TTlsTrust TrustOf(const TOpenSsl& api, const TTlsSettings& settings) {
  if (settings.Pinned) {
    std::string key = "pin:";
    for (unsigned char byte : *settings.Pinned) key += std::to_string(byte) + ",";
    return TTlsTrust{key, {}};
  }
  if (!settings.CAFile.empty()) return TTlsTrust{"file:" + settings.CAFile, {settings.CAFile}};
  const char* fileEnv = std::getenv(api.X509_get_default_cert_file_env());
  const char* dirEnv = std::getenv(api.X509_get_default_cert_dir_env());
  const std::string file = fileEnv && *fileEnv ? fileEnv : api.X509_get_default_cert_file();
  const std::string dir = dirEnv ? dirEnv : api.X509_get_default_cert_dir();
  return TTlsTrust{"store:" + file + "\n" + dir, {file, dir}};
}

std::unique_ptr<TTlsState> NewState(const TOpenSsl& api, const TTlsSettings& settings) {
  auto state = std::make_unique<TTlsState>(api);
  state->Ctx = SharedTlsContext(TrustOf(api, settings), [&] { return NewContext(api, settings); });
  state->Pinned = settings.Pinned ? &*settings.Pinned : nullptr;
  state->Peer = settings.Host + ":" + std::to_string(settings.Port);
  state->Ssl = api.SSL_new(state->Ctx);
  state->In = api.BIO_new(api.BIO_s_mem());
  state->Out = api.BIO_new(api.BIO_s_mem());
  if (!state->Ssl || !state->In || !state->Out) {
    api.BIO_free(state->In);
    api.BIO_free(state->Out);
    ThrowSetupFailure(api, "cannot set up TLS");
  }
  api.SSL_set_bio(state->Ssl, state->In, state->Out);
  api.SSL_set_ex_data(state->Ssl, 0, state.get());
  api.SSL_set_connect_state(state->Ssl);
  SetPeerName(api, state->Ssl, HostForLookup(settings.Host));
  if (SSL_SESSION* session = KeptTlsSession(state->Ctx, state->Peer)) {
    // A session the server no longer knows costs only a full handshake.
    (void)api.SSL_set_session(state->Ssl, session);
    api.SSL_SESSION_free(session);
  }
  return state;
}

}  // namespace

TTlsConnection::TTlsConnection(std::unique_ptr<TConnection> lower, TTlsSettings settings)
    : lower_(std::move(lower)), settings_(std::move(settings)) {}

TTlsConnection::~TTlsConnection() { Close(); }

bool TTlsConnection::IsOpen() const { return state_ && lower_->IsOpen(); }

void TTlsConnection::Close() {
  state_.reset();
  lower_->Close();
}

void TTlsConnection::Connect(const std::vector<TSocketAddress>& addresses,
                             const TWaitLimit& limit) {
  const TOpenSsl& api = OpenSsl();  // the first https request loads OpenSSL
  Close();
  api.ERR_clear_error();
  state_ = NewState(api, settings_);  // a CA file that cannot be read fails before connecting
  try {
    lower_->Connect(addresses, limit);
    Handshake(limit);
  } catch (...) {
    Close();
    throw;
  }
}

// Runs the handshake to its end; the certificate checks run inside it, so a
// refused server has received nothing but the handshake's own messages.
void TTlsConnection::Handshake(const TWaitLimit& limit) {
  const TOpenSsl& api = state_->Api;
  const std::string failed = "TLS handshake with " + settings_.Host + " failed: ";
  for (;;) {
    api.ERR_clear_error();
    const int rc = api.SSL_connect(state_->Ssl);
    if (rc != 1 && api.SSL_get_error(state_->Ssl, rc) != SSL_ERROR_WANT_READ)
      ThrowHandshakeFailure(rc);
    try {
      Flush(limit);
      if (rc == 1) return;
      const std::optional<bool> more = Feed(limit);
      if (!more) throw Exception(TErrorKind::Tls, failed + "timed out");
    } catch (const Exception& e) {
      if (e.Kind() == TErrorKind::Tls) throw;
      throw Exception(TErrorKind::Tls, failed + e.Message());
    }
  }
}

void TTlsConnection::ThrowHandshakeFailure(int sslResult) {
  const TOpenSsl& api = state_->Api;
  const std::string& host = settings_.Host;
  try {
    // The alert that tells the server why, when it can go within a second.
    Flush(TWaitLimit{kAlertWaitMs, TDeadline::InMs(kAlertWaitMs)});
  } catch (const Exception&) {
  }
  if (state_->PinMismatch)
    throw Exception(TErrorKind::Tls, "TLS: certificate of " + host + " does not match CertSHA256");
  const long verify = api.SSL_get_verify_result(state_->Ssl);
  if (verify != X509_V_OK)
    throw Exception(TErrorKind::Tls, CertificateFailureText(
                                         verify, api.X509_verify_cert_error_string(verify), host));
  std::string reason = QueuedErrorReason(api);
  const TVersionOutcome version = VersionOutcome(api);
  if (version == TVersionOutcome::Refused)
    throw Exception(TErrorKind::Tls,
                    "TLS: " + host + " offers no protocol version of TLS 1.2 or later");
  if (version == TVersionOutcome::NotTls)
    reason = "the server does not answer in TLS (" + reason + "): is the port an HTTPS port?";
  if (reason.empty() || state_->PeerClosed)
    reason = state_->PeerClosed ? "connection closed by the server"
                                : SslErrorText(api.SSL_get_error(state_->Ssl, sslResult));
  throw Exception(TErrorKind::Tls, "TLS handshake with " + host + " failed: " + reason);
}

// Sends what OpenSSL has written for the server.
void TTlsConnection::Flush(const TWaitLimit& limit) {
  const TOpenSsl& api = state_->Api;
  char* data = nullptr;
  const long size = api.BIO_ctrl(state_->Out, BIO_CTRL_INFO, 0, &data);
  if (size <= 0) return;
  std::string bytes(data, static_cast<size_t>(size));
  (void)api.BIO_ctrl(state_->Out, BIO_CTRL_RESET, 0, nullptr);
  lower_->SendAll(bytes, limit);
}

// Hands OpenSSL the next bytes from the server: true when some came, false
// at the end of the connection, nothing when the limit passed.
std::optional<bool> TTlsConnection::Feed(const TWaitLimit& limit) {
  const TOpenSsl& api = state_->Api;
  char buffer[kFeedBytes];
  const std::optional<size_t> n = lower_->Receive(buffer, sizeof buffer, limit);
  if (!n) return std::nullopt;
  if (*n == 0) {
    state_->PeerClosed = true;
    api.BIO_ctrl(state_->In, BIO_C_SET_BUF_MEM_EOF_RETURN, 0, nullptr);
    return false;
  }
  if (api.BIO_write(state_->In, buffer, static_cast<int>(*n)) != static_cast<int>(*n))
    throw Exception(TErrorKind::Tls, "TLS: out of memory for the data of " + settings_.Host);
  return true;
}

void TTlsConnection::SendAll(const std::string& data, const TWaitLimit& limit) {
  if (!IsOpen()) throw Exception(TErrorKind::Tls, "TLS: no connection with " + settings_.Host);
  const TOpenSsl& api = state_->Api;
  size_t done = 0;
  while (done < data.size()) {
    api.ERR_clear_error();
    const size_t chunk = std::min<size_t>(data.size() - done, INT_MAX);
    const int rc = api.SSL_write(state_->Ssl, data.data() + done, static_cast<int>(chunk));
    if (rc > 0) {
      done += static_cast<size_t>(rc);
      continue;
    }
    if (api.SSL_get_error(state_->Ssl, rc) != SSL_ERROR_WANT_READ || Feed(limit) != true)
      throw Exception(TErrorKind::Tls,
                      "TLS: sending to " + settings_.Host + " failed: " + QueuedErrorReason(api));
  }
  Flush(limit);
}

// The TCP end was fed to OpenSSL before a close_notify was read: with
// SSL_OP_IGNORE_UNEXPECTED_EOF both read as the end, this tells them apart.
bool TTlsConnection::EndUnconfirmed() const { return state_ && state_->PeerClosed; }

void TTlsConnection::MarkAnswerWhole() {
  if (state_) state_->AnswerWhole = true;
}

std::optional<size_t> TTlsConnection::Receive(char* buffer, size_t size, const TWaitLimit& limit) {
  if (!IsOpen()) throw Exception(TErrorKind::Tls, "TLS: no connection with " + settings_.Host);
  const TOpenSsl& api = state_->Api;
  for (;;) {
    api.ERR_clear_error();
    const int rc =
        api.SSL_read(state_->Ssl, buffer, static_cast<int>(std::min<size_t>(size, INT_MAX)));
    const int error = rc > 0 ? SSL_ERROR_NONE : api.SSL_get_error(state_->Ssl, rc);
    Flush(limit);  // what reading made OpenSSL answer (a key update)
    if (rc > 0) return static_cast<size_t>(rc);
    if (error == SSL_ERROR_ZERO_RETURN || (state_->PeerClosed && error != SSL_ERROR_SSL)) return 0;
    if (error != SSL_ERROR_WANT_READ)
      throw Exception(TErrorKind::Tls, "TLS: connection with " + settings_.Host +
                                           " failed: " + QueuedErrorReason(api));
    const std::optional<bool> more = Feed(limit);
    if (!more) return std::nullopt;
  }
}
