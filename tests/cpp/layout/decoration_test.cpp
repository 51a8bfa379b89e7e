/*
 * Tests the style_record parsers that turn ComputedStyle entries or raw property text into
 * decoration values. These are background colours, linear gradients with their stops, box shadows,
 * 2x2 transform matrices with separate translations, transform origins and border radii. Each test
 * runs a table of inputs, malformed ones included, against the expected struct or nullopt.
 */
#include <gtest/gtest.h>

#include "layout/style_record.hpp"

using namespace zelvo::layout::value;
using LP = LengthPct;

namespace {

using Entries = std::initializer_list<std::pair<const std::string, std::string>>;

// kGreen is the CSS named colour green, whose green channel is 128.
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kGreen{0, 128, 0, 255};
constexpr Rgba kWhite{255, 255, 255, 255};

// Collects the stop offsets so a gradient's stops can be compared as one vector.
std::vector<float> offsets(const LinearGradient& g) {
  std::vector<float> out;
  for (const auto& s : g.stops) out.push_back(s.offset);
  return out;
}

}  // namespace

// background-color wins over the shorthand unless it is inherit. Otherwise the shorthand's colour
// token is used, skipping url() and gradient arguments, so url(red) yields no colour. transparent
// is a real zero colour, not an absent one.
TEST(Decoration, BackgroundColour) {
  struct Case {
    Entries entries;
    std::optional<Rgba> want;
  } cases[] = {
      {{{"background", "url(a.png) #ff0000 no-repeat"}}, kRed},
      {{{"background", "linear-gradient(red, blue) white"}}, kWhite},
      {{{"background-color", "inherit"}, {"background", "green"}}, kGreen},
      {{{"background-color", "transparent"}}, Rgba{0, 0, 0, 0}},
      {{{"background-color", "blue"}, {"background", "red"}}, kBlue},
      {{{"background", "url(red) repeating-linear-gradient(red,blue)"}}, std::nullopt},
      {{{"background", "none"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(background_color_of(ComputedStyle(c.entries)), c.want);
}

// The angle defaults to 180, to right is 90 and to bottom is 180. Corners work in either word
// order: to top left and to left top both give 315, and to bottom right gives 135. An explicit
// angle may have a space before deg.
TEST(Decoration, LinearGradient) {
  struct Case {
    const char* text;
    std::optional<float> angle;  // absent: no gradient
    std::vector<float> offsets;
  } cases[] = {
      {"linear-gradient(red, blue)", 180, {0, 1}},
      {"linear-gradient(to right, red, green, blue)", 90, {0, 0.5f, 1}},
      {"linear-gradient(45deg, red 20%, green, blue 80%)", 45, {0.2f, 0.5f, 0.8f}},
      {"linear-gradient(to top left, red, blue)", 315, {0, 1}},
      {"linear-gradient(to left top, red, blue)", 315, {0, 1}},
      {"linear-gradient(to bottom, red, blue)", 180, {0, 1}},
      {"linear-gradient(to bottom right, red, blue)", 135, {0, 1}},
      {"linear-gradient(-30 deg, red, blue)", -30, {0, 1}},
      {"linear-gradient(red 150%, blue -10%)", 180, {1, 0}},
      {"linear-gradient(red 10px, blue)", 180, {0, 1}},
      {"linear-gradient(red, green, white 40%, blue, red)", 180, {0, 0.2f, 0.4f, 0.7f, 1}},
      {"url(x) repeating-linear-gradient(rgb(1,2,3), blue)", 180, {0, 1}},
      {"linear-gradient(red, , blue)", 180, {0, 1}},
      {"linear-gradient(0.25turn, red, blue)", std::nullopt, {}},
      {"linear-gradient(to right side, red, blue)", std::nullopt, {}},
      {"linear-gradient(to top bottom, red, blue)", std::nullopt, {}},
      {"linear-gradient(to top top, red, blue)", std::nullopt, {}},
      {"linear-gradient(red)", std::nullopt, {}},
      {"linear-gradient(red, nocolor)", std::nullopt, {}},
      {"linear-gradient(red, blue", std::nullopt, {}},
      {"radial-gradient(red, blue)", std::nullopt, {}},
      {"linear-gradient()", std::nullopt, {}},
  };
  // Unplaced stops spread evenly between fixed neighbours, with the ends at 0 and 1. In red,
  // green, white 40%, blue, red, green lands at 0.2 and blue at 0.7. Percentages clamp to 0..1 on
  // their own, px offsets and empty stops are ignored. A turn unit, bad side words, one stop, an
  // unknown colour, a missing parenthesis, radial or no arguments give nullopt.
  for (const auto& c : cases) {
    auto g = parse_linear_gradient(c.text);
    ASSERT_EQ(g.has_value(), c.angle.has_value()) << c.text;
    if (!g) continue;
    EXPECT_EQ(g->angle, *c.angle) << c.text;
    ASSERT_EQ(g->stops.size(), c.offsets.size()) << c.text;
    for (size_t i = 0; i < c.offsets.size(); ++i) EXPECT_FLOAT_EQ(g->stops[i].offset, c.offsets[i]) << c.text;
  }
  // Alpha 0.5 becomes 128 out of 255, and #00f expands to pure blue.
  auto g = parse_linear_gradient("linear-gradient(rgba(255,0,0,0.5) 10%, #00f)");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->stops[0].color, (Rgba{255, 0, 0, 128}));
  EXPECT_EQ(g->stops[1].color, kBlue);
  EXPECT_EQ(offsets(*g), (std::vector<float>{0.1f, 1}));

  // background-image wins even without a gradient.
  EXPECT_EQ(background_gradient_of(ComputedStyle{{"background-image", "url(a.png)"},
                                                 {"background", "linear-gradient(red, blue)"}}),
            std::nullopt);
  // The shorthand alone does yield the gradient.
  EXPECT_TRUE(background_gradient_of(ComputedStyle{{"background", "linear-gradient(red, blue)"}}));
}

// Only the first shadow in a comma list counts, after skipping empty entries. Fractional offsets
// round half away from zero (1.5 to 2, -2.5 to -3). The colour falls back to color, or opaque
// black when that is absent or unparsable, and a negative blur becomes 0. In the mixed case
// lengths fill x, y, blur and spread, a fifth is ignored, the last colour wins and INSET ignores
// case.
TEST(Decoration, BoxShadow) {
  struct Case {
    Entries entries;
    std::optional<BoxShadow> want;
  } cases[] = {
      {{{"box-shadow", "2px 3px red"}}, BoxShadow{2, 3, 0, 0, kRed, false}},
      {{{"box-shadow", "inset 0 0 4px 1px rgba(0,0,0,0.5), 1px 1px blue"}},
       BoxShadow{0, 0, 4, 1, Rgba{0, 0, 0, 128}, true}},
      {{{"box-shadow", "1.5px -2.5px"}, {"color", "blue"}}, BoxShadow{2, -3, 0, 0, kBlue, false}},
      {{{"box-shadow", "1px 1px"}}, BoxShadow{1, 1, 0, 0, Rgba{0, 0, 0, 255}, false}},
      {{{"box-shadow", "1px 1px"}, {"color", "nocolor"}}, BoxShadow{1, 1, 0, 0, Rgba{0, 0, 0, 255}, false}},
      {{{"box-shadow", "2px 2px -5px"}}, BoxShadow{2, 2, 0, 0, Rgba{0, 0, 0, 255}, false}},
      {{{"box-shadow", "red 1em 2px blue 1px 2px 3px INSET"}, {"font-size", "10px"}},
       BoxShadow{10, 2, 1, 2, kBlue, true}},
      {{{"box-shadow", "3px"}}, std::nullopt},
      {{{"box-shadow", "None"}}, std::nullopt},
      {{{"box-shadow", "  "}}, std::nullopt},
      {{{"box-shadow", ", 1px 1px"}}, BoxShadow{1, 1, 0, 0, Rgba{0, 0, 0, 255}, false}},
  };
  for (const auto& c : cases) {
    const ComputedStyle style(c.entries);
    // resolve_box_style gets font size 16 and width 100, yet 1em resolves to 10 from the style's
    // own 10px font size.
    EXPECT_EQ(resolve_box_style(style, 16, 100).box_shadow, c.want) << style.at("box-shadow");
  }
  // Lengths far beyond the integer range saturate.
  auto big = box_shadow_of(ComputedStyle{{"box-shadow", "99999999999px -99999999999px 99999999999px"}}, 16);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->x, INT32_MAX);
  EXPECT_EQ(big->y, INT32_MIN);
  EXPECT_EQ(big->blur, UINT32_MAX);
}

// parse_transform composes rotate, scale, skew and matrix steps into a 2x2 matrix, using 10 as the
// font size. Translations are kept apart: a later translate replaces the axis it sets (3em gives
// 30, not 31), and scaling leaves them alone. A step with bad arguments is skipped, leaving
// identity. skew(), perspective() or a five-argument matrix reject the whole text.
TEST(Decoration, Transform) {
  using M = std::array<float, 4>;
  struct Case {
    const char* text;
    std::optional<M> matrix;  // absent: no transform
    LP tx = LP::from_px(0), ty = LP::from_px(0);
  } cases[] = {
      {"rotate(90deg) translate(10px, 5%)", M{0, 1, -1, 0}, LP::from_px(10), LP::from_pct(5)},
      {"scale(2) scaleY(3)", M{2, 0, 0, 6}},
      {"scale(2, 0.5)", M{2, 0, 0, 0.5f}},
      {"scale(x)", M{1, 0, 0, 1}},
      {"matrix(1, 2, 3, 4, 5, 6)", M{1, 2, 3, 4}, LP::from_px(5), LP::from_px(6)},
      {"matrix(1, 2, 3, 4, 5, x)", M{1, 0, 0, 1}},
      {"matrix(1, 2, 3, 4, 5)", std::nullopt},
      {"skew(10deg)", std::nullopt},
      {"perspective(100px)", std::nullopt},
      {"rotate()", M{1, 0, 0, 1}},
      {"none", std::nullopt},
      {"", std::nullopt},
      {"translate(10px 20px)", M{1, 0, 0, 1}, LP::from_px(0), LP::from_px(0)},
      {"translate(1px, 2px) translateX(3em)", M{1, 0, 0, 1}, LP::from_px(30), LP::from_px(2)},
      {"translateY(50%),scaleX(2)", M{2, 0, 0, 1}, LP::from_px(0), LP::from_pct(50)},
      {"skewX(45deg)", M{1, 0, 1, 1}},
      {"SKEWY(45deg)", M{1, 1, 0, 1}},
      {"scale(2) matrix(1, 0, 0, 1, 7, 8) translateX(1px)", M{2, 0, 0, 2}, LP::from_px(1), LP::from_px(8)},
      {"rotate(90deg", M{0, 1, -1, 0}},
      // An overflowing step is dropped instead of reaching the fragment.
      {"scale(100000000000000000000000000000) scale(100000000000000000000000000000)",
       M{1e29f, 0, 0, 1e29f}},
  };
  for (const auto& c : cases) {
    auto t = parse_transform(c.text, 10);
    ASSERT_EQ(t.has_value(), c.matrix.has_value()) << c.text;
    if (!t) continue;
    // The tolerance is relative: 1e-5 times the expected magnitude, never under 1e-5, so 1e29 is
    // compared within 1e24.
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(t->matrix[i], (*c.matrix)[i], 1e-5f * std::max(1.0f, std::abs((*c.matrix)[i]))) << c.text << " [" << i << "]";
    EXPECT_EQ(t->translate_x, c.tx) << c.text;
    EXPECT_EQ(t->translate_y, c.ty) << c.text;
  }
  // transform_of yields a value only when a transform entry is present.
  EXPECT_TRUE(transform_of(ComputedStyle{{"transform", "rotate(1deg)"}}, 16));
  EXPECT_FALSE(transform_of(ComputedStyle{}, 16));
}

// Keywords map to 0%, 50% or 100% regardless of case. A lone length sets x and leaves y at 50%,
// and a vertical keyword first sends the length to x. A third value is ignored, 2em is 20 at font
// size 10, and junk gives 50% 50%.
TEST(Decoration, TransformOriginAndRadius) {
  struct Origin {
    const char* text;
    LP x, y;
  } origins[] = {
      {"right bottom", LP::from_pct(100), LP::from_pct(100)},
      {"center top", LP::from_pct(50), LP::from_pct(0)},
      {"10px", LP::from_px(10), LP::from_pct(50)},
      {"top 10px", LP::from_px(10), LP::from_pct(0)},
      {"5px 6px 7px", LP::from_px(5), LP::from_px(6)},
      {"LEFT 2em", LP::from_pct(0), LP::from_px(20)},
      {"junk", LP::from_pct(50), LP::from_pct(50)},
  };
  for (const auto& o : origins) {
    auto got = transform_origin_of(ComputedStyle{{"transform-origin", o.text}}, 10);
    EXPECT_EQ(got[0], o.x) << o.text;
    EXPECT_EQ(got[1], o.y) << o.text;
  }
  // Only one radius comes back: the first horizontal value, or the value after the slash when none
  // precedes it. An unparsable value or a missing entry gives 0 px.
  struct Radius {
    const char* text;
    LP want;
  } radii[] = {{"10px / 20px", LP::from_px(10)}, {"50%", LP::from_pct(50)}, {"  8px 4px", LP::from_px(8)},
               {"big", LP::from_px(0)},          {"/ 3px", LP::from_px(3)}, {"1em", LP::from_px(10)}};
  for (const auto& r : radii)
    EXPECT_EQ(border_radius_of(ComputedStyle{{"border-radius", r.text}}, 10), r.want) << r.text;
  EXPECT_EQ(border_radius_of(ComputedStyle{}, 10), LP::from_px(0));
}
