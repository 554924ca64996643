// The state the status listener shows, as plain values: what the INI file
// says about each address family and server (the same texts as /STATUS), and
// what the running service saw (counters, outcomes, failures). The worker
// publishes it to a TStatusBoard after each step; the listener's thread only
// reads copies, never the cycle's fields or the INI file.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "log/SecretMask.h"  // MaskSecrets: a failure text is masked before it is kept

// One address family.
struct TAddressStatus {
  int Family = 4;
  std::string Address;  // "" when none is stored
  std::string Changed;  // stamp; "" for never
  // Seen by the running service: the section that gave the address in the
  // last cycle ("" when none did), and whether the family has a source.
  std::string Source;
  bool HasSource = false;
  std::optional<bool> FoundLastCycle;  // unset before a cycle ran
};

// One server section.
struct TServerStatus {
  std::string Section;
  std::string Host;  // never credentials, path or query
  std::vector<int> Families;
  std::string LastAttempt;  // stamp; "" for never
  std::string LastUpdate;
  double LastUpdateValue = 0;  // date-time value; 0 for never
  int MaxInterval = 0;
  std::string Next;     // the next cycle's decision, as /STATUS words it
  std::string NextDue;  // a stamp, "now", "at the next address change", ...
  bool Held = false;
  std::string HeldReason;  // the answer that holds it
  // Seen by the running service.
  std::string Outcome;      // "updated", "failed" or "" (no update sent yet)
  std::string LastFailure;  // the last failure's text, secrets masked
  std::string LastFailureAt;
  double FailingSince = 0;  // date-time of the first failure since the last success
  uint64_t Updates = 0;
  uint64_t Failures = 0;
};

struct TStatusSnapshot {
  std::string ProgramVersion;
  std::string IniFile;
  std::string Generated;  // stamp of the moment the snapshot was taken
  double Now = 0;         // the same as a date-time value
  bool Service = false;   // true when a running service published it
  std::vector<TAddressStatus> Addresses;
  std::vector<TServerStatus> Servers;
  // Seen by the running service.
  uint64_t Cycles = 0;
  std::string LastCycle;  // stamp of the last cycle's end; "" before one ended
  std::string NextCycle;  // stamp; "" while a cycle runs or before the first
  uint64_t AddressChanges = 0;
  std::map<std::string, uint64_t> SourceFailures;  // by source section
  uint64_t Triggers = 0;
};

// The shared copy between the worker (writer) and the listener (reader).
class TStatusBoard {
 public:
  // A copy of the whole state.
  TStatusSnapshot Read() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }
  // Runs `change` on the state under the lock; keep it short.
  template <typename F>
  void Change(F change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(state_);
  }

 private:
  mutable std::mutex mutex_;
  TStatusSnapshot state_;
};

// The server entry of `section` in `servers`, added at the end when missing.
TServerStatus& ServerEntry(std::vector<TServerStatus>& servers, const std::string& section);
