// The update of one server section below the service class: the protocol's
// requests sent through the update client, the answers judged, and what the
// update leaves in the INI file (the attempt, a success, a hold, a deferral),
// its lines in the log and its events reported upward.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "config/IniFile.h"
#include "log/LogSink.h"
#include "log/SecretMask.h"
#include "platform/base/Deadline.h"
#include "platform/net/HttpClient.h"

class TProtocol;
struct TRequestTexts;

// How much of an answer an event's result carries (the hook's ZELVO_RESULT).
constexpr size_t kHookResultChars = 150;

// Where a server's events go: "failed" and "updated" with the addresses sent
// and the answer or the failure's message. The service records them, runs
// the hook and tells the status listener. Never throws.
class TServerEvents {
 public:
  virtual ~TServerEvents() = default;
  virtual void ReportEvent(const std::string& event, const std::string& section,
                           const std::string& address, const std::string& result) = 0;
};

// What an update works with: the INI file, the update client, the secrets
// read in this cycle, the log, the events, the stop's deadline; the section
// being updated; and the URL being sent, which the client's failure lines name.
struct TUpdateStep {
  TIniFile& Ini;
  THttpClient& Http;
  TSecretMask& Secrets;
  TLogSink& Log;
  TServerEvents& Events;
  const TStopDeadline& Stop;
  std::string& UpdateUrl;
  std::string Section;
};

// How an update ended.
enum class TUpdateEnd {
  UnknownProtocol,  // "Protocol" names no known protocol (logged, reported)
  Deferred,         // a server's earlier answer asked to wait; nothing sent
  NoAddress,        // a due update with no address to send ("Invalid IP - no UPDATE")
  Failed,           // refused setting, transport failure or unsuccessful answer
  Held,             // a stop answer: the server is held until its settings change
  Updated,          // a success, stored in "LastUpdate"
};

// Runs the update of the step's section through `protocol` (the section's,
// read once by the caller) with the stored addresses `stored` ({IPv4, IPv6}
// as UpdateAddresses gives them) and returns how it ended. Every failure is
// logged and reported; throws what a failed INI write throws and what the
// expansion of a URL or Data rejects.
// `texts` are "URL" and "Data" as the check read them (the session reads
// them itself when null).
TUpdateEnd RunUpdate(TUpdateStep& step, const TProtocol& protocol,
                     const std::vector<std::string>& stored, const TRequestTexts* texts = nullptr);

// The stored addresses an update of `section` starts from: [Status] LastIP
// and LastIP6, the latter replaced by the address a server with "HostId6"
// publishes ("" when none can be computed).
std::vector<std::string> UpdateAddresses(const TIniFile& ini, const std::string& section);

// The "DeferredUntil" of `section` while it is later than `now` (a server's
// answer asked to wait); nothing when there is none or it cannot be read.
std::optional<std::string> DeferredUntil(const TIniFile& ini, const std::string& section,
                                         double now);

// The contact sent in "From" and "User-Agent": [Source] Contact, or ours.
std::string ContactOf(const TIniFile& ini);
