#pragma once
// Numeric helpers used everywhere instead of local variants: saturating
// conversions, NaN-ignoring min/max, the strict number reader and the
// shortest round-trip float printer.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace zelvo::numeric {

// Float to integer: saturates at the type's limits, NaN gives 0. Truncates
// toward zero like a cast; use round_half_away first to round.
template <typename Int, typename F>
constexpr Int saturate_cast(F value) {
  static_assert(std::is_integral_v<Int> && std::is_floating_point_v<F>);
  if (std::isnan(value)) return 0;
  constexpr auto lo = static_cast<long double>(std::numeric_limits<Int>::min());
  constexpr auto hi = static_cast<long double>(std::numeric_limits<Int>::max());
  const auto v = static_cast<long double>(value);
  if (v <= lo) return std::numeric_limits<Int>::min();
  if (v >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);
}

// Rounds to the nearest integer, halves away from zero (2.5 → 3, -2.5 → -3).
template <typename F>
F round_half_away(F value) {
  return std::round(value);
}

// Rounded and saturated in one step.
template <typename Int, typename F>
Int round_to(F value) {
  return saturate_cast<Int>(std::round(value));
}

// min/max ignoring a NaN operand (the other one wins; NaN only if both are).
inline float min_ignore_nan(float a, float b) { return std::fmin(a, b); }
inline float max_ignore_nan(float a, float b) { return std::fmax(a, b); }

// A finite value or the fallback (for values that must never reach layout
// or the PDF as NaN or infinity).
inline float finite_or(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

// Strict, locale-independent decimal number: optional sign, digits with an
// optional fraction (at least one digit in all), optional exponent. No
// surrounding whitespace, no "inf"/"nan", and the result must be finite.
std::optional<double> parse_double(std::string_view text);
std::optional<float> parse_float(std::string_view text);
// Length of the longest prefix of `text` that is a number in the grammar
// above without the exponent (what a CSS length's number part may be); 0
// when there is none.
size_t number_prefix_length(std::string_view text, bool allow_exponent);

// Shortest decimal text that reads back as the same value, never with an
// exponent; integral values print without a point. NaN and infinities print
// as "0".
std::string format_shortest(float value);
std::string format_shortest(double value);

}  // namespace zelvo::numeric
