// The one reader of a server section's stored state: its stamps, the latest
// change of the addresses it sends, its hold. The cycle's check and /STATUS
// both read through it, with one contract for a stamp that cannot be read:
// it raises TUnreadableStamp, which the cycle logs and lets end the service
// and /STATUS names.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "config/IniFile.h"
#include "config/TimeStamp.h"
#include "platform/base/Exception.h"
#include "update/Protocol.h"
#include "update/Schedule.h"

// A stored stamp that gives no valid date and time: the failure the cycle
// raises ("Invalid argument to date encode" or "... time encode") and the
// stamp's text.
class TUnreadableStamp : public Exception {
 public:
  TUnreadableStamp(std::string text, TStampParse result)
      : Exception(StampFailureText(result)), Text(std::move(text)) {}
  std::string Text;
};

// The stamp `key` of `section` as a date-time value; 0 for "" or a missing
// key (never). Throws TUnreadableStamp.
double ReadStamp(const TIniFile& ini, const std::string& section, const std::string& key);

// The latest change time of the address families the server sends: [Status]
// Changed and Changed6, the latter as a server with "HostId6" sees it
// (ServerChange6); 0 when none changed. Throws TUnreadableStamp.
double LatestChange(const TIniFile& ini, const std::string& section);
// The same for the families `families` (kFamily4, kFamily6) of the server.
double LatestChange(const TIniFile& ini, const std::string& section, unsigned families);

// True when the addresses the server sends are stored and, with "HostId6",
// give the address it publishes.
bool HaveAddresses(const TIniFile& ini, const std::string& section);

// The values of `section` for the decision, each read when the decision asks
// for it and kept: a rule that ends the decision leaves the later stamps
// unread (and an unreadable one unreported). Throws TUnreadableStamp.
class TServerStateReader : public TStampReader {
 public:
  TServerStateReader(const TIniFile& ini, std::string section)
      : ini_(ini), section_(std::move(section)) {}
  double LastAttempt() override;
  int MinInterval() override;
  double LastUpdate() override;
  int MaxInterval() override;
  double Changed() override;
  // "URL" and "Data" as Changed() read them to know the families the server
  // sends, for the update to send; null before Changed() was asked or for a
  // protocol that reads neither.
  const TRequestTexts* Texts() const { return texts_ ? &*texts_ : nullptr; }

 private:
  const TIniFile& ini_;
  std::string section_;
  std::optional<double> lastAttempt_, lastUpdate_, changed_;
  std::optional<TRequestTexts> texts_;
};

// Every value of `section` at once, for the outlook of /STATUS and the count
// of servers up to date. Throws TUnreadableStamp.
TServerState ReadServerState(const TIniFile& ini, const std::string& section);

// What the check of a server decided at `now`: the decision, and whether it
// sends an update; with `updateChangedNow` (a trigger after an address
// change) a server held only by MinInterval whose address changed since its
// last update is sent too (InsideMinInterval). Throws TUnreadableStamp.
struct TServerCheck {
  TUpdateDecision Decision{TUpdateReason::None, 0};
  bool Due = false;
  bool InsideMinInterval = false;
};
TServerCheck CheckServerState(TStampReader& reader, double now, bool updateChangedNow);

// The hold after a stop answer.
enum class THold {
  None,      // no "Held"
  Held,      // held: "HeldFor" is the fingerprint of the settings now
  Released,  // "Held" is set but the settings changed since: the hold ends
};
// Reads the hold of `section`; changes nothing. Never throws.
THold HoldOf(const TIniFile& ini, const std::string& section);
// Ends the hold: empties "Held" and "HeldFor" in one write. Throws what a
// failed INI write throws.
void ReleaseHold(TIniFile& ini, const std::string& section);
// Holds `section`: "Held" = `held`, "HeldFor" = the fingerprint of its
// settings now (the state keys left out). Throws what a failed INI write throws.
void WriteHold(TIniFile& ini, const std::string& section, const std::string& held);
