/*
 * Tests resolve_geometry, which reads @page at-rules into a PageGeometry starting from given
 * defaults, and check_body_height. The table cases fix how size keywords, lengths and orientation
 * combine, how the margin shorthand takes one to four values and when it is ignored, and that
 * header and footer heights pass through unchanged. Failing inputs return a Render error with an
 * empty span, either quoting the rejected size token or reporting that no room is left for the
 * body.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "paginate/geometry.hpp"
#include "style/parser.hpp"

using namespace zelvo;
using paginate::geometry::AtRule;
using paginate::geometry::PageGeometry;
using paginate::geometry::resolve_geometry;

namespace {

// A4 and a 20 mm margin in CSS px at 96 per inch: 210 mm * 96 / 25.4 = 793.7008, and 20 mm gives
// 75.59055.
constexpr float kA4W = 793.7008f, kA4H = 1122.5198f, kMargin = 75.59055f;
// Px per millimetre, so 10 mm is 10 * kMm.
constexpr float kMm = 96.0f / 25.4f;

struct Size {
  float width, height;
};

struct Margins {
  float top, right, bottom, left;
};

// Wraps a declaration body in one @page rule with an empty prelude.
std::vector<AtRule> page_rule(const char* body) { return {AtRule{"page", "", body}}; }

}  // namespace

TEST(PageGeometry, SizesAndMargins) {
  struct Case {
    const char* name;
    std::vector<AtRule> rules;
    Size size;
    Margins margins;
  };
  // The cases expect a default PageGeometry to be A4 portrait with these 20 mm margins whenever no
  // size or margin applies.
  const Margins keep{kMargin, kMargin, kMargin, kMargin};
  // Points convert at 4/3 px, so 14400 pt is 19200 px, the largest size accepted; Letter is 8.5 by
  // 11 in, 816 by 1056 px.
  const Case cases[] = {
      {"no page rule", {AtRule{"media", "print", "p{}"}}, {kA4W, kA4H}, keep},
      {"page rule without size or margin", page_rule("color: red; bleed"), {kA4W, kA4H}, keep},
      {"names and keywords ignore ASCII case", {AtRule{"PAGE", "", "size: A4 LANDSCAPE"}}, {kA4H, kA4W}, keep},
      {"landscape alone", page_rule("size: landscape"), {kA4H, kA4W}, keep},
      {"the last orientation wins", page_rule("size: landscape portrait"), {kA4W, kA4H}, keep},
      {"empty size is A4 portrait", page_rule("size: letter; size:"), {kA4W, kA4H}, keep},
      {"one length is a square", page_rule("size: 300px"), {300, 300}, keep},
      {"three lengths use two", page_rule("size: 300px 400px 500px"), {300, 400}, keep},
      {"a named size wins over lengths", page_rule("size: A5 100mm"), {559.3701f, 793.7008f}, keep},
      {"landscape always swaps", page_rule("size: 200mm 100mm landscape"), {100 * kMm, 200 * kMm}, keep},
      {"size lengths are lower-cased", page_rule("size: 100MM 50MM"), {100 * kMm, 50 * kMm}, keep},
      {"legal and letter", page_rule("size: letter; size: legal"), {816, 1344}, keep},
      {"a3", page_rule("size: a3"), {1122.5198f, 1587.4016f}, keep},
      {"the largest PDF page", page_rule("size: 14400pt"), {19200, 19200}, keep},
      {"margin, two values", page_rule("margin: 10mm 20mm"), {kA4W, kA4H}, {10 * kMm, 20 * kMm, 10 * kMm, 20 * kMm}},
      {"margin, one value, property trimmed and lower-cased", page_rule(" MARGIN : 8px"), {kA4W, kA4H},
       {8, 8, 8, 8}},
      {"margin, four values", page_rule("margin: 1px 2px 3px 4px"), {kA4W, kA4H}, {1, 2, 3, 4}},
      {"margin, three values: top, sides, bottom", page_rule("margin: 1px 2px 3px"), {kA4W, kA4H}, {1, 2, 3, 2}},
      {"margin, five values ignored", page_rule("margin: 1px 2px 3px 4px 5px"), {kA4W, kA4H}, keep},
      {"margin with !important ignored", page_rule("margin: 10px !important"), {kA4W, kA4H}, keep},
      {"margin tokens parsed as written", page_rule("margin: 10MM"), {kA4W, kA4H}, keep},
      {"a negative margin is ignored", page_rule("margin: 10px -50px"), {kA4W, kA4H}, keep},
      {"a later margin replaces an earlier one", page_rule("margin: 1px; margin: 2px 3px"), {kA4W, kA4H},
       {2, 3, 2, 3}},
      {"only the first page rule counts", {AtRule{"page", ":first", "size: letter"}, AtRule{"page", "", "size: a5"}},
       {816, 1056}, keep},
  };
  PageGeometry defaults;
  defaults.header_height = 7;
  defaults.footer_height = 9;
  for (const auto& c : cases) {
    // Header and footer heights of 7 and 9 come from the defaults and must survive every rule.
    auto g = resolve_geometry(c.rules, defaults);
    ASSERT_TRUE(g.ok()) << c.name << ": " << g.error().message;
    EXPECT_FLOAT_EQ(g.value().width, c.size.width) << c.name;
    EXPECT_FLOAT_EQ(g.value().height, c.size.height) << c.name;
    EXPECT_FLOAT_EQ(g.value().margin_top, c.margins.top) << c.name;
    EXPECT_FLOAT_EQ(g.value().margin_right, c.margins.right) << c.name;
    EXPECT_FLOAT_EQ(g.value().margin_bottom, c.margins.bottom) << c.name;
    EXPECT_FLOAT_EQ(g.value().margin_left, c.margins.left) << c.name;
    EXPECT_EQ(g.value().header_height, 7) << c.name;
    EXPECT_EQ(g.value().footer_height, 9) << c.name;
  }
}

TEST(PageGeometry, Faults) {
  struct Case {
    const char* body;
    const char* quoted;  // the token the message quotes; nullptr: the body-height fault
  };
  const Case cases[] = {
      {"margin: 5mm; size: B5", "B5"},
      {"size: A4 portrait huge", "huge"},
      {"size: 0px 100px", "0px"},
      {"size: 100px -5in", "-5in"},
      {"size: 14401pt", "14401pt"},
      {"size: calc(10mm + 5mm)", "calc(10mm"},
      {"margin: 600px", nullptr},
      {"size: 100px; margin: 50px", nullptr},
      {"margin: 10mm 400px", nullptr},
  };
  for (const auto& c : cases) {
    // Each body is resolved against default geometry, and none may succeed.
    auto g = resolve_geometry(page_rule(c.body), PageGeometry{});
    ASSERT_FALSE(g.ok()) << c.body;
    EXPECT_EQ(g.error().code, error::ErrorCode::Render) << c.body;
    EXPECT_EQ(g.error().span, error::Span{}) << c.body;
    if (c.quoted) {
      EXPECT_EQ(g.error().message, std::string("unknown @page size `") + c.quoted +
                                       "` (valid: A3, A4, A5, Letter, Legal, or `W H` lengths)")
          << c.body;
    } else {
      // Margins of 600 px exceed half of the 1122.5 px A4 height; 100 px less 2 * 50 leaves no
      // height; sides of 400 px exceed half the 793.7 px width.
      EXPECT_NE(g.error().message.find("no room for the page body"), std::string::npos) << c.body;
    }
  }
}

TEST(PageGeometry, BodyHeightCheckCountsTheBands) {
  PageGeometry g;
  // Default geometry leaves room for a body, so there is no fault.
  EXPECT_FALSE(paginate::geometry::check_body_height(g).has_value());
  // 1200 px of margins and bands exceeds the A4 height of 1122.5, where the 600 px of margins
  // alone would not.
  g.margin_top = g.margin_bottom = 300;
  g.header_height = g.footer_height = 300;
  auto fault = paginate::geometry::check_body_height(g);
  ASSERT_TRUE(fault.has_value());
  EXPECT_EQ(fault->code, error::ErrorCode::Render);
}

TEST(PageGeometry, FromAStyleSheet) {
  auto sheet = style::parser::parse_stylesheet(
      "body { margin: 0 }\n@media print { @page { size: a5 } }\n@PAGE :first { size: letter landscape; margin: 1in }\n"
      "@page { size: legal }");
  // The @page inside @media print is not taken, and of the two top-level @page rules only the
  // first counts: letter landscape is 1056 by 816, and 1in margins are 96 px.
  auto g = resolve_geometry(sheet.at_rules, PageGeometry{});
  ASSERT_TRUE(g.ok()) << g.error().message;
  EXPECT_EQ(g.value().width, 1056);
  EXPECT_EQ(g.value().height, 816);
  EXPECT_EQ(g.value().margin_left, 96);
}
