/*
 * Table-driven tests of grid layout, built on the same Case records and check as the flex tests.
 * Local builders make track sizes, placements and grid containers, and edit patches single fields
 * through a lambda. The cases cover track sizing, auto-placement, item and content alignment, and
 * absolutely positioned children. The last test calls Tree directly with its own measure callback,
 * to show that intrinsic width requests are answered without a height.
 */
#include "harness.hpp"

using namespace flexgrid_test;

namespace {

// A zero minimum turns off the automatic minimum, so items do not force tracks wider than the
// track sizes ask.
Style item() {
  Style s;
  s.min_size = {px(0), px(0)};
  return s;
}
// Takes the style by value, so each case gets its own patched copy.
template <typename F>
Style edit(Style s, F f) {
  f(s);
  return s;
}
TestLeaf leaf(float w, float h) { return {item(), {w, h}}; }
// Both placements default to auto, and the leaf size defaults to 10 by 10.
TestLeaf placed(GridLine column, GridLine row, float w = 10, float h = 10) {
  Style s = item();
  s.grid_column = column;
  s.grid_row = row;
  return {s, {w, h}};
}

// The same length serves as both the minimum and the maximum breadth, so the track cannot flex.
TrackSize fixed(float v) { return {TrackBreadth::length(v), TrackBreadth::length(v)}; }
// An auto minimum lets an fr track shrink to content when space is short.
TrackSize fr(float v) { return {TrackBreadth::auto_(), TrackBreadth::fr(v)}; }
// A default-built TrackSize is the auto track.
TrackSize auto_track() { return {}; }
TrackSize percent(float p) { return {TrackBreadth::percent(p), TrackBreadth::percent(p)}; }
TrackSize minmax(TrackBreadth min, TrackBreadth max) { return {min, max}; }

Style grid(std::vector<TrackSize> columns, std::vector<TrackSize> rows = {}) {
  Style s;
  s.display = Display::Grid;
  s.grid_template_columns = std::move(columns);
  s.grid_template_rows = std::move(rows);
  return s;
}

// A line start with an auto end makes the placement one track wide.
GridLine line(std::int32_t start) { return {GridPlacement::line(start), GridPlacement::auto_()}; }
GridLine lines(std::int32_t start, std::int32_t end) { return {GridPlacement::line(start), GridPlacement::line(end)}; }
// An auto start with a span end leaves the position to auto-placement.
GridLine span(std::int32_t count) { return {GridPlacement::auto_(), GridPlacement::span(count)}; }
const GridLine kAuto{};

TEST(Grid, SizesTracks) {
  // Traced numbers. For fr columns with a 30-pixel gap, 270 pixels are split 1:2 into 90 and 180,
  // and the second column starts at 90 + 30 = 120. For auto columns, the content widths 50 and 70
  // share the 180 spare pixels as 90 each, giving 140 and 160. The minmax tracks keep 100 each in
  // 150 pixels and overflow. In 300 pixels, they grow evenly to 150.
  const Case cases[] = {
      {"fixed columns, auto row", grid({fixed(100), fixed(50)}), {leaf(40, 20), leaf(40, 30)}, 300, {300, 30},
       {{0, 0, 100, 30}, {100, 0, 50, 30}}},
      {"fr columns share the space after the gap",
       edit(grid({fr(1), fr(2)}), [](Style& s) { s.gap.width = LengthPercentage::length(30); }),
       {leaf(10, 10), leaf(10, 10)}, 300, {300, 10}, {{0, 0, 90, 10}, {120, 0, 180, 10}}},
      {"auto columns stretch to fill", grid({auto_track(), auto_track()}), {leaf(50, 10), leaf(70, 10)}, 300,
       {300, 10}, {{0, 0, 140, 10}, {140, 0, 160, 10}}},
      {"auto columns at content with start", edit(grid({auto_track(), auto_track()}), [](Style& s) {
         // Start alignment turns off the stretch of auto tracks, so each column keeps its content
         // width.
         s.justify_content = AlignContent::Start;
       }),
       {leaf(50, 10), leaf(70, 10)}, 300, {300, 10}, {{0, 0, 50, 10}, {50, 0, 70, 10}}},
      {"minmax minimum holds when space is short", grid({minmax(TrackBreadth::length(100), TrackBreadth::fr(1)),
                                                        minmax(TrackBreadth::length(100), TrackBreadth::fr(1))}),
       {leaf(10, 10), leaf(10, 10)}, 150, {150, 10}, {{0, 0, 100, 10}, {100, 0, 100, 10}}},
      {"minmax grows as fr when space allows", grid({minmax(TrackBreadth::length(100), TrackBreadth::fr(1)),
                                                     minmax(TrackBreadth::length(100), TrackBreadth::fr(1))}),
       {leaf(10, 10), leaf(10, 10)}, 300, {300, 10}, {{0, 0, 150, 10}, {150, 0, 150, 10}}},
      {"percent tracks", grid({percent(0.25f), percent(0.75f)}), {leaf(10, 10), leaf(10, 10)}, 200, {200, 10},
       {{0, 0, 50, 10}, {50, 0, 150, 10}}},
      {"min-content and max-content tracks",
       grid({{TrackBreadth::min_content(), TrackBreadth::min_content()},
             {TrackBreadth::max_content(), TrackBreadth::max_content()}}),
       {{item(), {80, 10, 0, 30}}, {item(), {80, 10, 0, 30}}}, 300, {300, 10},
       {{0, 0, 30, 10}, {30, 0, 80, 10}}},
      {"fixed and auto rows", grid({fixed(100)}, {fixed(40), auto_track()}), {leaf(10, 10), leaf(10, 25)}, 300,
       {300, 65}, {{0, 0, 100, 40}, {0, 40, 100, 25}}},
      {"fr rows in an auto height follow the content", grid({fixed(100)}, {fr(1), fr(2)}),
       {leaf(10, 30), leaf(10, 20)}, 300, {300, 90}, {{0, 0, 100, 30}, {0, 30, 100, 60}}},
      {"fr rows in a definite height", edit(grid({fixed(100)}, {fr(1), fr(1)}), [](Style& s) {
         // In a definite height, 1fr rows split the 100 pixels evenly. In the auto-height case,
         // the larger of 30/1 and 20/2 sets the fr size, so the rows are 30 and 60.
         s.size.height = px(100);
       }),
       {leaf(10, 30), leaf(10, 20)}, 300, {300, 100}, {{0, 0, 100, 50}, {0, 50, 100, 50}}},
      {"auto rows stretch to a min-height", edit(grid({fixed(100)}), [](Style& s) { s.min_size.height = px(100); }),
       {leaf(10, 10), leaf(10, 30)}, 300, {300, 100}, {{0, 0, 100, 40}, {0, 40, 100, 60}}},
      {"text wraps at the column width", grid({fixed(100)}), {{item(), {300, 0, 10}}}, 300, {300, 30},
       {{0, 0, 100, 30}}},
      {"a spanning item spreads over its auto tracks", edit(grid({auto_track(), auto_track()}), [](Style& s) {
         // The column-2 item sets that track to 10 first. The spanning item needs 100 across both
         // tracks, and its 90 missing pixels are shared equally, giving columns of 45 and 55.
         s.justify_content = AlignContent::Start;
       }),
       {placed(span(2), kAuto, 100, 10), placed(line(2), kAuto, 10, 10)}, 300, {300, 20},
       {{0, 0, 100, 10}, {45, 10, 55, 10}}},
      {"no children", grid({fixed(100)}), {}, 300, {300, 0}, {}},
  };
  for (const Case& c : cases) check(c);
}

TEST(Grid, PlacesItems) {
  // Three fixed 50-pixel columns, so items are auto-placed into rows of three.
  const std::vector<TrackSize> three{fixed(50), fixed(50), fixed(50)};
  const Case cases[] = {
      {"auto-placement fills rows", grid(three),
       {leaf(10, 10), leaf(10, 10), leaf(10, 10), leaf(10, 10), leaf(10, 10)}, 300, {300, 20},
       {{0, 0, 50, 10}, {50, 0, 50, 10}, {100, 0, 50, 10}, {0, 10, 50, 10}, {50, 10, 50, 10}}},
      {"a span takes two columns", grid(three), {placed(span(2), kAuto), leaf(10, 10), leaf(10, 10)}, 300,
       {300, 20}, {{0, 0, 100, 10}, {100, 0, 50, 10}, {0, 10, 50, 10}}},
      {"definite items first, the rest flows around", grid(three),
       {placed(lines(2, 4), line(2)), leaf(10, 10), leaf(10, 10), leaf(10, 10), leaf(10, 10)}, 300, {300, 20},
       {{50, 10, 100, 10}, {0, 0, 50, 10}, {50, 0, 50, 10}, {100, 0, 50, 10}, {0, 10, 50, 10}}},
      {"1 / -1 spans the explicit columns", grid(three), {placed(lines(1, -1), kAuto)}, 300, {300, 10},
       {{0, 0, 150, 10}}},
      {"reversed lines are swapped", grid(three), {placed(lines(3, 1), kAuto)}, 300, {300, 10}, {{0, 0, 100, 10}}},
      {"a line beyond the grid adds implicit columns", edit(grid({fixed(50)}), [](Style& s) {
         s.justify_content = AlignContent::Start;
       }),
       {placed(line(3), kAuto, 20, 10)}, 300, {300, 10}, {{50, 0, 20, 10}}},
      {"a line before the grid adds a column at the start", edit(grid({fixed(50)}), [](Style& s) {
         // With one explicit column, line -3 falls one line before the grid. A 20-pixel implicit
         // column is added at the start, and the explicit column moves to x 20.
         s.justify_content = AlignContent::Start;
       }),
       {placed(line(-3), kAuto, 20, 10), leaf(10, 10)}, 300, {300, 10}, {{0, 0, 20, 10}, {20, 0, 50, 10}}},
      {"a row-locked item takes the first free column", grid(three),
       {placed(line(1), line(1)), placed(kAuto, line(1)), placed(kAuto, line(1))}, 300, {300, 10},
       {{0, 0, 50, 10}, {50, 0, 50, 10}, {100, 0, 50, 10}}},
      {"a column-locked item moves the cursor down", grid(three),
       {leaf(10, 10), leaf(10, 10), placed(line(1), kAuto), leaf(10, 10)}, 300, {300, 20},
       {{0, 0, 50, 10}, {50, 0, 50, 10}, {0, 10, 50, 10}, {50, 10, 50, 10}}},
      {"line 0 is auto and span 0 is one",
       grid(three),
       {placed({GridPlacement::line(0), GridPlacement::auto_()}, kAuto),
        placed({GridPlacement::span(0), GridPlacement::auto_()}, kAuto)},
       300, {300, 10}, {{0, 0, 50, 10}, {50, 0, 50, 10}}},
      {"-1 as a row start makes an implicit row after the explicit ones", grid({fixed(50)}, {fixed(20), fixed(20)}),
       {placed(kAuto, line(-1)), leaf(10, 10)}, 300, {300, 50}, {{0, 40, 50, 10}, {0, 0, 50, 20}}},
      {"gaps between rows and columns", edit(grid({fixed(50), fixed(50)}), [](Style& s) {
         // The gap is given as column then row, so the second column starts at 55 and the second
         // row at 20.
         s.gap = {LengthPercentage::length(5), LengthPercentage::length(10)};
       }),
       {leaf(10, 10), leaf(10, 10), leaf(10, 10)}, 300, {300, 30},
       {{0, 0, 50, 10}, {55, 0, 50, 10}, {0, 20, 50, 10}}},
      {"a row span covers the gap", edit(grid({fixed(50), fixed(50)}), [](Style& s) {
         // The two-row span covers both 10-pixel rows and the 10-pixel row gap between them, which
         // makes the item 30 tall.
         s.gap = {LengthPercentage::length(0), LengthPercentage::length(10)};
       }),
       {placed(kAuto, span(2), 10, 10), leaf(10, 10), leaf(10, 10)}, 300, {300, 30},
       {{0, 0, 50, 30}, {50, 0, 50, 10}, {50, 20, 50, 10}}},
  };
  // Every placement record is run through the same check.
  for (const Case& c : cases) check(c);
}

TEST(Grid, AlignsItemsAndTracks) {
  // For justify-self center in a 100-pixel column, the offset is (100 - 40) / 2 = 30. For
  // align-self end in the 50-pixel row, it is 50 - 20 = 30.
  const Case cases[] = {
      {"justify-self center, align-self end", grid({fixed(100), fixed(100)}),
       {with(edit(item(), [](Style& s) {
               s.justify_self = Align::Center;
               s.align_self = Align::End;
             }),
             40, 20),
        leaf(40, 50)},
       300, {300, 50}, {{30, 30, 40, 20}, {100, 0, 100, 50}}},
      {"justify-items end applies to every item", edit(grid({fixed(100)}), [](Style& s) {
         s.justify_items = Align::End;
       }),
       {leaf(40, 20)}, 300, {300, 20}, {{60, 0, 40, 20}}},
      {"justify-self auto defers to justify-items", edit(grid({fixed(100)}), [](Style& s) {
         s.justify_items = Align::Center;
       }),
       {leaf(40, 20), with(edit(item(), [](Style& s) { s.justify_self = Align::Start; }), 40, 20)}, 300,
       {300, 40}, {{30, 0, 40, 20}, {0, 20, 40, 20}}},
      {"align-items center", edit(grid({fixed(100), fixed(100)}), [](Style& s) { s.align_items = Align::Center; }),
       {leaf(40, 20), leaf(40, 50)}, 300, {300, 50}, {{0, 15, 100, 20}, {100, 0, 100, 50}}},
      {"auto margins centre in the area", grid({fixed(100)}),
       {with(edit(item(), [](Style& s) { s.margin.left = s.margin.right = Dimension::auto_(); }), 40, 20)}, 300,
       {300, 20}, {{30, 0, 40, 20}}},
      {"margins inside the area", grid({fixed(100)}),
       {with(edit(item(), [](Style& s) { s.margin = {px(5), px(5), px(3), px(2)}; }), 40, 20)}, 300, {300, 25},
       {{5, 3, 90, 20}}},
      {"percent width of the area, stretch capped by max-height", grid({fixed(100), fixed(100)}),
       {with(edit(item(), [](Style& s) {
               // The percent width resolves against the 100-pixel grid area, giving 50. Stretch
               // fills the row, limited to 30 by the max-height.
               s.size.width = pct(0.5f);
               s.max_size.height = px(30);
             }),
             40, 20),
        leaf(40, 50)},
       300, {300, 50}, {{0, 0, 50, 30}, {100, 0, 100, 50}}},
      {"justify-content center", edit(grid({fixed(50), fixed(50)}), [](Style& s) {
         // The two 50-pixel columns leave 100 of the 200 pixels free, so center starts the tracks
         // at 50.
         s.justify_content = AlignContent::Center;
       }),
       {leaf(10, 10), leaf(10, 10)}, 200, {200, 10}, {{50, 0, 50, 10}, {100, 0, 50, 10}}},
      {"justify-content space-between", edit(grid({fixed(50), fixed(50)}), [](Style& s) {
         s.justify_content = AlignContent::SpaceBetween;
       }),
       {leaf(10, 10), leaf(10, 10)}, 200, {200, 10}, {{0, 0, 50, 10}, {150, 0, 50, 10}}},
      {"justify-content end", edit(grid({fixed(50), fixed(50)}), [](Style& s) {
         // FlexEnd, used as justify-content in a grid, moves the tracks flush to the right, at 100
         // and 150.
         s.justify_content = AlignContent::FlexEnd;
       }),
       {leaf(10, 10), leaf(10, 10)}, 200, {200, 10}, {{100, 0, 50, 10}, {150, 0, 50, 10}}},
      {"overflowing space-evenly columns start at the left", edit(grid({fixed(150), fixed(150)}), [](Style& s) {
         // The columns total 300 pixels in 200, so space-evenly falls back to the start edge.
         s.justify_content = AlignContent::SpaceEvenly;
       }),
       {leaf(10, 10), leaf(10, 10)}, 200, {200, 10}, {{0, 0, 150, 10}, {150, 0, 150, 10}}},
      {"overflowing space-around rows start at the top", edit(grid({fixed(50)}, {fixed(200)}), [](Style& s) {
         // The 200-pixel row overflows the 100-pixel height, so space-around starts at the top.
         s.size.height = px(100);
         s.align_content = AlignContent::SpaceAround;
       }),
       {leaf(10, 10)}, 200, {200, 100}, {{0, 0, 50, 200}}},
      {"align-content center in a definite height", edit(grid({fixed(50)}, {fixed(20)}), [](Style& s) {
         // A 20-pixel row in 100 pixels is centred at (100 - 20) / 2 = 40.
         s.size.height = px(100);
         s.align_content = AlignContent::Center;
       }),
       {leaf(10, 10)}, 200, {200, 100}, {{0, 40, 50, 20}}},
      {"padding moves the grid", edit(grid({fixed(50)}), [](Style& s) {
         // Padding offsets the grid area, and adds 7 to the container height, giving 10 + 7 = 17.
         s.padding.left = s.padding.top = LengthPercentage::length(7);
       }),
       {leaf(10, 10)}, 200, {200, 17}, {{7, 7, 50, 10}}},
  };
  // Every alignment record is run through the same check.
  for (const Case& c : cases) check(c);
}

TEST(Grid, OutOfFlowChildren) {
  // Every absolute box starts with a left inset of 0, and each case can clear or add insets.
  auto absolute = [](GridLine column, GridLine row) {
    Style s;
    s.position = Position::Absolute;
    s.inset.left = px(0);
    s.grid_column = column;
    s.grid_row = row;
    return s;
  };
  const Case cases[] = {
      {"placed in its column area", grid({fixed(100), fixed(100)}),
       {leaf(10, 10), with(absolute(line(2), kAuto), 30, 20)}, 300, {300, 10},
       {{0, 0, 100, 10}, {100, 0, 30, 20}}},
      {"without a placement, against the padding box", grid({fixed(100), fixed(100)}),
       {leaf(10, 10), with(absolute(kAuto, kAuto), 30, 20)}, 300, {300, 10}, {{0, 0, 100, 10}, {0, 0, 30, 20}}},
      {"right inset against the area end", grid({fixed(100), fixed(100)}),
       {leaf(10, 10), with(edit(absolute(lines(1, 2), kAuto), [](Style& s) {
                             // With the left inset cleared, the right inset places the box in
                             // column 1: 100 - 10 - 30 = 60.
                             s.inset.left = Dimension::auto_();
                             s.inset.right = px(10);
                           }),
                           30, 20)},
       300, {300, 10}, {{0, 0, 100, 10}, {60, 0, 30, 20}}},
      {"takes no cell", grid({fixed(100), fixed(100)}), {with(absolute(kAuto, kAuto), 30, 20), leaf(10, 10)}, 300,
       {300, 10}, {{0, 0, 30, 20}, {0, 0, 100, 10}}},
      {"rows ignoring a set height: bottom inset against that height", edit(grid({fixed(100)}), [](Style& s) {
         // The rows stay sized to content, but the bottom inset still resolves against the
         // 100-pixel height: 100 - 0 - 20 = 80.
         s.size.height = px(100);
         s.rows_ignore_height = true;
       }),
       {leaf(10, 10), with(edit(absolute(kAuto, kAuto), [](Style& s) { s.inset.bottom = px(0); }), 30, 20)}, 300,
       {300, 100}, {{0, 0, 100, 10}, {0, 80, 30, 20}}},
      // Insets place against the padding box (inside the border), a box
      // without insets sits at the content edge.
      {"padded container", edit(grid({fixed(100)}), [](Style& s) {
         // 7 of padding inside 3 of border put the content edge at 10 and the padding box edge at
         // 3.
         s.padding = {LengthPercentage::length(7), LengthPercentage::length(7), LengthPercentage::length(7),
                      LengthPercentage::length(7)};
         s.border = {LengthPercentage::length(3), LengthPercentage::length(3), LengthPercentage::length(3),
                     LengthPercentage::length(3)};
       }),
       {leaf(10, 10), with(edit(absolute(kAuto, kAuto), [](Style& s) { s.inset.top = px(0); }), 30, 20),
        with(edit(absolute(kAuto, kAuto), [](Style& s) {
               // Right and bottom insets of 0 reach the padding box's far corner. The container is
               // 300 by 30, so the x is 300 - 3 - 30 = 267 and the y is 30 - 3 - 20 = 7.
               s.inset.left = Dimension::auto_();
               s.inset.right = s.inset.bottom = px(0);
             }),
             30, 20),
        with(edit(absolute(kAuto, kAuto), [](Style& s) { s.inset.left = Dimension::auto_(); }), 30, 20)},
       300, {300, 30}, {{10, 10, 100, 10}, {3, 3, 30, 20}, {267, 7, 30, 20}, {10, 10, 30, 20}}},
  };
  // Every out-of-flow record is run through the same check.
  for (const Case& c : cases) check(c);
}

TEST(Grid, IntrinsicWidthRequestsNeedNoHeight) {
  // The column sizes ask for min- and max-content widths only; answering
  // their heights with 0 changes nothing, as the rows are sized from
  // requests at the items' final widths. An automatic minimum keeps the
  // 1fr track at the item's min-content width.
  Tree tree;
  // Rounding is turned off so the layouts can be compared with expect_near against exact values.
  tree.set_rounding(false);
  Style wide;  // min-width auto: the automatic minimum
  // The contexts 0 and 1 index the content array read in the callback.
  const std::vector<NodeId> leaves{*tree.new_leaf(wide, 0), *tree.new_leaf(item(), 1)};
  const NodeId root = *tree.new_root(grid({fr(1), fr(1)}), leaves);
  // Each entry holds the content sizes answered for the leaf whose context is its index.
  const Content content[] = {{200, 0, 20, 150}, {10, 20}};
  int width_only = 0;
  tree.compute(root, 200, [&](const MeasureRequest& r) {
    Size<float> size = answer(content[*r.context], r);
    // A request without a wanted height is a width-only query. It must come without a known width,
    // and its height is forced to 0 to show that the row sizing never uses it.
    if (!r.height_wanted) {
      ++width_only;
      EXPECT_FALSE(r.known_width);
      size.height = 0;
    }
    return size;
  });
  // At least one width-only query must have been made, or the height forcing above proved nothing.
  EXPECT_GT(width_only, 0);
  // The automatic minimum of 150 holds the first 1fr track above its even 100-pixel share of 200,
  // so the second track gets the remaining 50.
  expect_near(tree.layout(leaves[0]), {0, 0, 150, 40}, "wrapping item");
  expect_near(tree.layout(leaves[1]), {150, 0, 50, 40}, "second item");
}

}  // namespace
