// TLS client connections through Schannel (SSPI), the system's own TLS, so
// that Windows updates keep it patched. The bytes go through the lower
// connection's bounded waits, as over plain TCP. Schannel makes the handshake
// with its own checks turned off (manual validation); the chain and the name
// are then checked with the system's chain engine and SSL policy before
// Connect returns, so nothing of the request leaves before the checks.
// Sessions are resumed by Schannel's own cache, keyed by the target name.
#define SECURITY_WIN32
// SCH_CREDENTIALS, the credentials that can allow TLS 1.3.
#define SCHANNEL_USE_BLACKLISTS
#include <windows.h>
// Order matters: windows.h first, then UNICODE_STRING, then the SSPI and
// certificate headers.
#include <subauth.h>
// (kept apart so that sorting keeps the order)
#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/base/Exception.h"
#include "platform/base/Files.h"
#include "platform/base/windows/WideText.h"
#include "platform/net/TlsConnection.h"
#include "platform/net/Url.h"

namespace {

// How long the alert of a refused handshake may take to leave.
constexpr int64_t kAlertWaitMs = 1000;

constexpr size_t kFeedBytes = 16 * 1024 + 512;  // one TLS record and its overhead
// A handshake takes a handful of rounds; a server that keeps it going longer
// than this is broken.
constexpr int kHandshakeRounds = 64;

constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_EXTENDED_ERROR | ISC_REQ_MANUAL_CRED_VALIDATION;

// The system's words for a status or error code, with its number.
std::string StatusText(long status) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(status));
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string words = n && text ? std::string(text, n) : "";
  if (text) LocalFree(text);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                            words.back() == '.'))
    words.pop_back();
  return words.empty() ? "error " + std::string(hex) : words + " (" + hex + ")";
}

bool IsTrustFailure(DWORD error) {
  switch (error) {
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING):
    case static_cast<DWORD>(CERT_E_UNTRUSTEDCA):
    case static_cast<DWORD>(CERT_E_UNTRUSTEDTESTROOT):
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE):
    case static_cast<DWORD>(CERT_E_ROLE):
    case static_cast<DWORD>(TRUST_E_BASIC_CONSTRAINTS):
      return true;
    default:
      return false;
  }
}

// Words for a refused certificate, close to those OpenSSL uses on Linux.
std::string PolicyReason(DWORD error) {
  switch (error) {
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
      return "the chain ends in a root certificate that is not trusted";
    case static_cast<DWORD>(CERT_E_CHAINING):
      return "unable to get local issuer certificate";
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE):
      return "certificate signature failure";
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return "certificate has expired";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
      return "unsuitable certificate purpose";
    default:
      return StatusText(static_cast<long>(error));
  }
}

// The policy error that a chain's trust status `status` stands for; 0 when
// it has none. Revocation is not checked (as with OpenSSL on Linux), so its
// unknown state is no error.
DWORD ChainError(DWORD status) {
  status &=
      ~static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
  if (status == CERT_TRUST_NO_ERROR) return 0;
  if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return static_cast<DWORD>(TRUST_E_CERT_SIGNATURE);
  if (status & CERT_TRUST_IS_PARTIAL_CHAIN) return static_cast<DWORD>(CERT_E_CHAINING);
  if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) return static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) return static_cast<DWORD>(CERT_E_EXPIRED);
  if (status & (CERT_TRUST_IS_NOT_VALID_FOR_USAGE | CERT_TRUST_CTL_IS_NOT_VALID_FOR_USAGE))
    return static_cast<DWORD>(CERT_E_WRONG_USAGE);
  if (status & CERT_TRUST_IS_REVOKED) return static_cast<DWORD>(CRYPT_E_REVOKED);
  if (status & CERT_TRUST_INVALID_BASIC_CONSTRAINTS)
    return static_cast<DWORD>(TRUST_E_BASIC_CONSTRAINTS);
  return static_cast<DWORD>(CERT_E_CHAINING);
}

// Which certificate anchors a chain: the system's root store, or the
// certificates of a CA file alone.
struct TChainEngine {
  HCERTCHAINENGINE Engine = nullptr;  // null: the system's roots
  ~TChainEngine() {
    if (Engine) CertFreeCertificateChainEngine(Engine);
  }
};

}  // namespace

std::string CertificateFailureText(long verifyResult, const std::string& reason,
                                   const std::string& host) {
  const auto error = static_cast<DWORD>(verifyResult);
  if (error == static_cast<DWORD>(CERT_E_CN_NO_MATCH))
    return "TLS: certificate of " + host + " does not match the host name";
  if (IsTrustFailure(error)) return "TLS: certificate of " + host + " is not trusted: " + reason;
  return "TLS handshake with " + host + " failed: " + reason;
}

