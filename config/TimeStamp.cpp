// Date-time values and time stamp texts: the day number of a date, the
// fraction of a time, both combined in extended precision, the one
// seconds-to-days conversion, and the stamp text cut apart by position.
#include "config/TimeStamp.h"

#include <climits>
#include <cstdint>
#include <cstdio>

#include "config/IniFile.h"
#include "platform/base/Text.h"

namespace {

// Days before 1 January of year 1 counted from 30 December 1899, negated.
constexpr long kDaysTo1899 = 693594;

bool IsLeapYear(unsigned year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

unsigned DaysInMonth(unsigned year, unsigned month) {
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The extended-precision constants nearest to 1/60 and 1/24.
constexpr long double kOneSixtieth = 1.0L / 60.0L;
constexpr long double kOneTwentyFourth = 1.0L / 24.0L;

// One field of a stamp: `length` characters from 1-based `position`, cut short
// at the end of the text, read as an INI integer (0 when not a number).
uint16_t StampField(const std::string& text, size_t position, size_t length) {
  // A field of plain digits (every field of a stamp the service wrote) is
  // read in place; anything else the way every INI number is read.
  if (position - 1 < text.size() && length <= text.size() - (position - 1)) {
    unsigned value = 0;
    size_t i = 0;
    for (; i < length && IsDigit(text[position - 1 + i]); ++i)
      value = value * 10 + static_cast<unsigned>(text[position - 1 + i] - '0');
    if (i == length) return static_cast<uint16_t>(value);
  }
  std::string field = position - 1 < text.size() ? text.substr(position - 1, length) : "";
  return static_cast<uint16_t>(StrToIntDef(field, 0));
}

}  // namespace

bool TryEncodeDate(unsigned year, unsigned month, unsigned day, double& result) {
  if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
  if (day < 1 || day > DaysInMonth(year, month)) return false;
  long dayOfYear = day;
  for (unsigned m = 1; m < month; ++m) dayOfYear += DaysInMonth(year, m);
  long y = static_cast<long>(year) - 1;
  long number = y * 365 + y / 4 - y / 100 + y / 400 + dayOfYear - kDaysTo1899;
  result = static_cast<double>(number);
  return true;
}

bool TryEncodeTime(unsigned hour, unsigned minute, unsigned second, unsigned ms, double& result) {
  if (hour > 23 || minute > 59 || second > 59 || ms > 999) return false;
  unsigned long total = hour * 3600000UL + minute * 60000UL + second * 1000UL + ms;
  result = static_cast<double>(static_cast<long double>(total) /
                               static_cast<long double>(kMillisecondsPerDay));
  return true;
}

double CombineDateTime(double date, double time) {
  return static_cast<double>(static_cast<long double>(date) + static_cast<long double>(time));
}

double DateTimeOf(const LocalDateTime& t) {
  double date = 0;
  double time = 0;
  if (t.Year < 0 || t.Month < 0 || t.Day < 0 || t.Hour < 0 || t.Minute < 0 || t.Second < 0 ||
      t.Millisecond < 0)
    return 0;
  if (!TryEncodeDate(static_cast<unsigned>(t.Year), static_cast<unsigned>(t.Month),
                     static_cast<unsigned>(t.Day), date))
    return 0;
  if (!TryEncodeTime(static_cast<unsigned>(t.Hour), static_cast<unsigned>(t.Minute),
                     static_cast<unsigned>(t.Second), static_cast<unsigned>(t.Millisecond), time))
    return 0;
  return CombineDateTime(date, time);
}

long double SecondsToDaysExtended(int seconds) {
  long double days = static_cast<long double>(seconds);
  days *= kOneSixtieth;
  days *= kOneSixtieth;
  days *= kOneTwentyFourth;
  return days;
}

double SecondsToDays(int seconds) { return static_cast<double>(SecondsToDaysExtended(seconds)); }

long long DaysToWholeSeconds(double days) {
  long double seconds = static_cast<long double>(days) * 60.0L * 60.0L * 24.0L;
  // Far beyond any wait: saturate instead of overflowing the conversion.
  if (seconds >= 9.0e18L) return 9000000000000000000LL;
  if (seconds <= -9.0e18L) return -9000000000000000000LL;
  return static_cast<long long>(seconds);
}

std::string FormatTimeStamp(const LocalDateTime& t, char separator) {
  const auto inRange = [](int v, int high) { return v >= 0 && v <= high; };
  if (inRange(t.Year, 9999) && inRange(t.Month, 99) && inRange(t.Day, 99) && inRange(t.Hour, 99) &&
      inRange(t.Minute, 99) && inRange(t.Second, 99)) {
    // Written digit by digit: a stamp is made for every state write and log
    // line, and snprintf cost more than the rest of making one.
    std::string out = "0000.00.00 00:00:00";
    const auto put = [&out](size_t end, int value, int digits) {
      for (int i = 0; i < digits; ++i, value /= 10)
        out[end - i] = static_cast<char>('0' + value % 10);
    };
    put(3, t.Year, 4);
    put(6, t.Month, 2);
    put(9, t.Day, 2);
    put(12, t.Hour, 2);
    put(15, t.Minute, 2);
    put(18, t.Second, 2);
    out[13] = out[16] = separator;
    return out;
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d.%02d.%02d %02d%c%02d%c%02d", t.Year, t.Month, t.Day,
                t.Hour, separator, t.Minute, separator, t.Second);
  return buffer;
}

TStampParse DecodeTimeStamp(const std::string& text, double& result) {
  result = 0;
  if (text.empty()) return TStampParse::Ok;
  double date = 0;
  double time = 0;
  if (!TryEncodeDate(StampField(text, 1, 4), StampField(text, 6, 2), StampField(text, 9, 2), date))
    return TStampParse::InvalidDate;
  if (!TryEncodeTime(StampField(text, 12, 2), StampField(text, 15, 2), StampField(text, 18, 2), 0,
                     time))
    return TStampParse::InvalidTime;
  result = CombineDateTime(date, time);
  return TStampParse::Ok;
}

long long RoundToWhole(long double value) {
  constexpr long double kLimit = 9.2e18L;  // within long long, with room to round
  if (!(value > -kLimit && value < kLimit)) return value > 0 ? LLONG_MAX : LLONG_MIN;
  long long whole = static_cast<long long>(value);                       // toward zero
  const long double fraction = value - static_cast<long double>(whole);  // exact
  if (fraction >= 0.5L) ++whole;
  if (fraction <= -0.5L) --whole;
  return whole;
}

namespace {

constexpr double kUnixEpochDay = 25569.0;  // 1970-01-01 as a date-time value

// Howard Hinnant's civil_from_days.
void CivilFromDays(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

}  // namespace

std::string StampOfDateTime(double value) {
  const long long ms = RoundToWhole((value - kUnixEpochDay) * kMillisecondsPerDay);
  const long long days =
      ms >= 0 ? ms / kMillisecondsPerDay : -((-ms + kMillisecondsPerDay - 1) / kMillisecondsPerDay);
  const long long rest = (ms - days * kMillisecondsPerDay) / 1000;
  LocalDateTime t;
  CivilFromDays(days, t.Year, t.Month, t.Day);
  t.Hour = static_cast<int>(rest / 3600);
  t.Minute = static_cast<int>(rest / 60 % 60);
  t.Second = static_cast<int>(rest % 60);
  return FormatTimeStamp(t, ':');
}

double NowDateTime() { return DateTimeOf(LocalNow()); }

std::string NowTimeStamp() { return FormatTimeStamp(LocalNow(), ':'); }

std::string StampFailureText(TStampParse result) {
  switch (result) {
    case TStampParse::Ok:
      break;
    case TStampParse::InvalidDate:
      return "Invalid argument to date encode";
    case TStampParse::InvalidTime:
      return "Invalid argument to time encode";
  }
  return "";
}
