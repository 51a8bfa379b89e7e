/*
 * Implements Python-style `%` formatting and `str.format` fields for template strings.
 * format_percent walks the format, reads each conversion's key, flags, width and precision, and
 * hands one argument to format_one. format_braces walks "{...}" fields and hands each argument to
 * text_of or format_spec. In both, arguments are markup-escaped first when the result is to be
 * safe markup, and the output is checked against `max_bytes` after every field.
 */
#include "template/engine/string_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "template/engine/builtin_support.hpp"
#include "template/engine/value_cells.hpp"
#include "unicode.hpp"

namespace zelvo::template_::engine {

namespace {

// Quotes a string in single quotes, backslash-escaping quotes and backslashes, so it's becomes
// 'it\'s'. Any other value is shown as %s would show it.
Outcome<std::string> python_repr(const Value& v, size_t limit) {
  if (v.is_string()) {
    std::string s = "'";
    for (char c : v.as_string()) {
      if (c == '\'' || c == '\\') s += '\\';
      s += c;
    }
    return s + "'";
  }
  return text_of(v, limit);
}

// Builds the body without its sign and records the sign apart, so that zero padding can go between
// them. Width and padding count UTF-8 characters, not bytes.
Outcome<std::string> format_one(const Value& v, std::string_view flags, int width, int precision, char conv,
                                size_t limit) {
  std::string body;
  bool numeric = false;
  bool negative = false;
  switch (conv) {
    case 's':
    case 'r': {
      auto body_r = conv == 's' ? text_of(v, limit) : python_repr(v, limit);
      if (!body_r.ok()) return std::move(body_r.fault());
      body = std::move(body_r).value();
      break;
    }
    case 'd':
    case 'i':
    case 'u': {
      if (!v.is_number() && !v.is_bool()) return invalid("%d format: a number is required, not " + std::string(v.kind_name()));
      if (v.is_float()) {
        // A float is truncated toward zero, so %d gives 3 for 3.9 and -3 for -3.9. The 400-byte
        // buffer holds the widest finite double printed with no decimals.
        double f = std::trunc(v.as_float());
        if (!std::isfinite(f)) return invalid("cannot convert float infinity or nan to integer");
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.0f", std::fabs(f));
        body = buf;
        negative = f < 0;
      } else if (v.is_int() && v.int_is_unsigned()) {
        body = std::to_string(v.as_u64());
      } else {
        int64_t i = *v.to_i64();
        negative = i < 0;
        // Negating in unsigned arithmetic keeps the magnitude of INT64_MIN, 9223372036854775808,
        // which int64_t cannot hold.
        body = std::to_string(i < 0 ? -static_cast<uint64_t>(i) : static_cast<uint64_t>(i));
      }
      numeric = true;
      break;
    }
    case 'x':
    case 'X':
    case 'o': {
      if (!v.is_int() && !v.is_bool()) return invalid(std::string("%") + conv + " format: an integer is required");
      uint64_t mag;
      if (v.is_int() && v.int_is_unsigned()) {
        mag = v.as_u64();
      } else {
        int64_t i = *v.to_i64();
        negative = i < 0;
        mag = i < 0 ? -static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
      }
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, mag, conv == 'o' ? 8 : 16);
      body.assign(buf, r.ptr);
      if (conv == 'X') body = upper(body);
      // With `#`, the prefix becomes part of the body, so any zero padding goes before the prefix.
      if (flags.find('#') != std::string_view::npos) body = (conv == 'o' ? "0o" : (conv == 'x' ? "0x" : "0X")) + body;
      numeric = true;
      break;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      auto f = v.to_f64();
      if (!f) return invalid(std::string("%") + conv + " format: a real number is required, not " + std::string(v.kind_name()));
      double x = *f;
      // The test for NaN keeps a NaN from showing a minus sign, while -0.0 still shows one. Only
      // the magnitude is printed below.
      negative = std::signbit(x) && !std::isnan(x);
      char spec[8] = {'%', '.', '*', conv, 0};
      // The first snprintf measures the text and the second writes it. Precision is capped at 300
      // digits, and defaults to 6 when none was given.
      int prec = precision < 0 ? 6 : std::min(precision, 300);
      int needed = std::snprintf(nullptr, 0, spec, prec, std::fabs(x));
      std::string buf(static_cast<size_t>(needed) + 1, '\0');
      std::snprintf(buf.data(), buf.size(), spec, prec, std::fabs(x));
      buf.resize(static_cast<size_t>(needed));
      body = buf;
      numeric = true;
      break;
    }
    case 'c': {
      // A string argument is used whole, while an integer is taken as a code point and appended in
      // UTF-8.
      if (v.is_string()) {
        body = std::string(v.as_string());
      } else if (auto i = v.to_i64(); i && *i >= 0 && *i <= 0x10FFFF) {
        unicode::keeping_bytes::append(body, static_cast<uint32_t>(*i));
      } else {
        return invalid("%c requires an integer or a character");
      }
      break;
    }
    default: return invalid(std::string("unsupported format character '") + conv + "'");
  }
  // Precision cuts %s and %r by code points, so "%.2s" of "héllo" gives "hé".
  if (!numeric && precision >= 0 && (conv == 's' || conv == 'r')) {
    auto cps = to_chars(body);
    if (cps.size() > static_cast<size_t>(precision)) body = from_chars(cps, 0, static_cast<size_t>(precision));
  }
  std::string sign;
  if (numeric) {
    if (negative) sign = "-";
    else if (flags.find('+') != std::string_view::npos) sign = "+";
    else if (flags.find(' ') != std::string_view::npos) sign = " ";
  }
  size_t len = utf8_length(sign) + utf8_length(body);
  size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  if (len >= w) return sign + body;
  size_t pad = w - len;
  if (flags.find('-') != std::string_view::npos) return sign + body + std::string(pad, ' ');
  // The '0' flag pads only numbers, between the sign and the digits: "%05d" of -42 has a length of
  // 3 and a pad of 2, which gives "-0042". A '-' flag overrides it and pads with spaces on the
  // right.
  if (numeric && flags.find('0') != std::string_view::npos) return sign + std::string(pad, '0') + body;
  return std::string(pad, ' ') + sign + body;
}

}  // namespace