// The Schannel objects of one connection and the bytes on their way.
struct TTlsState {
  CredHandle Cred{};
  bool HaveCred = false;
  CtxtHandle Ctx{};
  bool HaveCtx = false;
  SecPkgContext_StreamSizes Sizes{};
  HCERTSTORE Anchors = nullptr;  // the CA file's certificates
  std::string Outgoing;          // handshake bytes for the server
  std::string Incoming;          // bytes from the server not yet used
  std::string Plain;             // decrypted bytes not yet handed out
  size_t PlainAt = 0;
  bool AnyReceived = false;  // the server sent something in the handshake
  bool PeerClosed = false;   // the lower connection ended without close_notify
  bool Ended = false;        // the server's close_notify came
  ~TTlsState() {
    if (HaveCtx) DeleteSecurityContext(&Ctx);
    if (HaveCred) FreeCredentialsHandle(&Cred);
    if (Anchors) CertCloseStore(Anchors, 0);
  }
};

namespace {

// The certificates of a PEM file as the only trust anchors; a file that
// cannot be read or holds none fails before anything is connected.
HCERTSTORE LoadAnchors(const std::string& caFile) {
  std::string text;
  const FileResult read = ReadRegularFile(caFile, text);
  if (!read)
    throw Exception("TLS: cannot read CAFile " + caFile + ": " +
                    (read.Error() == EINVAL ? std::string("not a regular file") : read.Reason()));
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (!store) throw Exception("TLS: cannot set up TLS: " + StatusText(GetLastError()));
  static const std::string kBegin = "-----BEGIN CERTIFICATE-----";
  static const std::string kEnd = "-----END CERTIFICATE-----";
  int added = 0;
  for (size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at)) {
    const size_t end = text.find(kEnd, at);
    if (end == std::string::npos) break;
    const std::string block = text.substr(at, end + kEnd.size() - at);
    at = end + kEnd.size();
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
      continue;
    std::string der(size, '\0');
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                              nullptr, nullptr))
      continue;
    if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                         reinterpret_cast<const BYTE*>(der.data()), size,
                                         CERT_STORE_ADD_USE_EXISTING, nullptr))
      ++added;
  }
  if (added == 0) {
    CertCloseStore(store, 0);
    throw Exception("TLS: cannot read CAFile " + caFile + ": no certificate found");
  }
  return store;
}

// Client credentials for TLS 1.2 and later with Schannel's own checks off
// (ours follow the handshake). Windows 10 1809 and later take the newer
// structure that can allow TLS 1.3; older systems (and Wine) the older one,
// limited to TLS 1.2.
void AcquireCredentials(TTlsState& state) {
  constexpr DWORD kFlags =
      SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  TLS_PARAMETERS parameters{};
  parameters.grbitDisabledProtocols =
      SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
  SCH_CREDENTIALS credentials{};
  credentials.dwVersion = SCH_CREDENTIALS_VERSION;
  credentials.dwFlags = kFlags;
  credentials.cTlsParameters = 1;
  credentials.pTlsParameters = &parameters;
  wchar_t package[] = UNISP_NAME_W;
  SECURITY_STATUS status =
      AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &credentials,
                                nullptr, nullptr, &state.Cred, nullptr);
  if (status != SEC_E_OK) {
    SCHANNEL_CRED older{};
    older.dwVersion = SCHANNEL_CRED_VERSION;
    older.dwFlags = kFlags;
    older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    status = AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &older,
                                       nullptr, nullptr, &state.Cred, nullptr);
  }
  if (status != SEC_E_OK) throw Exception("TLS: cannot set up TLS: " + StatusText(status));
  state.HaveCred = true;
}

// The SHA-256 fingerprint of `cert`'s DER form.
bool Fingerprint(PCCERT_CONTEXT cert, TCertFingerprint& out) {
  DWORD length = static_cast<DWORD>(out.size());
  return CryptHashCertificate2(BCRYPT_SHA256_ALGORITHM, 0, nullptr, cert->pbCertEncoded,
                               cert->cbCertEncoded, out.data(), &length) &&
         length == out.size();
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
  Close();
  auto state = std::make_unique<TTlsState>();
  // A CA file that cannot be read fails before connecting.
  if (!settings_.Pinned && !settings_.CAFile.empty())
    state->Anchors = LoadAnchors(settings_.CAFile);
  AcquireCredentials(*state);
  state_ = std::move(state);
  try {
    lower_->Connect(addresses, limit);
    Handshake(limit);
  } catch (...) {
    Close();
    throw;
  }
}

