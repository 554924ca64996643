// The service's HTTP/1.0 client: one GET at a time over POSIX sockets, with the
// exact request form the update providers and routers see, a time limit on
// every step, and bounds against hostile servers. Failures of the transport are
// thrown as Exception with a message text ("10061: Connection refused", "Null
// Remote Address", "Socket capture aborted", ...) and the kind that callers
// decide by; HTTP statuses of 400 and above are reported through
// OnFailure/OnAuthenticationNeeded instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Deadline.h"
#include "platform/net/HttpMessage.h"

// Progress message levels passed to OnStatus when not above ReportLevel.
constexpr int kStatusLevelBasic = 1;
constexpr int kStatusLevelConnection = 2;
constexpr int kStatusLevelTransfer = 4;
constexpr int kStatusLevelDetail = 8;
// Every level at once: what a "Log" setting above 2 asks for.
constexpr int kStatusLevelAll = 31;

// Bounds against servers that send too much.
constexpr size_t kMaxHeaderLineBytes = 8 * 1024;
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;

// A request ends after this many time limits in all, however slowly data comes.
constexpr int64_t kWholeRequestSteps = 4;

// The limit of a request with the time limit `timeOutMs` (0: none): each step
// `timeOutMs`, the whole kWholeRequestSteps times that, and never past the
// deadline of a stop requested through `stop` (null: none).
TWaitLimit RequestLimit(int64_t timeOutMs, const TStopDeadline* stop);

// The request kind passed to OnFailure.
constexpr int kCmdGet = 0;

class TConnection;
class TAnswerReader;
struct TUrl;

class THttpClient {
 public:
  THttpClient();
  ~THttpClient();
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  // Settings.
  int64_t TimeOut = 0;  // milliseconds of inactivity allowed per step; 0: no limit
  int Port = 0;         // used when the URL names no port; 0: 80, for https 443
  std::string Proxy;    // non-empty: connect here and send the whole URL (https: tunnel)
  int ProxyPort = 0;    // 0: 80
  int ReportLevel = 0;
  std::string Body = "Default.htm";  // body text, or body file name in InputFileMode
  std::string Header = "Head.txt";   // header text, or header file name in OutputFileMode
  bool InputFileMode = false;        // body goes to the file named by Body
  bool OutputFileMode = false;       // header goes to the file named by Header
  THeaderInfo HeaderInfo;
  std::string Method = "GET";  // the request line's method, sent as given
  std::string RequestBody;     // sent after the header with Content-Length when not empty
  std::string ContentType = kFormContentType;  // the "Content-type" line's value
  THeaderList ExtraHeaders;  // sent after the fixed lines; values masked in progress messages
  std::string CAFile;        // https: PEM file of the CAs to trust instead of the system's
  std::string CertSHA256;    // https: fingerprint of the one certificate to accept
  // For tests and the fuzzer: when set, makes every request's connection
  // instead of TCP or TLS.
  std::function<std::unique_ptr<TConnection>(const TUrl& url)> MakeConnection;
  // When set, every wait also ends at the deadline of a requested stop, as if
  // the time limit had passed.
  const TStopDeadline* StopDeadline = nullptr;

  // Events, called on the calling thread while Get runs.
  std::function<void(THttpClient& sender, const std::string& status)> OnStatus;
  std::function<void(int cmd)> OnFailure;                           // status >= 400
  std::function<void(THttpClient& sender)> OnAuthenticationNeeded;  // status 401
  std::function<void(THttpClient& sender)> OnAboutToSend;           // before connecting

  // One HTTP GET; returns once the body has been read whole: to its declared
  // Content-Length (bytes past it are not taken, and the server need not end
  // the connection), or without one to the end of the connection. Each step
  // waits at most TimeOut, the whole request (lookup to the end of the body)
  // at most kWholeRequestSteps times that. Throws Exception on every
  // transport failure: "Empty URL", "Null Remote Address",
  // the TLS failures (texts beginning "TLS"), a proxy's refusal of the https
  // tunnel ("Proxy ... refused the tunnel to ..."), socket errors as
  // "<number>: <description>" (a time limit passing before the body: 10060),
  // "Socket capture aborted" (text body cut off by a time limit, the part
  // received kept in Body), "Socket send aborted" (the same in file mode),
  // "Connection closed after N of M bytes of the answer" (a body short of its
  // Content-Length), and the bounds on header and body.
  void Get(const std::string& url);
  // Closes the connection if one is open.
  void Disconnect();
  // True while a connection is open (only inside Get: each Get closes its own).
  bool Connected() const;

  // The header list of the request being assembled; valid inside OnAboutToSend.
  // Replaces the value of the header `name` or appends it at the end.
  void SetHeaderValue(const std::string& name, const std::string& value);
  const THeaderList& OutgoingHeaders() const { return headers_; }

  // The value of the last Set-Cookie line of the latest answer; "" when none.
  // Kept when a request fails before an answer arrives.
  const std::string& ReceivedCookie() const { return receivedCookie_; }
  // True when the latest text body was cut off by the time limit ("Socket
  // capture aborted") before its end: short of its declared length, or with
  // no length declared; or when a body (text or file) without a declared
  // length ended without TLS close_notify. An address that runs into such a
  // cut is not whole.
  bool BodyCutOff() const { return bodyCutOff_; }
  // The HTTP status code of the latest answer; 0 before one was read.
  int StatusCode() const { return statusCode_; }

 private:
  bool Reports(int level) const;
  void Report(int level, std::string_view status);
  std::string PrepareRequest(const std::string& url, std::string& host, int& port);
  std::unique_ptr<TConnection> NewConnection(const TUrl& parts, int serverPort);
  void OpenConnection(const std::string& host, int port);
  void SendRequest(const std::string& request);
  void ReadAnswerHead(TAnswerReader& reader);
  void TakeHeaderLine(const std::string& line, std::string& headerText);
  void ReadBodyText(TAnswerReader& reader);
  void ReadBodyFile(TAnswerReader& reader);
  void StoreHeader(std::string&& headerText);
  std::string_view WithinLength(std::string_view piece, uint64_t received) const;
  void EndBody(uint64_t received);
  void CheckBodyComplete(uint64_t received) const;
  void ReportHttpFailure();

  std::unique_ptr<TConnection> connection_;
  TWaitLimit limit_;
  THeaderList headers_;
  std::string receivedCookie_;
  int statusCode_ = 0;
  std::optional<uint64_t> declaredLength_;
  bool bodyCutOff_ = false;
};
