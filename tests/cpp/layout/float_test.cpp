#include <gtest/gtest.h>

#include <cmath>

#include "helpers.hpp"

using namespace layout_test;
using zelvo::layout::fragment::Rect;

namespace {

StyledNode sized(const char* w, const char* h, ComputedStyle extra = {}) {
  extra.emplace("width", w);
  extra.emplace("height", h);
  return el("div", std::move(extra));
}

StyledNode left_float(const char* w, const char* h, ComputedStyle extra = {}) {
  extra.emplace("float", "left");
  return sized(w, h, std::move(extra));
}

}  // namespace

TEST(Floats, StackSideBySideThenMoveDown) {
  auto laid = lay_out({el("div", {{"width", "300px"}},
                          {left_float("100px", "80px"), left_float("100px", "50px"), left_float("150px", "10px")})});
  const auto& kids = laid.root.children.at(0).children;
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[0].rect, (Rect{0, 0, 100, 80}));
  EXPECT_EQ(kids[1].rect, (Rect{100, 0, 100, 50}));
  // The bottom of the shorter float leaves 200 px beside the taller one.
  EXPECT_EQ(kids[2].rect, (Rect{100, 50, 150, 10}));
  EXPECT_FLOAT_EQ(laid.root.children[0].rect.height, 0);  // floats stick out of a plain block
}

TEST(Floats, TooWideForTheBand) {
  // With floats in the way it goes below the last one it met.
  auto blocked = lay_out({el("div", {{"width", "300px"}},
                             {left_float("100px", "30px"), left_float("100px", "60px"), left_float("400px", "5px")})});
  EXPECT_EQ(blocked.root.children[0].children.at(2).rect, (Rect{0, 60, 400, 5}));
  // Without floats it stays at the float line.
  auto alone = lay_out({el("div", {{"width", "300px"}},
                           {sized("10px", "20px"), left_float("400px", "5px", {{"margin-top", "3px"}})})});
  EXPECT_EQ(alone.root.children[0].children.at(1).rect, (Rect{0, 23, 400, 5}));
}

TEST(Floats, RightFloatShrinksToItsText) {
  auto laid = lay_out({el("div", {{"float", "right"}, {"margin-right", "7px"}}, {text("Total")})}, 600);
  const auto& f = laid.root.children.at(0);
  const float w = std::ceil(text_width("Total"));
  EXPECT_FLOAT_EQ(f.rect.width, w);
  EXPECT_FLOAT_EQ(f.rect.x, 600 - 7 - w);
  // The root contains its floats.
  EXPECT_FLOAT_EQ(laid.root.rect.height, f.rect.height);
}

TEST(Floats, NarrowLinesAndFormattingContexts) {
  auto laid = lay_out({left_float("120px", "100px", {{"margin-right", "10px"}}), el("p", {}, {text("beside")}),
                       el("div", {{"overflow", "hidden"}, {"height", "20px"}})},
                      500);
  const auto& kids = laid.root.children;
  ASSERT_EQ(kids.size(), 3u);
  // The paragraph keeps the full width; its lines start after the float.
  EXPECT_FLOAT_EQ(kids[1].rect.x, 0);
  EXPECT_FLOAT_EQ(kids[1].rect.width, 500);
  const auto lines = text_fragments(kids[1]);
  ASSERT_FALSE(lines.empty());
  EXPECT_FLOAT_EQ(lines[0]->rect.x, 130);
  // A box with overflow hidden sits beside the float, in the band's width.
  EXPECT_FLOAT_EQ(kids[2].rect.x, 130);
  EXPECT_FLOAT_EQ(kids[2].rect.width, 370);
  EXPECT_FLOAT_EQ(laid.root.rect.height, 100);  // the root is as tall as its lowest float
}

