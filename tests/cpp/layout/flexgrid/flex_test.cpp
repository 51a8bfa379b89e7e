/*
 * Table-driven tests of flexbox layout. Each test fills an array of Case records, then hands every
 * record to check. Read from the data, a record holds a name, a container style, the leaf children
 * with their content sizes, an available width, the expected container size, and the expected
 * child rectangles as x, y, width, height. The small style builders at the top compose those
 * containers and items, and edit patches one field through a lambda. The last test builds one tree
 * itself and looks at the measure requests recorded for its leaves.
 */
#include "harness.hpp"

using namespace flexgrid_test;

namespace {

// Items as layout makes them: may shrink below their content.
Style item() {
  // A zero minimum turns off the automatic minimum, so shrink results depend only on the basis and
  // the shrink factors.
  Style s;
  s.min_size = {px(0), px(0)};
  return s;
}
// Shrink defaults to 1, so any item built here shrinks when its line overflows unless the caller
// passes 0.
Style basis(float b, float grow = 0, float shrink = 1) {
  Style s = item();
  s.flex_basis = px(b);
  s.flex_grow = grow;
  s.flex_shrink = shrink;
  return s;
}
// The default Style is the row container every other builder starts from.
Style row() { return Style{}; }
Style column() {
  Style s;
  s.flex_direction = FlexDirection::Column;
  return s;
}
// The second parameter lets the same justify mode be tested in reversed and column flows.
Style justified(AlignContent mode, FlexDirection direction = FlexDirection::Row) {
  Style s;
  s.flex_direction = direction;
  s.justify_content = mode;
  return s;
}
// A definite container height gives the cross axis free space to align within. The default of 100
// matches the expected container heights in AlignsItems.
Style aligned(Align align, float height = 100) {
  Style s;
  s.align_items = align;
  s.size.height = px(height);
  return s;
}
// Gaps are plain lengths, column gap first and row gap second, the same order as the Size fields
// of gap.
Style wrapping(FlexWrap wrap, float column_gap = 0, float row_gap = 0) {
  Style s;
  s.flex_wrap = wrap;
  s.gap = {LengthPercentage::length(column_gap), LengthPercentage::length(row_gap)};
  return s;
}
// Takes the style by value and returns the modified copy, so one base builder can feed many cases
// without being changed.
template <typename F>
Style edit(Style s, F f) {
  f(s);
  return s;
}
// The leaf's content size is w by h, with the shrinkable item style.
TestLeaf leaf(float w, float h) { return {item(), {w, h}}; }

TEST(Flex, ResolvesFlexibleLengths) {
  // Traced numbers. For grow by factor, 200 free pixels are split 1:2:1, giving 50, 100, 50. For
  // shrink freezes at min-width, 300 of basis overflows by 100. The middle item would drop to
  // about 66.7, below its 80 minimum, so it freezes at 80 and the other two split the remaining
  // 120 as 60 each. For grow freezes at max-width, the first item is capped at 50 and the other
  // two share 250 as 125 each.
  const Case cases[] = {
      {"content widths, stretched to the tallest", row(), {leaf(50, 20), leaf(30, 40), leaf(20, 10)}, 200,
       {200, 40}, {{0, 0, 50, 40}, {50, 0, 30, 40}, {80, 0, 20, 40}}},
      {"grow by factor", row(), {with(basis(0, 1), 5, 10), with(basis(0, 2), 5, 10), with(basis(0, 1), 5, 10)}, 200,
       {200, 10}, {{0, 0, 50, 10}, {50, 0, 100, 10}, {150, 0, 50, 10}}},
      {"shrink freezes at min-width", row(),
       {with(basis(100), 5, 10), with(edit(basis(100), [](Style& s) { s.min_size.width = px(80); }), 5, 10),
        with(basis(100), 5, 10)},
       200, {200, 10}, {{0, 0, 60, 10}, {60, 0, 80, 10}, {140, 0, 60, 10}}},
      {"grow freezes at max-width", row(),
       {with(edit(basis(0, 1), [](Style& s) { s.max_size.width = px(50); }), 5, 10), with(basis(0, 1), 5, 10),
        with(basis(0, 1), 5, 10)},
       300, {300, 10}, {{0, 0, 50, 10}, {50, 0, 125, 10}, {175, 0, 125, 10}}},
      {"shrink weighted by base size", row(), {with(basis(100), 5, 10), with(basis(200), 5, 10)}, 150, {150, 10},
       {{0, 0, 50, 10}, {50, 0, 100, 10}}},
      {"grow factors below one leave space", row(), {with(basis(0, 0.5f), 5, 10)}, 200, {200, 10},
       {{0, 0, 100, 10}}},
      {"percentage basis", row(), {with(edit(item(), [](Style& s) { s.flex_basis = pct(0.5f); }), 5, 10)}, 200,
       {200, 10}, {{0, 0, 100, 10}}},
      {"auto basis takes the width", row(), {with(edit(item(), [](Style& s) { s.size.width = px(70); }), 5, 10)},
       200, {200, 10}, {{0, 0, 70, 10}}},
      {"percentage plus length", row(),
       {with(edit(item(), [](Style& s) { s.flex_basis = Dimension::percent_plus(0.5f, -10); }), 5, 10),
        with(edit(item(), [](Style& s) { s.size.width = Dimension::percent_plus(0.25f, 4); }), 5, 10)},
       200, {200, 10}, {{0, 0, 90, 10}, {90, 0, 54, 10}}},
      {"no shrink overflows", row(), {with(basis(150, 0, 0), 5, 10), with(basis(100, 0, 0), 5, 10)}, 200,
       {200, 10}, {{0, 0, 150, 10}, {150, 0, 100, 10}}},
      {"wrapped text grows taller when shrunk", row(), {{item(), {300, 0, 10}}}, 200, {200, 20},
       {{0, 0, 200, 20}}},
      {"automatic minimum keeps the content", row(),
       {{edit(Style{}, [](Style& s) { s.flex_basis = px(100); }), {100, 10, 0, 80}}}, 50, {50, 10},
       {{0, 0, 80, 10}}},
  };
  // Each case is checked on its own, so one failing record does not hide the rest.
  for (const Case& c : cases) check(c);
}

TEST(Flex, JustifiesContent) {
  // Two 40-pixel items leave 120 pixels of free space in the 200-pixel line for every justify mode
  // below.
  const std::vector<TestLeaf> two{leaf(40, 10), leaf(40, 10)};
  // With 120 free pixels, center offsets by 60. Space-around gives each item 60 pixels, split as
  // 30 on either side, so the items land at 30 and 130. Space-evenly makes three 40-pixel gaps, so
  // they land at 40 and 120. In row-reverse, the first item's right margin of 10 leads, which puts
  // it at 200 - 10 - 40 = 150.
  const Case cases[] = {
      {"flex-start", justified(AlignContent::FlexStart), two, 200, {200, 10}, {{0, 0, 40, 10}, {40, 0, 40, 10}}},
      {"flex-end", justified(AlignContent::FlexEnd), two, 200, {200, 10}, {{120, 0, 40, 10}, {160, 0, 40, 10}}},
      {"center", justified(AlignContent::Center), two, 200, {200, 10}, {{60, 0, 40, 10}, {100, 0, 40, 10}}},
      {"space-between", justified(AlignContent::SpaceBetween), two, 200, {200, 10},
       {{0, 0, 40, 10}, {160, 0, 40, 10}}},
      {"space-around", justified(AlignContent::SpaceAround), two, 200, {200, 10},
       {{30, 0, 40, 10}, {130, 0, 40, 10}}},
      {"space-evenly", justified(AlignContent::SpaceEvenly), two, 200, {200, 10},
       {{40, 0, 40, 10}, {120, 0, 40, 10}}},
      {"space-between of one item starts", justified(AlignContent::SpaceBetween), {leaf(40, 10)}, 200, {200, 10},
       {{0, 0, 40, 10}}},
      // Spacings that overflow fall back to a safe centre: the start edge,
      // the physical one in a reversed flow too.
      {"space-around overflowing starts", justified(AlignContent::SpaceAround),
       {with(basis(150, 0, 0), 5, 10), with(basis(150, 0, 0), 5, 10)}, 200, {200, 10},
       {{0, 0, 150, 10}, {150, 0, 150, 10}}},
      {"space-evenly overflowing in row-reverse starts left",
       justified(AlignContent::SpaceEvenly, FlexDirection::RowReverse),
       {with(basis(150, 0, 0), 5, 10), with(basis(150, 0, 0), 5, 10)}, 200, {200, 10},
       {{150, 0, 150, 10}, {0, 0, 150, 10}}},
      {"space-around of one overflowing column item starts at the top",
       edit(justified(AlignContent::SpaceAround, FlexDirection::Column), [](Style& s) { s.size.height = px(100); }),
       {with(basis(200, 0, 0), 40, 5)}, 100, {100, 100}, {{0, 0, 100, 200}}},
      {"space-around of one item with room centres", justified(AlignContent::SpaceAround), {leaf(40, 10)}, 200,
       {200, 10}, {{80, 0, 40, 10}}},
      {"row-reverse starts at the right", justified(AlignContent::FlexStart, FlexDirection::RowReverse), two, 200,
       {200, 10}, {{160, 0, 40, 10}, {120, 0, 40, 10}}},
      {"row-reverse with start packs left", justified(AlignContent::Start, FlexDirection::RowReverse), two, 200,
       {200, 10}, {{40, 0, 40, 10}, {0, 0, 40, 10}}},
      {"row-reverse: the right margin is the leading one", justified(AlignContent::FlexStart, FlexDirection::RowReverse),
       {with(edit(item(), [](Style& s) { s.margin.right = px(10); }), 40, 10),
        with(edit(item(), [](Style& s) { s.margin.left = px(10); }), 40, 10)},
       200, {200, 10}, {{150, 0, 40, 10}, {110, 0, 40, 10}}},
      {"column centred in a definite height", edit(justified(AlignContent::Center, FlexDirection::Column),
                                                   [](Style& s) { s.size.height = px(100); }),
       {leaf(40, 20), leaf(40, 30)}, 100, {100, 100}, {{0, 25, 100, 20}, {0, 45, 100, 30}}},
      {"gap between items", edit(row(), [](Style& s) { s.gap.width = LengthPercentage::length(10); }),
       {leaf(20, 10), leaf(20, 10), leaf(20, 10)}, 100, {100, 10},
       {{0, 0, 20, 10}, {30, 0, 20, 10}, {60, 0, 20, 10}}},
  };
  // Every justify record is run through the same check.
  for (const Case& c : cases) check(c);
}

TEST(Flex, AlignsItems) {
  // The items are 20 and 40 tall in a 100-pixel container. Flex-end therefore puts them at 80 and
  // 60, and center puts them at 40 and 30.
  const std::vector<TestLeaf> two{leaf(20, 20), leaf(20, 40)};
  // Baseline expects the first item at y 20, which lines its bottom edge up with the 40-pixel
  // item. Stretch fills the 100-pixel line unless a max-height or a definite height limits the
  // item.
  const Case cases[] = {
      {"flex-start", aligned(Align::FlexStart), two, 200, {200, 100}, {{0, 0, 20, 20}, {20, 0, 20, 40}}},
      {"start", aligned(Align::Start), two, 200, {200, 100}, {{0, 0, 20, 20}, {20, 0, 20, 40}}},
      {"flex-end", aligned(Align::FlexEnd), two, 200, {200, 100}, {{0, 80, 20, 20}, {20, 60, 20, 40}}},
      {"center", aligned(Align::Center), two, 200, {200, 100}, {{0, 40, 20, 20}, {20, 30, 20, 40}}},
      {"stretch", aligned(Align::Stretch), two, 200, {200, 100}, {{0, 0, 20, 100}, {20, 0, 20, 100}}},
      {"baseline on bottom edges", aligned(Align::Baseline), two, 200, {200, 100},
       {{0, 20, 20, 20}, {20, 0, 20, 40}}},
      {"align-self overrides", aligned(Align::Center),
       {leaf(20, 20), with(edit(item(), [](Style& s) { s.align_self = Align::FlexEnd; }), 20, 40)}, 200,
       {200, 100}, {{0, 40, 20, 20}, {20, 60, 20, 40}}},
      {"stretch respects max-height", aligned(Align::Stretch),
       {with(edit(item(), [](Style& s) { s.max_size.height = px(30); }), 20, 20)}, 200, {200, 100},
       {{0, 0, 20, 30}}},
      {"definite height is not stretched", aligned(Align::Stretch),
       {with(edit(item(), [](Style& s) { s.size.height = px(30); }), 20, 20)}, 200, {200, 100},
       {{0, 0, 20, 30}}},
  };
  // Every alignment record is run through the same check.
  for (const Case& c : cases) check(c);
}

TEST(Flex, AutoMargins) {
  // The flags pick which sides get an auto margin; the other sides keep the item default.
  auto margins = [](bool left, bool right, bool top, bool bottom) {
    Style s = item();
    if (left) s.margin.left = Dimension::auto_();
    if (right) s.margin.right = Dimension::auto_();
    if (top) s.margin.top = Dimension::auto_();
    if (bottom) s.margin.bottom = Dimension::auto_();
    return s;
  };
  // Auto margins absorb the free space before justify-content sees it. A right auto margin on the
  // first item therefore pushes the second item to 150 even under center. The px margins are given
  // as left, right, top, bottom: x is 10, y is 3, the second item starts at 10 + 20 + 5 = 35, and
  // the line is 23 tall.
  const Case cases[] = {
      {"left auto pushes to the end", row(), {with(margins(true, false, false, false), 50, 10)}, 200, {200, 10},
       {{150, 0, 50, 10}}},
      {"both auto centre", row(), {with(margins(true, true, false, false), 50, 10)}, 200, {200, 10},
       {{75, 0, 50, 10}}},
      {"auto margins win over justify-content", justified(AlignContent::Center),
       {with(margins(false, true, false, false), 50, 10), leaf(50, 10)}, 200, {200, 10},
       {{0, 0, 50, 10}, {150, 0, 50, 10}}},
      {"cross auto margin pushes down", aligned(Align::Stretch), {with(margins(false, false, true, false), 20, 20)},
       200, {200, 100}, {{0, 80, 20, 20}}},
      {"cross auto margins centre", aligned(Align::Stretch), {with(margins(false, false, true, true), 20, 20)}, 200,
       {200, 100}, {{0, 40, 20, 20}}},
      {"px margins", row(),
       {with(edit(item(), [](Style& s) { s.margin = {px(10), px(5), px(3), px(0)}; }), 20, 20), leaf(20, 20)}, 200,
       {200, 23}, {{10, 3, 20, 20}, {35, 0, 20, 23}}},
  };
  // Every margin record is run through the same check.
  for (const Case& c : cases) check(c);
}

TEST(Flex, WrapsLines) {
  // Two 40-pixel items fit a 100-pixel line, but a third does not, so the third item starts the
  // second line.
  const std::vector<TestLeaf> three{leaf(40, 10), leaf(40, 10), leaf(40, 20)};
  // With a column gap of 10 and a row gap of 5, the second item sits at 50 and the second line at
  // 15, for a container height of 35. Under nowrap, the 120 pixels of items shrink by 20/3 each,
  // which leaves every item at 100/3.
  const Case cases[] = {
      {"wrap", wrapping(FlexWrap::Wrap), three, 100, {100, 30}, {{0, 0, 40, 10}, {40, 0, 40, 10}, {0, 10, 40, 20}}},
      {"wrap with gaps", wrapping(FlexWrap::Wrap, 10, 5), three, 100, {100, 35},
       {{0, 0, 40, 10}, {50, 0, 40, 10}, {0, 15, 40, 20}}},
      {"wrap-reverse stacks lines upwards", wrapping(FlexWrap::WrapReverse), three, 100, {100, 30},
       {{0, 20, 40, 10}, {40, 20, 40, 10}, {0, 0, 40, 20}}},
      {"wrap-reverse: flex-start is the line's bottom", edit(wrapping(FlexWrap::WrapReverse), [](Style& s) {
         // Under wrap-reverse, flex-start aligns to the line's bottom, so the 10-pixel item sits
         // at y 10 in the 20-pixel line.
         s.align_items = Align::FlexStart;
       }),
       {leaf(40, 10), leaf(40, 20)}, 100, {100, 20}, {{0, 10, 40, 10}, {40, 0, 40, 20}}},
      {"nowrap keeps one line and shrinks", wrapping(FlexWrap::NoWrap), three, 100, {100, 20},
       {{0, 0, 100.0f / 3, 20}, {100.0f / 3, 0, 100.0f / 3, 20}, {200.0f / 3, 0, 100.0f / 3, 20}}},
      {"grow within each line", wrapping(FlexWrap::Wrap),
       {with(basis(40, 1), 5, 10), with(basis(40, 1), 5, 10), with(basis(40, 1), 5, 10)}, 100, {100, 20},
       {{0, 0, 50, 10}, {50, 0, 50, 10}, {0, 10, 100, 10}}},
      {"align-content stretch shares the height",
       edit(wrapping(FlexWrap::Wrap), [](Style& s) { s.size.height = px(100); }), three, 100, {100, 100},
       {{0, 0, 40, 45}, {40, 0, 40, 45}, {0, 45, 40, 55}}},
      {"align-content space-between", edit(wrapping(FlexWrap::Wrap), [](Style& s) {
         // The lines are 10 and 20 tall in a 100-pixel container, so there are 70 free pixels.
         // Stretch shares them as 35 per line, giving 45 and 55. Space-between moves the second
         // line down to 80.
         s.size.height = px(100);
         s.align_content = AlignContent::SpaceBetween;
         s.align_items = Align::FlexStart;
       }),
       three, 100, {100, 100}, {{0, 0, 40, 10}, {40, 0, 40, 10}, {0, 80, 40, 20}}},
      {"align-content center", edit(wrapping(FlexWrap::Wrap), [](Style& s) {
         // Centering the lines offsets both of them by half of the 70 free pixels, which is 35.
         s.size.height = px(100);
         s.align_content = AlignContent::Center;
       }),
       three, 100, {100, 100}, {{0, 35, 40, 10}, {40, 35, 40, 10}, {0, 45, 40, 20}}},
  };
  for (const Case& c : cases) check(c);
}

// Column flows: the main axis is vertical, and by default items stretch across the available
// width.
TEST(Flex, Columns) {
  const Case cases[] = {
      {"stretched to the width", column(), {leaf(40, 30), leaf(40, 20)}, 100, {100, 50},
       {{0, 0, 100, 30}, {0, 30, 100, 20}}},
      {"centred across", edit(column(), [](Style& s) { s.align_items = Align::Center; }), {leaf(40, 30)}, 100,
       {100, 30}, {{30, 0, 40, 30}}},
      {"grow in a definite height", edit(column(), [](Style& s) { s.size.height = px(100); }),
       {with(edit(item(), [](Style& s) { s.flex_grow = 1; }), 40, 20),
        with(edit(item(), [](Style& s) { s.flex_grow = 1; }), 40, 20)},
       100, {100, 100}, {{0, 0, 100, 50}, {0, 50, 100, 50}}},
      {"percentage basis of an indefinite height is the content height", column(),
       {with(edit(item(), [](Style& s) {
          // In an indefinite height, the percentage bases fall back to content. The first item's
          // basis is its content height of 20, and the second item's percent_plus basis is its 30.
          // The two items stack to a total height of 50.
          s.flex_basis = pct(0);
          s.flex_grow = 1;
        }), 40, 20),
        with(edit(item(), [](Style& s) { s.flex_basis = Dimension::percent_plus(0.5f, 5); }), 40, 30)},
       100, {100, 50}, {{0, 0, 100, 20}, {0, 20, 100, 30}}},
      {"column-reverse", edit(column(), [](Style& s) { s.flex_direction = FlexDirection::ColumnReverse; }),
       {leaf(40, 30), leaf(40, 20)}, 100, {100, 50}, {{0, 20, 100, 30}, {0, 0, 100, 20}}},
      {"text measured at the stretched width", column(), {{item(), {300, 0, 10}}}, 100, {100, 30},
       {{0, 0, 100, 30}}},
      {"min-height lets items grow", edit(column(), [](Style& s) { s.min_size.height = px(80); }),
       {with(edit(item(), [](Style& s) { s.flex_grow = 1; }), 40, 20), leaf(40, 20)}, 100, {100, 80},
       {{0, 0, 100, 60}, {0, 60, 100, 20}}},
      {"wrap at max-height, lines stretched across", edit(column(), [](Style& s) {
         // The two 30-pixel items exceed the 50-pixel max-height, so each takes its own line. The
         // lines are 30 and 20 wide and share the 50 spare pixels of width, 25 each, which moves
         // the second line to x 55.
         s.flex_wrap = FlexWrap::Wrap;
         s.max_size.height = px(50);
         s.align_items = Align::FlexStart;
       }),
       {leaf(30, 30), leaf(20, 30)}, 100, {100, 30}, {{0, 0, 30, 30}, {55, 0, 20, 30}}},
  };
  // Every column record is run through the same check.
  for (const Case& c : cases) check(c);
}

TEST(Flex, ContainerBoxAndLimits) {
  const Case cases[] = {
      {"min-height stretches a single line", edit(row(), [](Style& s) { s.min_size.height = px(60); }),
       {leaf(20, 20)}, 200, {200, 60}, {{0, 0, 20, 60}}},
      {"max-height clips the container, not the item", edit(row(), [](Style& s) {
         // The container is clamped to 15 pixels, but its 20-pixel item keeps its own height and
         // overflows.
         s.max_size.height = px(15);
         s.align_items = Align::FlexStart;
       }),
       {leaf(20, 20)}, 200, {200, 15}, {{0, 0, 20, 20}}},
      {"padding and border", edit(row(), [](Style& s) {
         // The 10 of padding plus the 5 of border on each side place the item at 15,15. They make
         // the container 20 + 2 × 15 = 50 tall, while its width stays the 200 available.
         const auto ten = LengthPercentage::length(10), five = LengthPercentage::length(5);
         s.padding = {ten, ten, ten, ten};
         s.border = {five, five, five, five};
       }),
       {leaf(50, 20)}, 200, {200, 50}, {{15, 15, 50, 20}}},
      {"own width", edit(row(), [](Style& s) { s.size.width = px(120); }), {with(basis(0, 1), 5, 10)}, 200,
       {120, 10}, {{0, 0, 120, 10}}},
      {"relative offset", row(), {with(edit(item(), [](Style& s) { s.inset.left = px(10), s.inset.top = px(5); }), 20, 20)},
       200, {200, 20}, {{10, 5, 20, 20}}},
      {"no children", row(), {}, 200, {200, 0}, {}},
  };
  // Every container record is run through the same check.
  for (const Case& c : cases) check(c);
}

TEST(Flex, OutOfFlowChildren) {
  // The insets are given as left, right, top, bottom, matching the brace order of inset.
  auto absolute = [](Dimension left, Dimension right, Dimension top, Dimension bottom) {
    Style s;
    s.position = Position::Absolute;
    s.inset = {left, right, top, bottom};
    return s;
  };
  // An auto inset leaves that side to the static position or to the size.
  const auto a = Dimension::auto_();
  // The in-flow 10-by-50 item fixes the container height at 50, and the absolute boxes are placed
  // against that height.
  const TestLeaf tall = leaf(10, 50);
  // Right and bottom insets of 10 give 200 - 10 - 30 = 160 and 50 - 10 - 20 = 20. Left and right
  // give a width of 200 - 20 - 30 = 150. Under center alignment, the static position is ((200 -
  // 30) / 2, (50 - 20) / 2) = (85, 15). Percent insets resolve against 200 and 50, giving 100 and
  // 10.
  const Case cases[] = {
      {"left 0, top at its static place", row(), {tall, with(absolute(px(0), a, a, a), 30, 20)}, 200, {200, 50},
       {{0, 0, 10, 50}, {0, 0, 30, 20}}},
      {"right and bottom", row(),
       {tall, with(edit(absolute(a, px(10), a, px(10)), [](Style& s) { s.size = {px(30), px(20)}; }), 5, 5)}, 200,
       {200, 50}, {{0, 0, 10, 50}, {160, 20, 30, 20}}},
      {"left and right give the width", row(), {tall, with(absolute(px(20), px(30), px(0), a), 5, 5)}, 200,
       {200, 50}, {{0, 0, 10, 50}, {20, 0, 150, 5}}},
      {"static position follows the alignment", edit(row(), [](Style& s) {
         s.justify_content = AlignContent::Center;
         s.align_items = Align::Center;
       }),
       {tall, with(absolute(a, a, a, a), 30, 20)}, 200, {200, 50}, {{95, 0, 10, 50}, {85, 15, 30, 20}}},
      {"percent insets against the padding box", row(),
       {tall, with(absolute(pct(0.5f), a, pct(0.2f), a), 30, 20)}, 200, {200, 50},
       {{0, 0, 10, 50}, {100, 10, 30, 20}}},
  };
  // Every out-of-flow record is run through the same check.
  for (const Case& c : cases) check(c);
}

TEST(Flex, MeasureRequests) {
  // The callback gets each leaf's context; a row item is first measured at
  // max-content, then at its final width for its height.
  Built b;
  // The growing item gets 100 - 30 = 70 pixels, which is the known width its height request is
  // expected to carry.
  build(b, row(), {with(basis(0, 1), 5, 10), leaf(30, 10)}, 100);
  bool saw_second = false, saw_height_at_width = false;
  // The contexts are the leaves' indices, 0 and 1, so each request can be traced back to its item.
  for (const MeasureRequest& r : b.requests) {
    ASSERT_TRUE(r.context.has_value());
    if (*r.context == 1) saw_second = true;
    // A request that has a known width and no known height asks for the height at that width.
    if (*r.context == 0 && r.known_width == 70.0f && !r.known_height) saw_height_at_width = true;
  }
  EXPECT_TRUE(saw_second);
  EXPECT_TRUE(saw_height_at_width);
}

}  // namespace
