/*
 * Tests the parsing of CSS-like value text: numbers with units, pixel lengths with calc, lengths
 * or percentages, colors, angles, splitting into tokens and families, Unicode white space, and
 * keywords read from a ComputedStyle. Each table of cases runs through one parser and is compared
 * with an optional result, where nullopt means the text is rejected.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "layout/value.hpp"

using namespace zelvo::layout::value;
using LP = LengthPct;

namespace {

ComputedStyle style(std::initializer_list<std::pair<const std::string, std::string>> entries) {
  return ComputedStyle(entries);
}

}  // namespace

// pt, in and vw convert to absolute pixels at once, while em, rem and percent keep their unit.
// 33vw giving 422.4 implies a 1280 px viewport width. Spaces before the unit, upper-case units,
// exponents and non-finite numbers are rejected.
TEST(ParseRaw, SplitsNumberAndUnit) {
  struct Case {
    const char* text;
    std::optional<RawValue> want;
  } cases[] = {
      {"12", RawValue{12, RawUnit::Absolute}},
      {"  -5px\t", RawValue{-5, RawUnit::Absolute}},
      {"1.5em", RawValue{1.5f, RawUnit::Em}},
      {"2rem", RawValue{2, RawUnit::Rem}},
      {"50%", RawValue{50, RawUnit::Percent}},
      {"72pt", RawValue{96, RawUnit::Absolute}},
      {"33vw", RawValue{422.40002f, RawUnit::Absolute}},
      {"5 px", std::nullopt},
      {"10PX", std::nullopt},
      {"1e3px", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"Infinitypx", std::nullopt},
      {"px", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"5q", std::nullopt},
      // Overflowing products are no length.
      {"300000000000000000000000000000000000000in", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_raw(c.text), c.want) << c.text;
}

// em scales by the given font size, while rem is always 16 px (2rem is 32 at size 5). vh and vmin
// show an 800 px height, and vmax shows a 1280 px width. Percentages and auto have no pixel value
// here.
TEST(ParsePx, LengthsAndCalc) {
  struct Case {
    const char* text;
    float font_size;
    std::optional<float> want;
  } cases[] = {
      {"12", 16, 12.0f},
      {"-5px", 16, -5.0f},
      {"+.5em", 20, 10.0f},
      {"5.", 16, 5.0f},
      {"1in", 16, 96.0f},
      {"72pt", 16, 96.0f},
      {"96px", 16, 96.0f},
      {"6pc", 16, 96.0f},
      {"10vmin", 16, 80.0f},
      {"10vmax", 16, 128.0f},
      {"10vh", 16, 80.0f},
      {"2.54cm", 16, 2.54f * 37.795277f},
      {"2rem", 5, 32.0f},
      {"50%", 16, std::nullopt},
      {"AuTo", 16, std::nullopt},
      {"calc(100% - 20px)", 16, std::nullopt},
      {"calc(1em + 2rem)", 10, 42.0f},
      {"calc(1px - -2px)", 16, 3.0f},
      {"calc(1px -)", 16, 1.0f},
      {"calc(10px+5px)", 16, std::nullopt},
      {"calc(1px * 2)", 16, std::nullopt},
      {"CALC(1px + 1px)", 16, 2.0f},
      {"Calc(1px)", 16, std::nullopt},
      {"calc()", 16, std::nullopt},
      {"calc( )", 16, std::nullopt},
      {"calc(2px\u00a0+\u00a03px)", 16, 5.0f},
      {"calc(200000000000000000000000000000000000000px + 200000000000000000000000000000000000000px)", 16,
       std::nullopt},
  };
  // calc adds or subtracts spaced terms, and no-break spaces count as spaces. A trailing operator
  // is dropped, so calc(1px -) is 1, and calc(1em + 2rem) at size 10 is 10 + 32 = 42. An
  // overflowing sum is rejected.
  for (const auto& c : cases) EXPECT_EQ(parse_px(c.text, c.font_size), c.want) << c.text;
  // A non-finite font size makes any em length fail.
  EXPECT_EQ(parse_px("1em", std::numeric_limits<float>::quiet_NaN()), std::nullopt);
  EXPECT_EQ(parse_px("1em", std::numeric_limits<float>::infinity()), std::nullopt);
}

TEST(ParseLengthPct, KeepsPercentagesAndCalc) {
  struct Case {
    const char* text;
    std::optional<LengthPct> want;
  } cases[] = {
      {"50%", LP::from_pct(50)},
      {"AuTo", LP::auto_()},
      {" auto ", LP::auto_()},
      {"autos", std::nullopt},
      {"2em", LP::from_px(20)},
      {"1rem", LP::from_px(16)},
      {"calc(100% - 20px)", LP::calc(100, -20)},
      {"calc(50% + 0px)", LP::from_pct(50)},
      {"calc(10px - 10px)", LP::from_px(0)},
      {"calc(10% - 10% + 3px)", LP::from_px(3)},
      {"calc(1em + 2rem)", LP::from_px(42)},
      {"calc(10% +)", LP::from_pct(10)},
      {"calc(10% x 2px)", std::nullopt},
      {"calc()", std::nullopt},
      {"bad", std::nullopt},
  };
  // At size 10, em and rem fold into pixels (2em = 20, 1rem = 16), and calc keeps a percent part
  // and a pixel part. A part that sums to zero drops out, leaving a plain percentage or a plain
  // length.
  for (const auto& c : cases) EXPECT_EQ(parse_length_pct(c.text, 10), c.want) << c.text;
}

TEST(ParseColor, Forms) {
  struct Case {
    const char* text;
    std::optional<Rgba> want;
  } cases[] = {
      {"#abc", Rgba{170, 187, 204, 255}},
      {"#ABC", Rgba{170, 187, 204, 255}},
      {"#FF8000", Rgba{255, 128, 0, 255}},
      {" #00000080 ", Rgba{0, 0, 0, 128}},
      {"#+f0000", Rgba{15, 0, 0, 255}},
      {"#abcd", std::nullopt},
      {"#ab", std::nullopt},
      {"#", std::nullopt},
      {"#-f0000", std::nullopt},
      {"#gg0000", std::nullopt},
      {"#\xc3\xa9\xc3\xa9\xc3\xa9", std::nullopt},  // six bytes, not six digits
      {"rgb(255, 0, 0)", Rgba{255, 0, 0, 255}},
      {"rgba(255,0,0)", Rgba{255, 0, 0, 255}},
      {"rgb(255 0 0)", std::nullopt},
      {"rgb(100%, 0, 0)", std::nullopt},
      {"rgb(300, -4, 2.5)", Rgba{255, 0, 3, 255}},
      {"rgb(0,0,0/0.5)", Rgba{0, 0, 0, 128}},
      {"rgba(1,2,3,0.5,junk)", Rgba{1, 2, 3, 128}},
      {"rgba(1,2,3,x)", std::nullopt},
      {"rgb(1,2)", std::nullopt},
      {"rgb (1, 2, 3)", Rgba{1, 2, 3, 255}},
      {"rgb(1,2,3", std::nullopt},
      {"RGB(1,2,3)", std::nullopt},
      {"rgb(1e400,0,0)", std::nullopt},
      {"rgb(nan,0,0)", std::nullopt},
      {"cmyk(0%, 100%, 100%, 0%)", Rgba{255, 0, 0, 255}},
      {"cmyk(0, 0, 0, 0.5)", Rgba{128, 128, 128, 255}},
      {"cmyk(0, 0, 0, 2)", Rgba{0, 0, 0, 255}},
      {"cmyk(0, 0, 0)", std::nullopt},
      {"cmyk(0, 0, 0, 0, 0)", std::nullopt},
      {"Transparent", Rgba{0, 0, 0, 0}},
      {"GREY", Rgba{128, 128, 128, 255}},
      {"green", Rgba{0, 128, 0, 255}},
      {"yellow", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  // Each short hex digit is doubled (a becomes aa, 170), and a fourth pair is alpha. rgb channels
  // are clamped to 0–255 and rounded (2.5 becomes 3), and an alpha of 0.5 becomes 128. cmyk gives
  // 255 × (1 − c)(1 − k), so k 0.5 gives 128 and k 2 clamps to black.
  for (const auto& c : cases) EXPECT_EQ(parse_color(c.text), c.want) << c.text;
}

TEST(ParseColor, HexPairAndHex6) {
  // Goes by value, not length: 0ff is 255, but 100 (256) does not fit in a byte.
  EXPECT_EQ(hex_pair("ff"), 255);
  EXPECT_EQ(hex_pair("+f"), 15);
  EXPECT_EQ(hex_pair("0ff"), 255);
  EXPECT_EQ(hex_pair("100"), std::nullopt);
  EXPECT_EQ(hex_pair(""), std::nullopt);
  EXPECT_EQ(hex_pair("+"), std::nullopt);
  EXPECT_EQ(hex_pair("-"), std::nullopt);
  EXPECT_EQ(hex_pair("-1"), std::nullopt);
  EXPECT_EQ(hex_pair("g0"), std::nullopt);
  EXPECT_EQ(parse_hex6("102030"), (Rgba{16, 32, 48, 255}));
  EXPECT_EQ(parse_hex6("10203"), std::nullopt);
}

TEST(ParseAngle, Units) {
  struct Case {
    std::optional<std::string_view> text;
    std::optional<float> want;
  } cases[] = {
      {"0.25turn", 90.0f}, {"100grad", 90.0f}, {"45", 45.0f},     {" 45deg ", 45.0f},   {"-90 deg", -90.0f},
      {"45DEG", std::nullopt}, {"deg", std::nullopt}, {std::nullopt, std::nullopt}, {"720deg", 720.0f},
      {"1e38turn", std::nullopt},
  };
  // A turn is 360°, a grad 0.9° and a bare number is degrees. Unlike lengths, a space before the
  // unit is allowed. Upper-case units, a missing number, an absent value and an overflowing 1e38
  // turns are rejected.
  for (const auto& c : cases) EXPECT_EQ(parse_angle(c.text), c.want) << c.text.value_or("<absent>");
  EXPECT_NEAR(*parse_angle("3.14159rad"), 180.0f, 0.001f);
}

TEST(Splitting, TokensCommasFamilies) {
  using V = std::vector<std::string_view>;
  // Tokens split on white space only outside parentheses. Comma splitting keeps empty pieces,
  // while font_families removes quotes, keeps inner spaces and drops empty names.
  EXPECT_EQ(css_value_tokens("  a  b(c d)  "), (V{"a", "b(c d)"}));
  EXPECT_EQ(css_value_tokens("rgb(1, 2, 3) 4px"), (V{"rgb(1, 2, 3)", "4px"}));
  EXPECT_EQ(css_value_tokens("a) b c"), (V{"a) b c"}));  // depth below 0 keeps spaces
  EXPECT_EQ(css_value_tokens(" \t\n"), V{});
  EXPECT_EQ(top_level_comma_split("a(1,2), b"), (V{"a(1,2)", "b"}));
  EXPECT_EQ(top_level_comma_split(""), (V{""}));
  EXPECT_EQ(top_level_comma_split("a,"), (V{"a", ""}));
  EXPECT_EQ(top_level_comma_split("a), b, c"), (V{"a), b, c"}));  // depth is counted over the whole value
  using S = std::vector<std::string>;
  EXPECT_EQ(font_families("'Times New Roman', serif, , \"x\""), (S{"Times New Roman", "serif", "x"}));
  EXPECT_EQ(font_families("' Inter'"), (S{" Inter"}));
  EXPECT_EQ(font_families("\"'a'\", ''"), (S{"a"}));
  EXPECT_EQ(font_families(""), S{});
}

TEST(Splitting, UnicodeWhiteSpace) {
  using V = std::vector<std::string_view>;
  // Ideographic, no-break, em-width and line-separator characters count as white space, but a
  // letter such as é does not.
  EXPECT_EQ(trim_white_space("\u3000\u00a0x y\u2028\u0085"), "x y");
  EXPECT_EQ(trim_white_space("\u00e9"), "\u00e9");
  EXPECT_EQ(split_white_space("a\u2003b\u202f c"), (V{"a", "b", "c"}));
  EXPECT_EQ(split_white_space("\u00e9\u00a0\u4e00"), (V{"\u00e9", "\u4e00"}));
}

TEST(Keywords, FromComputedStyle) {
  struct Case {
    const char* value;
    uint8_t want;
  } ints[] = {{"3", 3}, {"+3", 3}, {"0", 0}, {" 255 ", 255}, {"256", 2}, {"-1", 2}, {"3.0", 2}, {"+", 2}, {"", 2}};
  // Takes a whole number from 0 to 255, with an optional plus and spaces; anything else, or a
  // missing property, gives 2.
  for (const auto& c : ints) EXPECT_EQ(int_prop(style({{"orphans", c.value}}), "orphans"), c.want) << c.value;
  EXPECT_EQ(int_prop(style({}), "orphans"), 2);

  // display_of ignores case and surrounding spaces, and maps inline variants to their outer kind,
  // with inline-table becoming Block. position_of leaves Absolute as Static. For break rules,
  // column maps to Page and always to Auto.
  EXPECT_EQ(display_of(style({})), Display::Block);
  EXPECT_EQ(display_of(style({{"display", "Block"}})), Display::Block);
  EXPECT_EQ(display_of(style({{"display", "inline-table"}})), Display::Block);
  EXPECT_EQ(display_of(style({{"display", " inline-flex "}})), Display::Flex);
  EXPECT_EQ(display_of(style({{"display", "inline-grid"}})), Display::Grid);
  EXPECT_EQ(display_of(style({{"display", "table-footer-group"}})), Display::TableFooterGroup);
  EXPECT_EQ(display_of(style({{"display", "list-item"}})), Display::ListItem);
  EXPECT_EQ(display_of(style({{"display", "none"}})), Display::None);
  EXPECT_EQ(position_of(style({{"position", "sticky"}})), Position::Sticky);
  EXPECT_EQ(position_of(style({{"position", "Absolute"}})), Position::Static);
  EXPECT_EQ(float_of(style({{"float", "right"}})), FloatSide::Right);
  EXPECT_EQ(float_of(style({{"float", "inline-start"}})), FloatSide::None);
  EXPECT_EQ(break_rule_of(style({{"break-before", "always"}}), "break-before"), BreakRule::Auto);
  EXPECT_EQ(break_rule_of(style({{"break-before", "column"}}), "break-before"), BreakRule::Page);
  EXPECT_EQ(break_rule_of(style({{"break-after", "avoid"}}), "break-after"), BreakRule::Avoid);
  EXPECT_EQ(break_rule_of(style({{"break-after", "avoid-page"}}), "break-after"), BreakRule::Auto);
  EXPECT_EQ(break_rule_of(style({}), "break-after"), BreakRule::Auto);
}
