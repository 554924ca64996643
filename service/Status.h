// /STATUS and the STATUS= summary: what the INI file says about the stored
// address and each server section, and what the next cycle would do, read
// without any network traffic.
#pragma once

#include <string>

#include "config/IniFile.h"
#include "config/SectionSecrets.h"
#include "service/StatusSnapshot.h"
#include "update/Schedule.h"

// What the next cycle would do for one server and when it is next due.
struct TServerOutlook {
  std::string Next;     // e.g. "update (the address changed after the last update)"
  std::string NextDue;  // a stamp, "now", or "at the next address change"
};

// The decision the service would take at `now`, with the same rules.
TServerOutlook OutlookOf(const TServerState& state, double now);

// The report /STATUS prints for the INI file `ini` at `now`; every line ends
// with LF. A stored stamp that cannot be read is named, never raised.
std::string StatusReport(const TIniFile& ini, double now);

// The one-line summary for systemd, e.g. "203.0.113.7 since 12:01; 3 of 3
// servers up to date" (the date is added when the change was not today).
std::string StatusSummary(const TIniFile& ini, double now);
// The servers the INI lists, and how many of them are up to date.
struct TServerCounts {
  int Servers = 0;
  int UpToDate = 0;
};
TServerCounts CountServers(const TIniFile& ini);
// The summary with counts already made from the same text of the file.
std::string StatusSummary(const TIniFile& ini, double now, const TServerCounts& counts);

// The LastFailure value for a failure at `stamp`: the stamp, one blank and the
// first line of `result` (control bytes as blanks, at most 150 characters);
// "(see the log)" when that line is empty.
std::string LastFailureValue(const std::string& stamp, const std::string& result);

// The status listener's and /STATUS --json's view of the INI file
// (service/StatusSnapshot.h), with the same texts as the report above.
// One server section at `now`: host, families, stamps, the next cycle's
// decision, the hold and its reason (secrets of the section masked).
TServerStatus ServerStatusOf(const TIniFile& ini, const std::string& section, double now);
// The stored address of IPv4, and of IPv6 when the file uses IPv6; whether
// each has a source.
std::vector<TAddressStatus> AddressStatusesOf(const TIniFile& ini);
// Every address family and server section of `ini` at `now`.
TStatusSnapshot SnapshotOfIni(const TIniFile& ini, double now);
