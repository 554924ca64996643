// The HTTP/1.0 client of the service: one connection per GET, the answer's
// status line and header read line by line and its body read to its declared
// length (or without one to the end of the connection) into the Body text or
// the body file, with every wait bounded.
#include "platform/net/HttpClient.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "platform/base/Exception.h"
#include "platform/base/FdGuard.h"
#include "platform/base/Files.h"
#include "platform/net/NetErrors.h"
#include "platform/net/ProxyTunnel.h"
#include "platform/net/Socket.h"
#include "platform/net/TlsConnection.h"
#include "platform/net/Url.h"

namespace {

constexpr size_t kReadBufferBytes = 64 * 1024;
// Below this the body text grows by doubling; above it, room for the whole
// bound is reserved once, so that no copy of a large body ever coexists with it.
constexpr size_t kBodyDoublingLimit = 1024 * 1024;
constexpr int kDefaultPort = 80;
constexpr int kDefaultTlsPort = 443;
// Room the answer's header text starts with: most answers' headers fit.
constexpr size_t kHeaderTextBytes = 512;

std::string HeaderLineTooLong() {
  return "HTTP header line exceeds " + std::to_string(kMaxHeaderLineBytes) + " bytes";
}

std::string HeaderTooLong() {
  return "HTTP header exceeds " + std::to_string(kMaxHeaderBytes) + " bytes";
}

// The failure of an answer whose connection ended before its declared length.
std::string ClosedShort(uint64_t received, uint64_t declared) {
  return "Connection closed after " + std::to_string(received) + " of " + std::to_string(declared) +
         " bytes of the answer";
}

std::string BodyTooLong() {
  return "HTTP body exceeds " + std::to_string(kMaxBodyBytes) + " bytes";
}

// Creates or truncates `path` for writing; throws when it cannot.
TFileHandle CreateOutputFile(const std::string& path) {
  TFileHandle fd = kNoFile;
  const FileResult created = CreateFileForWriting(path, fd);
  if (!created)
    throw Exception(TErrorKind::File, "Cannot create file " + path + ": " + created.Reason(),
                    created.Error());
  return fd;
}

// Writes all of `data` to the output file `path`; throws when it cannot.
void WriteOutput(TFileHandle fd, std::string_view data, const std::string& path) {
  const FileResult written = WriteAll(fd, data);
  if (!written)
    throw Exception(TErrorKind::File, "Cannot write file " + path + ": " + written.Reason(),
                    written.Error());
}

// Appends to the body text within the bound; false when it would pass it.
bool AppendBounded(std::string& body, std::string_view piece) {
  size_t needed = body.size() + piece.size();
  if (needed > kMaxBodyBytes) return false;
  if (needed > body.capacity()) {
    size_t grown = body.capacity() * 2;
    body.reserve(needed > kBodyDoublingLimit ? kMaxBodyBytes : (grown > needed ? grown : needed));
  }
  body.append(piece);
  return true;
}

}  // namespace

TWaitLimit RequestLimit(int64_t timeOutMs, const TStopDeadline* stop) {
  TWaitLimit limit;
  limit.StepMs = timeOutMs;
  const bool overflows = timeOutMs > INT64_MAX / kWholeRequestSteps;
  if (timeOutMs > 0 && !overflows) limit.Whole = TDeadline::InMs(timeOutMs * kWholeRequestSteps);
  limit.Whole = limit.Whole.Until(stop);
  return limit;
}

// Buffered reading of the answer: header lines within their bounds, then the
// body in pieces; every wait bounded by the client's time limit.
class TAnswerReader {
 public:
  TAnswerReader(TConnection& socket, const TWaitLimit& limit)
      : socket_(socket), limit_(limit), buffer_(new char[kReadBufferBytes]) {}

  // The next header line without its line end; false when the connection
  // ended before any byte of it. Throws on the time limit and the bounds.
  bool ReadLine(std::string& line) {
    for (;;) {
      const char* begin = buffer_.get() + begin_;
      const void* nl = std::memchr(begin, '\n', end_ - begin_);
      if (nl) return TakeLine(static_cast<const char*>(nl) + 1 - begin, line);
      if (end_ - begin_ > kMaxHeaderLineBytes + 1)
        throw Exception(TErrorKind::Protocol, HeaderLineTooLong());
      if (!Fill()) return end_ > begin_ && TakeLine(end_ - begin_, line);
    }
  }

