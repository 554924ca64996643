// The provider seam: how one server section's update is asked for and judged.
// A protocol builds the requests of one update and judges each answer; the
// update pass (UpdateServer) sends them and does everything else the same way
// for every protocol: the schedule, "LastAttmpt" and "LastUpdate", the result
// lines, the hold, the deferral a 429 or 503 answer asks for, and the hook.
// The pass never knows a protocol's name.
//
// How to add a protocol:
//   1. Derive from TProtocol in a new file update/<Name>Protocol.cpp.
//      FamiliesFor() says which addresses the server publishes (the schedule
//      reads their change times), given what ReadTexts() read of "URL" and
//      "Data" for a protocol whose requests send them (the decision reads
//      them once and the session gets them in TUpdateInput::Texts);
//      StateKeys() names the keys its steps write
//      (left out of the settings' fingerprint, so writing them never ends a
//      hold); Start() makes a TUpdateSession for one update.
//   2. The session's Begin() returns the first step: a request, or a verdict
//      without one (no address, a refused setting). Judge() takes the answer
//      of each request and returns the next request or the verdict. Keep both
//      pure: read the settings from the TIniFile of TUpdateInput, write
//      nothing, hand keys to store back in TStep::Writes.
//   3. Add it to the table of KnownProtocols() (update/Protocol.cpp) under the
//      name that "Protocol=" gives, its keys to config/IniNames.h and to the
//      table of known keys of /CHECK (IniKeys.cpp), and what /CHECK should say about its settings
//      to Problems().
//   4. A protocol that does not speak HTTP adds its kind to TRequestKind, the
//      fields it needs to TRequest, and its sender to SendRequest
//      (update/UpdateServer.cpp); its answer comes back as a TAnswer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/IniFile.h"
#include "config/SecretKey.h"
#include "log/SecretMask.h"
#include "platform/net/HttpMessage.h"

// Keys and values a step asks to store in the server's section.
using TStateWrites = std::vector<std::pair<std::string, std::string>>;

// How a request travels: HTTP through the update client, or a DNS message
// (Body) exchanged with DnsHost at DnsPort.
enum class TRequestKind { Http, Dns };

// One request of an update.
struct TRequest {
  TRequestKind Kind = TRequestKind::Http;
  std::string Method = "GET";  // GET, POST, PUT, PATCH or DELETE
  std::string Url;
  std::string Body;                            // sent when not empty
  std::string ContentType = kFormContentType;  // the "Content-type" line's value
  THeaderList Headers;  // after the fixed lines; values masked in progress messages
  std::string Shown;    // the request as the log lines show it (never a secret)
  std::string DnsHost;  // Dns: the name server's name or address
  int DnsPort = 53;
};

// The answer to a request.
struct TAnswer {
  int Status = 0;             // the HTTP status code
  const std::string& Header;  // status line and header lines, CR LF after each
  const std::string& Body;
};

// What a step of an update asks for.
enum class TStepKind {
  Send,          // send Request, then hand its answer to Judge
  Updated,       // success: "LastUpdate" and "Updated [<section>] <Shown>"
  Unsuccessful,  // "Unsuccessful UPDATE [<section>] <Shown> Response: <Text>"
  Refused,       // a setting refused before any request: "UPDATE [<section>] failed - <Text>"
  Held,          // a stop answer: the server held with <Text> as what it answered
  NoAddress,     // no address to send: "Invalid IP - no UPDATE"
};

struct TStep {
  TStep(TStepKind kind = TStepKind::Refused) : Kind(kind) {}  // NOLINT: a step of that kind

  TStepKind Kind;
  TRequest Request;   // Send
  std::string Shown;  // Updated, Unsuccessful: what the line shows
  std::string Text;   // Unsuccessful: what the server said (the line quotes 150
                      // characters); Refused: the reason; Held: the stop text
  // The answer handed to the hook and kept in "Held": a view of the last
  // answer's body, valid until the next request.
  std::string_view Answer;
  TStateWrites Writes;  // stored in the section before the step is acted on
};

// A step that refuses the update before any request, saying why.
TStep RefusedStep(std::string why);

// "URL" and "Data" of a server section as one read gives them (each the key,
// its File form or "${NAME}", with a refusal when it cannot be used): the
// check reads them for the decision and the update sends what it read.
struct TRequestTexts {
  TSecretValue Url;
  TSecretValue Data;
};

