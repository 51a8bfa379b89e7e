#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "helpers.hpp"
#include "layout/boxgen.hpp"
#include "layout/intrinsic.hpp"

using namespace layout_test;
using namespace zelvo::layout;

namespace {

boxgen::LayoutBox box_of(const StyledNode& node) {
  uint32_t counter = 1;
  return boxgen::build_block_box(node.as_element(), counter);
}

}  // namespace

TEST(IntrinsicWidths, Table) {
  const float words = text_width("aa") + text_width(" ") + text_width("bbbb") + text_width(" ") + text_width("c");
  struct Case {
    StyledNode node;
    float natural, min_content;
  } cases[] = {
      {el("p", {{"padding", "0 3px"}, {"border-left", "2px solid"}}, {text("aa bbbb c")}), std::ceil(words) + 8,
       text_width("bbbb") + 8},
      // A border-box width holds its padding and borders, never less.
      {el("div", {{"width", "100px"}, {"padding", "10px"}, {"box-sizing", "border-box"}}, {text("x")}), 100, 100},
      {el("div", {{"width", "10px"}, {"padding", "10px"}, {"box-sizing", "border-box"}}, {text("x")}), 20, 20},
      // Children count with their margins, out-of-flow children not at all.
      {el("div", {}, {el("div", {{"width", "30px"}, {"margin", "0 40px 0 60px"}}),
                      el("div", {{"width", "300px"}, {"position", "absolute"}})}),
       130, 130},
      // The box's own px min-width and max-width bound both widths.
      {el("div", {{"min-width", "120px"}, {"padding", "0 5px"}}, {text("aa")}), 130, 130},
      {el("div", {{"max-width", "20px"}}, {text("aa bbbb c")}), 20, std::min(20.0f, text_width("bbbb"))},
      // A line break ends the line and the word before it.
      {el("p", {}, {text("aa bbbb"), el("br", {}), text("c")}),
       std::ceil(text_width("aa") + text_width(" ") + text_width("bbbb")), text_width("bbbb")},
      // A percentage width is never used here: the content decides.
      {el("div", {{"width", "50%"}}, {text("aa")}), std::ceil(text_width("aa")), text_width("aa")},
      {el("div", {}, {el("div", {{"width", "30px"}}), el("div", {{"width", "70px"}})}), 70, 70},
      // A single-line flex row: both widths are the items' side by side,
      // with positive margins and gaps.
      {el("div", {{"display", "flex"}, {"column-gap", "8px"}},
          {el("div", {{"width", "50px"}, {"margin-left", "-5px"}}),
           el("div", {{"width", "50px"}, {"margin-left", "10px"}})}),
       118, 118},
      // A column-gap that is not a length gives no gap, whatever gap says.
      {el("div", {{"display", "flex"}, {"column-gap", "10%"}, {"gap", "20px"}},
          {el("div", {{"width", "50px"}}), el("div", {{"width", "50px"}})}),
       100, 100},
      {el("div", {{"display", "flex"}, {"gap", "1em"}}, {el("div", {{"width", "50px"}}), el("div", {{"width", "50px"}})}),
       116, 116},
      // A wrapping row's minimum is its widest item; out-of-flow items take
      // no room.
      {el("div", {{"display", "flex"}, {"flex-wrap", "wrap"}, {"gap", "5px"}},
          {el("div", {{"width", "50px"}}), el("div", {{"width", "60px"}})}),
       115, 60},
      {el("div", {{"display", "flex"}, {"gap", "5px"}},
          {el("div", {{"width", "50px"}}), el("div", {{"width", "60px"}, {"position", "absolute"}})}),
       50, 50},
      {el("div", {{"display", "flex"}, {"flex-direction", "column"}, {"gap", "5px"}},
          {el("div", {{"width", "50px"}}), el("div", {{"width", "60px"}})}),
       60, 60},
      // A grid's minimum is its columns at their items' minimums with the
      // gaps between them; at its natural width every fr track is as wide
      // as the widest share, empty ones included, and fixed tracks count
      // whether or not an item occupies them.
      {el("div", {{"display", "grid"}, {"grid-template-columns", "1fr 1fr"}, {"column-gap", "10px"}},
          {el("div", {{"width", "50px"}}), el("div", {{"width", "60px"}}), el("div", {{"width", "70px"}})}),
       150, 140},
      {el("div", {{"display", "grid"}, {"grid-template-columns", "40px 1fr 2fr"}},
          {el("div", {{"width", "100px"}, {"grid-column", "2"}})}),
       340, 140},
      {el("div", {{"display", "grid"}, {"grid-template-columns", "50px 50px 50px"}},
          {el("div", {{"width", "10px"}, {"position", "absolute"}})}),
       150, 150},
      // Named areas and spans: the spanning item grows the auto tracks it
      // crosses evenly beyond the fixed one.
      {el("div", {{"display", "grid"}, {"grid-template-columns", "auto 20px auto"}},
          {el("div", {{"width", "80px"}, {"grid-column", "1 / span 3"}}), el("div", {{"width", "10px"}})}),
       80, 80},
      {el("div", {{"display", "grid"}, {"grid-template-columns", "min-content max-content"}},
          {el("div", {}, {text("aa bbbb")}), el("div", {}, {text("c c")})}),
       text_width("bbbb") + std::ceil(text_width("c c")), text_width("bbbb") + std::ceil(text_width("c c"))},
      // A table: its columns side by side plus the spacing around them.
      {el("table", {{"display", "table"}, {"border-spacing", "4px"}, {"padding", "0 5px"}},
          {el("tr", {{"display", "table-row"}},
              {el("td", {{"display", "table-cell"}}, {text("aa bbbb c")}),
               el("td", {{"display", "table-cell"}, {"width", "30px"}})})}),
       std::ceil(words) + 30 + 12 + 10, text_width("bbbb") + 12 + 10},
      // A cell's width is no cap on its column: the column holds the
      // cell's longest word.
      {el("table", {{"display", "table"}, {"border-spacing", "0"}},
          {el("tr", {{"display", "table-row"}},
              {el("td", {{"display", "table-cell"}, {"width", "10px"}}, {text("aa bbbb c")})})}),
       text_width("bbbb"), text_width("bbbb")},
      // A no-break space joins an amount and its currency into one piece.
      {el("p", {}, {text("1.234,50\u00a0\u20ac x")}),
       std::ceil(text_width("1.234,50\u00a0\u20ac") + text_width(" ") + text_width("x")),
       text_width("1.234,50\u00a0\u20ac")},
      // Inline boxes add their natural widths; the minimum is the widest piece.
      {el("p", {}, {text("a"), el("span", {{"display", "inline-block"}, {"width", "40px"}})}),
       std::ceil(text_width("a")) + 40, 40},
      // Floats sit beside the in-flow box that follows them, margins
      // included; a positioned box takes no room beside them.
      {el("div", {},
          {el("div", {{"float", "left"}, {"width", "30px"}, {"margin-right", "5px"}}),
           el("div", {{"float", "right"}, {"width", "20px"}}), el("div", {{"position", "absolute"}, {"width", "10px"}}),
           el("div", {{"width", "40px"}}), el("div", {{"width", "80px"}})}),
       95, 80},
      {el("p", {}, {text("aa"), el("span", inline_style({{"float", "right"}, {"width", "40px"}}), {text("x")})}),
       std::ceil(text_width("aa")) + 40, 40},
  };
  for (const auto& c : cases) {
    auto box = box_of(c.node);
    EXPECT_FLOAT_EQ(flex::natural_width(box, fonts()), c.natural);
    EXPECT_FLOAT_EQ(flex::min_content_width(box, fonts()), c.min_content);
  }
}

TEST(IntrinsicWidths, AreMemoised) {
  auto box = box_of(el("div", {}, {el("p", {}, {text("hello")})}));
  const float first = flex::natural_width(box, fonts());
  std::get<boxgen::Blocks>(box.kind).children.clear();
  EXPECT_FLOAT_EQ(flex::natural_width(box, fonts()), first);
  EXPECT_EQ(box.natural_width_memo, first);
}

TEST(IntrinsicWidths, MeasuringDropsItsLints) {
  auto box = box_of(el("p", {}, {text("\u3042")}));
  EXPECT_GT(flex::natural_width(box, fonts()), 0);
  // Laying the same text out reports it exactly once.
  auto laid = lay_out({el("p", {}, {el("span", {{"display", "inline-block"}}, {text("\u3042")})})});
  EXPECT_EQ(laid.diagnostics.size(), 1u);
}