// A list supplies positional arguments. A map both serves "%(key)" lookups and stands as the
// single positional argument. Any other value is the single positional argument.
Outcome<Value> format_percent(std::string_view fmt, const Value& args, bool safe, size_t max_bytes) {
  std::vector<Value> positional;
  const Map* named = nullptr;
  if (args.is_list()) {
    positional = args.as_list();
  } else if (args.is_map()) {
    named = &args.as_map();
    positional.push_back(args);
  } else {
    positional.push_back(args);
  }
  // When the result is safe markup, each argument that is not already a safe string is escaped
  // before it is formatted.
  auto prep = [&](const Value& v) -> Outcome<Value> {
    return safe && !(v.is_string() && v.is_safe()) ? markup_escape(v, max_bytes) : v;
  };
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out += fmt[i];
      continue;
    }
    if (++i >= fmt.size()) return invalid("incomplete format");
    if (fmt[i] == '%') {
      out += '%';
      continue;
    }
    const Value* source = nullptr;
    Value keyed;
    // A key runs to the first ')', so it cannot contain one. After it, parsing goes on with flags
    // as usual.
    if (fmt[i] == '(') {
      size_t close = fmt.find(')', i);
      if (close == std::string_view::npos) return invalid("incomplete format key");
      if (!named) return invalid("format requires a mapping");
      const Value* found = named->find(fmt.substr(i + 1, close - i - 1));
      if (!found) return invalid("format key '" + std::string(fmt.substr(i + 1, close - i - 1)) + "' not found");
      keyed = *found;
      source = &keyed;
      i = close + 1;
    }
    size_t flag_start = i;
    while (i < fmt.size() && std::strchr("-+ #0", fmt[i]) && fmt[i] != '\0') ++i;
    std::string_view flags = fmt.substr(flag_start, i - flag_start);
    int width = 0, precision = -1;
    // A '*' takes the next positional argument, clamped to ±100000, and a non-integer counts as 0.
    // A negative width gives no padding. Digits saturate at 100000000.
    auto read_number = [&](int& target) {
      if (i < fmt.size() && fmt[i] == '*') {
        if (next >= positional.size()) return false;
        target = static_cast<int>(std::clamp<int64_t>(positional[next++].to_i64().value_or(0), -100000, 100000));
        ++i;
        return true;
      }
      int64_t n = 0;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        n = std::min<int64_t>(n * 10 + (fmt[i] - '0'), 100000000);
        ++i;
      }
      target = static_cast<int>(n);
      return true;
    };
    if (!read_number(width)) return invalid("not enough arguments for format string");
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      if (!read_number(precision)) return invalid("not enough arguments for format string");
    }
    while (i < fmt.size() && (fmt[i] == 'l' || fmt[i] == 'h' || fmt[i] == 'L')) ++i;
    if (i >= fmt.size()) return invalid("incomplete format");
    // A width beyond the byte budget is rejected before any padding is built.
    if (static_cast<size_t>(std::max(width, 0)) > max_bytes) return invalid("string too long");
    if (!source) {
      if (next >= positional.size()) return invalid("not enough arguments for format string");
      source = &positional[next++];
    }
    auto shown_r = prep(*source);
    if (!shown_r.ok()) return std::move(shown_r.fault());
    auto piece_r = format_one(shown_r.value(), flags, width, precision, fmt[i], max_bytes);
    if (!piece_r.ok()) return std::move(piece_r.fault());
    auto piece = std::move(piece_r).value();
    out += piece;
    if (out.size() > max_bytes) return invalid("string too long");
  }
  // Arguments left over are an error only without a map, since a map is never counted as used.
  if (!named && next < positional.size()) return invalid("not all arguments converted during string formatting");
  return Value::from_string(std::move(out), safe);
}

