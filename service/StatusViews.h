// The listener's answers made from a status snapshot, as pure functions: the
// HTML page, the JSON document (also printed by /STATUS --json), the health
// verdict and the Prometheus metrics.
#pragma once

#include <cstdint>
#include <string>

#include "service/StatusSnapshot.h"

// The version of the JSON document's shape ("version"); raised only when a
// field changes its meaning or goes away (new fields may be added).
constexpr int kStatusJsonVersion = 1;

// A server that keeps failing turns the health check red after its
// MaxInterval, or after this many seconds when it has none.
constexpr int64_t kDefaultFailingLimitSeconds = 86400;

// The JSON document, with a final line feed.
std::string StatusJson(const TStatusSnapshot& snapshot);

// One small HTML page without script, readable on a phone.
std::string StatusHtml(const TStatusSnapshot& snapshot);

struct THealth {
  bool Ok = false;
  std::string Reason;  // "ok", or why not, on one line
};
// Healthy when the last cycle found an address of each family that has a
// source, and no server is held or has kept failing for longer than its
// MaxInterval (kDefaultFailingLimitSeconds without one).
THealth HealthOf(const TStatusSnapshot& snapshot);

// The Prometheus text exposition (format 0.0.4); `residentBytes` is the
// process's resident memory (negative: left out).
std::string MetricsText(const TStatusSnapshot& snapshot, int64_t residentBytes);
