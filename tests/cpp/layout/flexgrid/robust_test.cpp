/*
 * Feeds the flex and grid engine hostile input and checks what comes out: NaN, infinities,
 * negative and near-maximum lengths, extreme line and span numbers, oversized track and item
 * counts, and malformed child lists. Most tests build through run, which bypasses the harness
 * content model and answers every measure call with one fixed size, then read boxes back with
 * expect_sane or expect_near. Other tests check tree bookkeeping: refused roots, unknown ids,
 * rounding on a fresh tree, and leaves with no measure callback. The last two tests only need to
 * finish quickly on large inputs.
 */
#include <limits>

#include "harness.hpp"

using namespace flexgrid_test;

namespace {

// These two, with -50 and 3e38, are poured into every length, factor, available width and measure
// answer below.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Negative x or y still passes, since margins and insets may push a box up or left; only the size
// must be non-negative.
bool sane(const Layout& l) {
  return std::isfinite(l.x) && std::isfinite(l.y) && std::isfinite(l.width) && std::isfinite(l.height) &&
         l.width >= 0 && l.height >= 0;
}

// Lays out with a measure callback that answers `answer` for every leaf.
Built run(const Style& container, const std::vector<Style>& leaves, float width, Size<float> reply) {
  Built b;
  // Rounding is off so the check sees the raw computed values rather than snapped ones.
  b.tree.set_rounding(false);
  // Each leaf's context is its index, though the reply lambda never reads it.
  for (std::size_t i = 0; i < leaves.size(); ++i) b.leaves.push_back(*b.tree.new_leaf(leaves[i], i));
  b.root = *b.tree.new_root(container, b.leaves);
  // The lambda ignores the request, even known_width and known_height, which is how a callback
  // returning NaN or negative sizes is simulated.
  b.tree.compute(b.root, width, [&](const MeasureRequest&) { return reply; });
  return b;
}

// Printing the failing box shows which of the four numbers went bad.
void expect_sane(const Built& b, const std::string& what) {
  EXPECT_TRUE(sane(b.tree.layout(b.root))) << what << " root " << show(b.tree.layout(b.root));
  for (std::size_t i = 0; i < b.leaves.size(); ++i) {
    EXPECT_TRUE(sane(b.tree.layout(b.leaves[i]))) << what << " leaf " << i << " " << show(b.tree.layout(b.leaves[i]));
  }
}

// Every length, percentage, inset and flex factor gets the bad value or its negation, so with -50
// both -50 and 50 appear.
Style poisoned_item(float bad) {
  Style s;
  s.size = {px(bad), px(bad)};
  s.min_size = {px(bad), Dimension::percent(bad)};
  s.max_size = {px(bad), px(-bad)};
  s.margin = {px(bad), Dimension::percent(bad), px(-bad), px(bad)};
  s.padding = {LengthPercentage::length(bad), LengthPercentage::percent(bad), LengthPercentage::length(-bad),
               LengthPercentage::length(bad)};
  s.inset = {px(bad), px(bad), Dimension::percent(bad), px(bad)};
  s.flex_basis = px(bad);
  s.flex_grow = bad;
  s.flex_shrink = -bad;
  // The lowest int32 line paired with the largest int32 span pushes placement to the edges of its
  // integer range.
  s.grid_column = {GridPlacement::line(std::numeric_limits<std::int32_t>::min()),
                   GridPlacement::span(std::numeric_limits<std::int32_t>::max())};
  return s;
}

// Five bad values, two displays, two widths and two replies give 40 layouts, each with a poisoned
// in-flow item, a default item and a poisoned absolute item; 3e38 is finite, but adding two of
// them overflows float to infinity.
TEST(Robust, NonFiniteAndNegativeInputsGiveFiniteLayouts) {
  for (const float bad : {kNaN, kInf, -kInf, -50.0f, 3e38f}) {
    for (const Display display : {Display::Flex, Display::Grid}) {
      Style container;
      container.display = display;
      container.flex_wrap = FlexWrap::Wrap;
      container.gap = {LengthPercentage::length(bad), LengthPercentage::percent(bad)};
      container.padding.left = LengthPercentage::length(bad);
      container.min_size.height = px(bad);
      container.grid_template_columns = {{TrackBreadth::length(bad), TrackBreadth::fr(bad)},
                                         {TrackBreadth::percent(bad), TrackBreadth::length(bad)}};
      Style absolute = poisoned_item(bad);
      absolute.position = Position::Absolute;
      // The available width itself is tried bad, next to a normal 200.
      for (const float width : {bad, 200.0f}) {
        for (const Size<float> reply : {Size<float>{bad, bad}, Size<float>{30, 20}}) {
          const Built b = run(container, {poisoned_item(bad), Style{}, absolute}, width, reply);
          expect_sane(b, "bad " + std::to_string(bad) + (display == Display::Grid ? " grid" : " flex"));
        }
      }
    }
  }
}

// A NaN or infinite reply and a negative one must both give the leaf a zero size at the origin.
TEST(Robust, BadMeasureAnswersReadAsZero) {
  for (const Size<float> reply : {Size<float>{kNaN, kInf}, Size<float>{-5, -kInf}}) {
    const Built b = run(Style{}, {Style{}}, 200, reply);
    expect_near(b.tree.layout(b.leaves[0]), {0, 0, 0, 0}, "flex leaf");
  }
}

TEST(Robust, HugeGridsAreCapped) {
  Style container;
  container.display = Display::Grid;
  // Each column is fixed at exactly 1 px, so an item's width equals the number of columns it
  // covers.
  container.grid_template_columns.assign(1'000'000, {TrackBreadth::length(1), TrackBreadth::length(1)});
  Style far;
  far.grid_row = {GridPlacement::line(32767), GridPlacement::span(65535)};
  Style wide;
  wide.grid_column = {GridPlacement::span(1'000'000'000), GridPlacement::auto_()};
  const Built b = run(container, {far, wide, Style{}}, 500, {5, 5});
  expect_sane(b, "capped");
  // The explicit columns stop at the cap: the spanning item is that wide.
  EXPECT_FLOAT_EQ(b.tree.layout(b.leaves[1]).width, static_cast<float>(kMaxTracks));
}

TEST(Robust, ManyAutoPlacedItemsStopAtTheRowCap) {
  Style container;
  container.display = Display::Grid;
  // One TrackSize with min and max both 10 px makes a single column, so each item lands in its own
  // row.
  container.grid_template_columns = {{TrackBreadth::length(10), TrackBreadth::length(10)}};
  const std::vector<Style> items(kMaxTracks + 5000, Style{});
  const Built b = run(container, items, 100, {5, 1});
  expect_sane(b, "many");
  // Every row is 1 px tall (the reply height), so item i sits at y = i and item kMaxTracks - 1 is
  // in the last allowed row.
  const Layout last_row = b.tree.layout(b.leaves[kMaxTracks - 1]);
  EXPECT_FLOAT_EQ(last_row.y, static_cast<float>(kMaxTracks - 1));
  // Items beyond the cap end up at the last row's y instead of further down.
  EXPECT_FLOAT_EQ(b.tree.layout(b.leaves.back()).y, last_row.y);
}

// new_root must fail when a child id was never created, is itself a root, already belongs to a
// root, or appears twice.
TEST(Robust, RootRefusesBadChildren) {
  Tree tree;
  const NodeId a = *tree.new_leaf(Style{}, 0);
  const NodeId b = *tree.new_leaf(Style{}, 1);
  const NodeId root = *tree.new_root(Style{}, std::vector<NodeId>{a});
  EXPECT_FALSE(tree.new_root(Style{}, std::vector<NodeId>{b, 99}));    // unknown
  EXPECT_FALSE(tree.new_root(Style{}, std::vector<NodeId>{b, root}));  // a container
  EXPECT_FALSE(tree.new_root(Style{}, std::vector<NodeId>{b, a}));     // taken
  EXPECT_FALSE(tree.new_root(Style{}, std::vector<NodeId>{b, b}));     // twice
  // A refused root leaves its children free.
  const auto second = tree.new_root(Style{}, std::vector<NodeId>{b});
  ASSERT_TRUE(second);
  EXPECT_EQ(tree.children(*second).size(), 1u);
  // b keeps its context of 1 after the refused attempts.
  EXPECT_EQ(tree.context(b), std::optional<std::size_t>(1));
  // Unknown ids read as empty and compute nothing.
  tree.compute(1234, 100, {});
  EXPECT_EQ(tree.layout(1234), Layout{});
}

// Three 1fr columns over 100 px put edges at 0, 33.33, 66.67 and 100; rounding the edges to 0, 33,
// 67 and 100 and subtracting gives widths 33, 34 and 33 with no gap, and the 10.4 height becomes
// 10.
TEST(Robust, RoundingKeepsEdgesShared) {
  Style container;
  container.display = Display::Grid;
  const TrackSize one_fr{TrackBreadth::auto_(), TrackBreadth::fr(1)};
  container.grid_template_columns = {one_fr, one_fr, one_fr};
  Tree tree;
  std::vector<NodeId> leaves;
  for (std::size_t i = 0; i < 3; ++i) leaves.push_back(*tree.new_leaf(Style{}, i));
  const NodeId root = *tree.new_root(container, leaves);
  EXPECT_TRUE(tree.rounding());
  tree.compute(root, 100, [](const MeasureRequest&) { return Size<float>{1, 10.4f}; });
  expect_near(tree.layout(leaves[0]), {0, 0, 33, 10}, "first");
  expect_near(tree.layout(leaves[1]), {33, 0, 34, 10}, "second");
  expect_near(tree.layout(leaves[2]), {67, 0, 33, 10}, "third");
  // unrounded_layout keeps the exact fractions even while rounding is on.
  expect_near(tree.unrounded_layout(leaves[1]), {100.0f / 3, 0, 100.0f / 3, 10.4f}, "unrounded");
  tree.set_rounding(false);
  // Turning rounding off after compute makes layout return the exact values without another
  // compute call.
  expect_near(tree.layout(leaves[2]), {200.0f / 3, 0, 100.0f / 3, 10.4f}, "rounding off");
}

// With no callback a leaf's size comes from its style alone: the unsized leaf is 0 wide at x 30,
// and the expected height of 20 matches the sized leaf beside it.
TEST(Robust, MissingMeasureFunctionSizesLeavesFromStyle) {
  Style sized;
  sized.size = {px(30), px(20)};
  Tree tree;
  const NodeId leaf = *tree.new_leaf(sized, std::nullopt);
  const NodeId empty = *tree.new_leaf(Style{}, std::nullopt);
  const NodeId root = *tree.new_root(Style{}, std::vector<NodeId>{leaf, empty});
  tree.compute(root, 100, {});
  expect_near(tree.layout(leaf), {0, 0, 30, 20}, "sized");
  expect_near(tree.layout(empty), {30, 0, 0, 20}, "empty");
}

}  // namespace

namespace {

// Work stays near-linear in tracks and items: these finish in well under a
// second where quadratic sharing loops would not.
TEST(Robust, ManySpanningItemsAndTracks) {
  Style container;
  container.display = Display::Grid;
  // Intrinsic tracks of every kind, then flexible ones.
  const TrackSize kinds[] = {{}, {TrackBreadth::min_content(), TrackBreadth::max_content()},
                             {TrackBreadth::length(static_cast<float>(3)), TrackBreadth::auto_()}};
  // The first 2000 columns cycle through the three intrinsic kinds; the rest are flexible with
  // factors 0 to 6, so some are 0fr.
  for (int i = 0; i < 4000; ++i) {
    container.grid_template_columns.push_back(
        i < 2000 ? kinds[i % 3] : TrackSize{TrackBreadth::auto_(), TrackBreadth::fr(static_cast<float>(i % 7))});
  }
  std::vector<Style> items;
  for (int i = 0; i < 2000; ++i) {
    Style s;
    s.grid_column = {GridPlacement::line(1 + i % 50), GridPlacement::span(2 + (i * 37) % (i % 5 ? 1900 : 3900))};
    items.push_back(s);
  }
  // Each leaf asks for 3000 px against 1000 available, so the intrinsic sizing has content to
  // distribute across the spans.
  const Built b = run(container, items, 1000, {static_cast<float>(3000), 10});
  expect_sane(b, "spanning");
}

TEST(Robust, ManyFlexItemsWithLimits) {
  std::vector<Style> items;
  for (int i = 0; i < 5000; ++i) {
    Style s;
    s.flex_basis = px(0);
    s.flex_grow = 1;
    s.max_size.width = px(static_cast<float>(i) * 0.01f);
    items.push_back(s);
  }
  Style container;
  // 1e6 px shared by 5000 items is 200 px each, more than any maximum (the largest is 49.99 px),
  // so every item is clamped and item 100 ends at 100 × 0.01 = 1 px.
  const Built b = run(container, items, 1e6f, {1, 1});
  expect_sane(b, "flex");
  EXPECT_FLOAT_EQ(b.tree.layout(b.leaves[100]).width, 1.0f);
}

}  // namespace
