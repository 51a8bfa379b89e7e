/*
 * Renders numbers and text the way the filters print them, and keeps no shared state. Every number
 * goes through fixed, which writes a magnitude with a set count of decimals. fmt_amount adds the
 * sign and the grouping, number_text and currency_text choose its decimals and separators, and
 * percent_text uses fixed on its own. The text functions count characters with
 * unicode::count_chars, not bytes.
 */
#include "template/format.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "unicode.hpp"

namespace zelvo::template_::format {

namespace {

// |value| in fixed notation, correctly rounded with ties to even.
std::string fixed(double magnitude, unsigned decimals) {
  if (std::isnan(magnitude)) return "NaN";
  if (std::isinf(magnitude)) return "inf";
  // 320 bytes hold the 309 integer digits of the largest finite double plus the point, and
  // decimals covers the fraction.
  std::string buffer(320 + decimals, '\0');
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                    std::chars_format::fixed, static_cast<int>(decimals));
  buffer.resize(static_cast<size_t>(result.ptr - buffer.data()));
  return buffer;
}

}  // namespace

LocaleSeparators locale_of(std::string_view locale) {
  const std::string_view language = locale.substr(0, locale.find('-'));
  static constexpr std::array<std::string_view, 7> kCommaDecimal{"pt", "de", "es", "it", "nl", "pl", "fr"};
  for (std::string_view code : kCommaDecimal)
    if (language == code) return {'.', ',', false};
  return {',', '.', true};
}

std::string fmt_amount(unsigned decimals, char grouping, char decimal, double value) {
  const std::string digits = fixed(std::fabs(value), decimals);
  // With zero decimals to_chars writes no point, so the whole string is the integer part.
  const size_t point = digits.find('.');
  const std::string_view integer = std::string_view(digits).substr(0, point);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3 + 2);
  // The sign comes from value itself: -0.001 at two decimals prints "-0.00", while -0.0 and NaN
  // print no sign.
  if (value < 0) out.push_back('-');
  for (size_t i = 0; i < integer.size(); ++i) {
    // For "1234567" separators go before '2' and '5', where 6 and 3 digits remain, giving
    // "1,234,567".
    if (i > 0 && (integer.size() - i) % 3 == 0) out.push_back(grouping);
    out.push_back(integer[i]);
  }
  if (point != std::string::npos) {
    out.push_back(decimal);
    out.append(digits, point + 1);
  }
  return out;
}

std::string number_text(double value, std::optional<int64_t> decimals) {
  unsigned count = 0;
  if (decimals) {
    count = *decimals < 0 ? 0 : static_cast<unsigned>(*decimals);
  } else {
    // 1234 prints "1,234", while 3.5 and any non-finite value get two decimals.
    const bool has_fraction = !std::isfinite(value) || value != std::trunc(value);
    count = has_fraction ? 2 : 0;
  }
  return fmt_amount(count, ',', '.', value);
}

std::string percent_text(double value, std::optional<int64_t> decimals) {
  const unsigned count = decimals && *decimals > 0 ? static_cast<unsigned>(*decimals) : 0;
  const double product = value * 100.0;
  std::string out = product < 0 ? "-" : "";
  out += fixed(std::fabs(product), count);
  out += '%';
  return out;
}

std::string currency_text(double value, std::string_view code, std::optional<std::string_view> locale) {
  const LocaleSeparators separators = locale_of(locale.value_or("en"));
  // The amount is formatted unsigned so the sign can go before the symbol: -1234.5 USD gives
  // "-$1,234.50", and in "de" gives "-1.234,50", then a no-break space, then "€".
  const std::string amount = fmt_amount(2, separators.grouping, separators.decimal, std::fabs(value));
  const std::string upper = unicode::to_upper(code);
  std::string symbol;
  if (upper == "EUR") symbol = "€";
  else if (upper == "USD") symbol = "$";
  else if (upper == "GBP") symbol = "£";
  else if (upper == "JPY") symbol = "¥";
  else if (upper == "PLN") symbol = "zł";
  else symbol = upper + " ";
  std::string out = value < 0 ? "-" : "";
  if (separators.symbol_before) {
    out += symbol + amount;
  } else {
    out += amount + "\u00A0" + symbol;
  }
  return out;
}

std::string ordinal_text(int64_t value) {
  // Negating in unsigned arithmetic keeps INT64_MIN from overflowing.
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const uint64_t r = magnitude % 100;
  const char* suffix = "th";
  // Remainders 11 to 13 mod 100 take "th"; 122 leaves 22 and gets "nd".
  if (r < 11 || r > 13) {
    if (r % 10 == 1) suffix = "st";
    else if (r % 10 == 2) suffix = "nd";
    else if (r % 10 == 3) suffix = "rd";
  }
  return std::to_string(value) + suffix;
}

std::string pad_text(std::string_view text, int64_t width, std::optional<std::string_view> fill) {
  std::string_view fill_char = " ";
  if (fill && !fill->empty()) fill_char = fill->substr(0, unicode::decode(*fill, 0).length);
  const size_t target = width < 0 ? 0 : static_cast<size_t>(width);
  const size_t length = unicode::count_chars(text);
  if (length >= target) return std::string(text);
  std::string out;
  out.reserve((target - length) * fill_char.size() + text.size());
  for (size_t i = length; i < target; ++i) out += fill_char;
  out += text;
  return out;
}

std::string truncate_text(std::string_view text, int64_t length, std::optional<std::string_view> end) {
  const size_t limit = length < 0 ? 0 : static_cast<size_t>(length);
  if (unicode::count_chars(text) <= limit) return std::string(text);
  const std::string_view end_text = end.value_or("\u2026");
  const size_t end_length = unicode::count_chars(end_text);
  // "abcdef" at length 4 keeps 3 characters and then "…". If the end text is at least as long as
  // the limit, the result is the end text alone, which may be longer than length.
  const size_t keep = end_length >= limit ? 0 : limit - end_length;
  std::string out(text.substr(0, unicode::byte_offset_of_char(text, keep)));
  out += end_text;
  return out;
}

std::string wordwrap_text(std::string_view text, int64_t width) {
  const size_t line_width = width >= 2 ? static_cast<size_t>(width) : 1;
  std::string out;
  size_t line_length = 0;
  bool line_open = false;
  for (size_t at = 0; at < text.size();) {
    const unicode::Decoded d = unicode::decode(text, at);
    // Whitespace is skipped and never copied, so words are rejoined by exactly one space or one
    // newline.
    if (unicode::is_white_space(d.code_point)) {
      at += d.length;
      continue;
    }
    size_t end = at;
    size_t word_length = 0;
    while (end < text.size()) {
      const unicode::Decoded w = unicode::decode(text, end);
      if (unicode::is_white_space(w.code_point)) break;
      end += w.length;
      ++word_length;
    }
    const std::string_view word = text.substr(at, end - at);
    // With width 10, "the quick brown" puts "the quick" (9) on one line; 9+1+5 exceeds 10, so
    // "brown" starts a new line. A word longer than the width still goes on its line whole.
    if (line_open && line_length + 1 + word_length <= line_width) {
      out += ' ';
      line_length += 1 + word_length;
    } else {
      if (line_open) out += '\n';
      line_length = word_length;
      line_open = true;
    }
    out += word;
    at = end;
  }
  return out;
}

}  // namespace zelvo::template_::format
