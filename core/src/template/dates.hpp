#pragma once
// The template layer's own date and time arithmetic: the proleptic Gregorian
// calendar for years -9999 to 9999, RFC 3339 and "%Y-%m-%d" parsing, and
// formatting with a fixed table of strftime-style directives. Format strings
// never reach the C library.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace zelvo::template_::dates {

inline constexpr int64_t kMinYear = -9999;
inline constexpr int64_t kMaxYear = 9999;

struct CivilDate {
  int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
  bool operator==(const CivilDate&) const = default;
};

// Days since 1970-01-01 of a date (any year; the arithmetic is exact for
// years far beyond the calendar range).
int64_t days_from_civil(CivilDate date);
CivilDate civil_from_days(int64_t days);
bool is_leap_year(int64_t year);
unsigned days_in_month(int64_t year, unsigned month);
// Whether a day number lies within years kMinYear..kMaxYear.
bool day_in_range(int64_t days);

// Floor division and the matching non-negative remainder.
int64_t floor_div(int64_t a, int64_t b);
int64_t floor_mod(int64_t a, int64_t b);

// An RFC 3339 date-time with a time offset ("2024-03-05T23:30:00+02:00",
// "...Z", optional fraction of a second); the result is Unix seconds.
std::optional<int64_t> parse_rfc3339(std::string_view text);
// A calendar date "%Y-%m-%d" (year with an optional sign, month and day of
// one or two digits); the result is a day number.
std::optional<int64_t> parse_ymd(std::string_view text);

// Why a pattern could not be used: the directive as written ("%Q").
struct FormatError {
  std::string directive;
};

// Formats the local date-time `local_seconds` (Unix seconds already moved
// by `offset_seconds`) with strftime-style directives. `%s` prints
// `local_seconds - offset_seconds`; the zone directives print the offset.
error::Result<std::string, FormatError> format(std::string_view pattern, int64_t local_seconds,
                                               int32_t offset_seconds);

}  // namespace zelvo::template_::dates