  // The next piece of the body: bytes left over from the header first, then
  // what the socket delivers. Empty at the end of the connection, nothing
  // when the time limit passed without data.
  std::optional<std::string_view> ReadPiece() {
    if (end_ > begin_) {
      std::string_view piece(buffer_.get() + begin_, end_ - begin_);
      begin_ = end_;
      return piece;
    }
    std::optional<size_t> n = socket_.Receive(buffer_.get(), kReadBufferBytes, limit_);
    if (!n) return std::nullopt;
    begin_ = end_ = 0;
    return std::string_view(buffer_.get(), *n);
  }

 private:
  // Takes `size` bytes as one line, the LF and a CR before it removed.
  bool TakeLine(size_t size, std::string& line) {
    headerBytes_ += size;
    if (headerBytes_ > kMaxHeaderBytes) throw Exception(TErrorKind::Protocol, HeaderTooLong());
    line.assign(buffer_.get() + begin_, size);
    begin_ += size;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxHeaderLineBytes)
      throw Exception(TErrorKind::Protocol, HeaderLineTooLong());
    return true;
  }

  // Moves unread bytes to the front and reads more; false at the end of the
  // connection. The time limit passing here, before the body, is a timeout.
  bool Fill() {
    if (begin_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    std::optional<size_t> n =
        socket_.Receive(buffer_.get() + end_, kReadBufferBytes - end_, limit_);
    if (!n) throw SocketTimedOut();
    end_ += *n;
    return *n > 0;
  }

  TConnection& socket_;
  TWaitLimit limit_;
  // Left uninitialised: only bytes received are ever read, and zero-filling
  // 64 KiB for every request was a fifth of a cycle's instructions.
  std::unique_ptr<char[]> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t headerBytes_ = 0;
};

THttpClient::THttpClient() : connection_(std::make_unique<TSocket>()) {}
THttpClient::~THttpClient() = default;

bool THttpClient::Connected() const { return connection_->IsOpen(); }

bool THttpClient::Reports(int level) const { return OnStatus && level <= ReportLevel; }

void THttpClient::Report(int level, std::string_view status) {
  if (Reports(level)) OnStatus(*this, std::string(status));
}

void THttpClient::SetHeaderValue(const std::string& name, const std::string& value) {
  SetHeader(headers_, name, value);
}

void THttpClient::Disconnect() {
  if (!connection_->IsOpen()) return;
  Report(kStatusLevelConnection, "Disconnecting");
  connection_->Close();
}

void THttpClient::Get(const std::string& url) {
  Disconnect();
  std::string host;
  int port = 0;
  std::string request = PrepareRequest(url, host, port);
  if (!InputFileMode) Body.clear();
  bodyCutOff_ = false;
  limit_ = RequestLimit(TimeOut, StopDeadline);
  try {
    if (TimeOut > 0) Report(kStatusLevelDetail, "Timer On");
    OpenConnection(host, port);
    SendRequest(request);
    TAnswerReader reader(*connection_, limit_);
    ReadAnswerHead(reader);
    if (InputFileMode)
      ReadBodyFile(reader);
    else
      ReadBodyText(reader);
  } catch (...) {
    connection_->Close();
    throw;
  }
  if (declaredLength_) connection_->MarkAnswerWhole();  // only whole ones return
  Report(kStatusLevelConnection, "Request Close Socket");
  Disconnect();
  if (TimeOut > 0) Report(kStatusLevelDetail, "Timer Off");
  Report(kStatusLevelBasic, "Transaction Completed");
  ReportHttpFailure();
}