// What an update starts from.
struct TUpdateInput {
  const TIniFile& Ini;
  std::string Section;
  // The [Status] addresses as stored, {IPv4, IPv6}; not checked.
  std::vector<std::string> Stored;
  // The secrets never shown: the values a session reads from files or the
  // environment (and what it builds of them) join it; none when null.
  TSecretMask* Mask = nullptr;
  // "URL" and "Data" as the check read them for the decision; a session
  // that sends them reads them itself when null.
  const TRequestTexts* Texts = nullptr;
};

// One update of one server: a short dialogue of requests and answers.
class TUpdateSession {
 public:
  virtual ~TUpdateSession() = default;
  // The first step. Never throws but for a format that the URL expansion
  // rejects, which ends the service as a bad "URL" always has.
  virtual TStep Begin() = 0;
  // The step after the answer to the last request. Never throws.
  virtual TStep Judge(const TAnswer& answer) = 0;
  // The addresses this update sends, joined by a blank (for the hook); set by Begin.
  std::string Sent;

 protected:
  // The mask that secrets read by the session join: the input's, or the
  // session's own when the input has none.
  void UseMask(TSecretMask* mask) { mask_ = mask; }
  TSecretMask& Mask() { return mask_ != nullptr ? *mask_ : ownMask_; }
  // `key` of `section` as a secret-capable key is read (the key, its File
  // form or "${NAME}"), a hidden value joining Mask(); a refusal is kept in
  // `refusal` (the first one only) and gives "".
  std::string ReadSecret(const TIniFile& ini, const std::string& section, const std::string& key,
                         std::string& refusal, bool* hidden = nullptr);
  // The addresses of `families` that `section` sends (ServerAddresses of
  // update/Addresses.h) into `addresses`, with Sent set from them; the step
  // that ends the update when there is none to send (NoAddress, or Refused
  // saying why), else nothing.
  std::optional<TStep> TakeServerAddresses(const TIniFile& ini, const std::string& section,
                                           unsigned families, std::vector<std::string>& addresses);

 private:
  TSecretMask* mask_ = nullptr;
  TSecretMask ownMask_;
};

// A way of updating a server, chosen by "Protocol=".
class TProtocol {
 public:
  virtual ~TProtocol() = default;
  // "URL" and "Data" as the protocol's requests use them; none for a
  // protocol whose families and requests do not depend on them.
  virtual std::optional<TRequestTexts> ReadTexts(const TIniFile& ini,
                                                 const std::string& section) const {
    (void)ini;
    (void)section;
    return std::nullopt;
  }
  // The address families (kFamily4, kFamily6 of update/Addresses.h) whose
  // change makes the server due, given the texts ReadTexts gave.
  virtual unsigned FamiliesFor(const TIniFile& ini, const std::string& section,
                               const std::optional<TRequestTexts>& texts) const = 0;
  // FamiliesFor with the texts read now.
  unsigned Families(const TIniFile& ini, const std::string& section) const {
    return FamiliesFor(ini, section, ReadTexts(ini, section));
  }
  // The keys the protocol's steps write into a server section.
  virtual std::vector<std::string> StateKeys() const { return {}; }
  // The address whose host /STATUS shows for the server.
  virtual std::string Target(const TIniFile& ini, const std::string& section) const = 0;
  // What /CHECK reports about a server section's settings, each an error
  // that keeps updates from working; `valueOf` gives a key's value ("" when missing).
  virtual std::vector<std::string> Problems(
      const std::function<std::string(const std::string& key)>& valueOf) const {
    (void)valueOf;
    return {};
  }
  // A new session for one update.
  virtual std::unique_ptr<TUpdateSession> Start(const TUpdateInput& input) const = 0;
};

// The protocol a "Protocol" setting names: "" and "http" the generic request,
// letter case ignored; nullptr for a name no protocol has.
const TProtocol* FindProtocol(const std::string& name);
// The protocol of a server section; nullptr when its "Protocol" is unknown.
const TProtocol* ProtocolOf(const TIniFile& ini, const std::string& section);
// The protocol whose families a section's schedule follows: its own, or the
// generic request's for a section whose protocol is unknown.
const TProtocol& ScheduleProtocolOf(const TIniFile& ini, const std::string& section);
// The families whose change makes a server due; those of the generic
// request for a section whose protocol is unknown (so that its failure line
// comes when an update would).
unsigned ServerFamilies(const TIniFile& ini, const std::string& section);
// The names "Protocol" accepts, for messages: "http, cloudflare, ...".
std::string ProtocolNames();
// True for a key that some protocol writes (letter case ignored).
bool IsProtocolStateKey(const std::string& key);
