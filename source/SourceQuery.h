// The steps of the address discovery, below the service class: one source
// section queried (its interface, its kept file or its chain of pages), the
// address cut out of an answer, and a found address stored in [Status].
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "config/IniFile.h"
#include "log/LogSink.h"
#include "log/SecretMask.h"
#include "platform/base/Deadline.h"
#include "platform/net/HttpClient.h"

// What a source step works with: the INI file, the source client, the
// secrets read in this cycle, the log, the stop's deadline and the wait that
// wakes on a control request; the section and family being queried; and the
// URL being fetched, which the client's failure lines name.
struct TSourceStep {
  TIniFile& Ini;
  THttpClient& Http;
  TSecretMask& Secrets;
  TLogSink& Log;
  const TStopDeadline& Stop;
  std::function<void(int64_t timeoutMs)> WaitForControlRequest;
  std::string& SourceUrl;
  std::string Section;
  int Family = 4;
};

// The address a source gave: Found with the address when it may be taken;
// otherwise the reason is in the log.
struct TSourceResult {
  bool Found = false;
  std::string Address;
};

// Queries the section of `step`: reads its interface, or its kept file, or
// fetches its chain of pages and cuts the address out of the last answer.
// Every failure is logged; throws only what a failed INI write throws.
TSourceResult QuerySourceSection(TSourceStep& step);

// Cuts the address of the step's family out of the client's last answer
// (its text or body file, line breaks removed in place), checks it and logs
// "Found [<section>] IP: <address>". Throws nothing of its own.
TSourceResult AddressOfAnswer(TSourceStep& step);

// Stores `address` of `family` with `stamp` as its change time in one write
// when it differs from the stored one; the address it replaced, or nothing
// when it was stored already. Throws what a failed INI write throws.
std::optional<std::string> StoreChangedAddress(TIniFile& ini, int family,
                                               const std::string& address,
                                               const std::string& stamp);