namespace {

// The credentials ask for TLS 1.2 at least, but not every Schannel honours
// that (Wine ignores the newer credentials' limits): the version agreed on
// is checked before anything is sent.
void CheckProtocol(const TTlsState& state, const std::string& host) {
  SecPkgContext_ConnectionInfo info{};
  if (QueryContextAttributesW(const_cast<CtxtHandle*>(&state.Ctx), SECPKG_ATTR_CONNECTION_INFO,
                              &info) != SEC_E_OK)
    throw Exception("TLS handshake with " + host + " failed: cannot read the protocol version");
  constexpr DWORD kOld =
      SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
  if ((info.dwProtocol & kOld) != 0)
    throw Exception("TLS: " + host + " offers no protocol version of TLS 1.2 or later");
}

// Checks the server's certificate as the settings say: the pinned one alone,
// or the chain up to an anchor (the CA file's, or the system's roots) and the
// host name, through the system's SSL policy.
void CheckServer(const TTlsState& state, const TTlsSettings& settings) {
  const std::string& host = settings.Host;
  PCCERT_CONTEXT cert = nullptr;
  if (QueryContextAttributesW(const_cast<CtxtHandle*>(&state.Ctx), SECPKG_ATTR_REMOTE_CERT_CONTEXT,
                              &cert) != SEC_E_OK ||
      !cert)
    throw Exception("TLS handshake with " + host + " failed: the server sent no certificate");
  struct TCertGuard {
    PCCERT_CONTEXT Cert;
    ~TCertGuard() { CertFreeCertificateContext(Cert); }
  } certGuard{cert};

  if (settings.Pinned) {
    TCertFingerprint digest{};
    if (!Fingerprint(cert, digest))
      throw Exception("TLS handshake with " + host +
                      " failed: cannot hash the certificate: " + StatusText(GetLastError()));
    if (digest != *settings.Pinned)
      throw Exception("TLS: certificate of " + host + " does not match CertSHA256");
    return;
  }

  TChainEngine engine;
  if (state.Anchors) {
    // Systems that predate the exclusive flags (and Wine) know the structure
    // without its last member.
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.hExclusiveRoot = state.Anchors;
    bool made = false;
    for (const DWORD size :
         {static_cast<DWORD>(sizeof config),
          static_cast<DWORD>(offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags))}) {
      config.cbSize = size;
      if ((made = CertCreateCertificateChainEngine(&config, &engine.Engine))) break;
    }
    if (!made) throw Exception("TLS: cannot set up TLS: " + StatusText(GetLastError()));
  }
  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  char* usages[] = {serverAuth};
  CERT_CHAIN_PARA chainPara{};
  chainPara.cbSize = sizeof chainPara;
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(engine.Engine, cert, nullptr, cert->hCertStore, &chainPara, 0,
                               nullptr, &chain))
    throw Exception("TLS handshake with " + host +
                    " failed: cannot build the certificate chain: " + StatusText(GetLastError()));
  struct TChainGuard {
    PCCERT_CHAIN_CONTEXT Chain;
    ~TChainGuard() { CertFreeCertificateChain(Chain); }
  } chainGuard{chain};

  // The chain's own verdict first (not every SSL policy looks at all of it:
  // Wine's passes a chain that ends below any root), then the policy with
  // the name.
  if (const DWORD error = ChainError(chain->TrustStatus.dwErrorStatus))
    throw Exception(CertificateFailureText(static_cast<long>(error), PolicyReason(error), host));
  std::wstring name = WideText(HostForLookup(host));
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA extra{};
  extra.cbSize = sizeof extra;
  extra.dwAuthType = AUTHTYPE_SERVER;
  extra.pwszServerName = name.data();
  CERT_CHAIN_POLICY_PARA policyPara{};
  policyPara.cbSize = sizeof policyPara;
  policyPara.pvExtraPolicyPara = &extra;
  CERT_CHAIN_POLICY_STATUS policyStatus{};
  policyStatus.cbSize = sizeof policyStatus;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policyPara, &policyStatus))
    throw Exception("TLS handshake with " + host +
                    " failed: cannot check the certificate: " + StatusText(GetLastError()));
  if (policyStatus.dwError != 0)
    throw Exception(CertificateFailureText(static_cast<long>(policyStatus.dwError),
                                           PolicyReason(policyStatus.dwError), host));
}

}  // namespace

