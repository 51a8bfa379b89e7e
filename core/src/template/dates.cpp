/*
 * Implements calendar arithmetic on day numbers counted from 1970-01-01, two strict text parsers
 * that produce those numbers or Unix seconds, and a strftime-like formatter. format splits the
 * local seconds into a Fields record once, using floor division so that times before 1970 still
 * get a valid day and second of day. It then scans the pattern and hands each directive to
 * append_directive, which takes names from its own tables and writes numbers through pad_number.
 * Composite directives such as %F call append_directive again for their parts. The parsers read
 * digits with read_fixed or read_digits, both of which move a shared cursor.
 */
#include "template/dates.hpp"

#include <array>

#include "unicode.hpp"

namespace zelvo::template_::dates {

namespace {

constexpr std::array<std::string_view, 12> kMonthNames{"January", "February", "March",     "April",
                                                       "May",     "June",     "July",      "August",
                                                       "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kWeekdayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                        "Thursday", "Friday", "Saturday"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits at `at`.
std::optional<int> read_fixed(std::string_view text, size_t& at, size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += count;
  return value;
}

// Reads between `min` and `max` digits at `at`.
std::optional<int64_t> read_digits(std::string_view text, size_t& at, size_t min, size_t max) {
  size_t count = 0;
  int64_t value = 0;
  while (at < text.size() && count < max && is_digit(text[at])) {
    value = value * 10 + (text[at] - '0');
    ++at, ++count;
  }
  if (count < min) return std::nullopt;
  return value;
}

bool expect(std::string_view text, size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// The sign is written before the fill, and `width` counts digits only, so -5 with width 3 and fill
// '0' gives "-005". The magnitude is taken in unsigned arithmetic, so the most negative int64
// still prints.
void pad_number(std::string& out, int64_t value, int width, char fill) {
  const bool negative = value < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  if (negative) out.push_back('-');
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out.push_back(fill);
  out += digits;
}

// All parts of one instant, filled once per format call; `days` is the day number, and
// `unix_seconds` is the instant with the offset taken back out.
struct Fields {
  CivilDate date;
  int64_t days;
  int hour, minute, second;
  int weekday;      // 0 = Sunday
  int day_of_year;  // 1-based
  int64_t unix_seconds;
  int32_t offset;
};

// ISO 8601 week-numbering year and week of a date.
std::pair<int64_t, int> iso_week(const Fields& f) {
  const int iso_weekday = f.weekday == 0 ? 7 : f.weekday;
  int week = (f.day_of_year - iso_weekday + 10) / 7;
  int64_t year = f.date.year;
  const auto weeks_in = [](int64_t y) {
    const int64_t jan1 = days_from_civil({y, 1, 1});
    const int64_t wd = floor_mod(jan1 + 4, 7);  // 0 = Sunday
    return (wd == 4 || (wd == 3 && is_leap_year(y))) ? 53 : 52;
  };
  if (week < 1) {
    --year;
    week = weeks_in(year);
  } else if (week > weeks_in(year)) {
    ++year;
    week = 1;
  }
  return {year, week};
}

// Seconds within the offset are dropped: 19800 prints +0530, or +05:30 with the colon. A zero
// offset prints with a plus sign.
void append_offset(std::string& out, int32_t offset, bool colon) {
  out.push_back(offset < 0 ? '-' : '+');
  const int32_t magnitude = offset < 0 ? -offset : offset;
  pad_number(out, magnitude / 3600, 2, '0');
  if (colon) out.push_back(':');
  pad_number(out, magnitude % 3600 / 60, 2, '0');
}

// Appends one directive; false when the directive is unknown.
bool append_directive(std::string& out, const Fields& f, char32_t directive, char pad_flag, bool colon) {
  // pad_flag: 0 default, '-' none, '_' spaces, '0' zeros.
  const auto number = [&](int64_t value, int width, char fill) {
    // The flag overrides only what it names. '-' drops the padding, while '_' and '0' keep the
    // default width with a different fill, so %-d on day 5 gives "5" and %_m for March gives " 3".
    if (pad_flag == '-') width = 0;
    if (pad_flag == '_') fill = ' ';
    if (pad_flag == '0') fill = '0';
    pad_number(out, value, width, fill);
  };
  // Midnight and noon both print as 12 on the 12-hour clock.
  const int hour12 = f.hour % 12 == 0 ? 12 : f.hour % 12;
  // A colon is accepted only in %:z; with any other directive the whole directive is reported as
  // unknown.
  if (colon && directive != 'z') return false;
  switch (directive) {
    case 'Y': number(f.date.year, 4, '0'); break;
    case 'C': number(floor_div(f.date.year, 100), 2, '0'); break;
    case 'y': number(floor_mod(f.date.year, 100), 2, '0'); break;
    case 'm': number(f.date.month, 2, '0'); break;
    case 'd': number(f.date.day, 2, '0'); break;
    case 'e': number(f.date.day, 2, ' '); break;
    case 'b':
    case 'h': out += kMonthNames[f.date.month - 1].substr(0, 3); break;
    case 'B': out += kMonthNames[f.date.month - 1]; break;
    case 'a': out += kWeekdayNames[f.weekday].substr(0, 3); break;
    case 'A': out += kWeekdayNames[f.weekday]; break;
    case 'w': number(f.weekday, 1, '0'); break;
    case 'u': number(f.weekday == 0 ? 7 : f.weekday, 1, '0'); break;
    // Week of the year, with weeks starting on Sunday (U) or Monday (W); days before the first
    // such day fall in week 00. For a January 1 that is a Saturday, %U gives (0 + 7 - 6) / 7 = 0.
    case 'U': number((f.day_of_year - 1 + 7 - f.weekday) / 7, 2, '0'); break;
    case 'W': number((f.day_of_year - 1 + 7 - (f.weekday + 6) % 7) / 7, 2, '0'); break;
    case 'G': number(iso_week(f).first, 4, '0'); break;
    case 'g': number(floor_mod(iso_week(f).first, 100), 2, '0'); break;
    case 'V': number(iso_week(f).second, 2, '0'); break;
    case 'j': number(f.day_of_year, 3, '0'); break;
    case 'H': number(f.hour, 2, '0'); break;
    case 'k': number(f.hour, 2, ' '); break;
    case 'I': number(hour12, 2, '0'); break;
    case 'l': number(hour12, 2, ' '); break;
    case 'M': number(f.minute, 2, '0'); break;
    case 'S': number(f.second, 2, '0'); break;
    case 'p': out += f.hour < 12 ? "AM" : "PM"; break;
    case 'P': out += f.hour < 12 ? "am" : "pm"; break;
    case 'z': append_offset(out, f.offset, colon); break;
    case 'Z': append_offset(out, f.offset, true); break;
    case 's': number(f.unix_seconds, 1, '0'); break;
    case 'D':
    case 'x':
      // Composite directives pass no pad flag to their parts, so a flag written before %D does not
      // reach the month, day or year.
      append_directive(out, f, 'm', 0, false), out += '/';
      append_directive(out, f, 'd', 0, false), out += '/';
      append_directive(out, f, 'y', 0, false);
      break;
    case 'F':
      append_directive(out, f, 'Y', 0, false), out += '-';
      append_directive(out, f, 'm', 0, false), out += '-';
      append_directive(out, f, 'd', 0, false);
      break;
    case 'v':
      append_directive(out, f, 'e', 0, false), out += '-';
      append_directive(out, f, 'b', 0, false), out += '-';
      append_directive(out, f, 'Y', 0, false);
      break;
    case 'R':
      append_directive(out, f, 'H', 0, false), out += ':';
      append_directive(out, f, 'M', 0, false);
      break;
    case 'T':
    case 'X':
      append_directive(out, f, 'H', 0, false), out += ':';
      append_directive(out, f, 'M', 0, false), out += ':';
      append_directive(out, f, 'S', 0, false);
      break;
    case 'r':
      append_directive(out, f, 'I', 0, false), out += ':';
      append_directive(out, f, 'M', 0, false), out += ':';
      append_directive(out, f, 'S', 0, false), out += ' ';
      append_directive(out, f, 'p', 0, false);
      break;
    case 'c':
      append_directive(out, f, 'a', 0, false), out += ' ';
      append_directive(out, f, 'b', 0, false), out += ' ';
      append_directive(out, f, 'e', 0, false), out += ' ';
      append_directive(out, f, 'T', 0, false), out += ' ';
      append_directive(out, f, 'Y', 0, false);
      break;
    case 't': out += '\t'; break;
    case 'n': out += '\n'; break;
    case '%': out += '%'; break;
    default: return false;
  }
  return true;
}

}  // namespace

// Rounds toward negative infinity: the truncating quotient is lowered by one when there is a
// remainder and the signs differ, so floor_div(-7, 2) is -4 and floor_mod(-7, 2) is 1.
int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// Uses floor_mod, so negative proleptic years follow the same rule: -4 and 0 are leap years, and
// -100 is not.
bool is_leap_year(int64_t year) { return floor_mod(year, 4) == 0 && (floor_mod(year, 100) != 0 || floor_mod(year, 400) == 0); }

unsigned days_in_month(int64_t year, unsigned month) {
  // Indexed by month - 1, so callers must pass a month from 1 to 12.
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Counts in 400-year eras of 146097 days, with years starting on March 1 so
// the leap day falls at the end of a year.
int64_t days_from_civil(CivilDate date) {
  // Traced for 1970-01-01: y = 1969, era = 4, year_of_era = 369, month_from_march = 10,
  // day_of_year = 306, day_of_era = 134685 + 92 - 3 + 306 = 135080, and 4 * 146097 + 135080 -
  // 719468 = 0.
  const int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  const int64_t era = floor_div(y, 400);
  const int64_t year_of_era = y - era * 400;
  const int64_t month_from_march = (date.month + 9) % 12;
  const int64_t day_of_year = (153 * month_from_march + 2) / 5 + date.day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

CivilDate civil_from_days(int64_t days) {
  // Undoes days_from_civil. It shifts into the same March-based eras, finds the year of the era
  // after removing the leap days counted so far, then gets the month from the day of the
  // March-based year. The last two months of that year are January and February of the next
  // calendar year, which is why the year is raised by one for them.
  const int64_t z = days + 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t day_of_era = z - era * 146097;
  const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t mp = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool day_in_range(int64_t days) {
  // The bounds are computed once, on the first call.
  static const int64_t kFirst = days_from_civil({kMinYear, 1, 1});
  static const int64_t kLast = days_from_civil({kMaxYear, 12, 31});
  return days >= kFirst && days <= kLast;
}

// Accepts only the full form. That means a four-digit year; a two-digit month, day, hour, minute
// and second; 'T', 't' or a space between date and time; an optional fraction whose digits are
// read and then discarded; and a required 'Z', 'z' or ±hh:mm offset. Any text after the offset
// fails the parse.
std::optional<int64_t> parse_rfc3339(std::string_view text) {
  size_t at = 0;
  const auto year = read_fixed(text, at, 4);
  if (!year || !expect(text, at, '-')) return std::nullopt;
  const auto month = read_fixed(text, at, 2);
  if (!month || !expect(text, at, '-')) return std::nullopt;
  const auto day = read_fixed(text, at, 2);
  // The day is checked against its month, so 2023-02-29 fails while 2024-02-29 passes.
  if (!day || *month < 1 || *month > 12 || *day < 1 ||
      static_cast<unsigned>(*day) > days_in_month(*year, static_cast<unsigned>(*month)))
    return std::nullopt;
  if (at >= text.size() || (text[at] != 'T' && text[at] != 't' && text[at] != ' ')) return std::nullopt;
  ++at;
  const auto hour = read_fixed(text, at, 2);
  if (!hour || !expect(text, at, ':')) return std::nullopt;
  const auto minute = read_fixed(text, at, 2);
  if (!minute || !expect(text, at, ':')) return std::nullopt;
  auto second = read_fixed(text, at, 2);
  if (!second || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  if (*second == 60) second = 59;  // a leap second reads as the second before it
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (!read_digits(text, at, 1, SIZE_MAX)) return std::nullopt;
  }
  if (at >= text.size()) return std::nullopt;
  int64_t offset = 0;
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    const int sign = text[at] == '-' ? -1 : 1;
    ++at;
    const auto off_hour = read_fixed(text, at, 2);
    if (!off_hour || !expect(text, at, ':')) return std::nullopt;
    const auto off_minute = read_fixed(text, at, 2);
    if (!off_minute || *off_hour > 23 || *off_minute > 59) return std::nullopt;
    offset = sign * (*off_hour * 3600 + *off_minute * 60);
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const int64_t days = days_from_civil({*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)});
  // Subtracting the offset gives UTC: 2024-03-05T23:30:00+02:00 becomes 21:30 UTC on the same day.
  return days * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

std::optional<int64_t> parse_ymd(std::string_view text) {
  size_t at = 0;
  int64_t sign = 1;
  // The sign is optional, and month and day may be a single digit, so "-44-3-15" gives year -44,
  // March 15.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) sign = text[at++] == '-' ? -1 : 1;
  const auto year = read_digits(text, at, 1, 6);
  if (!year || !expect(text, at, '-')) return std::nullopt;
  const auto month = read_digits(text, at, 1, 2);
  if (!month || !expect(text, at, '-')) return std::nullopt;
  const auto day = read_digits(text, at, 1, 2);
  if (!day || at != text.size()) return std::nullopt;
  // The range check is done after the sign is applied, so years from -9999 to 9999 pass and a
  // six-digit year such as 100000 is rejected.
  const int64_t y = sign * *year;
  if (y < kMinYear || y > kMaxYear || *month < 1 || *month > 12 || *day < 1 ||
      *day > days_in_month(y, static_cast<unsigned>(*month)))
    return std::nullopt;
  return days_from_civil({y, static_cast<unsigned>(*month), static_cast<unsigned>(*day)});
}

error::Result<std::string, FormatError> format(std::string_view pattern, int64_t local_seconds,
                                               int32_t offset_seconds) {
  Fields f{};
  // Floor division keeps the second of the day in 0..86399 before 1970: -1 is day -1 at 23:59:59.
  f.days = floor_div(local_seconds, 86400);
  const int64_t second_of_day = floor_mod(local_seconds, 86400);
  f.date = civil_from_days(f.days);
  f.hour = static_cast<int>(second_of_day / 3600);
  f.minute = static_cast<int>(second_of_day % 3600 / 60);
  f.second = static_cast<int>(second_of_day % 60);
  // Day 0 was a Thursday, so adding 4 before the modulo makes 0 mean Sunday.
  f.weekday = static_cast<int>(floor_mod(f.days + 4, 7));
  f.day_of_year = static_cast<int>(f.days - days_from_civil({f.date.year, 1, 1}) + 1);
  // %s shows the instant itself, so the offset that was added to the local seconds is taken back
  // out.
  f.unix_seconds = local_seconds - offset_seconds;
  f.offset = offset_seconds;

  std::string out;
  for (size_t at = 0; at < pattern.size();) {
    // Literal text between directives is copied in one piece.
    const size_t percent = pattern.find('%', at);
    if (percent == std::string_view::npos) {
      out += pattern.substr(at);
      break;
    }
    out += pattern.substr(at, percent - at);
    size_t next = percent + 1;
    char pad_flag = 0;
    // Flag and colon come in a fixed order: "%-:z" is read, while in "%:-z" the '-' is taken as
    // the directive.
    if (next < pattern.size() && (pattern[next] == '-' || pattern[next] == '_' || pattern[next] == '0'))
      pad_flag = pattern[next++];
    bool colon = false;
    if (next < pattern.size() && pattern[next] == ':') colon = true, ++next;
    // A '%' at the end of the pattern, even after a flag or a colon, is reported with whatever
    // follows that '%'.
    if (next >= pattern.size()) return FormatError{std::string(pattern.substr(percent))};
    // The directive is decoded as one code point, so a multibyte character after '%' is reported
    // whole rather than as its first byte.
    const unicode::Decoded directive = unicode::decode(pattern, next);
    if (!append_directive(out, f, directive.code_point, pad_flag, colon)) {
      // Quoted in a message, so an invalid byte shows as U+FFFD.
      std::string written(pattern.substr(percent, next - percent));
      unicode::append(written, directive.code_point);
      return FormatError{std::move(written)};
    }
    // Advances by the byte length of the decoded directive, so the scan resumes right after it.
    next += directive.length;
    at = next;
  }
  return out;
}

}  // namespace zelvo::template_::dates
