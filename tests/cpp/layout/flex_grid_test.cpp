/*
 * Exercises the zelvo flex and grid layout on two levels: value functions (flex::item_style,
 * flex::measure_item, grid::grid_tracks and the other grid parsers) called on hand-built LayoutBox
 * values or ComputedStyle maps, and whole documents laid out through the helpers' lay_out.
 * Document tests build StyledNode trees with box() and el() and lay them out at a given width,
 * which is 600 px where none is passed, as the expected positions show. They then compare child
 * fragment rects against numbers traced by hand. container() picks the single top-level box, and
 * expect_positions and expect_finite check its children or the whole fragment tree. The last group
 * feeds extreme, malformed and deeply nested input and checks that layout still returns finite
 * geometry.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "helpers.hpp"
#include "layout/boxgen.hpp"
#include "layout/flex.hpp"
#include "layout/grid.hpp"
#include "layout/intrinsic.hpp"

using namespace layout_test;
namespace flex = zelvo::layout::flex;
namespace grid = zelvo::layout::grid;
namespace fg = zelvo::layout::flexgrid;
using zelvo::layout::boxgen::LayoutBox;
using zelvo::layout::fragment::Rect;

namespace {

// The container is the only child of the root; its items are its children.
const Fragment& container(const Laid& laid) {
  // EXPECT rather than ASSERT because ASSERT only works in a void function. A missing or extra
  // container is still recorded, and at() then throws instead of indexing an empty vector, which
  // gtest reports as a failed test.
  EXPECT_EQ(laid.root.children.size(), 1u);
  return laid.root.children.at(0);
}

// Returns a copy of base with each key of extra written over it, so extra wins on a clash:
// with({{"display","flex"}}, {{"display","grid"}}) yields display grid. Keys of base that extra
// does not name are kept.
ComputedStyle with(ComputedStyle base, const ComputedStyle& extra) {
  for (const auto& [k, v] : extra) base[k] = v;
  return base;
}

// Shorthand used by every document below. Tests that need another tag or attributes call el()
// directly.
StyledNode box(ComputedStyle style, std::vector<StyledNode> children = {}) {
  return el("div", std::move(style), std::move(children));
}

// Builds a LayoutBox by hand so the flex and grid value functions can run without laying out a
// tree. emplace inserts font-size 16px only when the style has none, so a case such as flex-basis
// 2em with font-size 10px keeps its own 10 px and resolves to 20.
LayoutBox layout_box(ComputedStyle style) {
  LayoutBox b;
  style.emplace("font-size", "16px");
  b.style = std::move(style);
  return b;
}

// Expected top-left corner of a child fragment, compared with Rect x and y.
struct Xy {
  float x, y;
};

// The size check is an ASSERT, so a child list of the wrong length returns before the loop indexes
// past its end. EXPECT_FLOAT_EQ allows a few units in the last place, so thirds such as 400/3
// still match.
void expect_positions(const Fragment& parent, const std::vector<Xy>& expected, const std::string& label) {
  ASSERT_EQ(parent.children.size(), expected.size()) << label;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_FLOAT_EQ(parent.children[i].rect.x, expected[i].x) << label << " item " << i;
    EXPECT_FLOAT_EQ(parent.children[i].rect.y, expected[i].y) << label << " item " << i;
  }
}

// Walks the fragment tree with an explicit work list instead of recursion, so trees hundreds of
// levels deep are checked without deep C++ calls. The first non-finite x, y, width or height ends
// the helper through ASSERT_TRUE.
void expect_finite(const Fragment& root) {
  std::vector<const Fragment*> work{&root};
  while (!work.empty()) {
    const Fragment* f = work.back();
    work.pop_back();
    for (float v : {f->rect.x, f->rect.y, f->rect.width, f->rect.height}) ASSERT_TRUE(std::isfinite(v));
    for (const auto& c : f->children) work.push_back(&c);
  }
}

}  // namespace

// ---- flex items as the engine sees them ----

TEST(FlexItemStyle, FlexShorthandAndLonghands) {
  // Each case gives a style and the grow, shrink and basis item_style must derive from it. A bare
  // number sets basis 0% and flex none gives 0 0 auto. An unparsable flex-grow leaves the 1 from
  // flex 1, and a negative shrink such as -2 is kept as written.
  const auto len = fg::Dimension::length;
  const auto pct = fg::Dimension::percent;
  // More rules from the cases: an unparsable flex-basis falls back to the width (bogus with width
  // 70px gives 70). flex-basis auto beside flex "1 40px" takes the shorthand's 40. flex auto with
  // width 80px gives a length basis of 80, while flex initial with the same width stays auto.
  struct Case {
    ComputedStyle style;
    float grow, shrink;
    fg::Dimension basis;
  } cases[] = {
      {{}, 0, 1, fg::Dimension::auto_()},
      // A bare number is a basis of 0%.
      {{{"flex", "2"}}, 2, 1, pct(0)},
      {{{"flex", "2 3"}}, 2, 3, pct(0)},
      {{{"flex", "1 1 200px"}}, 1, 1, len(200)},
      {{{"flex", "200px"}}, 1, 1, len(200)},
      {{{"flex", "auto"}, {"width", "80px"}}, 1, 1, len(80)},
      {{{"flex", "none"}}, 0, 0, fg::Dimension::auto_()},
      {{{"flex", "initial"}, {"width", "80px"}}, 0, 1, fg::Dimension::auto_()},
      {{{"flex", "1"}, {"flex-grow", "abc"}}, 1, 1, pct(0)},
      {{{"flex-grow", "3"}, {"flex-shrink", "-2"}}, 3, -2, fg::Dimension::auto_()},
      {{{"flex-basis", "content"}, {"width", "80px"}}, 0, 1, fg::Dimension::auto_()},
      {{{"flex-basis", "30%"}}, 0, 1, pct(0.3f)},
      {{{"flex-basis", "2em"}, {"font-size", "10px"}}, 0, 1, len(20)},
      {{{"flex-basis", "bogus"}, {"width", "70px"}}, 0, 1, len(70)},
      {{{"flex-basis", "auto"}, {"flex", "1 40px"}}, 1, 1, len(40)},
      {{{"width", "50%"}}, 0, 1, pct(0.5f)},
      // calc() keeps its px part.
      {{{"width", "calc(50% - 8px)"}}, 0, 1, fg::Dimension::percent_plus(0.5f, -8)},
      {{{"flex-basis", "calc(25% + 2px)"}}, 0, 1, fg::Dimension::percent_plus(0.25f, 2)},
      // A non-finite factor is not a number.
      {{{"flex", "inf nan"}}, 1, 1, pct(0)},
  };
  for (const auto& c : cases) {
    auto b = layout_box(c.style);
    const auto s = flex::item_style(b, 16);
    // The label is the first entry's value in the map's iteration order, which is enough to tell
    // the cases apart in a failure message.
    const std::string label = c.style.empty() ? "(empty)" : c.style.begin()->second;
    EXPECT_FLOAT_EQ(s.flex_grow, c.grow) << label;
    EXPECT_FLOAT_EQ(s.flex_shrink, c.shrink) << label;
    EXPECT_EQ(s.flex_basis, c.basis) << label;
    // Every case expects size.width to be auto, even those that set width: a width reaches the
    // engine only through flex_basis here.
    EXPECT_EQ(s.size.width, fg::Dimension::auto_()) << label;
    EXPECT_EQ(s.position, fg::Position::Relative) << label;
  }
}

TEST(FlexItemStyle, OutOfFlowItemsAndAlignment) {
  auto abs = layout_box({{"position", "absolute"}, {"top", "5px"}, {"width", "30px"}});
  const auto a = flex::item_style(abs, 16);
  EXPECT_EQ(a.position, fg::Position::Absolute);
  EXPECT_EQ(a.inset.left, fg::Dimension::auto_());  // neither left nor right: the static position
  EXPECT_EQ(a.inset.top, fg::Dimension::length(5));
  EXPECT_EQ(a.size.width, fg::Dimension::length(30));

  // position fixed is checked only for its insets: right 10% becomes percent 0.1 while left stays
  // auto.
  auto right = layout_box({{"position", "fixed"}, {"right", "10%"}});
  const auto r = flex::item_style(right, 16);
  EXPECT_EQ(r.inset.left, fg::Dimension::auto_());
  EXPECT_EQ(r.inset.right, fg::Dimension::percent(0.1f));

  // align-self auto yields nullopt, so the item carries no alignment of its own. start and end map
  // to FlexStart and FlexEnd, and an unrecognised word falls back to Stretch.
  struct Case {
    const char* value;
    std::optional<fg::Align> align;
  } cases[] = {{"auto", std::nullopt}, {"start", fg::Align::FlexStart}, {"end", fg::Align::FlexEnd},
               {"center", fg::Align::Center}, {"baseline", fg::Align::Baseline}, {"bogus", fg::Align::Stretch}};
  for (const auto& c : cases) {
    auto b = layout_box({{"align-self", c.value}});
    EXPECT_EQ(flex::item_style(b, 16).align_self, c.align) << c.value;
  }
  // justify_content_value trims spaces around the value. stretch comes out as FlexStart, matching
  // the stretch case of JustifyContentAndGaps at x 0 and 100. align_items of an empty style is
  // Stretch.
  EXPECT_EQ(flex::justify_content_value(" end "), fg::AlignContent::FlexEnd);
  EXPECT_EQ(flex::justify_content_value("stretch"), fg::AlignContent::FlexStart);
  EXPECT_EQ(flex::align_items({}), fg::Align::Stretch);
  EXPECT_EQ(flex::align_items({{"align-items", "start"}}), fg::Align::FlexStart);
}

TEST(FlexMeasure, MemoIsKeyedByTheExactWidth) {
  auto b = layout_box({{"height", "30px"}});
  const zelvo::layout::ImageSettings images{};
  const auto first = flex::measure_item(99.6f, std::nullopt, fg::AvailableSpace::definite(600), b, fonts(), images, 16);
  const auto second = flex::measure_item(100.4f, std::nullopt, fg::AvailableSpace::definite(600), b, fonts(), images, 16);
  // Repeats the second call exactly. It must be served from the existing entry, since the count
  // below stays at two.
  flex::measure_item(100.4f, std::nullopt, fg::AvailableSpace::definite(600), b, fonts(), images, 16);
  EXPECT_EQ(b.measure_cache.size(), 2u);  // a width a hair wider can wrap one line fewer
  EXPECT_FLOAT_EQ(first.height, 30);
  EXPECT_FLOAT_EQ(second.width, 100.4f);  // a known width is answered as given
  // Without a known width: the natural width, at most the available width.
  auto text_box = layout_box({});
  // No width is given and the space is max-content: an empty box's natural width is 0, and the
  // known height 7 is returned unchanged.
  const auto laid = flex::measure_item(std::nullopt, 7, fg::AvailableSpace::max_content(), text_box, fonts(), images, 16);
  EXPECT_FLOAT_EQ(laid.width, 0);
  EXPECT_FLOAT_EQ(laid.height, 7);
  // With a NaN available width, the box's own 50px width is returned rather than anything derived
  // from the NaN.
  auto nan_box = layout_box({{"width", "50px"}});
  EXPECT_FLOAT_EQ(flex::measure_item(std::nullopt, std::nullopt,
                                     fg::AvailableSpace::definite(std::numeric_limits<float>::quiet_NaN()), nan_box,
                                     fonts(), images, 16)
                      .width,
                  50);
}

TEST(FlexMeasure, IntrinsicRequests) {
  const zelvo::layout::ImageSettings images{};
  // A min-content width request is answered with the minimum-content width
  // and, when its height is not read, without laying the child out.
  auto tall = layout_box({{"height", "100px"}});
  const auto min = flex::measure_item(std::nullopt, std::nullopt, fg::AvailableSpace::min_content(), tall,
                                      fonts(), images, 16, fg::AvailableSpace::max_content(), false);
  EXPECT_FLOAT_EQ(min.width, flex::min_content_width(tall, fonts()));
  // A height of 0 and an empty measure_cache are how the test tells that no layout ran for the
  // min-content request.
  EXPECT_FLOAT_EQ(min.height, 0);
  EXPECT_TRUE(tall.measure_cache.empty());
  // A min-content height is the content's, whatever height the box sets;
  // any other request lays it out with its own height.
  const auto content = flex::measure_item(80.0f, std::nullopt, fg::AvailableSpace::definite(80), tall,
                                          fonts(), images, 16, fg::AvailableSpace::min_content());
  EXPECT_FLOAT_EQ(content.height, 0);
  const auto own = flex::measure_item(80.0f, std::nullopt, fg::AvailableSpace::definite(80), tall, fonts(),
                                      images, 16);
  EXPECT_FLOAT_EQ(own.height, 100);
}

// ---- flex containers ----

TEST(FlexLayout, JustifyContentAndGaps) {
  // Two 100 px items in the default 600 px width leave 400 px free. flex-end gives 400 and 500,
  // and center gives 200 and 300. space-between gives 0 and 500. space-around puts 100 on each
  // side of each item, so 100 and 400. space-evenly makes three gaps of 400/3, so 133.3 and 366.7.
  // gap 1em is 16 px even with font-size 40px.
  const ComputedStyle item{{"width", "100px"}, {"height", "10px"}};
  struct Case {
    ComputedStyle style;
    std::vector<float> xs;
  } cases[] = {
      {{}, {0, 100}},
      {{{"justify-content", "flex-end"}}, {400, 500}},
      {{{"justify-content", "end"}}, {400, 500}},
      {{{"justify-content", "center"}}, {200, 300}},
      {{{"justify-content", "space-between"}}, {0, 500}},
      {{{"justify-content", "space-around"}}, {100, 400}},
      {{{"justify-content", "space-evenly"}}, {400.0f / 3, 1100.0f / 3}},
      {{{"justify-content", "stretch"}}, {0, 100}},
      {{{"gap", "10px"}}, {0, 110}},
      {{{"gap", "1em"}, {"font-size", "40px"}}, {0, 116}},  // em against 16 px
      {{{"gap", "10px 20px"}}, {0, 100}},
      {{{"column-gap", "10px"}}, {0, 100}},
  };
  for (const auto& c : cases) {
    auto laid = lay_out({box(with({{"display", "flex"}}, c.style), {box(item), box(item)})});
    const auto& f = container(laid);
    const std::string label = c.style.empty() ? "(default)" : c.style.begin()->second;
    ASSERT_EQ(f.children.size(), 2u) << label;
    for (size_t i = 0; i < 2; ++i) EXPECT_FLOAT_EQ(f.children[i].rect.x, c.xs[i]) << label;
    // The container's height is the 10 px height of its items in every case.
    EXPECT_FLOAT_EQ(f.rect.height, 10) << label;
  }
}

TEST(FlexLayout, GrowStretchAndCrossAlignment) {
  // flex 1 and 2 share 300 px; the auto-height item stretches to the tallest.
  auto laid = lay_out({box({{"display", "flex"}, {"padding", "5px"}, {"border", "1px solid"}},
                           {box({{"flex", "1"}}), box({{"flex", "2"}, {"height", "40px"}})})},
                      312);
  // Width 312, less 5 px padding and 1 px border on each side, leaves 300. Grow 1 and 2 split it
  // 100 and 200, both items start at 6, and the container is 40 + 12 = 52 tall.
  const auto& f = container(laid);
  ASSERT_EQ(f.children.size(), 2u);
  EXPECT_EQ(f.children[0].rect, (Rect{6, 6, 100, 40}));
  EXPECT_EQ(f.children[1].rect, (Rect{106, 6, 200, 40}));
  EXPECT_FLOAT_EQ(f.rect.height, 52);

  // The items are 60 and 20 tall, so the second item's y is a share of the free 40 px: center 20,
  // end 40, start 0.
  struct Case {
    const char* align;
    float y;
  } cases[] = {{"center", 20}, {"flex-end", 40}, {"end", 40}, {"flex-start", 0}};
  for (const auto& c : cases) {
    auto aligned = lay_out({box({{"display", "flex"}, {"align-items", c.align}},
                                {box({{"height", "60px"}, {"width", "10px"}}), box({{"height", "20px"}, {"width", "10px"}})})});
    EXPECT_FLOAT_EQ(container(aligned).children.at(1).rect.y, c.y) << c.align;
  }
}

TEST(FlexLayout, TextItemsTakeTheirNaturalWidth) {
  auto laid = lay_out({box({{"display", "flex"}}, {box({}, {text("hello")}), box({}, {text("world wide")})})});
  const auto& f = container(laid);
  ASSERT_EQ(f.children.size(), 2u);
  // A text item is as wide as the ceiling of its measured text. Both items stretch to the
  // container's height, and each word run yields one text fragment.
  EXPECT_FLOAT_EQ(f.children[0].rect.width, std::ceil(text_width("hello")));
  EXPECT_FLOAT_EQ(f.children[1].rect.x, f.children[0].rect.width);
  EXPECT_GT(f.rect.height, 0);
  EXPECT_FLOAT_EQ(f.children[0].rect.height, f.rect.height);
  EXPECT_EQ(text_fragments(laid.root).size(), 2u);
}

TEST(FlexLayout, WrapAndColumns) {
  const ComputedStyle item{{"width", "100px"}, {"height", "20px"}};
  // Width 250 fits two 100 px items. The third starts a second line at y 20, and the container is
  // two lines, 40 px tall.
  auto wrapped = lay_out({box({{"display", "flex"}, {"flex-wrap", "wrap"}}, {box(item), box(item), box(item)})}, 250);
  expect_positions(container(wrapped), {{0, 0}, {100, 0}, {0, 20}}, "wrap");
  EXPECT_FLOAT_EQ(container(wrapped).rect.height, 40);

  // In a column an item's width stays its width and its height comes from
  // its content, not from its width.
  auto column = lay_out({box({{"display", "flex"}, {"flex-direction", "column"}},
                             {box({{"width", "100px"}}, {box({{"height", "15px"}})}), box({{"height", "20px"}})})});
  // The first item's height 15 comes from its child. The second has no width, so it stretches
  // across the 600 px width, below the first at y 15.
  const auto& c = container(column);
  ASSERT_EQ(c.children.size(), 2u);
  EXPECT_EQ(c.children[0].rect, (Rect{0, 0, 100, 15}));
  EXPECT_EQ(c.children[1].rect, (Rect{0, 15, 600, 20}));

  // column-reverse puts the first item below the second, at y 20.
  auto reversed = lay_out({box({{"display", "flex"}, {"flex-direction", "column-reverse"}}, {box(item), box(item)})});
  expect_positions(container(reversed), {{0, 20}, {0, 0}}, "column-reverse");
}

TEST(FlexLayout, OwnLimitsClampTheFlexedSizeNotTheBase) {
  // Two items holding 20 px of content in 200 px; the first has the limit.
  struct Case {
    // Fields of one case: the flex direction, the limit property and its value, the content each
    // item holds along the main axis, the flex-grow of both items, and the first item's expected
    // main size.
    const char* direction;
    const char* limit;
    const char* value;
    const char* content;  // of each item, along the main axis
    const char* grow;
    float first;  // the first item's main size
  };
  // Both items have a 20 px base in 200, so grow 1 adds 80 each, giving 100. With min 120 the
  // first is clamped to 120 and the second takes 80. If the limit applied to the base instead, the
  // bases would be 120 and 20, the 60 free px would split 30 each, and the first would be 150. In
  // the max case the bases are 300 and 100, shrinking removes the 200 px overflow in proportion
  // (150 and 50), and the first ends at exactly its 150 limit.
  const Case cases[] = {
      {"row", "min-width", "60px", "20px", "1", 100},
      {"row", "min-width", "120px", "20px", "1", 120},
      {"row", "max-width", "150px", "300px", "0", 150},  // shrinks from 300: the other gets 50
      {"column", "min-height", "60px", "20px", "1", 100},
      {"column", "min-height", "120px", "20px", "1", 120},
      {"column", "max-height", "150px", "300px", "0", 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.direction) + " " + c.limit + " " + c.value);
    const bool row = std::string(c.direction) == "row";
    const char* main = row ? "width" : "height";
    const char* min_main = row ? "min-width" : "min-height";
    // Sets the main-axis minimum to 0 on every item, so the only limit in play is the case's own.
    // The inner box supplies the item's content size along the main axis and 10 px across.
    const auto item = [&](const char* content, bool limited) {
      ComputedStyle style{{"flex-grow", c.grow}, {min_main, "0"}};
      if (limited) style[c.limit] = c.value;
      return box(style, {box({{main, content}, {row ? "height" : "width", "10px"}})});
    };
    // The other item holds 100 px when the limited one holds 300, so the pair overflows 200 px by
    // 200. Otherwise both items hold the same content.
    const char* other_content = std::string(c.content) == "300px" ? "100px" : c.content;
    auto laid = lay_out({box({{"display", "flex"}, {"flex-direction", c.direction}, {main, "200px"}},
                             {item(c.content, true), item(other_content, false)})});
    const auto& f = container(laid);
    ASSERT_EQ(f.children.size(), 2u);
    // The first item has the expected main size, and the second starts right after it and takes
    // the rest of the 200 px.
    EXPECT_FLOAT_EQ(row ? f.children[0].rect.width : f.children[0].rect.height, c.first);
    EXPECT_FLOAT_EQ(row ? f.children[1].rect.x : f.children[1].rect.y, c.first);
    EXPECT_FLOAT_EQ(row ? f.children[1].rect.width : f.children[1].rect.height, 200 - c.first);
  }
}

TEST(FlexLayout, ItemsNeverOverlapTheirSiblings) {
  // Fixed heights that the engine shrinks, and content-box padding around a
  // fixed height: each item's fragment is exactly its engine box.
  auto shrunk = lay_out({box({{"display", "flex"}, {"flex-direction", "column"}, {"height", "90px"}},
                             {box({{"height", "60px"}}), box({{"height", "60px"}}), box({{"height", "60px"}})})});
  // Three 60 px items in 90 px overflow by 90, shared equally, so each is 30 tall and each starts
  // where the previous one ends.
  const auto& s = container(shrunk);
  ASSERT_EQ(s.children.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(s.children[i].rect.height, 30) << i;
  for (size_t i = 1; i < 3; ++i)
    EXPECT_FLOAT_EQ(s.children[i].rect.y, s.children[i - 1].rect.y + s.children[i - 1].rect.height) << i;

  auto padded = lay_out({box({{"display", "flex"}, {"flex-direction", "column"}},
                             {box({{"height", "40px"}, {"padding", "10px"}, {"border-top", "2px solid"}}),
                              box({{"height", "5px"}})})});
  // Content-box height 40, plus 10 px padding above and below, plus a 2 px top border, gives 62.
  // The 5 px item starts at 62, and the container is 67 tall.
  const auto& p = container(padded);
  ASSERT_EQ(p.children.size(), 2u);
  EXPECT_FLOAT_EQ(p.children[0].rect.height, 62);
  EXPECT_FLOAT_EQ(p.children[1].rect.y, 62);
  EXPECT_FLOAT_EQ(p.rect.height, 67);

  // Shrinking stops at an item's padding and borders, border-box or not.
  const ComputedStyle squeezed{{"height", "50px"}, {"padding", "10px"}, {"box-sizing", "border-box"}};
  // Each border-box item asks for 50 px, and the 30 px container would shrink each to 15. The 20
  // px of vertical padding is the floor, so each is 20 tall and the second starts at 20, past the
  // container's end.
  auto tight = lay_out({box({{"display", "flex"}, {"flex-direction", "column"}, {"height", "30px"}},
                            {box(squeezed), box(squeezed)})});
  const auto& t = container(tight);
  ASSERT_EQ(t.children.size(), 2u);
  EXPECT_FLOAT_EQ(t.children[0].rect.height, 20);
  EXPECT_FLOAT_EQ(t.children[1].rect.y, 20);

  // The same in a row: a content-box width grows by its padding.
  auto row = lay_out({box({{"display", "flex"}}, {box({{"width", "100px"}, {"padding", "0 10px"}}), box({{"width", "5px"}})})});
  // A content-box width of 100 plus 10 px padding on each side is 120, so the second item starts
  // at 120.
  expect_positions(container(row), {{0, 0}, {120, 0}}, "row padding");
}

TEST(FlexLayout, ContainerHeightIsItsContentBox) {
  // A border-box container of height 100px with 10 px padding has 80 px
  // for its items.
  auto laid = lay_out({box({{"display", "flex"}, {"flex-direction", "column"}, {"justify-content", "flex-end"},
                            {"height", "100px"}, {"padding", "10px"}, {"box-sizing", "border-box"}},
                           {box({{"height", "20px"}})})});
  // 10 px top padding plus 80 px of content minus the 20 px item puts the item at 70 under
  // flex-end.
  const auto& f = container(laid);
  EXPECT_FLOAT_EQ(f.rect.height, 100);
  EXPECT_FLOAT_EQ(f.children.at(0).rect.y, 70);

  // The maximum wins over a larger minimum, as in block layout.
  auto limits = lay_out({box({{"display", "flex"}, {"min-height", "200px"}, {"max-height", "50px"}},
                             {box({{"width", "10px"}})})});
  // The item in this row container has only a width, so it stretches to the container's 50 px
  // height.
  EXPECT_FLOAT_EQ(container(limits).rect.height, 50);
  EXPECT_FLOAT_EQ(container(limits).children.at(0).rect.height, 50);
  // Width limits are part of the content width already.
  auto narrow = lay_out({box({{"display", "flex"}, {"min-width", "300px"}, {"max-width", "200px"}},
                             {box({{"flex", "1"}})})});
  // The flex 1 item fills the whole 200 px.
  EXPECT_FLOAT_EQ(container(narrow).rect.width, 200);
  EXPECT_FLOAT_EQ(container(narrow).children.at(0).rect.width, 200);
}

TEST(FlexLayout, FirstMarginStaysInsideAnItem) {
  // The child's 15 px top margin does not collapse through the item: the item stays at y 0 and is
  // 15 + 10 = 25 tall, with the child at y 15.
  auto laid = lay_out({box({{"display", "flex"}}, {box({}, {box({{"height", "10px"}, {"margin-top", "15px"}})})})});
  const auto& item = container(laid).children.at(0);
  EXPECT_FLOAT_EQ(item.rect.y, 0);
  EXPECT_FLOAT_EQ(item.rect.height, 25);
  EXPECT_FLOAT_EQ(item.children.at(0).rect.y, 15);
}

TEST(FlexLayout, PositionedItemsAndLooseText) {
  auto laid = lay_out({box({{"display", "flex"}, {"padding-left", "7px"}},
                           {box({{"width", "50px"}, {"height", "10px"}}), text("loose text"),
                            box({{"position", "absolute"}, {"width", "20px"}, {"height", "5px"}})})});
  const auto& f = container(laid);
  // Children keep document order: the 50 px box, then the text, then the absolute box. The text
  // item's x of 57 is the 7 px padding plus the 50 px box before it.
  ASSERT_EQ(f.children.size(), 3u);
  EXPECT_FLOAT_EQ(f.children[2].rect.x, 7);  // left inset 0 without left and right
  EXPECT_FLOAT_EQ(f.children[2].rect.width, 20);
  // The text is an item of its own, after the first one.
  EXPECT_FLOAT_EQ(f.children[1].rect.x, 57);
  EXPECT_FALSE(text_fragments(laid.root).empty());
  // A flex container with a set height and no children lays out with no child fragments.
  EXPECT_TRUE(container(lay_out({box({{"display", "flex"}, {"height", "30px"}})})).children.empty());
}

// ---- grid values ----

TEST(GridValues, Tracks) {
  using TB = fg::TrackBreadth;
  // a, auto at both ends, is the expected result wherever the parser does not produce a sized
  // track. This covers auto-fill, negative or missing repeat counts, an overflowing count,
  // fit-content, line names and inffr. none, blank text and repeat(0) give no tracks at all.
  const fg::TrackSize a{TB::auto_(), TB::auto_()};
  // A fr track has an auto minimum and an n fr maximum. A px track has n for both.
  const auto fr = [](float n) { return fg::TrackSize{TB::auto_(), TB::fr(n)}; };
  const auto px = [](float n) { return fg::TrackSize{TB::length(n), TB::length(n)}; };
  // A fr value given as a minimum becomes auto, as in minmax(1fr, 100px). minmax(min-content, 1fr)
  // reduces to the plain fr track, and 2em comes out as 32, that is 16 px per em.
  struct Case {
    const char* text;
    std::vector<fg::TrackSize> tracks;
  } cases[] = {
      {"repeat(3, 1fr)", {fr(1), fr(1), fr(1)}},
      {"repeat(2, 100px 1fr)", {px(100), fr(1), px(100), fr(1)}},
      {"repeat(0, 1fr)", {}},
      {"repeat(auto-fill, 100px)", {a}},
      {"repeat(-1, 10px)", {a}},
      {"repeat(3)", {a}},
      {"repeat(99999999999999999999, 1px)", {a}},
      {"minmax(100px, 1fr)", {{TB::length(100), TB::fr(1)}}},
      {"minmax(1fr, 100px)", {{TB::auto_(), TB::length(100)}}},
      {"minmax(min-content, 1fr)", {fr(1)}},
      {"minmax(10%, 50%)", {{TB::percent(0.1f), TB::percent(0.5f)}}},
      {"min-content max-content", {{TB::min_content(), TB::min_content()}, {TB::max_content(), TB::max_content()}}},
      {"1.5fr 25%", {fr(1.5f), {TB::percent(0.25f), TB::percent(0.25f)}}},
      {"2em", {px(32)}},
      {"fit-content(100px) auto", {a, a}},
      {"[main] 1fr [end]", {a, fr(1), a}},
      {"none", {}},
      {"  ", {}},
      {"inffr", {a}},
  };
  for (const auto& c : cases) EXPECT_EQ(grid::grid_tracks(std::string_view(c.text)), c.tracks) << c.text;
  // An absent value gives no tracks, the same as none.
  EXPECT_TRUE(grid::grid_tracks(std::nullopt).empty());
}

TEST(GridValues, HugeRepeatCountsAreCapped) {
  const auto start = std::chrono::steady_clock::now();
  // Each parse stops at kMaxTracks, however large the count or the sum of several repeats.
  // fill_tracks with 2^30 is capped the same way. The five-second bound checks that the cap is
  // reached without expanding the full count.
  EXPECT_EQ(grid::grid_tracks(std::string_view("repeat(18446744073709551615, 1px 2px)")).size(),
            size_t(fg::kMaxTracks));
  EXPECT_EQ(grid::grid_tracks(std::string_view("repeat(9000, 1px) repeat(9000, 2px) 3px")).size(),
            size_t(fg::kMaxTracks));
  EXPECT_EQ(grid::fill_tracks({}, 1u << 30).size(), size_t(fg::kMaxTracks));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // And a container with such tracks still lays out.
  auto laid = lay_out({box({{"display", "grid"}, {"grid-template-columns", "repeat(4000000000, 1fr)"},
                            {"grid-template-rows", "repeat(4000000000, 1px)"}},
                           {box({{"grid-column", "-1"}, {"grid-row", "32767"}}), box({})})});
  // The document places items at the last column line and at row 32767 of grids with four billion
  // tracks. Only the finiteness of every rect is checked.
  expect_finite(laid.root);
}

TEST(GridValues, AxisTracksFromTheShorthands) {
  using TB = fg::TrackBreadth;
  const auto fr = [](float n) { return fg::TrackSize{TB::auto_(), TB::fr(n)}; };
  const auto px = [](float n) { return fg::TrackSize{TB::length(n), TB::length(n)}; };
  // The columns come from the grid-template shorthand after the slash, even though
  // grid-template-columns is none. The rows are the sizes after each area string, and named_areas
  // returns no areas for this style.
  const ComputedStyle s{{"grid-template-columns", "none"}, {"grid-template", "'a a' 40px 'b b' 60px / 1fr 2fr"}};
  EXPECT_EQ(grid::axis_tracks(s, "grid-template-columns", true), (std::vector{fr(1), fr(2)}));
  EXPECT_EQ(grid::axis_tracks(s, "grid-template-rows", false), (std::vector{px(40), px(60)}));
  EXPECT_TRUE(grid::named_areas(s).empty());
  const ComputedStyle no_slash{{"grid-template", "100px 1fr"}, {"grid", "10px / 20px"}};
  // Without a slash, grid-template gives neither axis any tracks, and the grid shorthand in the
  // same style is not used in its place. On its own, grid 10px / 20px gives one 20px column. An
  // unbalanced quote yields no columns.
  EXPECT_TRUE(grid::axis_tracks(no_slash, "grid-template-columns", true).empty());
  EXPECT_TRUE(grid::axis_tracks(no_slash, "grid-template-rows", false).empty());
  EXPECT_EQ(grid::axis_tracks({{"grid", "10px / 20px"}}, "grid-template-columns", true), (std::vector{px(20)}));
  EXPECT_TRUE(grid::axis_tracks({{"grid-template", "'a' / 'b"}}, "grid-template-columns", true).empty());
}

TEST(GridValues, PlacementsGapsAndAlignment) {
  using P = fg::GridPlacement;
  struct Case {
    std::optional<std::string_view> text;
    std::optional<fg::GridLine> line;
  } cases[] = {
      {"2", fg::GridLine{P::line(2), P::auto_()}},
      {"1 / span 2", fg::GridLine{P::line(1), P::span(2)}},
      {"-1", fg::GridLine{P::line(-1), P::auto_()}},
      {"span3", fg::GridLine{P::span(3), P::auto_()}},
      {"span", fg::GridLine{P::auto_(), P::auto_()}},
      {"span 65536", fg::GridLine{P::auto_(), P::auto_()}},
      {"32768", fg::GridLine{P::auto_(), P::auto_()}},
      {"-32768 / +4", fg::GridLine{P::line(-32768), P::line(4)}},
      {"AUTO", std::nullopt},
      {"  ", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(grid::grid_line(c.text), c.line) << c.text.value_or("(absent)");

  // A single-value gap sets both axes. An unparsable row-gap yields 0 rather than the gap's 10,
  // while column-gap still takes 10. With two values in gap, column-gap comes out as 0.
  EXPECT_FLOAT_EQ(grid::gap_axis({{"gap", "10px"}}, "row-gap"), 10);
  EXPECT_FLOAT_EQ(grid::gap_axis({{"gap", "10px"}, {"row-gap", "abc"}}, "row-gap"), 0);
  EXPECT_FLOAT_EQ(grid::gap_axis({{"gap", "10px"}, {"row-gap", "abc"}}, "column-gap"), 10);
  EXPECT_FLOAT_EQ(grid::gap_axis({{"gap", "10px 20px"}}, "column-gap"), 0);

  // justify-items defaults to Stretch, and normal also maps to Stretch. justify-self baseline
  // falls back to Stretch, auto gives nullopt, and left maps to Start.
  EXPECT_EQ(grid::justify_items_of({}), fg::Align::Stretch);
  EXPECT_EQ(grid::justify_items_of({{"justify-items", "normal"}}), fg::Align::Stretch);
  EXPECT_EQ(grid::justify_self_of({{"justify-self", "baseline"}}), fg::Align::Stretch);
  EXPECT_EQ(grid::justify_self_of({{"justify-self", "auto"}}), std::nullopt);
  EXPECT_EQ(grid::justify_self_of({{"justify-self", "left"}}), fg::Align::Start);
}

TEST(GridValues, NamedAreas) {
  using A = grid::AreaBounds;
  auto areas = grid::named_areas({{"grid-template-areas", "'a a b' 'a a b'"}});
  ASSERT_EQ(areas.size(), 2u);
  // AreaBounds reads first row, last row, first column, last column, all inclusive and zero-based.
  // Area a covers rows 0-1 and columns 0-1, and b covers column 2 in both rows.
  EXPECT_EQ(areas["a"], (A{0, 1, 0, 1}));
  EXPECT_EQ(areas["b"], (A{0, 1, 2, 2}));
  auto scattered = grid::named_areas({{"grid-template-areas", "'x . ' '' '. ... x' \"y"}});
  // The empty string still counts as row 1, so x at (0,0) and (2,2) spans the box {0,2,0,2}. Only
  // a lone dot is an empty cell, so "..." is a name. The unterminated "y is dropped.
  EXPECT_EQ(scattered["x"], (A{0, 2, 0, 2}));
  EXPECT_EQ(scattered["..."], (A{2, 2, 1, 1}));
  EXPECT_EQ(scattered.count("y"), 0u);
}

// ---- grid containers ----

TEST(GridLayout, TracksPlaceItems) {
  // Three 10 px items in 600 px. 100px 1fr puts the second at 100 and wraps the third to y 10.
  // repeat(2, 100px 1fr) splits the remaining 400 into two 200 px tracks, giving 0, 100 and 300.
  // gap 20 makes each fr 290, so the second is at 310 and the next row at 10 + 20 = 30. column-gap
  // 2em is 32 (16 px per em despite font-size 30px), leaving fr 284 and x 316. justify-content end
  // shifts the 400 px of tracks right by 200.
  const ComputedStyle item{{"height", "10px"}};
  struct Case {
    ComputedStyle style;
    std::vector<Xy> positions;
  } cases[] = {
      {{{"grid-template-columns", "100px 1fr"}}, {{0, 0}, {100, 0}, {0, 10}}},
      {{{"grid-template-columns", "repeat(3, 1fr)"}}, {{0, 0}, {200, 0}, {400, 0}}},
      {{{"grid-template-columns", "repeat(2, 100px 1fr)"}}, {{0, 0}, {100, 0}, {300, 0}}},
      {{{"grid-template-columns", "1fr 1fr"}, {"gap", "20px"}}, {{0, 0}, {310, 0}, {0, 30}}},
      {{{"grid-template-columns", "1fr 1fr"}, {"column-gap", "2em"}, {"font-size", "30px"}}, {{0, 0}, {316, 0}, {0, 10}}},
      {{{"grid", "20px 30px / 200px 200px"}}, {{0, 0}, {200, 0}, {0, 20}}},
      {{{"grid-template-columns", "200px 200px"}, {"justify-content", "end"}}, {{200, 0}, {400, 0}, {200, 10}}},
      {{}, {{0, 0}, {0, 10}, {0, 20}}},
  };
  for (const auto& c : cases) {
    auto laid = lay_out({box(with({{"display", "grid"}}, c.style), {box(item), box(item), box(item)})});
    expect_positions(container(laid), c.positions, c.style.empty() ? "(none)" : c.style.begin()->second);
  }
}

TEST(GridLayout, PlacementsAndAreas) {
  const ComputedStyle grid{{"display", "grid"}, {"grid-template-columns", "100px 100px 100px"}};
  auto laid = lay_out({box(grid, {box({{"grid-column", "3"}, {"grid-row", "2"}, {"height", "10px"}}),
                                  box({{"grid-column", "1 / span 2"}, {"height", "10px"}}),
                                  box({{"grid-column", "-2"}, {"grid-row", "1"}, {"height", "10px"}})})});
  const auto& f = container(laid);
  // Line -2 is the last but one of the four column lines, which puts that item in column 3 at x
  // 200. The span item auto-places in row 1 over columns 1-2 (width 200). The row 2 item sits at y
  // 10.
  expect_positions(f, {{200, 10}, {0, 0}, {200, 0}}, "lines");
  EXPECT_FLOAT_EQ(f.children[1].rect.width, 200);

  // At width 300 the three columns come out 100 px each. b is at x 200, and a spans two columns
  // and two rows, 200 by 30. The third item's grid-column 3 puts it at x 200, below the 30 px of
  // the two area rows.
  auto areas = lay_out({box({{"display", "grid"}, {"grid-template-areas", "'a a b' 'a a b'"}},
                            {box({{"grid-area", "b"}, {"height", "10px"}}), box({{"grid-area", "a"}, {"height", "30px"}}),
                             box({{"grid-area", "1 / 2 / 3 / 4"}, {"grid-column", "3"}, {"height", "5px"}})})},
                       300);
  const auto& g = container(areas);
  ASSERT_EQ(g.children.size(), 3u);
  EXPECT_EQ(g.children[0].rect, (Rect{200, 0, 100, 10}));
  EXPECT_EQ(g.children[1].rect, (Rect{0, 0, 200, 30}));
  EXPECT_FLOAT_EQ(g.children[2].rect.x, 200);  // line numbers in grid-area are ignored
  EXPECT_FLOAT_EQ(g.children[2].rect.y, 30);
}

TEST(GridLayout, HorizontalAlignment) {
  // One 300 px column holding a 10 px-tall item. With no width the item stretches to 300. A 100 px
  // width stays at x 0 by default, moves to 200 for end or right and to 100 for center.
  // justify-self auto takes the container's justify-items, and 50% is of the 300 px column.
  struct Case {
    ComputedStyle item;
    ComputedStyle container;
    float x, width;
  } cases[] = {
      {{}, {}, 0, 300},
      {{{"width", "100px"}}, {}, 0, 100},
      {{{"width", "100px"}, {"justify-self", "end"}}, {}, 200, 100},
      {{{"width", "100px"}, {"justify-self", "center"}}, {}, 100, 100},
      {{{"width", "100px"}}, {{"justify-items", "right"}}, 200, 100},
      {{{"width", "100px"}, {"justify-self", "auto"}}, {{"justify-items", "center"}}, 100, 100},
      {{{"width", "50%"}}, {}, 0, 150},
  };
  for (const auto& c : cases) {
    auto laid = lay_out({box(with({{"display", "grid"}, {"grid-template-columns", "300px"}}, c.container),
                             {box(with({{"height", "10px"}}, c.item))})});
    const auto& item = container(laid).children.at(0);
    EXPECT_FLOAT_EQ(item.rect.x, c.x);
    EXPECT_FLOAT_EQ(item.rect.width, c.width);
  }
}

TEST(GridLayout, ContainerHeightIsAppliedAfterwards) {
  auto laid = lay_out({box({{"display", "grid"}, {"height", "500px"}, {"grid-template-rows", "1fr"}},
                           {box({{"height", "10px"}}), box({}, {text("two")})})});
  const auto& f = container(laid);
  // The 500 px height does not size the rows. The first item keeps its 10 px, the text item starts
  // at 10 and ends well under 100, and the container still reports 500.
  EXPECT_FLOAT_EQ(f.rect.height, 500);
  ASSERT_EQ(f.children.size(), 2u);
  EXPECT_FLOAT_EQ(f.children[0].rect.height, 10);
  EXPECT_FLOAT_EQ(f.children[1].rect.y, 10);
  EXPECT_LT(f.children[1].rect.y + f.children[1].rect.height, 100);
}

// ---- robustness ----

TEST(FlexGridLayout, HostileValuesStayFinite) {
  // A length near the float maximum (about 3e38) is used for gaps, sizes, margins, paddings, track
  // sizes and an inset. The document adds extreme flex factors, a span past the line range, and
  // negative limits, heights and grow, so sums of these values can overflow float. Each document
  // is laid out at widths 600, 0 and infinity.
  const std::string huge = "300000000000000000000000000000000000000px";
  std::vector<StyledNode> doc{
      box({{"display", "flex"}, {"gap", huge}, {"height", huge}},
          {box({{"flex", "1e30 1e30 " + huge}, {"margin", huge}}), box({{"width", huge}, {"padding", huge}})}),
      box({{"display", "grid"}, {"grid-template-columns", "minmax(" + huge + ", 1e30fr) " + huge},
           {"row-gap", huge}, {"grid-template-rows", "repeat(100, " + huge + ")"}},
          {box({{"grid-row", "-32768 / span 65535"}}), box({{"position", "absolute"}, {"left", huge}})}),
      box({{"display", "flex"}, {"flex-direction", "column"}, {"min-height", huge}, {"max-height", "-5px"}},
          {box({{"height", "-10px"}, {"flex-grow", "-1"}})}),
  };
  for (float width : {600.0f, 0.0f, std::numeric_limits<float>::infinity()}) {
    auto laid = lay_out(doc, width);
    expect_finite(laid.root);
  }
}

TEST(FlexGridLayout, DeepNestingStaysWithinTheStack) {
  // 511 wrappers alternate grid (even i) and flex (odd i), each with 1 px left padding, around a 3
  // px box holding text, laid out at width 2000.
  StyledNode node = box({{"height", "3px"}}, {text("deep")});
  for (int i = 0; i < 511; ++i)
    node = box({{"display", i % 2 ? "flex" : "grid"}, {"padding-left", "1px"}}, {std::move(node)});
  auto laid = lay_out({node}, 2000);
  const Fragment* f = &laid.root;
  int depth = 0;
  // The walk steps into first children while they have decoration(). The 511 containers plus the 3
  // px box make 512 levels, and the inner box's x is the 511 px of accumulated padding.
  while (!f->children.empty() && f->children[0].decoration()) {
    f = &f->children[0];
    ++depth;
  }
  EXPECT_EQ(depth, 512);
  EXPECT_FLOAT_EQ(f->rect.x, 511);
  // The root is only as tall as the 3 px box: the 511 levels add no height.
  EXPECT_FLOAT_EQ(laid.root.rect.height, 3);
}

TEST(FlexGridLayout, ItemsHoldFloatsAndTables) {
  // A float inside an item stays inside it: the item grows to contain it
  // and the floats outside the container do not reach its lines.
  auto laid = lay_out({box({{"float", "left"}, {"width", "40px"}, {"height", "100px"}}),
                       box({{"display", "flex"}},
                           {box({}, {box({{"float", "left"}, {"width", "50px"}, {"height", "30px"}})}),
                            box({{"width", "20px"}, {"height", "5px"}})})});
  ASSERT_EQ(laid.root.children.size(), 2u);
  const auto& f = laid.root.children[1];
  ASSERT_EQ(f.children.size(), 2u);
  EXPECT_FLOAT_EQ(f.rect.x, 40);  // beside the outer float: a formatting context of its own
  // The first item holds nothing but a float, yet it measures 50 by 30, the float's size, at the
  // container's x of 40. The second item follows at 40 + 50 = 90.
  EXPECT_EQ(f.children[0].rect, (Rect{40, 0, 50, 30}));
  EXPECT_FLOAT_EQ(f.children[1].rect.x, 90);

  // A grid of two tables, the second holding a flex box inside its cell. The 1fr columns split 600
  // px, so the second table starts at 300, and both pieces of text produce fragments.
  auto table = lay_out({box({{"display", "grid"}, {"grid-template-columns", "1fr 1fr"}},
                            {box({{"display", "table"}}, {box({{"display", "table-row"}},
                                                              {box({{"display", "table-cell"}}, {text("cell")})})}),
                             box({{"display", "table"}}, {box({{"display", "table-row"}},
                                                              {box({{"display", "table-cell"}},
                                                                   {box({{"display", "flex"}}, {box({}, {text("x")})})})})})})});
  const auto& g = container(table);
  ASSERT_EQ(g.children.size(), 2u);
  EXPECT_FLOAT_EQ(g.children[1].rect.x, 300);
  EXPECT_EQ(text_fragments(table.root).size(), 2u);
}

TEST(FlexLayout, ImageItemsAreMeasuredAtTheirIntrinsicWidth) {
  // A GIF header of 120 x 30 px.
  static const uint8_t kGif[] = {'G', 'I', 'F', '8', '9', 'a', 120, 0, 30, 0, 0, 0, 0};
  // The resolver answers only a.gif, returning the header bytes above. Any other source, such as
  // missing.gif, gets nullopt.
  struct OneImage final : zelvo::image::ImageResolver {
    std::optional<std::span<const uint8_t>> resolve(std::string_view source) const override {
      if (source != "a.gif") return std::nullopt;
      return std::span<const uint8_t>(kGif);
    }
  } resolver;
  const zelvo::layout::ImageSettings images{std::nullopt, &resolver};
  const std::vector<StyledNode> doc{box({{"display", "flex"}},
                                        {el("img", {{"padding", "0 5px"}}, {}, {{"src", "a.gif"}}),
                                         el("img", {}, {}, {{"src", "missing.gif"}}),
                                         el("img", {{"width", "40px"}}, {}, {{"src", "a.gif"}})})};
  zelvo::error::Diagnostics diagnostics;
  // Lays the document out at width 600 with the resolver-backed image settings, and collects
  // diagnostics in the local sink.
  const auto root = zelvo::layout::layout_with_images(doc, fonts(), images, diagnostics, 600);
  ASSERT_EQ(root.children.size(), 1u);
  const auto& f = root.children[0];
  ASSERT_EQ(f.children.size(), 3u);
  // Measured at 130 (the image and its padding), then laid out as a
  // replaced image, which draws no padding: the item is the image's 120.
  EXPECT_FLOAT_EQ(f.children[0].rect.width, 120);
  // The first item's fragment carries the image that was resolved from the bytes.
  ASSERT_NE(f.children[0].image(), nullptr);
  // The unresolved image becomes an empty item of zero width, placed directly after the first at
  // 120. The third image takes its own 40 px width.
  EXPECT_FLOAT_EQ(f.children[1].rect.x, 120);
  EXPECT_FLOAT_EQ(f.children[1].rect.width, 0);
  EXPECT_FLOAT_EQ(f.children[2].rect.width, 40);
}