TEST(Floats, FormattingContextFitsByItsBorderBox) {
  // A 50 px float on either side of 100 px, then a box with overflow hidden.
  struct Case {
    const char* side;
    const char* width;
    const char* margin_left;
    const char* margin_right;
    Rect expected;
  };
  const Case cases[] = {
      {"left", "50px", "0", "10px", {50, 0, 50, 5}},    // the right margin sticks out of the container
      {"left", "50px", "10px", "0", {50, 0, 50, 5}},    // the left margin lies under the float
      {"left", "40px", "60px", "0", {60, 0, 40, 5}},    // what reaches past the float takes room
      {"left", "45px", "60px", "0", {60, 20, 45, 5}},
      {"left", "60px", "0", "-10px", {0, 20, 60, 5}},   // a negative margin makes no room
      {"left", "50px", "-10px", "0", {50, 0, 50, 5}},
      {"left", "auto", "10px", "10px", {50, 0, 40, 5}},
      {"right", "50px", "10px", "0", {0, 0, 50, 5}},
      {"right", "50px", "0", "10px", {0, 0, 50, 5}},
      {"right", "40px", "10px", "0", {10, 0, 40, 5}},
      {"right", "60px", "-10px", "0", {-10, 20, 60, 5}},
      {"right", "auto", "10px", "10px", {10, 0, 40, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.side) + " " + c.width + " " + c.margin_left + " " + c.margin_right);
    auto laid = lay_out({el("div", {{"width", "100px"}},
                            {sized("50px", "20px", {{"float", c.side}}),
                             sized(c.width, "5px",
                                   {{"overflow", "hidden"}, {"margin-left", c.margin_left},
                                    {"margin-right", c.margin_right}})})});
    const auto& kids = laid.root.children.at(0).children;
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(kids[1].rect, c.expected);
  }
}

TEST(Floats, Clearance) {
  struct Case {
    const char* clear;
    float y;
  } cases[] = {{"left", 215}, {"both", 215}, {"right", 15}, {"none", 15}};
  for (const auto& c : cases) {
    auto laid = lay_out({left_float("50px", "200px"), sized("10px", "10px", {{"clear", c.clear}, {"margin-top", "15px"}})});
    EXPECT_FLOAT_EQ(laid.root.children.at(1).rect.y, c.y) << c.clear;
  }
}

TEST(Floats, OnlyAFormattingContextEnclosesItsFloats) {
  auto float_child = left_float("50px", "40px", {{"margin", "5px"}});
  auto plain = lay_out({el("div", {}, {float_child})});
  EXPECT_FLOAT_EQ(plain.root.children.at(0).rect.height, 0);
  auto contained = lay_out({el("div", {{"overflow", "hidden"}}, {float_child})});
  EXPECT_FLOAT_EQ(contained.root.children.at(0).rect.height, 50);
}

TEST(Floats, FirstInFlowChildMarginStillCollapsesThroughItsParent) {
  auto laid = lay_out({el("div", {}, {left_float("20px", "20px"), sized("10px", "10px", {{"margin-top", "40px"}})})});
  const auto& parent = laid.root.children.at(0);
  EXPECT_FLOAT_EQ(parent.rect.y, 40);
  EXPECT_FLOAT_EQ(parent.children.at(1).rect.y, 40);
}

TEST(Floats, MoveWithACentredParent) {
  // The float inside a centred box moves with it, and so does the band it
  // leaves for the lines that follow.
  auto laid = lay_out({el("div", {{"width", "200px"}, {"margin", "0 auto"}}, {left_float("50px", "60px")}),
                       el("p", {}, {text("next")})},
                      600);
  EXPECT_FLOAT_EQ(laid.root.children.at(0).children.at(0).rect.x, 200);
  const auto lines = text_fragments(laid.root.children.at(1));
  ASSERT_FALSE(lines.empty());
  EXPECT_FLOAT_EQ(lines[0]->rect.x, 250);
  auto beside = lay_out({el("div", {{"width", "200px"}, {"margin-left", "auto"}, {"margin-right", "auto"}},
                            {left_float("50px", "60px")}),
                         el("div", {{"overflow", "hidden"}, {"height", "5px"}})},
                        600);
  EXPECT_FLOAT_EQ(beside.root.children.at(1).rect.x, 250);
}

