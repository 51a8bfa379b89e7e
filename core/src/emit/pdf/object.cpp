/*
 * Formats PDF direct objects as text: free functions append numbers, names, strings and dates to a
 * std::string, and ObjectWriter wraps them to append one token at a time into a buffer it points
 * to but does not own. Its separate() puts a single space before every token but the first, so
 * begin_dict().key("Length").integer(5) gives "<< /Length 5"; nothing checks that dictionaries and
 * arrays are balanced.
 */
#include "emit/pdf/object.hpp"

#include <charconv>
#include <cmath>

#include "numeric.hpp"
#include "unicode.hpp"

namespace zelvo::emit::pdf {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr double kMaxMagnitude = 2147483647.0;
constexpr double kMinMagnitude = 1e-6;

bool is_delimiter(unsigned char c) {
  switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
      return true;
    default:
      return false;
  }
}

// A 24-byte buffer holds any int64_t in decimal, sign included.
void append_int(std::string& out, int64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

void append_unit(std::string& out, uint16_t unit) {
  out += kHex[unit >> 12];
  out += kHex[(unit >> 8) & 15];
  out += kHex[(unit >> 4) & 15];
  out += kHex[unit & 15];
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Traced for z = 0: z becomes 719468, era 4, doe 135080, yoe 369, so y is 1969; doy 306 gives mp
  // 10, d 1 and m 1, and since m <= 2 the year becomes 1970, giving 1970-01-01. For negative z the
  // z - 146096 term makes the division round down.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

void append_2(std::string& out, unsigned v) {
  // Only the last two decimal digits are written, so callers pass values below 100.
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

void append_real(std::string& out, float value) {
  double v = value;
  // NaN and 1e-7 give "0", 3e9 gives "2147483647", -3e9 gives "-2147483647", 3.0 gives "3" and 0.5
  // gives "0.5".
  if (!std::isfinite(v) || std::fabs(v) < kMinMagnitude) {
    out += '0';
    return;
  }
  if (std::fabs(v) >= kMaxMagnitude) {
    out += v < 0 ? "-2147483647" : "2147483647";
    return;
  }
  // Below 2147483647 in magnitude an integral value fits int64_t, so the cast keeps it exactly.
  if (v == std::trunc(v)) {
    append_int(out, static_cast<int64_t>(v));
    return;
  }
  // The shortest fixed notation, as numeric::format_shortest writes it,
  // straight into the output.
  char buffer[64];
  // to_chars on the float itself, fixed and without a precision, writes the shortest digits that
  // read back as the same float; the double `v` serves only the range tests above.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec == std::errc()) out.append(buffer, end);
  else out += numeric::format_shortest(value);
}

std::string format_real(float value) {
  std::string s;
  append_real(s, value);
  return s;
}

void append_name(std::string& out, std::string_view name) {
  out += '/';
  for (unsigned char c : name) {
    // "A B" becomes "/A#20B", and "#" itself becomes "#23" so that a reader never takes it for an
    // escape.
    if (c < 0x21 || c > 0x7E || c == '#' || is_delimiter(c)) {
      out += '#';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

void append_literal_string(std::string& out, std::string_view bytes) {
  out += '(';
  for (unsigned char c : bytes) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Three octal digits from the top two bits down, so byte 200 becomes \310.
        if (c < 32 || c > 126) {
          out += '\\';
          out += static_cast<char>('0' + (c >> 6));
          out += static_cast<char>('0' + ((c >> 3) & 7));
          out += static_cast<char>('0' + (c & 7));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += ')';
}

void append_hex_string(std::string& out, std::string_view bytes) {
  out += '<';
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  out += '>';
}

void append_text_string(std::string& out, std::string_view utf8) {
  bool printable = true;
  // One byte outside 32..126, tab and newline included, switches the whole string to UTF-16BE.
  for (unsigned char c : utf8) printable = printable && c >= 32 && c <= 126;
  if (printable) {
    append_literal_string(out, utf8);
    return;
  }
  out += "<FEFF";
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = unicode::next(utf8, i);
    // Code points from U+10000 up become a surrogate pair: U+1F600 gives D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      append_unit(out, static_cast<uint16_t>(0xD800 + (cp >> 10)));
      append_unit(out, static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      append_unit(out, static_cast<uint16_t>(cp));
    }
  }
  out += '>';
}

std::string pdf_date(int64_t unix_seconds) {
  // Division truncates toward zero, so a negative time is moved back a day: -1 gives days -1 and
  // secs 86399, which is 1969-12-31 23:59:59.
  int64_t days = unix_seconds / 86400;
  int64_t secs = unix_seconds % 86400;
  if (secs < 0) secs += 86400, --days;
  int64_t year = 0;
  unsigned month = 1, day = 1;
  civil_from_days(days, year, month, day);
  if (year > 9999) year = 9999;
  if (year < 0) year = 0;
  std::string out = "D:";
  // The year is written digit by digit so that, once clamped, it always takes four characters.
  out += static_cast<char>('0' + year / 1000);
  out += static_cast<char>('0' + year / 100 % 10);
  append_2(out, static_cast<unsigned>(year % 100));
  append_2(out, month);
  append_2(out, day);
  append_2(out, static_cast<unsigned>(secs / 3600));
  append_2(out, static_cast<unsigned>(secs / 60 % 60));
  append_2(out, static_cast<unsigned>(secs % 60));
  out += 'Z';
  return out;
}

void ObjectWriter::separate() {
  if (need_space_) *out_ += ' ';
  need_space_ = true;
}

ObjectWriter& ObjectWriter::name(std::string_view n) {
  separate();
  append_name(*out_, n);
  return *this;
}

ObjectWriter& ObjectWriter::integer(int64_t value) {
  separate();
  append_int(*out_, value);
  return *this;
}

ObjectWriter& ObjectWriter::real(float value) {
  separate();
  append_real(*out_, value);
  return *this;
}

ObjectWriter& ObjectWriter::boolean(bool value) { return raw(value ? "true" : "false"); }
ObjectWriter& ObjectWriter::null() { return raw("null"); }

ObjectWriter& ObjectWriter::ref(int32_t number) {
  separate();
  append_int(*out_, number);
  *out_ += " 0 R";
  return *this;
}

ObjectWriter& ObjectWriter::literal_string(std::string_view bytes) {
  separate();
  append_literal_string(*out_, bytes);
  return *this;
}

ObjectWriter& ObjectWriter::hex_string(std::string_view bytes) {
  separate();
  append_hex_string(*out_, bytes);
  return *this;
}

ObjectWriter& ObjectWriter::text_string(std::string_view utf8) {
  separate();
  append_text_string(*out_, utf8);
  return *this;
}

ObjectWriter& ObjectWriter::date(int64_t unix_seconds) { return literal_string(pdf_date(unix_seconds)); }

ObjectWriter& ObjectWriter::begin_dict() { return raw("<<"); }
ObjectWriter& ObjectWriter::end_dict() { return raw(">>"); }
ObjectWriter& ObjectWriter::begin_array() { return raw("["); }
ObjectWriter& ObjectWriter::end_array() { return raw("]"); }

ObjectWriter& ObjectWriter::raw(std::string_view text) {
  separate();
  *out_ += text;
  return *this;
}

}  // namespace zelvo::emit::pdf
