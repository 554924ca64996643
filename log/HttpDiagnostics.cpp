// The lines of the HTTP clients' events and answers: the filter of progress
// messages, and the body and the cookie of every answer as log lines.
#include "log/HttpDiagnostics.h"

namespace {

// Progress messages of the timer and of the per-line reading and writing.
const std::string kDroppedStatusPrefixes = "Timer/ReadL/Write/";

}  // namespace

bool ShowsHttpStatus(const std::string& status) {
  const std::string needle = status.substr(0, 5) + "/";
  return kDroppedStatusPrefixes.find(needle) == std::string::npos;
}

// The body is viewed, not copied, and its line breaks are dropped or escaped
// while the line is written: an answer of 16 MiB is never held twice.
void LogReceivedData(TLogSink& log, const std::string& section, std::string_view body,
                     const std::string& cookie, bool stripLineBreaks) {
  if (!body.empty()) {
    log.WriteLogLevel(4, "[%s] data rcvd.: %s", section,
                      stripLineBreaks ? ServerTextWithoutLineBreaks(body) : ServerText(body));
  }
  if (!cookie.empty())
    log.WriteLogLevel(4, "[%s] set cookie: %s", section, ServerTextWithoutLineBreaks(cookie));
}
