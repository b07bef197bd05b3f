/*
 * Reads and writes UTC times with plain day arithmetic. Each parser steps a shared cursor through
 * Digits and Literal, which advance it only on a match. They fill a TFields, and Compose checks
 * its ranges and turns it into milliseconds since 1970 through DaysFromCivil. FormatTime goes the
 * other way through CivilFromDays.
 */
#include "ReportTime.h"

#include <cstdio>

namespace stbup::report {

namespace {

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12. Compose tests the month before it asks for the day count, so the
  // table is never indexed outside its twelve entries.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `width` digits at `at`, moving past them.
bool Digits(std::string_view text, std::size_t& at, std::size_t width, int& value) {
  // Every field needs all its digits: "2026-1-05" fails at the month, since "1-" is not two
  // digits.
  if (at + width > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  at += width;
  return true;
}

bool Literal(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

struct TFields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
};

// Refuses impossible dates such as 2025-02-29, and any hour above 23. Seconds above 59 are refused
// too, so a leap second does not read.
std::optional<TMillis> Compose(const TFields& f) {
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > DaysInMonth(f.year, f.month) ||
      f.hour > 23 || f.minute > 59 || f.second > 59)
    return std::nullopt;
  const std::int64_t days = DaysFromCivil(f.year, f.month, f.day);
  // For example, 1970-01-02T01:00:00 gives days 1, and ((1*24+1)*60+0)*60000 = 90,000,000 ms. days
  // is 64-bit, so the product does not overflow int.
  return ((days * 24 + f.hour) * 60 + f.minute) * 60000 + f.second * 1000 + f.millis;
}

bool Date(std::string_view text, std::size_t& at, TFields& f) {
  return Digits(text, at, 4, f.year) && Literal(text, at, '-') && Digits(text, at, 2, f.month) &&
         Literal(text, at, '-') && Digits(text, at, 2, f.day);
}

}  // namespace

// Howard Hinnant's algorithm: eras of 400 years, each 146097 days long.
std::int64_t DaysFromCivil(int year, int month, int day) {
  // Counts years from March, so a leap day falls at the end of its year; January and February
  // belong to the year before.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Day of a year that starts on March 1: for March the month term is (153*0+2)/5 = 0, so March 1
  // is day 0.
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Shifts the count from the algorithm's epoch of 0000-03-01 so that 1970-01-01 is day 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
  const std::int64_t z = days + 719468;
  // C++ division truncates toward zero, so for days before the epoch the era is rounded down by
  // hand.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

std::optional<TMillis> ParseRecordTime(std::string_view text) {
  TFields f;
  std::size_t at = 0;
  if (!Date(text, at, f) || !Literal(text, at, 'T') || !Digits(text, at, 2, f.hour) ||
      !Literal(text, at, ':') || !Digits(text, at, 2, f.minute) || !Literal(text, at, ':') ||
      !Digits(text, at, 2, f.second))
    return std::nullopt;
  if (Literal(text, at, '.')) {
    // Milliseconds from the first three digits; finer ones are read and dropped.
    std::size_t digits = 0;
    // Consumes every digit after the dot; only the first three add to millis.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits)
      if (digits < 3) f.millis = f.millis * 10 + (text[at] - '0');
    if (digits == 0) return std::nullopt;
    // Scales a short fraction up to milliseconds: ".04" reads 4 and becomes 40 ms.
    for (; digits < 3; ++digits) f.millis *= 10;
  }
  if (!Literal(text, at, 'Z') || at != text.size()) return std::nullopt;
  return Compose(f);
}

std::optional<TMillis> ParseBoundTime(std::string_view text) {
  // Drops one final 'Z', so "2026-12-12Z" and "2026-12-12" read alike.
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  TFields f;
  std::size_t at = 0;
  if (!Date(text, at, f)) return std::nullopt;
  if (at < text.size()) {
    if (!Literal(text, at, 'T') || !Digits(text, at, 2, f.hour) || !Literal(text, at, ':') ||
        !Digits(text, at, 2, f.minute))
      return std::nullopt;
    // Seconds may be left out only when the text ends right after the minutes.
    if (at < text.size() && (!Literal(text, at, ':') || !Digits(text, at, 2, f.second)))
      return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  return Compose(f);
}

std::string FormatTime(TMillis t, bool seconds) {
  const TMillis perDay = 24 * kMillisPerHour;
  std::int64_t days = t / perDay;
  TMillis rest = t % perDay;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. This moves
  // it into [0, perDay) and steps the day back: t = -1 gives day -1 and rest 86,399,999, which is
  // 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += perDay;
    --days;
  }
  int y = 0, m = 0, d = 0;
  CivilFromDays(days, y, m, d);
  // Milliseconds are dropped, not rounded.
  const int s = static_cast<int>(rest / 1000);
  char text[40];
  if (seconds)
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, s / 3600,
                  s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", y, m, d, s / 3600, s / 60 % 60);
  return text;
}

}  // namespace stbup::report
