/*
 * Registers formatting filters and date functions with an Environment. Each filter checks its
 * argument list with args.check before touching the input, converts the input and arguments
 * through shared helpers, then hands the converted values to the format routines. Those helpers
 * turn a wrong kind or an out-of-range number into a fault that names the filter and the argument.
 * The date filter and the date function share date_operation, which resolves the format and tz
 * arguments for format_dt. format_dt turns a string or integer timestamp and an optional offset
 * into text by translating the pattern's tokens into strftime directives for dates::format.
 */
#include "template/filters.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "template/dates.hpp"
#include "template/functions.hpp"

namespace zelvo::template_::filters {

namespace {

using engine::Args;
using engine::Fault;
using engine::FaultKind;
using engine::Outcome;
using engine::State;
using engine::Value;

Fault invalid(std::string detail) { return Fault::make(FaultKind::InvalidOperation, std::move(detail)); }

// Produces messages such as "pad(): width must be an integer, not string".
Fault wrong_type(std::string_view filter, std::string_view argument, std::string_view expected, const Value& got) {
  return invalid(std::string(filter) + "(): " + std::string(argument) + " must be " + std::string(expected) +
                 ", not " + std::string(got.kind_name()));
}

// The fault of a value that is not a signed 64-bit integer: a whole number
// beyond that range (an unsigned integer of the data, a large float) says so.
Fault not_int64(std::string_view filter, std::string_view argument, const Value& got) {
  // A whole value is an integer or a finite float with no fraction, so it failed to_i64 only by
  // range. For example, 1e20 gets the out-of-range message, while 2.5 gets "must be an integer".
  const bool whole = got.is_int() || (got.is_float() && std::isfinite(got.as_float()) &&
                                      got.as_float() == std::trunc(got.as_float()));
  if (!whole) return wrong_type(filter, argument, "an integer", got);
  return invalid(std::string(filter) + "(): " + std::string(argument) + " " + got.to_display() +
                 " is out of range: it must lie between -9223372036854775808 and 9223372036854775807");
}

// to_f64 alone decides what counts as a number.
Outcome<double> number_input(std::string_view filter, const Value& input) {
  if (auto value = input.to_f64()) return *value;
  return wrong_type(filter, "the value", "a number", input);
}

// An optional integer argument; none and undefined count as absent.
Outcome<std::optional<int64_t>> optional_int(std::string_view filter, const Args& args, size_t index,
                                             std::string_view name) {
  const Value* value = args.get_present(index, name);
  if (value == nullptr) return std::optional<int64_t>{};
  if (auto number = value->to_i64()) return std::optional<int64_t>{*number};
  return not_int64(filter, name, *value);
}

Outcome<int64_t> required_int(std::string_view filter, const Args& args, size_t index, std::string_view name) {
  auto value = optional_int(filter, args, index, name);
  if (!value) return std::move(value).fault();
  // An absent required integer is a MissingArgument fault, distinct from the InvalidOperation
  // fault for a wrong kind.
  if (!value.value()) return Fault::make(FaultKind::MissingArgument, std::string(filter) + "(): " + std::string(name));
  return *value.value();
}

Outcome<std::optional<std::string_view>> optional_text(std::string_view filter, const Args& args, size_t index,
                                                       std::string_view name) {
  const Value* value = args.get_present(index, name);
  if (value == nullptr) return std::optional<std::string_view>{};
  // No conversion takes place: a number given for a text argument fails.
  if (!value->is_string()) return wrong_type(filter, name, "a string", *value);
  return std::optional<std::string_view>{value->as_string()};
}

// Filter results are plain strings, not marked safe.
Outcome<Value> text(std::string value) { return Value::from_string(std::move(value)); }

std::optional<Fault> check_decimals(std::string_view filter, const std::optional<int64_t>& decimals) {
  // Absent decimals pass; only a present count above kMaxDecimals fails here.
  if (decimals && *decimals > format::kMaxDecimals)
    return invalid(std::string(filter) + "(): " + std::to_string(*decimals) + " decimals exceed the limit of " +
                   std::to_string(format::kMaxDecimals));
  return std::nullopt;
}

std::optional<Fault> check_width(std::string_view filter, int64_t width) {
  if (width > format::kMaxWidth)
    return invalid(std::string(filter) + "(): width " + std::to_string(width) + " exceeds the limit of " +
                   std::to_string(format::kMaxWidth));
  return std::nullopt;
}

Outcome<Value> number_filter(State&, const Value& input, const Args& args) {
  // The argument list is checked before the input, so a bad argument list is reported even when
  // the input is also not a number.
  if (auto fault = args.check(1, {"decimals"})) return std::move(*fault);
  auto value = number_input("number", input);
  if (!value) return std::move(value).fault();
  auto decimals = optional_int("number", args, 0, "decimals");
  if (!decimals) return std::move(decimals).fault();
  if (auto fault = check_decimals("number", decimals.value())) return std::move(*fault);
  return text(format::number_text(value.value(), decimals.value()));
}

Outcome<Value> percent_filter(State&, const Value& input, const Args& args) {
  if (auto fault = args.check(1, {"decimals"})) return std::move(*fault);
  auto value = number_input("percent", input);
  if (!value) return std::move(value).fault();
  auto decimals = optional_int("percent", args, 0, "decimals");
  if (!decimals) return std::move(decimals).fault();
  if (auto fault = check_decimals("percent", decimals.value())) return std::move(*fault);
  return text(format::percent_text(value.value(), decimals.value()));
}

Outcome<Value> currency_filter(State&, const Value& input, const Args& args) {
  if (auto fault = args.check(2, {"code", "locale"})) return std::move(*fault);
  auto value = number_input("currency", input);
  if (!value) return std::move(value).fault();
  auto code = optional_text("currency", args, 0, "code");
  if (!code) return std::move(code).fault();
  // The code is read as an optional text but is required by currency.
  if (!code.value()) return Fault::make(FaultKind::MissingArgument, "currency(): code");
  auto locale = optional_text("currency", args, 1, "locale");
  if (!locale) return std::move(locale).fault();
  return text(format::currency_text(value.value(), *code.value(), locale.value()));
}

Outcome<Value> ordinal_filter(State&, const Value& input, const Args& args) {
  if (auto fault = args.check(0, {})) return std::move(*fault);
  // Whatever to_i64 converts is accepted; a whole float beyond the 64-bit range gets the
  // out-of-range message.
  const auto value = input.to_i64();
  if (!value) return not_int64("ordinal", "the value", input);
  return text(format::ordinal_text(*value));
}

Outcome<Value> pad_filter(State& state, const Value& input, const Args& args) {
  if (auto fault = args.check(2, {"width", "fill"})) return std::move(*fault);
  auto width = required_int("pad", args, 0, "width");
  if (!width) return std::move(width).fault();
  if (auto fault = check_width("pad", width.value())) return std::move(*fault);
  auto fill = optional_text("pad", args, 1, "fill");
  if (!fill) return std::move(fill).fault();
  // The input's display text is padded, so any kind works, and displaying it can itself fault.
  auto shown = state.display(input);
  if (!shown) return std::move(shown).fault();
  return text(format::pad_text(shown.value(), width.value(), fill.value()));
}

Outcome<Value> truncate_filter(State& state, const Value& input, const Args& args) {
  if (auto fault = args.check(2, {"length", "end"})) return std::move(*fault);
  // Unlike width in pad and wordwrap, length is not checked against kMaxWidth.
  auto length = required_int("truncate", args, 0, "length");
  if (!length) return std::move(length).fault();
  auto end = optional_text("truncate", args, 1, "end");
  if (!end) return std::move(end).fault();
  auto shown = state.display(input);
  if (!shown) return std::move(shown).fault();
  return text(format::truncate_text(shown.value(), length.value(), end.value()));
}

Outcome<Value> wordwrap_filter(State& state, const Value& input, const Args& args) {
  if (auto fault = args.check(1, {"width"})) return std::move(*fault);
  auto width = required_int("wordwrap", args, 0, "width");
  if (!width) return std::move(width).fault();
  if (auto fault = check_width("wordwrap", width.value())) return std::move(*fault);
  auto shown = state.display(input);
  if (!shown) return std::move(shown).fault();
  return text(format::wordwrap_text(shown.value(), width.value()));
}

// date and datetime share their body; `first` is the index of the format
// argument (0 for the filter, 1 for the function, whose value comes first).
Outcome<Value> date_operation(const Value& value, const Args& args, size_t first, std::string_view default_format) {
  // Argument faults name date() for both date and datetime.
  auto format = optional_text("date", args, first, "format");
  if (!format) return std::move(format).fault();
  auto tz = optional_text("date", args, first + 1, "tz");
  if (!tz) return std::move(tz).fault();
  // With no format argument, the default format captured at registration is used.
  auto result = format_dt(value, format.value().value_or(default_format), tz.value());
  if (!result) return std::move(result).fault();
  return text(std::move(result).value());
}

engine::Filter date_filter(std::string_view default_format) {
  // The filter captures a view, so the default format must outlive it; register_filters passes
  // kDateFormat and kDateTimeFormat.
  return [default_format](State&, const Value& input, const Args& args) -> Outcome<Value> {
    if (auto fault = args.check(2, {"format", "tz"})) return std::move(*fault);
    return date_operation(input, args, 0, default_format);
  };
}

engine::Function date_function(std::string_view name, std::string_view default_format) {
  return [name, default_format](State&, const Args& args) -> Outcome<Value> {
    if (auto fault = args.check(3, {"value", "format", "tz"})) return std::move(*fault);
    const Value* value = args.get(0, "value");
    if (value == nullptr) return Fault::make(FaultKind::MissingArgument, std::string(name) + "(): value");
    return date_operation(*value, args, 1, default_format);
  };
}

// Folds only ASCII capitals; other bytes compare as they are. format_dt uses it to accept "UTC" in
// any case.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// A signed 64-bit decimal integer and nothing else.
std::optional<int64_t> parse_i64(std::string_view text) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  // An empty text or a lone sign is rejected. Leading zeros are accepted, but spaces are not.
  if (at == text.size()) return std::nullopt;
  uint64_t magnitude = 0;
  // A negative number may reach a magnitude of 2^63, one more than a positive one.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // This holds magnitude * 10 + digit at or below limit without overflowing. For example,
    // "9223372036854775808" fails, while "-9223372036854775808" parses.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // The unsigned negation wraps, so a magnitude of 2^63 becomes INT64_MIN.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// The system's tokens become strftime directives, each token replaced
// everywhere before the next is looked at.
std::string translate_tokens(std::string_view pattern) {
  // Longer tokens come first, so "YYYY" becomes "%Y" and not "%y%y". Case separates month (MM)
  // from minute (mm). For example, "YYYY-MM-DD" becomes "%Y-%m-%d".
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTokens{{
      {"YYYY", "%Y"}, {"YY", "%y"}, {"MM", "%m"}, {"DD", "%d"}, {"HH", "%H"}, {"mm", "%M"}, {"ss", "%S"}}};
  std::string text(pattern);
  for (const auto& [token, directive] : kTokens) {
    std::string out;
    for (size_t pos = 0;;) {
      const size_t at = text.find(token, pos);
      if (at == std::string::npos) {
        out.append(text, pos);
        break;
      }
      out.append(text, pos, at - pos);
      out += directive;
      pos = at + token.size();
    }
    text = std::move(out);
  }
  return text;
}

}  // namespace

// Every date fault is an InvalidOperation fault.
Fault date_err(std::string message) { return invalid(std::move(message)); }

Outcome<int32_t> parse_i32(std::string_view text) {
  const auto value = parse_i64(text);
  // Values outside the 32-bit range, or text that is not a decimal integer, give the bad-offset
  // fault.
  if (!value || *value < INT32_MIN || *value > INT32_MAX) return date_err("date(): bad tz offset");
  return static_cast<int32_t>(*value);
}

Outcome<int32_t> parse_hhmm_offset(std::string_view tz) {
  // An offset is a sign, hours, a colon and minutes: "+05:30" gives 19800 seconds and "-01:00"
  // gives -3600.
  if (tz.empty() || (tz[0] != '+' && tz[0] != '-')) return date_err("date(): bad tz offset");
  const int64_t sign = tz[0] == '-' ? -1 : 1;
  const std::string_view rest = tz.substr(1);
  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return date_err("date(): bad tz offset");
  auto hours = parse_i32(rest.substr(0, colon));
  if (!hours) return std::move(hours).fault();
  auto minutes = parse_i32(rest.substr(colon + 1));
  if (!minutes) return std::move(minutes).fault();
  const int64_t offset = (int64_t{hours.value()} * 3600 + int64_t{minutes.value()} * 60) * sign;
  // Hours and minutes are not bounded one by one, only their total: "+00:90" gives 5400, while
  // "+24:00" gives 86400 and fails.
  if (offset < -86399 || offset > 86399) return date_err("date(): tz out of range");
  return static_cast<int32_t>(offset);
}

Outcome<std::string> format_dt(const Value& value, std::string_view format, std::optional<std::string_view> tz) {
  int64_t instant = 0;
  if (value.is_string()) {
    // RFC 3339 is tried first, then a bare year-month-day, whose day count times 86400 gives its
    // midnight in seconds.
    if (auto seconds = dates::parse_rfc3339(value.as_string())) {
      instant = *seconds;
    } else if (auto day = dates::parse_ymd(value.as_string())) {
      instant = *day * 86400;
    } else {
      return date_err("date(): unrecognized date string");
    }
  } else {
    // Only an integer prints as one.
    const auto seconds = value.is_int() ? value.to_i64() : std::nullopt;
    if (!seconds) return date_err(value.is_int() ? "date(): timestamp out of range" : "date(): not a timestamp");
    // floor_div maps a negative timestamp to the earlier day, so -1 falls on day -1.
    if (!dates::day_in_range(dates::floor_div(*seconds, 86400))) return date_err("date(): timestamp out of range");
    instant = *seconds;
  }

  int32_t offset = 0;
  // An absent tz, "Z" or any casing of "utc" means offset 0.
  if (tz && *tz != "Z" && !equals_ascii_nocase(*tz, "utc")) {
    auto parsed = parse_hhmm_offset(*tz);
    if (!parsed) return std::move(parsed).fault();
    offset = parsed.value();
  }

  const int64_t local = instant + offset;
  // The shifted time is checked again, since an offset can push an in-range instant past the range
  // of days.
  if (!dates::day_in_range(dates::floor_div(local, 86400))) return date_err("date(): timestamp out of range");
  // dates::format receives the local seconds and the offset; a directive it does not support is
  // named in the fault.
  auto formatted = dates::format(translate_tokens(format), local, offset);
  if (!formatted) return date_err("date(): unsupported format directive '" + formatted.error().directive + "'");
  return std::move(formatted).value();
}

void register_filters(engine::Environment& env) {
  env.register_filter("currency", currency_filter);
  env.register_filter("number", number_filter);
  env.register_filter("percent", percent_filter);
  env.register_filter("ordinal", ordinal_filter);
  env.register_filter("pad", pad_filter);
  env.register_filter("truncate", truncate_filter);
  env.register_filter("wordwrap", wordwrap_filter);
  // date and datetime differ only in their default format.
  env.register_filter("date", date_filter(kDateFormat));
  env.register_filter("datetime", date_filter(kDateTimeFormat));
}

void register_functions(engine::Environment& env) {
  env.register_function("date", date_function("date", kDateFormat));
  env.register_function("datetime", date_function("datetime", kDateTimeFormat));
  env.register_function("now", functions::now);
}

}  // namespace zelvo::template_::filters