namespace {

// Inserts `sep` between groups of three digits of the integer part of a
// plain decimal text ("1234567.5" → "1,234,567.5").
std::string group_digits(const std::string& text, char sep) {
  size_t end = text.find_first_not_of("0123456789");
  if (end == std::string::npos) end = text.size();
  std::string out;
  for (size_t i = 0; i < end; ++i) {
    // For "1234567", `end` is 7, so separators go before i=1 and i=4, which gives "1,234,567".
    if (i > 0 && (end - i) % 3 == 0) out += sep;
    out += text[i];
  }
  out.append(text, end, std::string::npos);
  return out;
}

// One "{:spec}" field: [[fill]align][sign][#][0][width][,|_][.precision][type].
Outcome<std::string> format_spec(const Value& v, std::string_view spec, size_t limit) {
  size_t k = 0;
  std::string fill = " ";
  char align = 0;
  auto is_align = [](char c) { return c == '<' || c == '>' || c == '^' || c == '='; };
  // A fill character is taken only when an alignment character follows it. A fill that is itself
  // an alignment character, as in "<<5", leaves a character unread, and the spec is rejected.
  if (spec.size() >= 2 && is_align(spec[1]) && !is_align(spec[0])) {
    fill = std::string(1, spec[0]);
    align = spec[1];
    k = 2;
  } else if (!spec.empty() && is_align(spec[0])) {
    align = spec[0];
    k = 1;
  }
  char sign = '-';
  if (k < spec.size() && (spec[k] == '+' || spec[k] == '-' || spec[k] == ' ')) sign = spec[k++];
  bool alt = false;
  if (k < spec.size() && spec[k] == '#') {
    alt = true;
    ++k;
  }
  // A leading '0' means zero fill between the sign and the digits, but only when no explicit
  // alignment was given.
  if (k < spec.size() && spec[k] == '0') {
    if (!align) {
      fill = "0";
      align = '=';
    }
    ++k;
  }
  int width = 0;
  while (k < spec.size() && spec[k] >= '0' && spec[k] <= '9') width = std::min(width * 10 + (spec[k++] - '0'), 100000);
  char group = 0;
  if (k < spec.size() && (spec[k] == ',' || spec[k] == '_')) group = spec[k++];
  int precision = -1;
  if (k < spec.size() && spec[k] == '.') {
    ++k;
    precision = 0;
    while (k < spec.size() && spec[k] >= '0' && spec[k] <= '9') precision = std::min(precision * 10 + (spec[k++] - '0'), 300);
  }
  char type = k < spec.size() ? spec[k++] : 0;
  // Any characters after the type make the spec invalid, for example "5dx".
  if (k != spec.size()) return invalid("invalid format specifier '" + std::string(spec) + "'");

  std::string body, prefix;
  bool numeric = v.is_number() || v.is_bool();
  bool negative = false;
  // Non-numbers, and any value under 's', are shown as text, and precision cuts that text by code
  // points.
  if (!numeric || type == 's') {
    if (type != 0 && type != 's') return invalid("unknown format code '" + std::string(1, type) + "' for " + std::string(v.kind_name()));
    auto text_r = text_of(v, limit);
    if (!text_r.ok()) return std::move(text_r.fault());
    auto cps = to_chars(text_r.value());
    if (precision >= 0 && cps.size() > static_cast<size_t>(precision)) cps.resize(static_cast<size_t>(precision));
    body = from_chars(cps);
    numeric = false;
  } else if ((v.is_int() || v.is_bool()) && (type == 0 || std::strchr("dnboxXc", type))) {
    if (precision >= 0) return invalid("precision not allowed in integer format specifier");
    // The value is held in __int128 so that both uint64 and int64 values fit and can be negated
    // without overflow.
    __int128 n = v.is_bool() ? v.as_bool() : (v.int_is_unsigned() ? static_cast<__int128>(v.as_u64()) : v.as_i64());
    negative = n < 0;
    unsigned __int128 mag = negative ? static_cast<unsigned __int128>(-n) : static_cast<unsigned __int128>(n);
    int base = type == 'b' ? 2 : type == 'o' ? 8 : (type == 'x' || type == 'X') ? 16 : 10;
    if (type == 'c') {
      // For 'c', the magnitude is clamped to 0x10FFFF before it is appended as a code point.
      unicode::keeping_bytes::append(body, static_cast<uint32_t>(std::min<unsigned __int128>(mag, 0x10FFFF)));
    } else {
      // Digits are inserted at the front, least significant first: 255 in base 16 gives "ff".
      do {
        body.insert(body.begin(), "0123456789abcdef"[static_cast<int>(mag % base)]);
        mag /= base;
      } while (mag);
      if (type == 'X') body = upper(body);
      if (alt && base != 10) prefix = base == 2 ? "0b" : base == 8 ? "0o" : (type == 'X' ? "0X" : "0x");
      // Grouping applies only to base 10, 'n' included.
      if (group && base == 10) body = group_digits(body, group);
    }
  } else {
    double x = *v.to_f64();
    negative = std::signbit(x) && !std::isnan(x);
    double mag = std::fabs(x);
    char conv = type ? type : 'g';
    if (!std::strchr("eEfFgG%", conv)) return invalid("unknown format code '" + std::string(1, type) + "' for float");
    // With neither a type nor a precision, append_float gives the shortest text. A precision given
    // without a type formats as 'g'.
    if (type == 0 && precision < 0) {
      std::string repr;
      append_float(mag, repr);
      body = repr;
    } else {
      // '%' scales by 100, prints as 'f' and appends a percent sign: 0.125 with ".1%" gives
      // "12.5%".
      if (conv == '%') mag *= 100;
      char fmt[8] = {'%', '.', '*', conv == '%' ? 'f' : conv, 0};
      int prec = precision < 0 ? 6 : precision;
      int needed = std::snprintf(nullptr, 0, fmt, prec, mag);
      body.assign(static_cast<size_t>(needed) + 1, '\0');
      std::snprintf(body.data(), body.size(), fmt, prec, mag);
      body.resize(static_cast<size_t>(needed));
      // With '#', a fixed-point result of precision 0 keeps its decimal point, so "3" becomes
      // "3.".
      if (alt && body.find('.') == std::string::npos && std::strchr("fF%", conv)) body += '.';
      if (conv == '%') body += '%';
    }
    // group_digits stops at the first non-digit, so only the integer part is grouped.
    if (group) body = group_digits(body, group);
  }
  std::string sign_text;
  if (numeric) {
    if (negative) sign_text = "-";
    else if (sign == '+') sign_text = "+";
    else if (sign == ' ') sign_text = " ";
  }
  // With no alignment given, numbers go right and text goes left.
  if (!align) align = numeric ? '>' : '<';
  size_t len = utf8_length(sign_text) + utf8_length(prefix) + utf8_length(body);
  size_t pad = static_cast<size_t>(width) > len ? static_cast<size_t>(width) - len : 0;
  auto repeat = [&](size_t n) {
    std::string r;
    for (size_t i = 0; i < n; ++i) r += fill;
    return r;
  };
  switch (align) {
    case '<': return sign_text + prefix + body + repeat(pad);
    // Centring puts the odd padding character on the right, so a pad of 5 gives 2 on the left and
    // 3 on the right. '=' pads after the sign and prefix: "{:0=8}" of -42 gives "-0000042".
    case '^': return repeat(pad / 2) + sign_text + prefix + body + repeat(pad - pad / 2);
    case '=': return sign_text + prefix + repeat(pad) + body;
    default: return repeat(pad) + sign_text + prefix + body;
  }
}

}  // namespace

