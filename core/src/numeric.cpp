/*
 * Reads and writes decimal floating-point text. number_prefix_length measures the longest leading
 * sign, digits, dot and optional exponent; parse_impl requires that prefix to be the whole text
 * before handing it to std::from_chars, and format_impl writes fixed notation through
 * std::to_chars.
 */
#include "numeric.hpp"

#include <charconv>

namespace zelvo::numeric {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Example: "+.5e-3px" with exponents allowed gives 6; "." gives 0 because a dot needs a digit on
// one side; "1e" gives 1 because an exponent without digits is left out.
size_t number_prefix_length(std::string_view t, bool allow_exponent) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    size_t j = i + 1;
    size_t frac = 0;
    while (j < t.size() && is_digit(t[j])) ++j, ++frac;
    if (digits + frac > 0) {
      i = j;
      digits += frac;
    }
  }
  if (digits == 0) return 0;
  if (allow_exponent && i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    size_t exp_digits = 0;
    while (j < t.size() && is_digit(t[j])) ++j, ++exp_digits;
    if (exp_digits > 0) i = j;
  }
  return i;
}

template <typename F>
static std::optional<F> parse_impl(std::string_view t) {
  // Only an entire number passes, so "12px", " 1" and "inf" are rejected before from_chars sees
  // them.
  if (t.empty() || number_prefix_length(t, true) != t.size()) return std::nullopt;
  if (t.front() == '+') t.remove_prefix(1);  // from_chars takes no leading '+'
  F value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (end != t.data() + t.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is not a usable number.
    size_t e = t.find_first_of("eE");
    // Example: "1e-50" as a float reads as 0, while "1e50" is rejected.
    if (e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-') return F(0);
    return std::nullopt;
  }
  if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> parse_double(std::string_view t) { return parse_impl<double>(t); }
std::optional<float> parse_float(std::string_view t) { return parse_impl<float>(t); }

template <typename F>
static std::string format_impl(F value) {
  // NaN, infinities, zero and negative zero all print as "0".
  if (!std::isfinite(value)) return "0";
  if (value == 0) return "0";
  char buf[512];
  // Without a precision, to_chars gives the shortest text that reads back to the same value, here
  // in fixed notation with no exponent, e.g. 0.1f gives "0.1"; 512 bytes hold the widest finite
  // double.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

std::string format_shortest(float value) { return format_impl(value); }
std::string format_shortest(double value) { return format_impl(value); }

}  // namespace zelvo::numeric
