/*
 * Exercises block layout end to end. Each test builds a styled node tree with the el, text and
 * t_el helpers and passes it to lay_out, with a containing width when one is given. It then checks
 * the Fragment tree that comes back: border-box rects, decorations, roles and dump text. Most
 * tests are tables of cases run in one loop, with the failing case named in the message. The last
 * tests push nesting to 512 levels and feed absurd lengths and non-finite widths, to check that
 * layout finishes and every checked coordinate stays finite.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "helpers.hpp"

using namespace layout_test;
using zelvo::layout::fragment::Rect;

namespace {

// Records a non-fatal failure unless the fragment has exactly one child, then returns the first
// child. On an empty list, at(0) throws std::out_of_range, which gtest reports as a failure
// instead of crashing.
const Fragment& only_child(const Fragment& f) {
  EXPECT_EQ(f.children.size(), 1u);
  return f.children.at(0);
}

}  // namespace

// Each case lays one div out in a 300 px root and checks its border-box width. Margins of 0 10px
// leave 300 - 20 = 280. Width 100 plus 10 px padding on each side gives 120, unless box-sizing is
// border-box. 50% is 150, plus two 2 px borders, giving 154. calc(50% - 10px) is 140. A min-width
// above the width wins (150). Negative padding counts as zero, and a negative width clamps to 0.
TEST(BlockLayout, UsedWidths) {
  struct Case {
    ComputedStyle style;
    float width;
  } cases[] = {
      {{{"margin", "0 10px"}}, 280},
      {{{"width", "100px"}, {"padding", "10px"}}, 120},
      {{{"width", "100px"}, {"padding", "10px"}, {"box-sizing", "border-box"}}, 100},
      {{{"width", "50%"}, {"border", "2px solid"}}, 154},
      {{{"width", "calc(50% - 10px)"}}, 140},
      {{{"min-width", "300px"}, {"max-width", "200px"}}, 200},
      {{{"width", "100px"}, {"min-width", "150px"}}, 150},
      {{{"width", "10px"}, {"padding", "-20px"}}, 10},
      {{{"width", "-50px"}}, 0},
      {{{"box-sizing", "border-box"}, {"width", "4px"}, {"padding", "10px"}}, 4},
  };
  for (const auto& c : cases) {
    auto laid = lay_out({el("div", c.style)}, 300);
    // Labels a failing case with the key of its style's first entry.
    EXPECT_FLOAT_EQ(only_child(laid.root).rect.width, c.width) << c.style.begin()->first;
  }
}

// Measures the gap from the first box's bottom edge to the second's top edge. Two positive margins
// give the larger (30). A negative and a positive add (-10 + 30 = 20). Two negatives give the more
// negative (-30). A zero margin leaves the other one (20).
TEST(BlockLayout, SiblingMarginsCollapse) {
  struct Case {
    const char* bottom;
    const char* top;
    float gap;
  } cases[] = {{"20px", "30px", 30}, {"-10px", "30px", 20}, {"-10px", "-30px", -30}, {"20px", "0", 20}};
  for (const auto& c : cases) {
    auto laid = lay_out({el("div", {{"height", "10px"}, {"margin-bottom", c.bottom}}),
                         el("div", {{"height", "10px"}, {"margin-top", c.top}})});
    const auto& kids = laid.root.children;
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_FLOAT_EQ(kids[1].rect.y - (kids[0].rect.y + kids[0].rect.height), c.gap) << c.bottom << " " << c.top;
  }
}

// With no border or padding above it, the parent shares its child's 40 px top margin. Both start
// at y 40, and the parent is only the child's 10 px tall.
TEST(BlockLayout, FirstChildMarginCollapsesThroughItsParent) {
  auto child = el("div", {{"height", "10px"}, {"margin-top", "40px"}});
  auto laid = lay_out({el("div", {}, {child})});
  const auto& parent = only_child(laid.root);
  EXPECT_FLOAT_EQ(parent.rect.y, 40);
  EXPECT_FLOAT_EQ(only_child(parent).rect.y, 40);
  EXPECT_FLOAT_EQ(parent.rect.height, 10);

  // A top border keeps the child's margin inside the parent.
  auto bordered = lay_out({el("div", {{"border-top", "1px solid"}}, {child})});
  // With a 1 px top border the margin stays inside. The parent sits at 0 and the child at 1 + 40 =
  // 41. The parent's height is 1 + 40 + 10 = 51, counting its border.
  const auto& p2 = only_child(bordered.root);
  EXPECT_FLOAT_EQ(p2.rect.y, 0);
  EXPECT_FLOAT_EQ(only_child(p2).rect.y, 41);
  EXPECT_FLOAT_EQ(p2.rect.height, 51);
}

// The inline-block adds the inner 15 px top margin to its own height: 15 + 10 = 25. The inner
// block sits 15 px below the container's top.
TEST(BlockLayout, OwnFormattingContextsKeepTheFirstMarginInside) {
  // An inline-block holding a block with a top margin: the margin is inside it.
  auto inner = el("div", {{"height", "10px"}, {"margin-top", "15px"}});
  auto laid = lay_out({el("p", {}, {el("span", {{"display", "inline-block"}, {"width", "50px"}}, {inner})})});
  const auto& p = only_child(laid.root);
  const Fragment* atom = nullptr;
  // The inline-block is the paragraph child that carries a decoration; if several did, the last
  // one would be kept.
  for (const auto& c : p.children)
    if (c.decoration()) atom = &c;
  ASSERT_NE(atom, nullptr);
  EXPECT_FLOAT_EQ(atom->rect.height, 25);
  EXPECT_FLOAT_EQ(only_child(*atom).rect.y - atom->rect.y, 15);

  // So does a box whose overflow is hidden.
  auto hidden = lay_out({el("div", {{"overflow", "hidden"}}, {inner})});
  // The hidden-overflow div stays at y 0 because the margin does not pass through it.
  EXPECT_FLOAT_EQ(only_child(hidden.root).rect.y, 0);
  EXPECT_FLOAT_EQ(only_child(hidden.root).rect.height, 25);
}

// The middle div has no height, so its own 25 px and 5 px margins join both neighbours' margins.
// The largest of 20, 25, 5 and 10 is 25, which puts the third div at 10 + 25 = 35.
TEST(BlockLayout, EmptyBlocksAndTheLastMargin) {
  auto laid = lay_out({el("div", {{"height", "10px"}, {"margin-bottom", "20px"}}),
                       el("div", {{"margin-top", "25px"}, {"margin-bottom", "5px"}}),
                       el("div", {{"height", "10px"}, {"margin-top", "10px"}})});
  const auto& kids = laid.root.children;
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_FLOAT_EQ(kids[2].rect.y, 35);  // 10 + collapse(20, 25, 5, 10)
  // The last child's bottom margin does not add to the parent.
  auto nested = lay_out({el("div", {{"border", "1px solid"}},
                            {el("div", {{"height", "10px"}, {"margin-bottom", "30px"}})})});
  // The height is 1 + 10 + 1: top border, child, bottom border, with the child's 30 px bottom
  // margin left out.
  EXPECT_FLOAT_EQ(only_child(nested.root).rect.height, 12);
}

// The parent fills the default root width, which these expectations fix at 600 px. Centring a 200
// px child gives (600 - 200) / 2 = 200. Right alignment with a 10 px right margin gives 600 - 200
// - 10 = 390. Two auto margins also centre it at 200, and justify places it at 0.
TEST(BlockLayout, HorizontalPlacement) {
  struct Case {
    ComputedStyle parent;
    ComputedStyle child;
    float x;
  } cases[] = {
      {{{"text-align", "center"}}, {{"width", "200px"}}, 200},
      {{{"text-align", "right"}}, {{"width", "200px"}, {"margin-right", "10px"}}, 390},
      {{}, {{"width", "200px"}, {"margin", "0 auto"}}, 200},
      {{}, {{"width", "200px"}, {"margin-left", "auto"}, {"margin-right", "auto"}}, 200},
      {{}, {{"width", "200px"}, {"margin-left", "auto"}}, 0},
      {{{"text-align", "justify"}}, {{"width", "200px"}}, 0},
  };
  for (const auto& c : cases) {
    auto laid = lay_out({el("div", c.parent, {el("div", c.child)})});
    EXPECT_FLOAT_EQ(only_child(only_child(laid.root)).rect.x, c.x);
  }
}

// Each case checks the child's border-box height. An absolute child of a relative 400 px parent
// resolves 50% to 200. Aspect-ratio 2 at width 300 gives 150, and max-height 60 caps 100. With
// border-box, 20 px stays 20 but 4 px grows to the 5 + 5 of padding. A negative height clamps to
// 0.
TEST(BlockLayout, Heights) {
  struct Case {
    ComputedStyle parent;
    ComputedStyle child;
    float height;
  } cases[] = {
      // A static box's percentage height is not resolved.
      {{{"height", "400px"}}, {{"height", "50%"}}, 0},
      {{{"height", "400px"}, {"position", "relative"}}, {{"height", "50%"}, {"position", "absolute"}}, 200},
      {{}, {{"aspect-ratio", "2"}, {"width", "300px"}}, 150},
      {{}, {{"height", "100px"}, {"max-height", "60px"}}, 60},
      {{}, {{"min-height", "30px"}}, 30},
      {{}, {{"height", "20px"}, {"padding", "5px"}, {"box-sizing", "border-box"}}, 20},
      {{}, {{"height", "4px"}, {"padding", "5px"}, {"box-sizing", "border-box"}}, 10},
      {{}, {{"height", "-10px"}}, 0},
  };
  for (const auto& c : cases) {
    auto laid = lay_out({el("div", c.parent, {el("div", c.child)})});
    EXPECT_FLOAT_EQ(only_child(only_child(laid.root)).rect.height, c.height) << c.child.begin()->first;
  }
}

// The first box has a transparent 1 px border except for a 2 px left one, so only index 3, the
// left border, keeps a width. The second box's 500 px radius comes back as 20, half its 40 px
// height. Its transparent background is reported as absent.
TEST(BlockLayout, Decoration) {
  auto laid = lay_out({el("div", {{"width", "100px"}, {"height", "40px"}, {"background", "red"},
                                  {"border", "1px solid transparent"}, {"border-left", "2px solid blue"},
                                  {"border-radius", "50%"}}),
                       el("div", {{"width", "100px"}, {"height", "40px"}, {"background-color", "transparent"},
                                  {"border-radius", "500px"}}),
                       el("div", {{"background", "linear-gradient(red, blue) white"}})});
  const auto& kids = laid.root.children;
  ASSERT_EQ(kids.size(), 3u);
  const auto* a = kids[0].decoration();
  ASSERT_TRUE(a && a->background);
  EXPECT_EQ(*a->background, (zelvo::layout::value::Rgba{255, 0, 0, 255}));
  EXPECT_EQ(a->borders[0].width, 0);  // transparent: nothing to paint
  EXPECT_EQ(a->borders[3].width, 2);
  EXPECT_FLOAT_EQ(a->radius, 21);  // half of the 42 px border-box height
  const auto* b = kids[1].decoration();
  EXPECT_FALSE(b->background);
  EXPECT_FLOAT_EQ(b->radius, 20);
  const auto* c = kids[2].decoration();
  EXPECT_FALSE(c->background);  // the gradient is carried, not painted
  EXPECT_TRUE(c->gradient);
}

// Checks fields copied from boxes onto fragments: role, heading level, break-before, orphans and
// the positioned flag on the h2, the link target, and the marker kind of the Endnotes placeholder.
// The numeric values are compared exactly as the layout emits them.
TEST(BlockLayout, FragmentFieldsFromTheBox) {
  auto laid = lay_out({el("h2", {{"break-before", "page"}, {"orphans", "3"}, {"position", "relative"}}),
                       el("a", {{"display", "block"}}, {text("x")}, {{"href", "#target"}})});
  const auto& kids = laid.root.children;
  EXPECT_EQ(laid.root.role, 0);
  EXPECT_EQ(laid.root.source_id, 0u);
  ASSERT_EQ(kids.size(), 2u);  // the link becomes an inline box in an anonymous paragraph
  EXPECT_EQ(kids[0].role, 1);
  EXPECT_EQ(kids[0].heading_level, 2);
  EXPECT_EQ(kids[0].break_before, 2);
  EXPECT_EQ(kids[0].orphans, 3);
  EXPECT_TRUE(kids[0].positioned);
  EXPECT_EQ(kids[1].role, 2);
  // Searches the anonymous paragraph's children for the fragment with a link; the stored target
  // has lost the href's leading #.
  const Fragment* link = nullptr;
  for (const auto& c : kids[1].children)
    if (c.xref.link) link = &c;
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(*link->xref.link, "target");
  EXPECT_EQ(link->role, 11);

  // A placeholder node with no element lays out as a single child fragment that carries a marker.
  auto placeholder = lay_out({t_el(zelvo::node::TKind::Endnotes)});
  ASSERT_EQ(placeholder.root.children.size(), 1u);
  ASSERT_TRUE(placeholder.root.children[0].marker());
  EXPECT_EQ(placeholder.root.children[0].marker()->kind, 14);
}

// An empty node list still yields a root as wide as the given 500 px, zero high and childless.
TEST(LayoutEntry, EmptyAndRepeatable) {
  auto empty = lay_out({}, 500);
  EXPECT_EQ(empty.root.rect, (Rect{0, 0, 500, 0}));
  EXPECT_TRUE(empty.root.children.empty());

  std::vector<StyledNode> doc{el("p", {}, {text("Hello "), el("b", inline_style({{"font-weight", "bold"}}),
                                                               {text("world")})}),
                              el("div", {{"padding", "4px"}}, {text("x")})};
  // Laying out the same nodes twice must give identical dumps, so repeated runs over one input
  // agree.
  auto a = lay_out(doc);
  auto b = lay_out(doc);
  EXPECT_EQ(zelvo::layout::dump::to_text(a.root), zelvo::layout::dump::to_text(b.root));
}

// Builds 512 nested divs, each with 1 px of left padding, and lays them out at 2000 px.
TEST(LayoutEntry, DeepNestingStaysWithinTheStack) {
  StyledNode node = el("div", {{"padding-left", "1px"}}, {text("deep")});
  // The starting div plus 511 wrappers makes 512 levels.
  for (int i = 0; i < 511; ++i) node = el("div", {{"padding-left", "1px"}}, {std::move(node)});
  auto laid = lay_out({node}, 2000);
  const Fragment* f = &laid.root;
  int depth = 0;
  // Follows first children while they carry a decoration, so the walk stops at the innermost div
  // above its text. Each of its 511 padded ancestors shifts it by 1 px, putting it at x 511.
  while (!f->children.empty() && f->children[0].decoration()) {
    f = &f->children[0];
    ++depth;
  }
  EXPECT_EQ(depth, 512);
  EXPECT_FLOAT_EQ(f->rect.x, 511);
}

// Checks the dump format. Each fragment prints its kind, number, role, rect as (x,y WxH) and
// extras such as bg in eight hex digits, indented two spaces per level. The text and the
// zero-sized anchor marker sit at y 10, below the 10 px div, and the marker carries its name as
// id.
TEST(FragmentDump, IsReadable) {
  auto laid = lay_out({el("div", {{"height", "10px"}, {"background", "#ff0000"}}),
                       el("p", {}, {text("Hi"), t_el(zelvo::node::TKind::Anchor, {{"name", "here"}})})},
                      200);
  const std::string dump = zelvo::layout::dump::to_text(laid.root);
  EXPECT_NE(dump.find("box #0 role=0 rect=(0,0 200x"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\n  box #1 role=0 rect=(0,0 200x10) bg=ff0000ff\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\n    text #3 rect=(0,10 "), std::string::npos) << dump;
  EXPECT_NE(dump.find("\n    marker #4 kind=12 rect=(0,10 0x0) id=here"), std::string::npos) << dump;
}

// The huge length is about 3e38, just under the float maximum. It parses, but a sum of two such
// values overflows to infinity. The document is laid out at a normal width, an infinite one, a NaN
// and a negative one.
TEST(LayoutEntry, HostileSizesStayFinite) {
  const std::string huge = "300000000000000000000000000000000000000px";
  std::vector<StyledNode> doc{
      el("p", {{"font-size", huge}}, {text("big text here")}),
      el("div", {{"padding", huge + " " + huge}, {"margin", huge}, {"width", huge}, {"height", huge}},
         {el("span", {{"display", "inline-block"}, {"letter-spacing", huge}}, {text("x y")})}),
      el("div", {{"border-radius", huge}, {"transform", "translate(" + huge + ", 1px)"}}),
  };
  for (float width : {600.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                      -5.0f}) {
    auto laid = lay_out(doc, width);
    // An explicit stack walks the whole tree without recursion. The first non-finite value in a
    // rect, glyph position, radius or transform entry stops the test through ASSERT.
    std::vector<const Fragment*> work{&laid.root};
    while (!work.empty()) {
      const Fragment* f = work.back();
      work.pop_back();
      for (float v : {f->rect.x, f->rect.y, f->rect.width, f->rect.height}) ASSERT_TRUE(std::isfinite(v));
      if (const auto* t = f->text())
        for (const auto& g : t->glyphs) ASSERT_TRUE(std::isfinite(g.x) && std::isfinite(g.y));
      if (const auto* d = f->decoration()) {
        ASSERT_TRUE(std::isfinite(d->radius));
        if (d->transform)
          for (float v : *d->transform) ASSERT_TRUE(std::isfinite(v));
      }
      for (const auto& c : f->children) work.push_back(&c);
    }
  }
}

// Nests 511 inline levels, alternating em and span by parity. A level is inline when i is a
// multiple of 3 and inline-block otherwise. Each level puts an "a " run before the inner node, so
// with "core" there are 512 text nodes, and more than 300 text fragments must come out with a
// non-zero height.
TEST(LayoutEntry, DeeplyNestedInlineBoxes) {
  StyledNode node = text("core");
  for (int i = 0; i < 511; ++i)
    node = el(i % 2 ? "span" : "em", {{"display", i % 3 ? "inline-block" : "inline"}, {"padding-left", "1px"}},
              {text("a "), std::move(node)});
  auto laid = lay_out({el("p", {}, {std::move(node)})}, 300);
  EXPECT_GT(laid.root.rect.height, 0);
  EXPECT_GT(text_fragments(laid.root).size(), 300u);
}