// Checks the URL and the settings, lets OnAboutToSend adjust the header list,
// picks the connection by the URL's scheme, and returns the request bytes with
// the host and port to connect to. An https request through a proxy goes
// through a tunnel and so has the form of a direct request.
std::string THttpClient::PrepareRequest(const std::string& url, std::string& host, int& port) {
  TUrl parts = ParseUrl(url);
  if (TimeOut < 0)
    throw Exception(TErrorKind::Config, "Invalid time limit: " + std::to_string(TimeOut) + " ms");
  const bool viaProxy = !Proxy.empty();
  const bool tls = parts.Scheme == "https";
  const bool proxyForm = viaProxy && !tls;
  headers_ = BuildRequestHeaders(parts.Host, HeaderInfo, proxyForm,
                                 {ContentType, RequestBody.size(), ExtraHeaders});
  if (OnAboutToSend) OnAboutToSend(*this);
  const int serverPort =
      parts.Port > 0 ? parts.Port : (Port != 0 ? Port : (tls ? kDefaultTlsPort : kDefaultPort));
  if ((!viaProxy || tls) && (serverPort < 1 || serverPort > 65535))
    throw Exception(TErrorKind::Config, "Invalid port " + std::to_string(serverPort));
  if (viaProxy) {
    host = Proxy;
    port = ProxyPort != 0 ? ProxyPort : kDefaultPort;
  } else {
    host = parts.Host;
    port = serverPort;
  }
  if (port < 1 || port > 65535)
    throw Exception(TErrorKind::Config, "Invalid proxy port " + std::to_string(port));
  connection_ = NewConnection(parts, serverPort);
  return FormatRequest(RequestTarget(url, parts, proxyForm), headers_, Method, RequestBody);
}

// Plain TCP for http; for https TLS over TCP, or over a proxy tunnel.
std::unique_ptr<TConnection> THttpClient::NewConnection(const TUrl& parts, int serverPort) {
  if (MakeConnection) return MakeConnection(parts);
  std::unique_ptr<TConnection> connection = std::make_unique<TSocket>();
  if (parts.Scheme != "https") return connection;
  TTlsSettings settings{parts.Host, CAFile, std::nullopt, serverPort};
  if (!CertSHA256.empty()) {
    settings.Pinned = ParseCertFingerprint(CertSHA256);
    if (!settings.Pinned)
      throw Exception(
          TErrorKind::Config,
          "TLS: CertSHA256 is not a SHA-256 fingerprint (64 hex digits): " + CertSHA256);
  }
  if (!Proxy.empty()) {
    connection = std::make_unique<TProxyTunnel>(std::move(connection), Proxy,
                                                parts.Host + ":" + std::to_string(serverPort));
  }
  return std::make_unique<TTlsConnection>(std::move(connection), std::move(settings));
}

void THttpClient::OpenConnection(const std::string& host, int port) {
  Report(kStatusLevelConnection, "Resolve Host");
  std::vector<TSocketAddress> addresses = ResolveHost(HostForLookup(host), port, limit_);
  Report(kStatusLevelConnection, "Connecting");
  connection_->Connect(addresses, limit_);
  Report(kStatusLevelConnection, "Connected");
}

void THttpClient::SendRequest(const std::string& request) {
  if (ReportLevel >= kStatusLevelDetail) {
    for (const std::string& line : LoggableRequestLines(request, ExtraHeaders))
      Report(kStatusLevelDetail, "WriteLn " + line);
  }
  connection_->SendAll(request, limit_);
  Report(kStatusLevelTransfer, "Request Sent");
}

// Reads the status line and the header lines up to the empty line (or the
// end of the connection); the answer's cookie and header text replace the
// previous answer's.
void THttpClient::ReadAnswerHead(TAnswerReader& reader) {
  std::string line;
  if (!reader.ReadLine(line))
    throw Exception(TErrorKind::NoAnswer, "Connection closed by the server without an answer");
  if (Reports(kStatusLevelDetail)) Report(kStatusLevelDetail, "ReadLn " + line);
  int code = ParseStatusCode(line);
  if (code < 0)
    throw Exception(TErrorKind::Protocol, "Invalid HTTP status line: " + line.substr(0, 64));
  statusCode_ = code;
  declaredLength_.reset();
  receivedCookie_.clear();
  std::string headerText;
  headerText.reserve(kHeaderTextBytes);
  headerText.append(line).append("\r\n");
  while (reader.ReadLine(line) && !line.empty()) TakeHeaderLine(line, headerText);
  StoreHeader(std::move(headerText));
}