Outcome<Value> format_braces(const Value& self, const Args& args, size_t max_bytes) {
  std::string_view fmt = self.as_string();
  std::string out;
  size_t auto_index = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    // A lone '}' is copied as it is, and "}}" gives a single '}'.
    if (c == '}') {
      if (i + 1 < fmt.size() && fmt[i + 1] == '}') ++i;
      out += '}';
      continue;
    }
    if (c != '{') {
      out += c;
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == '{') {
      out += '{';
      ++i;
      continue;
    }
    // A field ends at the first '}', so a spec cannot contain one.
    size_t close = fmt.find('}', i);
    if (close == std::string_view::npos) return invalid("single '{' encountered in format string");
    std::string_view field = fmt.substr(i + 1, close - i - 1);
    std::string_view spec;
    if (size_t colon = field.find(':'); colon != std::string_view::npos) {
      spec = field.substr(colon + 1);
      field = field.substr(0, colon);
    }
    const Value* v = nullptr;
    if (field.empty()) {
      // An empty field takes the next automatic index. Digits select an explicit index, and any
      // other name is looked up among the arguments.
      v = auto_index < args.positional.size() ? &args.positional[auto_index] : nullptr;
      ++auto_index;
    } else if (field[0] >= '0' && field[0] <= '9') {
      size_t idx = 0;
      std::from_chars(field.data(), field.data() + field.size(), idx);
      v = idx < args.positional.size() ? &args.positional[idx] : nullptr;
    } else {
      v = args.get(SIZE_MAX, field);
    }
    if (!v) return invalid("format field '" + std::string(field) + "' has no argument");
    // A safe format string escapes its arguments so that the result can stay marked safe.
    auto shown_r = self.is_safe() ? markup_escape(*v, max_bytes) : Outcome<Value>(*v);
    if (!shown_r.ok()) return std::move(shown_r.fault());
    auto piece_r = spec.empty() ? text_of(shown_r.value(), max_bytes) : format_spec(shown_r.value(), spec, max_bytes);
    if (!piece_r.ok()) return std::move(piece_r.fault());
    out += piece_r.value();
    if (out.size() > max_bytes) return invalid("string too long");
    // The loop's own increment then steps past the closing '}'.
    i = close;
  }
  return Value::from_string(std::move(out), self.is_safe());
}

}  // namespace zelvo::template_::engine
