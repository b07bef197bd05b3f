// Times as the record writes them ("2026-12-12T10:00:00.040Z"), read without the C library's
// time zone machinery so that every system reads them alike: milliseconds since 1970 in UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stbup::report {

using TMillis = std::int64_t;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(std::int64_t days, int& year, int& month, int& day);

// "YYYY-MM-DDTHH:MM:SS[.fraction]Z", as a record holds it.
std::optional<TMillis> ParseRecordTime(std::string_view text);
// A bound of --since and --until: "YYYY-MM-DD", "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS",
// with or without a final 'Z'.
std::optional<TMillis> ParseBoundTime(std::string_view text);

// "2026-12-12 10:00:00"; "2026-12-12 10:00" with `seconds` false.
std::string FormatTime(TMillis t, bool seconds = true);

constexpr TMillis kMillisPerHour = 3600 * 1000;

// The start of the UTC hour that holds `t`.
inline TMillis HourOf(TMillis t) {
  const TMillis h = t / kMillisPerHour - (t % kMillisPerHour < 0 ? 1 : 0);
  return h * kMillisPerHour;
}

}  // namespace stbup::report