// Runs the handshake to its end, then checks the server; a refused server has
// received nothing but the handshake's own messages.
void TTlsConnection::Handshake(const TWaitLimit& limit) {
  TTlsState& s = *state_;
  const std::string failed = "TLS handshake with " + settings_.Host + " failed: ";
  std::wstring target = WideText(HostForLookup(settings_.Host));
  try {
    for (int round = 0; round < kHandshakeRounds; ++round) {
      SecBuffer in[2] = {
          {static_cast<unsigned long>(s.Incoming.size()), SECBUFFER_TOKEN, s.Incoming.data()},
          {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
      SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
      SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, out};
      unsigned long attributes = 0;
      const SECURITY_STATUS status =
          InitializeSecurityContextW(&s.Cred, s.HaveCtx ? &s.Ctx : nullptr, target.data(),
                                     kContextFlags, 0, 0, s.HaveCtx ? &inDesc : nullptr, 0,
                                     s.HaveCtx ? nullptr : &s.Ctx, &outDesc, &attributes, nullptr);
      // The first call makes the context unless it failed outright.
      if (!s.HaveCtx && status >= 0) s.HaveCtx = true;
      if (out[0].pvBuffer) {
        s.Outgoing.append(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer);
        FreeContextBuffer(out[0].pvBuffer);
      }
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        // Keep what came and wait for the rest of the record.
      } else if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0) {
        s.Incoming.erase(0, s.Incoming.size() - in[1].cbBuffer);
      } else {
        s.Incoming.clear();
      }
      if (status == SEC_E_OK) {
        Flush(limit);
        CheckProtocol(s, settings_.Host);
        CheckServer(s, settings_);
        if (QueryContextAttributesW(&s.Ctx, SECPKG_ATTR_STREAM_SIZES, &s.Sizes) != SEC_E_OK)
          throw Exception(failed + "cannot read the record sizes");
        return;
      }
      if (status == SEC_I_INCOMPLETE_CREDENTIALS) continue;  // no client certificate: go on
      if (status != SEC_I_CONTINUE_NEEDED && status != SEC_E_INCOMPLETE_MESSAGE)
        ThrowHandshakeFailure(static_cast<int>(status));
      Flush(limit);
      if (status == SEC_I_CONTINUE_NEEDED && !s.Incoming.empty()) continue;
      const std::optional<bool> more = Feed(limit);
      if (!more) throw Exception(failed + "timed out");
      if (!*more) throw Exception(failed + "connection closed by the server");
      // The first byte of a TLS record from a server is a handshake or an alert.
      if (!s.AnyReceived) {
        s.AnyReceived = true;
        const auto first = static_cast<unsigned char>(s.Incoming[0]);
        if (first != 0x16 && first != 0x15)
          throw Exception(failed +
                          "the server does not answer in TLS (no TLS record): is the port an "
                          "HTTPS port?");
      }
    }
    throw Exception(failed + "the handshake does not end");
  } catch (const Exception& e) {
    if (e.Message().starts_with("TLS")) throw;
    throw Exception(failed + e.Message());
  }
}

void TTlsConnection::ThrowHandshakeFailure(int sslResult) {
  const std::string& host = settings_.Host;
  try {
    // The alert that tells the server why, when there is one.
    Flush(TWaitLimit{kAlertWaitMs, TDeadline::InMs(kAlertWaitMs)});
  } catch (const Exception&) {
  }
  const auto status = static_cast<SECURITY_STATUS>(sslResult);
  if (status == SEC_E_ALGORITHM_MISMATCH || status == SEC_E_UNSUPPORTED_FUNCTION)
    throw Exception("TLS: " + host + " offers no protocol version of TLS 1.2 or later");
  throw Exception("TLS handshake with " + host + " failed: " + StatusText(status));
}

void TTlsConnection::Flush(const TWaitLimit& limit) {
  if (state_->Outgoing.empty()) return;
  std::string bytes = std::move(state_->Outgoing);
  state_->Outgoing.clear();
  lower_->SendAll(bytes, limit);
}

// Appends the next bytes from the server: true when some came, false at the
// end of the connection, nothing when the limit passed.
std::optional<bool> TTlsConnection::Feed(const TWaitLimit& limit) {
  char buffer[kFeedBytes];
  const std::optional<size_t> n = lower_->Receive(buffer, sizeof buffer, limit);
  if (!n) return std::nullopt;
  if (*n == 0) {
    state_->PeerClosed = true;
    return false;
  }
  state_->Incoming.append(buffer, *n);
  return true;
}

