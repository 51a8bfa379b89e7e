/*
 * Tests the date helpers. They convert between civil dates and day counts from 1970-01-01, parse
 * RFC 3339 timestamps to seconds and year-month-day text to days, and format a local time plus a
 * UTC offset with strftime-like directives. The parsers return an empty optional on bad input, and
 * format returns an error that names the bad directive.
 */
#include <gtest/gtest.h>

#include "template/dates.hpp"

using namespace zelvo::template_::dates;

TEST(Dates, CalendarRoundTrips) {
  EXPECT_EQ(days_from_civil({1970, 1, 1}), 0);
  EXPECT_EQ(days_from_civil({2000, 3, 1}), 11017);
  EXPECT_EQ(civil_from_days(-1), (CivilDate{1969, 12, 31}));
  // Steps of 997 days sample the whole range from kMinYear to kMaxYear, and each sampled day must
  // survive a round trip.
  for (int64_t day = days_from_civil({kMinYear, 1, 1}); day <= days_from_civil({kMaxYear, 12, 31}); day += 997) {
    EXPECT_EQ(days_from_civil(civil_from_days(day)), day);
  }
  EXPECT_TRUE(day_in_range(days_from_civil({9999, 12, 31})));
  EXPECT_FALSE(day_in_range(days_from_civil({10000, 1, 1})));
  EXPECT_FALSE(day_in_range(days_from_civil({-10000, 12, 31})));
  EXPECT_TRUE(is_leap_year(2000));
  EXPECT_FALSE(is_leap_year(1900));
  EXPECT_TRUE(is_leap_year(-4));
}

TEST(Dates, Parsing) {
  // The +02:00 offset is subtracted, so 23:30 local time is 21:30 UTC on the same day.
  EXPECT_EQ(parse_rfc3339("2024-03-05T23:30:00+02:00"), days_from_civil({2024, 3, 5}) * 86400 + 21 * 3600 + 30 * 60);
  EXPECT_EQ(parse_rfc3339("1970-01-01T00:00:00Z"), 0);
  // Lowercase t and z are accepted and fractional seconds are dropped, so .250 adds nothing. A
  // space may also stand in for T.
  EXPECT_EQ(parse_rfc3339("1970-01-01t00:00:01.250z"), 1);
  EXPECT_EQ(parse_rfc3339("1970-01-01 00:00:00-00:30"), 1800);
  // These are rejected: a date with no time, an impossible day, hour 24, a missing offset, an
  // offset without a colon, trailing space, words and empty text.
  for (const char* bad : {"2024-03-05", "2024-02-30T00:00:00Z", "2024-03-05T24:00:00Z", "2024-03-05T10:00:00",
                          "2024-03-05T10:00:00+0200", "2024-03-05T10:00:00Z ", "tomorrow", ""})
    EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
  EXPECT_EQ(parse_ymd("2024-03-05"), days_from_civil({2024, 3, 5}));
  EXPECT_EQ(parse_ymd("2024-3-5"), days_from_civil({2024, 3, 5}));
  EXPECT_EQ(parse_ymd("2024-02-29"), days_from_civil({2024, 2, 29}));
  // parse_ymd accepts a one-digit month and day. It rejects an impossible day, trailing text, an
  // eight-digit year, slashes and a lone dash.
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-03-05x", "12345678-01-01", "2024/03/05", "-"})
    EXPECT_FALSE(parse_ymd(bad).has_value()) << bad;
}

TEST(Dates, Formatting) {
  // 2024-03-05 (a Tuesday) 21:07:09 at +05:30.
  const int64_t local = days_from_civil({2024, 3, 5}) * 86400 + 21 * 3600 + 7 * 60 + 9;
  struct Case {
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"%Y-%m-%d %H:%M:%S", "2024-03-05 21:07:09"},
      {"%d.%m.%y", "05.03.24"},
      {"%B %b %A %a", "March Mar Tuesday Tue"},
      {"%e|%-d|%_m|%j|%w|%u", " 5|5| 3|065|2|2"},
      {"%I:%M %p %P %l", "09:07 PM pm  9"},
      {"%z %:z %Z", "+0530 +05:30 +05:30"},
      {"%F %T %R %D", "2024-03-05 21:07:09 21:07 03/05/24"},
      {"%c", "Tue Mar  5 21:07:09 2024"},
      {"%G-W%V-%u %U %W", "2024-W10-2 09 10"},
      {"%s", "1709653029"},
      {"100%% %t%n", "100% \t\n"},
      {"no directives", "no directives"},
  };
  for (const auto& c : cases) {
    // format takes local seconds and the offset in seconds, and %s prints local minus offset:
    // 1709672829 - 19800 = 1709653029.
    auto result = format(c.pattern, local, 5 * 3600 + 30 * 60);
    ASSERT_TRUE(result.ok()) << c.pattern;
    EXPECT_EQ(result.value(), c.expected) << c.pattern;
  }
  for (const char* bad : {"%Q", "%", "abc %", "%:H", "%Ey", "%é"}) {
    auto result = format(bad, 0, 0);
    EXPECT_FALSE(result.ok()) << bad;
  }
  // The error's directive field holds the offending text. An invalid byte after %- is reported as
  // U+FFFD.
  EXPECT_EQ(format("%é", 0, 0).error().directive, "%é");
  EXPECT_EQ(format("%-\xff", 0, 0).error().directive, "%-\uFFFD");
  // ISO week at year boundaries: 2021-01-03 belongs to 2020-W53.
  EXPECT_EQ(format("%G-%V", days_from_civil({2021, 1, 3}) * 86400, 0).value(), "2020-53");
  EXPECT_EQ(format("%G-%V", days_from_civil({2024, 12, 30}) * 86400, 0).value(), "2025-01");
  // Years before 1 print signed and zero-padded to four digits.
  EXPECT_EQ(format("%Y", days_from_civil({-44, 3, 15}) * 86400, 0).value(), "-0044");
}