TEST(Positioned, AbsoluteAgainstThePositionedParent) {
  auto laid = lay_out({el("div", {{"position", "relative"}, {"height", "300px"}, {"padding", "5px"}, {"margin-top", "8px"}},
                          {sized("10px", "30px"),
                           sized("40px", "40px", {{"position", "absolute"}, {"left", "10px"}, {"top", "20px"}, {"margin", "3px"}}),
                           sized("40px", "40px", {{"position", "absolute"}}),
                           sized("40px", "40px", {{"position", "absolute"}, {"right", "0"}, {"bottom", "10%"}}),
                           sized("10px", "10px")})});
  const auto& parent = laid.root.children.at(0);
  ASSERT_EQ(parent.children.size(), 5u);
  // Insets are measured from the parent's padding box (0, 8, 600 x 310).
  EXPECT_EQ(parent.children[1].rect, (Rect{10 + 3, 8 + 20 + 3, 40, 40}));
  // All insets auto: where it would have been in the flow.
  EXPECT_EQ(parent.children[2].rect, (Rect{5, 8 + 5 + 30, 40, 40}));
  EXPECT_EQ(parent.children[3].rect, (Rect{600 - 40, 8 + 310 - 31 - 40, 40, 40}));
  // Out-of-flow boxes take no room.
  EXPECT_FLOAT_EQ(parent.children[4].rect.y, 8 + 5 + 30);
}

TEST(Positioned, BottomInsetWaitsForTheParentsHeight) {
  auto laid = lay_out({el("div", {{"position", "relative"}, {"min-height", "120px"}},
                          {sized("40px", "20px", {{"position", "absolute"}, {"bottom", "0"}, {"margin-bottom", "4px"}}),
                           sized("10px", "50px")})});
  const auto& parent = laid.root.children.at(0);
  ASSERT_EQ(parent.children.size(), 2u);
  // The deferred child comes after the others, placed after min-height.
  EXPECT_FLOAT_EQ(parent.children[0].rect.height, 50);
  EXPECT_EQ(parent.children[1].rect, (Rect{0, 120 - 4 - 20, 40, 20}));

  // Auto height without min-height: the content height.
  auto plain = lay_out({el("div", {{"position", "relative"}},
                           {sized("40px", "20px", {{"position", "absolute"}, {"bottom", "0"}}), sized("10px", "50px")})});
  EXPECT_FLOAT_EQ(plain.root.children[0].children.at(1).rect.y, 30);
}

TEST(Positioned, FixedAgainstThePage) {
  auto laid = lay_out({el("div", {{"margin-left", "100px"}, {"position", "relative"}, {"width", "200px"}},
                          {sized("50px", "10px", {{"position", "fixed"}, {"right", "0"}, {"top", "5px"}})})},
                      600);
  EXPECT_EQ(laid.root.children.at(0).children.at(0).rect, (Rect{550, 5, 50, 10}));
}

TEST(Positioned, RelativeOffsetsLeaveTheFlowAlone) {
  auto laid = lay_out({el("div", {{"width", "500px"}},
                          {sized("10px", "20px", {{"position", "relative"}, {"top", "10%"}, {"right", "4px"}}),
                           sized("10px", "20px")})});
  const auto& kids = laid.root.children.at(0).children;
  EXPECT_EQ(kids.at(0).rect, (Rect{-4, 50, 10, 20}));
  EXPECT_FLOAT_EQ(kids.at(1).rect.y, 20);
}

TEST(Floats, NeverRiseAboveAnEarlierFloat) {
  // The narrow third float would fit beside the first one at the top, but
  // it keeps its place after the second.
  auto laid = lay_out({el("div", {{"width", "300px"}},
                          {left_float("200px", "100px"), left_float("200px", "50px"), left_float("50px", "10px")})});
  const auto& kids = laid.root.children.at(0).children;
  EXPECT_EQ(kids.at(1).rect, (Rect{0, 100, 200, 50}));
  EXPECT_EQ(kids.at(2).rect, (Rect{200, 100, 50, 10}));
}

TEST(Floats, ManyFloatsFinish) {
  std::vector<StyledNode> cards;
  for (int i = 0; i < 20000; ++i) cards.push_back(left_float("100px", i % 2 ? "30px" : "40px"));
  cards.push_back(el("p", {}, {text("after")}));
  auto laid = lay_out({el("div", {{"width", "300px"}}, std::move(cards))});
  const auto& kids = laid.root.children.at(0).children;
  ASSERT_EQ(kids.size(), 20001u);
  EXPECT_FLOAT_EQ(kids[3].rect.x, 0);
  EXPECT_GT(kids[19999].rect.y, 100000);
  EXPECT_GE(laid.root.rect.height, kids[19999].rect.y + 30);
}