void THttpClient::TakeHeaderLine(const std::string& line, std::string& headerText) {
  if (Reports(kStatusLevelDetail)) Report(kStatusLevelDetail, "ReadLn " + line);
  headerText.append(line).append("\r\n");
  std::string cookie;
  if (ParseSetCookie(line, cookie)) receivedCookie_ = cookie;
  // Of several lengths the largest counts: a body short of any is cut short.
  uint64_t length = 0;
  if (ParseContentLength(line, length) && StatusHasBody(statusCode_) &&
      (!declaredLength_ || length > *declaredLength_))
    declaredLength_ = length;
}

void THttpClient::StoreHeader(std::string&& headerText) {
  if (!OutputFileMode) {
    Header = std::move(headerText);
    return;
  }
  FdGuard file(CreateOutputFile(Header));
  WriteOutput(file.Get(), headerText, Header);
}

void THttpClient::ReadBodyText(TAnswerReader& reader) {
  Report(kStatusLevelTransfer, "Capture String");
  while (!declaredLength_ || Body.size() < *declaredLength_) {
    std::optional<std::string_view> piece = reader.ReadPiece();
    if (!piece) {
      bodyCutOff_ = !declaredLength_ || Body.size() < *declaredLength_;
      throw Exception(TErrorKind::CaptureAborted, kSocketCaptureAborted);
    }
    if (piece->empty()) return EndBody(Body.size());
    if (!AppendBounded(Body, WithinLength(*piece, Body.size()))) {
      std::string().swap(Body);  // an over-long body is refused whole
      throw Exception(TErrorKind::Protocol, BodyTooLong());
    }
  }
}

void THttpClient::ReadBodyFile(TAnswerReader& reader) {
  Report(kStatusLevelTransfer, "Capture File");
  FdGuard file(CreateOutputFile(Body));
  uint64_t written = 0;
  while (!declaredLength_ || written < *declaredLength_) {
    std::optional<std::string_view> piece = reader.ReadPiece();
    if (!piece) throw Exception(TErrorKind::SendAborted, kSocketSendAborted);
    if (piece->empty()) return EndBody(written);
    piece = WithinLength(*piece, written);
    written += piece->size();
    if (written > kMaxBodyBytes) {
      // An over-long body is refused whole: the file is emptied (a failure
      // to do so leaves the part written, as the refusal is reported anyway).
      TFileHandle emptied = kNoFile;
      if (CreateFileForWriting(Body, emptied)) FdGuard::CloseDescriptor(emptied);
      throw Exception(TErrorKind::Protocol, BodyTooLong());
    }
    WriteOutput(file.Get(), *piece, Body);
  }
}

// The part of `piece` that belongs to a body of which `received` bytes came
// before it: all of it without a declared length, else no byte past that
// length (what a server sends beyond it is not part of the answer).
std::string_view THttpClient::WithinLength(std::string_view piece, uint64_t received) const {
  if (!declaredLength_ || piece.size() <= *declaredLength_ - received) return piece;
  return piece.substr(0, static_cast<size_t>(*declaredLength_ - received));
}

// At the end of the connection: without a declared length, an end that the
// server never confirmed (TLS without close_notify, as when someone on the
// path cuts it) leaves the body cut off, like the time limit does.
void THttpClient::EndBody(uint64_t received) {
  if (!declaredLength_ && connection_->EndUnconfirmed()) bodyCutOff_ = true;
  CheckBodyComplete(received);
}

// At the end of the connection: a body short of its declared length fails.
void THttpClient::CheckBodyComplete(uint64_t received) const {
  if (declaredLength_ && received < *declaredLength_)
    throw Exception(TErrorKind::CutShort, ClosedShort(received, *declaredLength_));
}

// Statuses of 400 and above: OnFailure, and for 401 OnAuthenticationNeeded.
void THttpClient::ReportHttpFailure() {
  if (statusCode_ < 400) return;
  if (OnFailure) OnFailure(kCmdGet);
  if (statusCode_ == 401 && OnAuthenticationNeeded) OnAuthenticationNeeded(*this);
}
