// The wait a 429 or 503 answer asks for: the "Retry-After" header read as
// seconds or as an HTTP date (RFC 9110, section 10.2.3), else a doubled wait.
#include "update/Deferral.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/base/Text.h"

namespace {

constexpr int kTooManyRequests = 429;
constexpr int kServiceUnavailable = 503;

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// 1 to 12 for "Jan" to "Dec", 0 for anything else.
int MonthOf(const std::string& name) {
  static const std::array<const char*, 12> names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (size_t i = 0; i < names.size(); ++i)
    if (name == names[i]) return static_cast<int>(i + 1);
  return 0;
}

// Days since 1970-01-01 of a date (Howard Hinnant's days_from_civil).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool ValidFields(int year, int month, int day, int hour, int minute, int second) {
  return year >= 1970 && year <= 9999 && month >= 1 && day >= 1 && day <= 31 && hour <= 23 &&
         minute <= 59 && second <= 60 && hour >= 0 && minute >= 0 && second >= 0;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

// The fields of an HTTP date as read, before they are checked.
struct THttpDateFields {
  char Weekday[16] = {};
  char Month[4] = {};
  int Day = 0, Year = 0, Hour = 0, Minute = 0, Second = 0;
};

// "Sun, 06 Nov 1994 08:49:37 GMT", the form servers must send.
bool ReadImfFixdate(const std::string& text, THttpDateFields& f) {
  char zone[4] = {};
  int used = 0;
  return std::sscanf(text.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %3[A-Z]%n",
                     f.Weekday, &f.Day, f.Month, &f.Year, &f.Hour, &f.Minute, &f.Second, zone,
                     &used) == 8 &&
         std::string(zone) == "GMT" && used == static_cast<int>(text.size());
}

// "Sunday, 06-Nov-94 08:49:37 GMT" (RFC 850); a two-digit year below 70 is 20xx.
bool ReadRfc850Date(const std::string& text, THttpDateFields& f) {
  char zone[4] = {};
  int used = 0;
  if (std::sscanf(text.c_str(), "%15[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d %3[A-Z]%n", f.Weekday,
                  &f.Day, f.Month, &f.Year, &f.Hour, &f.Minute, &f.Second, zone, &used) != 8 ||
      std::string(zone) != "GMT" || used != static_cast<int>(text.size()))
    return false;
  f.Year += f.Year < 70 ? 2000 : 1900;
  return true;
}

// "Sun Nov  6 08:49:37 1994" (C's asctime).
bool ReadAsctimeDate(const std::string& text, THttpDateFields& f) {
  int used = 0;
  return std::sscanf(text.c_str(), "%3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", f.Weekday,
                     f.Month, &f.Day, &f.Hour, &f.Minute, &f.Second, &f.Year, &used) == 7 &&
         used == static_cast<int>(text.size());
}

}  // namespace

bool HeaderValue(const std::string& header, const std::string& name, std::string& value) {
  size_t start = header.find("\r\n");  // past the status line
  while (start != std::string::npos && start + 2 < header.size()) {
    start += 2;
    const size_t end = header.find("\r\n", start);
    const std::string line = header.substr(start, end == std::string::npos ? end : end - start);
    const size_t colon = line.find(':');
    if (colon != std::string::npos && SameName(line.substr(0, colon), name)) {
      value = Trim(line.substr(colon + 1));
      return true;
    }
    start = end;
  }
  return false;
}

bool ParseHttpDate(const std::string& text, long long& seconds) {
  THttpDateFields f;
  if (!ReadImfFixdate(text, f) && !ReadRfc850Date(text, f) && !ReadAsctimeDate(text, f))
    return false;
  const int month = MonthOf(f.Month);
  if (month == 0 || !ValidFields(f.Year, month, f.Day, f.Hour, f.Minute, f.Second)) return false;
  seconds =
      DaysFromCivil(f.Year, static_cast<unsigned>(month), static_cast<unsigned>(f.Day)) * 86400 +
      f.Hour * 3600 + f.Minute * 60 + f.Second;
  return true;
}

bool RetryAfterSeconds(const std::string& value, long long nowUnix, long long& seconds) {
  const std::string text = Trim(value);
  if (AllDigits(text)) {
    // More digits than any sensible wait: the longest one.
    seconds =
        text.size() > 9 ? kLongestRequestedWait : std::min(std::stoll(text), kLongestRequestedWait);
    return true;
  }
  long long date = 0;
  if (!ParseHttpDate(text, date)) return false;
  seconds = std::clamp(date - nowUnix, 0LL, kLongestRequestedWait);
  return true;
}

bool MayAskToWait(int status) {
  return status == kTooManyRequests || status == kServiceUnavailable;
}

std::optional<long long> RequestedWait(int status, const std::string& header, long long nowUnix,
                                       int minInterval, long long lastWait) {
  if (!MayAskToWait(status)) return std::nullopt;
  std::string value;
  long long seconds = 0;
  if (HeaderValue(header, "Retry-After", value) && RetryAfterSeconds(value, nowUnix, seconds))
    return seconds;
  if (status == kServiceUnavailable) return std::nullopt;
  const long long base =
      lastWait > 0 ? lastWait : std::max<long long>(minInterval, kShortestWaitBase);
  return std::min(base * 2, kLongestDoubledWait);
}
