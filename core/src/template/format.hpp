#pragma once
// The text cores of the number and text filters, independent of the
// template engine: amounts with grouping, percentages, currencies,
// ordinals, padding, truncation and word wrapping.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo::template_::format {

// Decimal counts and widths above this are refused by the filters, so a
// template cannot make a filter allocate without bound.
inline constexpr int64_t kMaxDecimals = 65535;
inline constexpr int64_t kMaxWidth = 65535;

struct LocaleSeparators {
  char grouping;
  char decimal;
  bool symbol_before;
};

// Separators of a locale ("de-AT" → German; "DE", "de_DE", "en-GB" → English).
LocaleSeparators locale_of(std::string_view locale);

// `value` in fixed notation with `decimals` digits after the point,
// correctly rounded (ties to even), grouping before every third integer
// digit from the right and `decimal` before the fraction; "-" when the
// value is negative. NaN gives "NaN", an infinity "inf".
std::string fmt_amount(unsigned decimals, char grouping, char decimal, double value);

// The number filter: `decimals` (negative counts as 0) or else 0 for whole
// values and 2 otherwise.
std::string number_text(double value, std::optional<int64_t> decimals);
// The percent filter: value × 100 with `decimals` (> 0) digits, then "%".
std::string percent_text(double value, std::optional<int64_t> decimals);
// The currency filter: two decimals, the symbol of `code` placed by the
// locale (nothing means "en").
std::string currency_text(double value, std::string_view code, std::optional<std::string_view> locale);
// 1 → "1st", 12 → "12th", -1 → "-1st".
std::string ordinal_text(int64_t value);
// Left-pads `text` with the first character of `fill` (a blank when absent
// or empty) to `width` characters.
std::string pad_text(std::string_view text, int64_t width, std::optional<std::string_view> fill);
// Cuts `text` to `length` characters including the end text (default "…").
std::string truncate_text(std::string_view text, int64_t length, std::optional<std::string_view> end);
// Greedy word wrap at `width` characters (at least 1); long words stand alone.
std::string wordwrap_text(std::string_view text, int64_t width);

}  // namespace zelvo::template_::format