void TTlsConnection::SendAll(const std::string& data, const TWaitLimit& limit) {
  if (!IsOpen()) throw Exception("TLS: no connection with " + settings_.Host);
  TTlsState& s = *state_;
  const size_t most = s.Sizes.cbMaximumMessage ? s.Sizes.cbMaximumMessage : 16384;
  std::string record;
  for (size_t done = 0; done < data.size();) {
    const size_t chunk = std::min(data.size() - done, most);
    record.assign(s.Sizes.cbHeader + chunk + s.Sizes.cbTrailer, '\0');
    std::memcpy(record.data() + s.Sizes.cbHeader, data.data() + done, chunk);
    SecBuffer buffers[4] = {
        {s.Sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
        {static_cast<unsigned long>(chunk), SECBUFFER_DATA, record.data() + s.Sizes.cbHeader},
        {s.Sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + s.Sizes.cbHeader + chunk},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = EncryptMessage(&s.Ctx, 0, &desc, 0);
    if (status != SEC_E_OK)
      throw Exception("TLS: sending to " + settings_.Host + " failed: " + StatusText(status));
    record.resize(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
    lower_->SendAll(record, limit);
    done += chunk;
  }
}

bool TTlsConnection::EndUnconfirmed() const { return state_ && state_->PeerClosed; }

// Each connection has credentials of its own, so no session outlives it.
void TTlsConnection::MarkAnswerWhole() {}

std::optional<size_t> TTlsConnection::Receive(char* buffer, size_t size, const TWaitLimit& limit) {
  if (!IsOpen()) throw Exception("TLS: no connection with " + settings_.Host);
  TTlsState& s = *state_;
  const std::string failed = "TLS: connection with " + settings_.Host + " failed: ";
  // Each turn hands out bytes, decrypts a record or waits (bounded) for more.
  for (;;) {
    if (s.PlainAt < s.Plain.size()) {
      const size_t n = std::min(size, s.Plain.size() - s.PlainAt);
      std::memcpy(buffer, s.Plain.data() + s.PlainAt, n);
      s.PlainAt += n;
      return n;
    }
    if (s.Ended) return 0;
    SECURITY_STATUS status = SEC_E_INCOMPLETE_MESSAGE;
    SecBuffer buffers[4] = {
        {static_cast<unsigned long>(s.Incoming.size()), SECBUFFER_DATA, s.Incoming.data()},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr}};
    const bool alert = !s.Incoming.empty() && s.Incoming[0] == 0x15;  // a TLS 1.2 alert record
    if (!s.Incoming.empty()) {
      SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
      status = DecryptMessage(&s.Ctx, &desc, 0, nullptr);
    }
    if (status == SEC_E_OK || status == SEC_I_RENEGOTIATE || status == SEC_I_CONTEXT_EXPIRED) {
      std::string plain, extra;
      for (const SecBuffer& b : buffers) {
        if (b.BufferType == SECBUFFER_DATA && b.pvBuffer)
          plain.assign(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
        if (b.BufferType == SECBUFFER_EXTRA && b.pvBuffer)
          extra.assign(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
      }
      s.Plain = std::move(plain);
      s.PlainAt = 0;
      s.Incoming = std::move(extra);
      // close_notify; Wine's Schannel hands it over as an alert record
      // without data instead.
      if (status == SEC_I_CONTEXT_EXPIRED || (status == SEC_E_OK && alert && s.Plain.empty()))
        s.Ended = true;
      if (status == SEC_I_RENEGOTIATE) {
        // A message of the handshake protocol after the handshake (a TLS 1.3
        // ticket or key update): Schannel takes it through the handshake call.
        SecBuffer in[2] = {
            {static_cast<unsigned long>(s.Incoming.size()), SECBUFFER_TOKEN, s.Incoming.data()},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
        SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
        SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, out};
        unsigned long attributes = 0;
        std::wstring target = WideText(HostForLookup(settings_.Host));
        const SECURITY_STATUS again =
            InitializeSecurityContextW(&s.Cred, &s.Ctx, target.data(), kContextFlags, 0, 0, &inDesc,
                                       0, nullptr, &outDesc, &attributes, nullptr);
        if (out[0].pvBuffer) {
          s.Outgoing.append(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer);
          FreeContextBuffer(out[0].pvBuffer);
        }
        if (again != SEC_E_OK && again != SEC_I_CONTINUE_NEEDED)
          throw Exception(failed + StatusText(again));
        if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0)
          s.Incoming.erase(0, s.Incoming.size() - in[1].cbBuffer);
        else
          s.Incoming.clear();
        Flush(limit);
      }
      continue;
    }
    if (status != SEC_E_INCOMPLETE_MESSAGE) throw Exception(failed + StatusText(status));
    const std::optional<bool> more = Feed(limit);
    if (!more) return std::nullopt;
    if (!*more) return 0;  // the end without close_notify: EndUnconfirmed tells
  }
}
