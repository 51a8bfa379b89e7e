/*
 * Tests that turn computed style text into the resolved box record and layout record, checking
 * each field against the value a given declaration should yield, including how bad, out-of-range
 * and conflicting values fall back. The resolve helper fixes the parent font size and containing
 * width, so every percentage and em in the expected numbers can be worked out by hand from those
 * two values. Table-driven tests stream the offending input into each failure message so a failing
 * row can be found without counting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "layout/style_record.hpp"

using namespace zelvo::layout::value;
using LP = LengthPct;

namespace {

using Entries = std::initializer_list<std::pair<const std::string, std::string>>;

// With the defaults, a percentage edge resolves against 200 px: calc(10% + 2px) becomes 20 + 2 =
// 22, and 5% becomes 10.
BoxStyle resolve(Entries entries, float parent_font_size = 16, float containing_width = 200) {
  return resolve_box_style(ComputedStyle(entries), parent_font_size, containing_width);
}

constexpr Rgba kBlack{0, 0, 0, 255};
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};
// The named colour green is 0,128,0 in CSS, not full-intensity green, and the border-right-color
// case relies on that.
constexpr Rgba kGreen{0, 128, 0, 255};

}  // namespace

// The parent font size passed in, 13, becomes the box's own size when no font-size is given; every
// other field must equal its empty record, with transform-origin centred at 50% and orphans and
// widows at 2.
TEST(BoxStyleRecord, EmptyStyleGivesDefaults) {
  const BoxStyle s = resolve({}, 13, 500);
  EXPECT_EQ(s.display, Display::Block);
  EXPECT_EQ(s.position, Position::Static);
  EXPECT_EQ(s.float_side, FloatSide::None);
  for (const auto& i : s.inset) EXPECT_EQ(i, LP::auto_());
  EXPECT_EQ(s.z_index, std::nullopt);
  EXPECT_EQ(s.margin, Edges{});
  EXPECT_EQ(s.padding, Edges{});
  for (const auto& b : s.border) EXPECT_EQ(b, BorderSide{});
  EXPECT_EQ(s.width, LP::auto_());
  EXPECT_EQ(s.height, LP::auto_());
  EXPECT_EQ(s.min_width, LP::from_px(0));
  EXPECT_EQ(s.min_height, LP::from_px(0));
  EXPECT_EQ(s.max_width, LP::auto_());
  EXPECT_EQ(s.max_height, LP::auto_());
  EXPECT_EQ(s.aspect_ratio, std::nullopt);
  EXPECT_EQ(s.border_radius, LP::from_px(0));
  EXPECT_FALSE(s.border_box);
  EXPECT_TRUE(s.font_family.empty());
  EXPECT_EQ(s.font_size, 13);
  EXPECT_EQ(s.font_weight, 400);
  EXPECT_FALSE(s.italic);
  EXPECT_EQ(s.color, kBlack);
  EXPECT_EQ(s.line_height, std::nullopt);
  EXPECT_EQ(s.text_align, TextAlign::Left);
  EXPECT_EQ(s.white_space, WhiteSpace::Normal);
  EXPECT_EQ(s.letter_spacing, 0);
  EXPECT_EQ(s.vertical_align, VerticalAlign::Baseline);
  EXPECT_EQ(s.break_before, BreakRule::Auto);
  EXPECT_EQ(s.break_after, BreakRule::Auto);
  EXPECT_FALSE(s.avoid_break_inside);
  EXPECT_EQ(s.orphans, 2);
  EXPECT_EQ(s.widows, 2);
  EXPECT_EQ(s.background_color, std::nullopt);
  EXPECT_EQ(s.box_shadow, std::nullopt);
  EXPECT_EQ(s.background_gradient, std::nullopt);
  EXPECT_EQ(s.transform, std::nullopt);
  EXPECT_EQ(s.transform_origin[0], LP::from_pct(50));
  EXPECT_EQ(s.transform_origin[1], LP::from_pct(50));
}

// Against a 16 px parent: 150% and 2em give 24 and 32, 12pt gives 12 × 4/3 = 16, and the keyword
// large is not resolved, so the parent's 16 stays.
TEST(BoxStyleRecord, FontSize) {
  struct Case {
    const char* value;
    float want;
  } cases[] = {
      {"150%", 24}, {"2em", 32}, {"2rem", 32}, {"large", 16}, {"12pt", 16}, {"20px", 20},
      {"-5px", 16},  // a negative size is no font size: the parent's stays
  };
  // The em in margin uses the box's resolved 20 px, not the parent's 16.
  for (const auto& c : cases) EXPECT_EQ(resolve({{"font-size", c.value}}, 16).font_size, c.want) << c.value;
  // Every em of the box refers to its own size.
  EXPECT_EQ(resolve({{"font-size", "20px"}, {"margin", "1em"}}).margin.top, 20);
}

// Edges are compared in top, right, bottom, left order; three values copy the right edge to the
// left, five values or auto leave every edge at 0.
TEST(BoxStyleRecord, MarginsAndPaddings) {
  struct Case {
    Entries entries;
    Edges margin;
    Edges padding;
  } cases[] = {
      {{{"margin", "10px 5%"}}, {10, 10, 10, 10}, {}},
      {{{"margin", "1px 2px 3px"}}, {1, 2, 3, 2}, {}},
      {{{"margin", "1px 2px 3px 4px"}}, {1, 2, 3, 4}, {}},
      {{{"margin", "1px 2px 3px 4px 5px"}}, {0, 0, 0, 0}, {}},
      {{{"margin", "auto"}}, {0, 0, 0, 0}, {}},
      {{{"margin", "10px"}, {"margin-left", "bad"}}, {10, 10, 10, 0}, {}},
      {{{"margin", "10px"}, {"margin-inline-start", "7px"}, {"margin-left", "3px"}}, {10, 10, 10, 7}, {}},
      {{{"margin-block-start", "4px"}, {"margin-top", "9px"}, {"margin-inline-end", "1px"}}, {4, 1, 0, 0}, {}},
      {{{"margin", "-10px"}}, {-10, -10, -10, -10}, {}},
      // Percentages of the containing width, vertical edges too.
      {{{"padding-top", "calc(10% + 2px)"}}, {}, {22, 0, 0, 0}},
      // calc() falls apart at its spaces in the shorthand.
      {{{"padding", "calc(10% + 2px)"}}, {}, {0, 0, 0, 0}},
      // Negative padding is ignored.
      {{{"padding", "-4px 3px"}}, {}, {0, 3, 0, 3}},
      {{{"padding-left", "calc(10% - 50px)"}}, {}, {0, 0, 0, 0}},
  };
  // Only the first declaration's value is streamed, which is enough to tell the rows apart.
  for (const auto& c : cases) {
    const BoxStyle s = resolve(c.entries, 16, 200);
    EXPECT_EQ(s.margin, c.margin) << c.entries.begin()->second;
    EXPECT_EQ(s.padding, c.padding) << c.entries.begin()->second;
  }
  // A containing width that is not finite never gives a non-finite edge.
  const ComputedStyle pct{{"margin", "0% 10%"}};
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(resolve_edges(pct, "margin", 16, inf), Edges{});
  EXPECT_EQ(resolve_edges(pct, "margin", 16, std::numeric_limits<float>::quiet_NaN()), Edges{});
  // apply_side writes the edge only when the longhand is present: the second call, with no
  // declaration, leaves the 7 from the first.
  float edge = 5;
  apply_side(ComputedStyle{{"margin-top", "7px"}}, "margin", "top", 16, 100, edge);
  EXPECT_EQ(edge, 7);
  apply_side(ComputedStyle{}, "margin", "top", 16, 100, edge);
  EXPECT_EQ(edge, 7);
}

// A side longhand such as border-top: dashed resets that side's width to 0 and its colour to the
// default, even after a full border shorthand. Repeated widths or colours in one shorthand keep
// the last one, so 1px 3px blue red gives 3 and red. border-width overrides per-side widths from
// an earlier border-bottom but keeps its red.
TEST(BoxStyleRecord, Borders) {
  using B = BorderSide;
  struct Case {
    Entries entries;
    std::array<BorderSide, 4> want;
  } cases[] = {
      {{{"border", "2px solid red"}}, {B{2, kRed}, B{2, kRed}, B{2, kRed}, B{2, kRed}}},
      {{{"border", "2px solid red"}, {"border-top", "dashed"}}, {B{0, {}}, B{2, kRed}, B{2, kRed}, B{2, kRed}}},
      {{{"border", "1px"}, {"border-color", "red blue"}}, {B{1, {}}, B{1, {}}, B{1, {}}, B{1, {}}}},
      {{{"border-width", "thick"}, {"border-left-width", "0.4px"}}, {B{5, {}}, B{5, {}}, B{5, {}}, B{0, {}}}},
      {{{"border", "solid"}}, {B{0, {}}, B{0, {}}, B{0, {}}, B{0, {}}}},
      {{{"border", "1px 3px blue red"}}, {B{3, kRed}, B{3, kRed}, B{3, kRed}, B{3, kRed}}},
      {{{"border", "thin solid red"}, {"border-color", "blue"}, {"border-right-color", "green"}},
       {B{1, kBlue}, B{1, kGreen}, B{1, kBlue}, B{1, kBlue}}},
      {{{"border-bottom", "1px solid red"}, {"border-width", "4px"}, {"border-bottom-width", "medium"}},
       {B{4, {}}, B{4, {}}, B{3, kRed}, B{4, {}}}},
      {{{"border", "1px solid transparent"}}, {B{1, Rgba{0, 0, 0, 0}}, B{1, Rgba{0, 0, 0, 0}},
                                               B{1, Rgba{0, 0, 0, 0}}, B{1, Rgba{0, 0, 0, 0}}}},
  };
  for (const auto& c : cases) {
    const BoxStyle s = resolve(c.entries);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(s.border[i], c.want[i]) << c.entries.begin()->second << " side " << i;
  }
  // Font size 10 for em: 1.5px rounds to 2, 0.4px to 0, keywords match only in lower case,
  // percentages are refused and huge lengths clamp to the largest 16-bit value.
  struct Width {
    const char* text;
    std::optional<uint16_t> want;
  } widths[] = {{"1.5px", 2}, {"-3px", 0}, {"100%", std::nullopt}, {"thin", 1}, {"medium", 3},
                {"thick", 5}, {"none", 0}, {"THIN", std::nullopt}, {"1em", 10}, {"99999999px", 65535}};
  for (const auto& w : widths) EXPECT_EQ(border_width_token(w.text, 10), w.want) << w.text;
}

// Insets are in top, right, bottom, left order: left 2em resolves to 32 px, top stays a
// percentage, and the unreadable right becomes auto. The width keeps its calc form, min-width none
// falls to 0 while max-width none becomes auto, and padded box-sizing text is trimmed.
TEST(BoxStyleRecord, PositionAndSizes) {
  const BoxStyle s = resolve({{"position", "absolute"},
                              {"top", "10%"},
                              {"left", "2em"},
                              {"right", "bogus"},
                              {"width", "calc(100% - 20px)"},
                              {"height", "auto"},
                              {"min-width", "none"},
                              {"max-width", "none"},
                              {"max-height", "50px"},
                              {"box-sizing", " border-box "}});
  EXPECT_EQ(s.position, Position::Absolute);
  EXPECT_EQ(s.inset[0], LP::from_pct(10));
  EXPECT_EQ(s.inset[1], LP::auto_());
  EXPECT_EQ(s.inset[2], LP::auto_());
  EXPECT_EQ(s.inset[3], LP::from_px(32));
  EXPECT_EQ(s.width, LP::calc(100, -20));
  EXPECT_EQ(s.height, LP::auto_());
  EXPECT_EQ(s.min_width, LP::from_px(0));
  EXPECT_EQ(s.max_width, LP::auto_());
  EXPECT_EQ(s.max_height, LP::from_px(50));
  EXPECT_TRUE(s.border_box);

  // A leading plus is allowed, but a second sign, a decimal point, or anything past the 32-bit
  // range yields no z-index; the exact limits are still accepted.
  struct Z {
    const char* text;
    std::optional<int32_t> want;
  } zs[] = {{"+7", 7},           {"-2", -2},           {"auto", std::nullopt}, {"3000000000", std::nullopt},
            {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN}, {"+-1", std::nullopt}, {"1.0", std::nullopt}};
  for (const auto& z : zs) EXPECT_EQ(resolve({{"z-index", z.text}}).z_index, z.want) << z.text;

  // An optional leading auto, in any case, is skipped; a single number is a ratio over 1. Zero,
  // negative, NaN, division by zero and a quotient that overflows to infinity, such as 1e38 over
  // 1e-39, all yield no ratio.
  struct Ratio {
    const char* text;
    std::optional<float> want;
  } ratios[] = {{"16 / 9", 16.0f / 9.0f}, {"auto 4/3", 4.0f / 3.0f}, {"AUTO 2", 2.0f}, {"2", 2.0f},
                {"0/1", std::nullopt},     {"-1", std::nullopt},      {"auto", std::nullopt}, {"1/0", std::nullopt},
                {"nan", std::nullopt},     {"1/x", std::nullopt},
                {"100000000000000000000000000000000000000/0.000000000000000000000000000000000000001", std::nullopt}};
  for (const auto& r : ratios) EXPECT_EQ(resolve({{"aspect-ratio", r.text}}).aspect_ratio, r.want) << r.text;
}

// Only lower-case normal and bold are keywords; bolder, Bold, negative values and values above
// 65535 leave the default 400.
TEST(BoxStyleRecord, TextProperties) {
  struct Weight {
    const char* text;
    uint16_t want;
  } weights[] = {{"600", 600}, {"+650", 650}, {"bolder", 400}, {"Bold", 400}, {"bold", 700},
                 {"normal", 400}, {"-100", 400}, {"70000", 400}, {"65535", 65535}};
  for (const auto& w : weights) EXPECT_EQ(resolve({{"font-weight", w.text}}).font_weight, w.want) << w.text;

  // With font-size 10, a unitless 1.5 gives 15 and 1e2 gives 1000; 1e38 times 10 overflows, and
  // percentages and NORMAL yield no line height.
  struct LineHeight {
    const char* text;
    std::optional<float> want;
  } heights[] = {{"1.5", 15.0f}, {"20px", 20.0f}, {"2em", 20.0f}, {"150%", std::nullopt}, {"NORMAL", std::nullopt},
                 {"1e2", 1000.0f}, {"100000000000000000000000000000000000000", std::nullopt}};
  for (const auto& h : heights)
    EXPECT_EQ(resolve({{"font-size", "10px"}, {"line-height", h.text}}).line_height, h.want) << h.text;

  // Quotes around family names are removed and the list is split at commas; start maps to left,
  // oblique to italic, and 0.1em of the box's own 20 px gives a letter spacing of 2. pre-wrap and
  // a length for vertical-align are not recognised and keep their defaults.
  const BoxStyle s = resolve({{"font-family", "'Inter', sans-serif"},
                              {"font-style", "oblique"},
                              {"color", "#ff0000"},
                              {"text-align", "start"},
                              {"white-space", "pre-wrap"},
                              {"vertical-align", "10px"},
                              {"letter-spacing", "0.1em"},
                              {"font-size", "20px"}});
  EXPECT_EQ(s.font_family, (std::vector<std::string>{"Inter", "sans-serif"}));
  EXPECT_TRUE(s.italic);
  EXPECT_EQ(s.color, kRed);
  EXPECT_EQ(s.text_align, TextAlign::Left);
  EXPECT_EQ(s.white_space, WhiteSpace::Normal);
  EXPECT_EQ(s.vertical_align, VerticalAlign::Baseline);
  EXPECT_EQ(s.letter_spacing, 2);
  EXPECT_EQ(resolve({{"color", "nocolor"}}).color, kBlack);
  EXPECT_EQ(resolve({{"letter-spacing", "normal"}}).letter_spacing, 0);
  EXPECT_EQ(resolve({{"text-align", "justify"}}).text_align, TextAlign::Justify);
  EXPECT_EQ(resolve({{"white-space", "nowrap"}}).white_space, WhiteSpace::Nowrap);
  EXPECT_EQ(resolve({{"vertical-align", "super"}}).vertical_align, VerticalAlign::Super);
}

// Zero orphans and a signed +4 widows are accepted, while 300 falls back to 2; only break-inside:
// avoid sets the flag, avoid-page does not.
TEST(BoxStyleRecord, PaginationProperties) {
  const BoxStyle s = resolve({{"break-before", "page"},
                              {"break-after", "avoid"},
                              {"break-inside", "avoid"},
                              {"orphans", "0"},
                              {"widows", "+4"}});
  EXPECT_EQ(s.break_before, BreakRule::Page);
  EXPECT_EQ(s.break_after, BreakRule::Avoid);
  EXPECT_TRUE(s.avoid_break_inside);
  EXPECT_EQ(s.orphans, 0);
  EXPECT_EQ(s.widows, 4);
  EXPECT_EQ(resolve({{"orphans", "300"}}).orphans, 2);
  EXPECT_FALSE(resolve({{"break-inside", "avoid-page"}}).avoid_break_inside);
}

// Changing the copy's family list and gradient stops must leave the original's two families and
// two stops intact, so the clone shares no storage with its source.
TEST(BoxStyleRecord, CloneIsDeep) {
  const BoxStyle a = resolve({{"font-family", "a, b"}, {"background", "linear-gradient(red, blue)"}});
  BoxStyle b = a.clone();
  b.font_family.push_back("c");
  b.background_gradient->stops.clear();
  EXPECT_EQ(a.font_family.size(), 2u);
  EXPECT_EQ(a.background_gradient->stops.size(), 2u);
}

// The layout record: one row per property family, each against the record
// an empty style gives.
TEST(LayoutRecord, KeywordsAndNumbersFromText) {
  // Each expected record starts from the empty-style defaults and changes only the listed fields,
  // so a row states just what its declarations alter.
  auto with = [](auto change) {
    LayoutStyle expected;
    change(expected);
    return expected;
  };
  // Unknown keywords leave defaults; stretch as justify-content gives Start. Gap 1em uses 16 px
  // and also sets column-gap unless column-gap has its own value; a bad column-gap keeps the
  // default while gap still takes 8. Longhand flex-grow beats the shorthand, a bad flex-shrink is
  // ignored, and a lone length in flex sets grow to 1. Centring needs auto on both horizontal
  // margins. Any non-visible overflow on y clears overflow_y_visible, but only hidden or scroll
  // clip. Collapsed borders zero the spacing, an overflowing spacing length rejects the whole
  // declaration, and a negative height sets no row height.
  const struct {
    Entries style;
    LayoutStyle expected;
  } cases[] = {
      {{}, LayoutStyle{}},
      {{{"flex-direction", " column-reverse "}, {"flex-wrap", "wrap"}},
       with([](LayoutStyle& r) {
         r.flex_direction = FlexDirection::ColumnReverse;
         r.flex_wrap = FlexWrap::Wrap;
       })},
      {{{"flex-direction", "diagonal"}, {"flex-wrap", "sometimes"}}, LayoutStyle{}},
      {{{"justify-content", "space-evenly"}, {"align-items", "end"}, {"align-self", "baseline"}},
       with([](LayoutStyle& r) {
         r.justify_content = JustifyContent::SpaceEvenly;
         r.align_items = ItemAlign::End;
         r.align_self = ItemAlign::Baseline;
       })},
      {{{"justify-content", "stretch"}, {"align-self", "auto"}},
       with([](LayoutStyle& r) { r.justify_content = JustifyContent::Start; })},
      {{{"gap", "1em"}}, with([](LayoutStyle& r) { r.gap = r.column_gap = 16; })},
      {{{"gap", "8px"}, {"column-gap", "wide"}}, with([](LayoutStyle& r) { r.gap = 8; })},
      {{{"flex", "none"}}, with([](LayoutStyle& r) { r.flex_shrink = 0; })},
      {{{"flex", "auto"}}, with([](LayoutStyle& r) { r.flex_grow = 1; })},
      {{{"flex", "initial"}}, LayoutStyle{}},
      {{{"flex", "2 3 10px"}}, with([](LayoutStyle& r) {
         r.flex_grow = 2;
         r.flex_shrink = 3;
       })},
      {{{"flex", "10px"}}, with([](LayoutStyle& r) { r.flex_grow = 1; })},
      {{{"flex", "2"}, {"flex-grow", "5"}, {"flex-shrink", "x"}}, with([](LayoutStyle& r) { r.flex_grow = 5; })},
      {{{"clear", "both"}}, with([](LayoutStyle& r) { r.clear = Clear::Both; })},
      {{{"margin-left", "auto"}, {"margin-right", " auto"}},
       with([](LayoutStyle& r) { r.centred_by_auto_margins = true; })},
      {{{"margin-left", "auto"}}, LayoutStyle{}},
      {{{"margin", "0 auto"}}, with([](LayoutStyle& r) { r.centred_by_auto_margins = true; })},
      {{{"overflow-y", "hidden"}}, with([](LayoutStyle& r) {
         r.clips_overflow = true;
         r.overflow_y_visible = false;
       })},
      {{{"overflow-x", "scroll"}}, with([](LayoutStyle& r) { r.clips_overflow = true; })},
      {{{"overflow", " visible "}, {"min-height", "auto"}}, LayoutStyle{}},
      // Only a usable length is an explicit minimum; 0 is one.
      {{{"min-width", "AUTO"}, {"min-height", "bogus"}}, LayoutStyle{}},
      {{{"min-width", "0"}, {"min-height", "10%"}}, with([](LayoutStyle& r) {
         r.min_width_auto = false;
         r.min_height_auto = false;
       })},
      {{{"overflow", "sideways"}, {"min-height", "0"}}, with([](LayoutStyle& r) {
         r.overflow_y_visible = false;
         r.min_height_auto = false;
       })},
      {{{"table-layout", "fixed"}, {"border-spacing", "4px 1em"}}, with([](LayoutStyle& r) {
         r.fixed_table_layout = true;
         r.border_spacing_x = 4;
         r.border_spacing_y = 16;
       })},
      {{{"border-collapse", "collapse"}, {"border-spacing", "9px"}}, with([](LayoutStyle& r) {
         r.collapse_borders = true;
         r.border_spacing_x = r.border_spacing_y = 0;
       })},
      {{{"border-spacing", "1e39px thin"}}, LayoutStyle{}},
      {{{"height", "30px"}}, with([](LayoutStyle& r) { r.row_height = 30; })},
      {{{"height", "-30px"}}, LayoutStyle{}},
  };
  // The failure message rebuilds the declarations as name: value; text so the whole failing style
  // is shown.
  for (const auto& c : cases) {
    std::string text;
    for (const auto& [name, value] : c.style) text += name + ": " + value + "; ";
    EXPECT_EQ(resolve_layout_style(ComputedStyle(c.style)), c.expected) << text;
  }
}

// A valid flex-basis longhand beats the shorthand, but auto defers to it: auto with flex 1 1 30px
// gives 30 px, while an unreadable basis keeps the Width kind and the shorthand's length is not
// used. A bare number in flex gives a 0% basis, none gives Content.
TEST(LayoutRecord, FlexBasisFromLonghandThenShorthand) {
  using K = FlexBasis::Kind;
  const struct {
    Entries style;
    FlexBasis expected;
  } cases[] = {
      {{}, {K::Width, {}}},
      {{{"flex-basis", "content"}}, {K::Content, {}}},
      {{{"flex-basis", "2em"}}, {K::Value, LP::from_px(20)}},
      {{{"flex-basis", "25%"}}, {K::Value, LP::from_pct(25)}},
      {{{"flex-basis", "calc(50% - 10px)"}}, {K::Value, LP::calc(50, -10)}},
      {{{"flex-basis", "sideways"}, {"flex", "1 1 30px"}}, {K::Width, {}}},
      {{{"flex-basis", "auto"}, {"flex", "1 1 30px"}}, {K::Value, LP::from_px(30)}},
      {{{"flex", "none"}}, {K::Content, {}}},
      {{{"flex", "auto"}}, {K::Width, {}}},
      {{{"flex", "2"}}, {K::Value, LP::from_pct(0)}},
      {{{"flex", "1 content"}}, {K::Content, {}}},
  };
  for (const auto& c : cases) {
    // The 10 passed here is the font size, so 2em resolves to 20 px.
    const FlexBasis got = flex_basis_of(ComputedStyle(c.style), 10);
    // Rows with no declarations print an empty string instead of reading the first entry.
    EXPECT_EQ(got, c.expected) << (c.style.size() ? c.style.begin()->second : "");
  }
  // The box's own font size resolves em in the basis.
  EXPECT_EQ(resolve({{"font-size", "20px"}, {"flex-basis", "2em"}}).flex_basis, (FlexBasis{K::Value, LP::from_px(40)}));
}
