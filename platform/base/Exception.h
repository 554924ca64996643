// The one error type of the program: a failure is an exception that carries a
// message text and a kind. The text is what the log shows; code that decides
// what a failure means (retry, report, give up) looks at the kind and its
// code, never at the words. A failure of the system may also carry its reason
// ("No space left on device") beside the text.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/base/ErrorCode.h"

// What went wrong, as far as any caller tells failures apart.
enum class TErrorKind {
  General,         // nothing a caller tells apart from other failures
  Socket,          // a socket call failed; Code() is its Windows Sockets number
  TimedOut,        // the time limit passed before the answer (10060)
  NameLookup,      // the host name gave no address ("Null Remote Address")
  Tls,             // TLS could not be loaded, agreed on, verified or carried on
  NoAnswer,        // the server ended or stayed silent without any answer
  CaptureAborted,  // the time limit passed in a text body; the part received is kept
  SendAborted,     // the same for a body written to a file
  CutShort,        // the answer ended before its declared length
  Protocol,        // the answer broke the protocol or a bound against hostile servers
  File,            // a file could not be read or written; Code() is the error code
  Config,          // a setting is not valid (a URL, a port, a fingerprint, a format)
};

class Exception : public std::runtime_error {
 public:
  // A failure of kind General.
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  // A failure of kind General whose message text stays as prescribed, with the
  // system's reason kept apart for the system log.
  Exception(const std::string& message, const std::string& reason)
      : std::runtime_error(message), reason_(reason) {}
  // A failure of `kind` with its `code` (a Windows Sockets number for Socket
  // and TimedOut, a system error code for File; else 0) and reason.
  Exception(TErrorKind kind, const std::string& message, int code = 0,
            const std::string& reason = "")
      : std::runtime_error(message), kind_(kind), code_(code), reason_(reason) {}

  // A file failure with the system's error code; Reason() is its wording.
  static Exception FileFailure(const std::string& message, TErrorCode code) {
    return Exception(TErrorKind::File, message, code, ErrorCodeText(code));
  }

  std::string Message() const { return what(); }
  TErrorKind Kind() const { return kind_; }
  // The number that goes with the kind (see the constructor); 0 when none.
  int Code() const { return code_; }
  // Why the system refused, as it words it; "" when not known.
  const std::string& Reason() const { return reason_; }

 private:
  TErrorKind kind_ = TErrorKind::General;
  int code_ = 0;
  std::string reason_;
};

// The kind of `e`: its Kind() when it is an Exception, General for any other.
inline TErrorKind KindOf(const std::exception& e) {
  const auto* failure = dynamic_cast<const Exception*>(&e);
  return failure ? failure->Kind() : TErrorKind::General;
}
