/*
 * Checks the template formatters against literal expected strings: amounts with chosen group and
 * decimal marks, number, percent and currency text with their defaults, locale lookup, ordinals,
 * and padding, truncation and wrapping counted in characters rather than bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "template/format.hpp"

using namespace zelvo::template_::format;

TEST(Format, Amounts) {
  // 0.125 is exact in binary, yet it gives 0.12. Together with 2.5 giving "2" further down, this
  // shows an exact halfway value going to the even digit.
  EXPECT_EQ(fmt_amount(2, ',', '.', 0.125), "0.12");
  EXPECT_EQ(fmt_amount(0, ',', '.', 1234567), "1,234,567");
  EXPECT_EQ(fmt_amount(0, ',', '.', -0.4), "-0");
  EXPECT_EQ(fmt_amount(2, '.', ',', 1234.5), "1.234,50");
  EXPECT_EQ(fmt_amount(2, ',', '.', std::nan("")), "NaN");
  EXPECT_EQ(fmt_amount(2, ',', '.', -HUGE_VAL), "-inf");
  EXPECT_EQ(fmt_amount(0, ',', '.', 1e21), "1,000,000,000,000,000,000,000");
  EXPECT_EQ(fmt_amount(3, ',', '.', 100), "100.000");
  // A huge decimal count is honored in full: "1", the mark, then 65535 digits, which is 65537
  // characters.
  EXPECT_EQ(fmt_amount(65535, ',', '.', 1.5).size(), 65537u);

  // An empty decimals argument gives two places for a fractional value and none for a whole one. A
  // negative count acts as zero, so 2.5 with -3 gives "2".
  EXPECT_EQ(number_text(1234.5, {}), "1,234.50");
  EXPECT_EQ(number_text(1234, {}), "1,234");
  EXPECT_EQ(number_text(1234.5, 0), "1,234");
  EXPECT_EQ(number_text(1234.5, 1), "1,234.5");
  EXPECT_EQ(number_text(-0.4, 0), "-0");
  EXPECT_EQ(number_text(2.5, -3), "2");

  // Percent text scales by 100 and defaults to no decimals, so 0.256 becomes 25.6 and prints as
  // 26%.
  EXPECT_EQ(percent_text(0.256, {}), "26%");
  EXPECT_EQ(percent_text(0.256, 1), "25.6%");
  EXPECT_EQ(percent_text(-0.5, {}), "-50%");
  EXPECT_EQ(percent_text(1234.5, 0), "123450%");

  EXPECT_EQ(currency_text(1234.5, "usd", {}), "$1,234.50");
  EXPECT_EQ(currency_text(1234.5, "EUR", "de-DE"), "1.234,50\u00A0€");
  EXPECT_EQ(currency_text(1234.5, "CHF", {}), "CHF 1,234.50");
  EXPECT_EQ(currency_text(1234.5, "chf", "fr"), "1.234,50\u00A0CHF ");
  EXPECT_EQ(currency_text(-5, "GBP", {}), "-£5.00");
  EXPECT_EQ(currency_text(3, "pln", "pl"), "3,00\u00A0zł");

  // Only the lower-case language prefix, alone or before a hyphen, selects the German marks. "DE"
  // and "de_DE" fall back to '.' just as the empty name does.
  const auto locale = [](const char* name) { return locale_of(name).decimal; };
  EXPECT_EQ(locale("de-AT"), ',');
  EXPECT_EQ(locale("de"), ',');
  EXPECT_EQ(locale("DE"), '.');
  EXPECT_EQ(locale("de_DE"), '.');
  EXPECT_EQ(locale("en-GB"), '.');
  EXPECT_EQ(locale(""), '.');
}

TEST(Format, Ordinals) {
  const std::pair<int64_t, const char*> cases[] = {
      {1, "1st"},     {2, "2nd"},     {3, "3rd"},   {4, "4th"},
      {11, "11th"},   {12, "12th"},   {13, "13th"}, {21, "21st"},
      {22, "22nd"},   {101, "101st"}, {111, "111th"}, {-1, "-1st"},
      {INT64_MIN, "-9223372036854775808th"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(ordinal_text(n), text);
}

TEST(Format, Text) {
  EXPECT_EQ(pad_text("7", 3, "0"), "007");
  EXPECT_EQ(pad_text("abcd", 3, {}), "abcd");
  EXPECT_EQ(pad_text("ab", -2, {}), "ab");
  EXPECT_EQ(pad_text("é", 3, "·x"), "··é");
  EXPECT_EQ(pad_text("a", 2, ""), " a");

  EXPECT_EQ(truncate_text("Hello world", 5, {}), "Hell…");
  EXPECT_EQ(truncate_text("Hello world", 5, "..."), "He...");
  EXPECT_EQ(truncate_text("Hello world", 0, {}), "…");
  EXPECT_EQ(truncate_text("Hello", 5, {}), "Hello");
  EXPECT_EQ(truncate_text("héllo wörld", 4, {}), "hél…");

  EXPECT_EQ(wordwrap_text("a bb ccc dddd", 6), "a bb\nccc\ndddd");
  EXPECT_EQ(wordwrap_text("a bb", 0), "a\nbb");
  EXPECT_EQ(wordwrap_text("a bb", 1), "a\nbb");
  EXPECT_EQ(wordwrap_text("  \u3000 ", 5), "");
  EXPECT_EQ(wordwrap_text("verylongword x", 4), "verylongword\nx");
}
