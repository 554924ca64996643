// Answers that ask to wait: a 429, or a 503 with "Retry-After", defers the
// server until the time the answer gives (seconds or an HTTP date), or
// without one for MinInterval doubled, each further time doubled again, up to
// an hour. Pure text and numbers, so that a table checks them.
#pragma once

#include <optional>
#include <string>

// The longest wait an answer without a time gets, and the longest any gets.
constexpr long long kLongestDoubledWait = 3600;
constexpr long long kLongestRequestedWait = 86400;
// The base of the doubled wait when MinInterval is below it.
constexpr long long kShortestWaitBase = 60;

// The value of the first header line `name` (letter case ignored) in the
// header text `header` (status line and lines ending CR LF), blanks around it
// dropped; false when there is none.
bool HeaderValue(const std::string& header, const std::string& name, std::string& value);

// Seconds since 1970 (UTC) of an HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT",
// the obsolete "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37
// 1994". False for anything else.
bool ParseHttpDate(const std::string& text, long long& seconds);

// The seconds a "Retry-After" value asks to wait from `nowUnix` (seconds
// since 1970, UTC): a count of seconds, or an HTTP date (a date in the past
// gives 0); never more than kLongestRequestedWait. False when it is neither.
bool RetryAfterSeconds(const std::string& value, long long nowUnix, long long& seconds);

// True for the statuses whose answer may ask to wait (429 and 503).
bool MayAskToWait(int status);

// The wait an answer asks for, or nothing when it asks for none: 429 always,
// 503 only with a readable "Retry-After". Without a time, twice `lastWait`
// (the previous deferral, 0 when none) or else twice `minInterval` (at least
// kShortestWaitBase), never more than kLongestDoubledWait.
std::optional<long long> RequestedWait(int status, const std::string& header, long long nowUnix,
                                       int minInterval, long long lastWait);
