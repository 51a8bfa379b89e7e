/*
 * Tests box generation, which turns styled nodes into LayoutBox trees before layout. build_flow
 * takes a node list with a parent style, and build_block_box takes one element. Both draw box ids
 * from a counter passed by reference, so numbering continues across calls. A box's kind is a
 * variant holding block children, inline items, table children or a special placeholder. The tests
 * cover anonymous wrapping, whitespace, floats leaving their line, table fix-up, skipped and
 * hidden elements, image and url extraction, style memoisation, and the role and link helpers in
 * fragment.
 */
#include <gtest/gtest.h>

#include <optional>

#include "helpers.hpp"
#include "layout/boxgen.hpp"

using namespace layout_test;
using namespace zelvo::layout;
using boxgen::LayoutBox;

namespace {

// Runs build_flow under a fixed parent style of 16px font size and red colour, held by shared
// pointer; counter is advanced in place.
boxgen::BoxKind flow(const std::vector<StyledNode>& nodes, uint32_t& counter) {
  auto parent = std::make_shared<const ComputedStyle>(ComputedStyle{{"font-size", "16px"}, {"color", "red"}});
  return boxgen::build_flow(nodes, parent, counter);
}

// These unwrap the expected variant alternative; std::get throws std::bad_variant_access if the
// kind holds another, which fails the test.
const std::vector<LayoutBox>& blocks(const boxgen::BoxKind& kind) { return std::get<boxgen::Blocks>(kind).children; }
const std::vector<boxgen::InlineItem>& items(const boxgen::BoxKind& kind) {
  return std::get<boxgen::Inline>(kind).items;
}

}  // namespace

// Whitespace-only text between two block paragraphs is dropped, leaving exactly the two p boxes.
TEST(BoxGeneration, WhitespaceBetweenBlocksMakesNoAnonymousBox) {
  uint32_t counter = 1;
  auto kind = flow({el("p", {}, {text("a")}), text(" \n "), el("p", {}, {text("b")})}, counter);
  ASSERT_EQ(blocks(kind).size(), 2u);

  // Between inline elements inside inline content the whitespace stays.
  counter = 1;
  // Between two inline elements, the same kind of whitespace survives as its own text item, giving
  // three items.
  auto inline_kind = flow({el("b", inline_style(), {text("x")}), text(" "), el("i", inline_style(), {text("y")})},
                          counter);
  ASSERT_EQ(items(inline_kind).size(), 3u);
  EXPECT_EQ(std::get<boxgen::InlineText>(items(inline_kind)[1].value).text, " ");
}

// The div holds loose text, a p and more loose text. The loose runs are wrapped in anonymous
// paragraph boxes, giving three block children.
TEST(BoxGeneration, LooseTextIsWrappedAfterItsSiblingsAreNumbered) {
  uint32_t counter = 1;
  auto div = el("div", {{"color", "blue"}, {"margin", "10px"}, {"border", "1px solid red"}},
                {text("one"), el("p", {}, {text("two")}), text("three")});
  LayoutBox box = boxgen::build_block_box(div.as_element(), counter);
  const auto& kids = blocks(box.kind);
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[0].role, fragment::role::Paragraph);
  EXPECT_EQ(kids[1].role, fragment::role::Paragraph);
  // The p box (id 3) and its text (4) are numbered before the anonymous boxes.
  EXPECT_EQ(kids[1].id, 3u);
  // Anonymous boxes are numbered only after the p's 3 and its text's 4, and the trailing one after
  // the leading one.
  EXPECT_GT(kids[0].id, 4u);
  EXPECT_GT(kids[2].id, kids[0].id);
  // An anonymous box inherits only the inherited properties.
  EXPECT_EQ(kids[0].style.count("color"), 1u);
  EXPECT_EQ(kids[0].style.count("margin"), 0u);
  EXPECT_EQ(kids[0].style.count("border"), 0u);
  // Anonymous boxes carry none of the div's attributes.
  EXPECT_TRUE(kids[0].attrs.empty());
}

// A div sits inside a span inside a p. The span makes no item of its own; its text joins the
// paragraph's items with the span's inline style. The div becomes an atomic inline box, so there
// are two items.
TEST(BoxGeneration, BlockInsideInlineBecomesAnAtomicItem) {
  uint32_t counter = 1;
  auto p = el("p", {}, {el("span", inline_style(), {text("a"), el("div", {}, {text("b")})})});
  LayoutBox box = boxgen::build_block_box(p.as_element(), counter);
  const auto& list = items(box.kind);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<boxgen::InlineText>(list[0].value));
  ASSERT_TRUE(std::holds_alternative<boxgen::InlineBox>(list[1].value));
  EXPECT_EQ(std::get<boxgen::InlineText>(list[0].value).style->at("display"), "inline");
}

// Floated and out-of-flow inline elements make block-level boxes, placed just
// before the paragraph they stand in, which stays one anonymous box.
TEST(BoxGeneration, FloatsAndPositionedInlineElementsLeaveTheirLine) {
  // Each case puts a styled span between two text runs in a p, either directly or inside a b
  // element.
  struct Case {
    const char* name;
    ComputedStyle style;
    bool nested;  // inside an inline "b" element
  };
  const Case cases[] = {
      {"float", inline_style({{"float", "right"}}), false},
      {"float in inline element", inline_style({{"float", "left"}}), true},
      {"absolute inline-block", {{"display", "inline-block"}, {"position", "absolute"}}, false},
      {"fixed", inline_style({{"position", "fixed"}}), true},
  };
  // The span leaves the line as a Block box holding its "10", placed first and given the lower id.
  // "Total " and " due" stay one anonymous paragraph of two items.
  for (const auto& c : cases) {
    uint32_t counter = 1;
    auto badge = el("span", c.style, {text("10")});
    std::vector<StyledNode> line = {text("Total "), badge, text(" due")};
    auto p = c.nested ? el("p", {}, {el("b", inline_style(), line)}) : el("p", {}, line);
    LayoutBox box = boxgen::build_block_box(p.as_element(), counter);
    const auto& kids = blocks(box.kind);
    ASSERT_EQ(kids.size(), 2u) << c.name;
    EXPECT_EQ(kids[0].display, value::Display::Block) << c.name;
    EXPECT_EQ(std::get<boxgen::InlineText>(items(kids[0].kind).at(0).value).text, "10") << c.name;
    const auto& paragraph = items(kids[1].kind);
    ASSERT_EQ(paragraph.size(), 2u) << c.name;
    EXPECT_EQ(std::get<boxgen::InlineText>(paragraph[1].value).text, " due") << c.name;
    EXPECT_LT(kids[0].id, kids[1].id) << c.name;
  }
  // Relative positioning keeps the element inline; so does a float among
  // loose content of a table row, which has no room of its own for it.
  uint32_t counter = 1;
  // A relatively positioned span stays inline, so the p keeps two items: "a " and the span's "b".
  auto p = el("p", {}, {text("a "), el("span", inline_style({{"position", "relative"}}), {text("b")})});
  EXPECT_EQ(items(boxgen::build_block_box(p.as_element(), counter).kind).size(), 2u);
  // Loose inline content in a table row is wrapped in one anonymous TableCell. The float inside it
  // stays there as an atomic InlineBox after the x text.
  auto row = el("div", {{"display", "table-row"}},
                {el("b", inline_style(), {text("x"), el("span", inline_style({{"float", "left"}}), {text("y")})})});
  LayoutBox row_box = boxgen::build_block_box(row.as_element(), counter);
  const auto& cells = std::get<boxgen::Blocks>(row_box.kind).children;
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].display, value::Display::TableCell);
  EXPECT_TRUE(std::holds_alternative<boxgen::InlineBox>(items(cells[0].kind).at(1).value));
  // Only whitespace around a float makes no anonymous box.
  auto lone = el("div", {}, {text(" "), el("span", inline_style({{"float", "right"}}), {text("z")}), text("\n")});
  EXPECT_EQ(blocks(boxgen::build_block_box(lone.as_element(), counter).kind).size(), 1u);
}

// In flex and grid containers each inline element becomes its own child, and text runs between
// them become anonymous Block boxes. A display:none element does not split a run, and a
// whitespace-only run is dropped. So "loose" with " more", the span, the i and "tail" make four
// children.
TEST(BoxGeneration, FlexGridAndTablesWrapTextRuns) {
  for (const char* display : {"flex", "grid"}) {
    uint32_t counter = 1;
    // Text around a hidden element is one run; whitespace alone makes nothing.
    auto container = el("div", {{"display", display}},
                        {text("loose"), el("b", {{"display", "none"}}), text(" more"), el("span", inline_style(), {text("a")}),
                         text("  \n "), el("i", inline_style(), {text("b")}), text("tail")});
    LayoutBox box = boxgen::build_block_box(container.as_element(), counter);
    const auto* children = box.child_boxes();
    ASSERT_NE(children, nullptr);
    ASSERT_EQ(children->size(), 4u) << display;
    const auto& first = items((*children)[0].kind);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(std::get<boxgen::InlineText>(first[0].value).text, "loose");
    EXPECT_EQ(std::get<boxgen::InlineText>(first[1].value).text, " more");
    EXPECT_EQ((*children)[0].display, value::Display::Block);
    EXPECT_EQ((*children)[1].display, value::Display::Inline);
    EXPECT_EQ((*children)[2].display, value::Display::Inline);
    EXPECT_EQ(std::get<boxgen::InlineText>(items((*children)[3].kind)[0].value).text, "tail");
  }
  // In a table, a row group and a row, loose inline content (text and
  // inline elements together) becomes one anonymous cell per run.
  uint32_t counter = 1;
  // In the table, "loose ", the span and the whitespace form one anonymous DataCell of three
  // items. The tbody wraps its own text in a cell placed before its row. The trailing whitespace
  // makes nothing.
  auto row = el("div", {{"display", "table-row"}}, {text("in row")});
  auto group = el("tbody", {}, {text("in group "), row});
  auto table = el("div", {{"display", "table"}},
                  {text("loose "), el("span", inline_style(), {text("a")}), text(" \n "), group, text("  ")});
  LayoutBox box = boxgen::build_block_box(table.as_element(), counter);
  const auto& children = std::get<boxgen::Table>(box.kind).children;
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(items(children[0].kind).size(), 3u);
  EXPECT_EQ(children[0].display, value::Display::TableCell);
  EXPECT_EQ(children[0].role, zelvo::layout::fragment::role::DataCell);
  const auto& in_group = std::get<boxgen::Blocks>(children[1].kind).children;
  ASSERT_EQ(in_group.size(), 2u);
  EXPECT_EQ(in_group[0].display, value::Display::TableCell);
  EXPECT_EQ(in_group[1].display, value::Display::TableRow);
  const auto& in_row = std::get<boxgen::Blocks>(in_group[1].kind).children;
  ASSERT_EQ(in_row.size(), 1u);
  EXPECT_EQ(std::get<boxgen::InlineText>(items(in_row[0].kind)[0].value).text, "in row");
}

// A caption element and a div with display table-caption, inside a table, both become TableCaption
// boxes with the Caption role. A caption styled as table-row keeps that display, and a
// display:none caption makes no box, leaving three children.
TEST(BoxGeneration, TableCaptionsAreMarked) {
  uint32_t counter = 1;
  auto table = el("table", {{"display", "table"}},
                  {el("caption", {}, {text("one")}), el("div", {{"display", "table-caption"}}, {text("two")}),
                   el("caption", {{"display", "table-row"}}, {}), el("caption", {{"display", "none"}}, {text("x")})});
  LayoutBox box = boxgen::build_block_box(table.as_element(), counter);
  const auto& children = std::get<boxgen::Table>(box.kind).children;
  ASSERT_EQ(children.size(), 3u);
  for (int i : {0, 1}) {
    EXPECT_EQ(children[i].display, value::Display::TableCaption);
    EXPECT_EQ(children[i].role, zelvo::layout::fragment::role::Caption);
  }
  EXPECT_EQ(children[2].display, value::Display::TableRow);  // the author made it a row
  // Outside a table, display table-caption lays out as a block.
  auto lone = el("div", {}, {el("div", {{"display", "table-caption"}}, {text("alone")})});
  // Outside a table, the same display yields a box without the Caption role.
  LayoutBox outside = boxgen::build_block_box(lone.as_element(), counter);
  EXPECT_NE(std::get<boxgen::Blocks>(outside.kind).children.at(0).role, zelvo::layout::fragment::role::Caption);
}

// Script and style make no boxes in a block or a flex container. The body keeps the p and an
// anonymous box for the span, whose only item is the "a" text. The flex container keeps just its
// p.
TEST(BoxGeneration, ScriptAndStyleMakeNoBoxes) {
  uint32_t counter = 1;
  auto body = el("div", {},
                 {el("p", {}, {text("kept")}), el("script", {}, {text("var x = 1;")}),
                  el("span", inline_style(), {text("a"), el("style", {}, {text("p { color: red }")})})});
  LayoutBox box = boxgen::build_block_box(body.as_element(), counter);
  const auto& blocks = std::get<boxgen::Blocks>(box.kind).children;
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(items(blocks[1].kind).size(), 1u);
  auto flex = el("div", {{"display", "flex"}}, {el("style", {}, {text("x")}), el("p", {}, {text("kept")})});
  EXPECT_EQ(boxgen::build_block_box(flex.as_element(), counter).child_boxes()->size(), 1u);
}

// A submit input shows its value attribute as one text item, while a text input yields no items.
TEST(BoxGeneration, ButtonsShowTheirValue) {
  uint32_t counter = 1;
  auto submit = el("input", {}, {}, {{"type", "submit"}, {"value", "Send"}});
  auto field = el("input", {}, {}, {{"type", "text"}, {"value", "typed"}});
  auto a = boxgen::build_block_box(submit.as_element(), counter);
  ASSERT_EQ(items(a.kind).size(), 1u);
  EXPECT_EQ(std::get<boxgen::InlineText>(items(a.kind)[0].value).text, "Send");
  auto b = boxgen::build_block_box(field.as_element(), counter);
  EXPECT_TRUE(items(b.kind).empty());
}

// Image URLs come from src, then data-src when src is blank, then the first srcset candidate, with
// surrounding spaces trimmed. An img with only alt gets no URL. Each img case gets the Figure role
// and an alt value.
TEST(BoxGeneration, ImageSources) {
  struct Case {
    std::vector<zelvo::node::Attr> attrs;
    std::optional<std::string> url;
  } cases[] = {
      {{{"src", "a.png"}}, "a.png"},
      {{{"src", "   "}, {"data-src", " b.png "}}, "b.png"},
      {{{"srcset", "c.png 1x, d.png 2x"}}, "c.png"},
      {{{"alt", "x"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    uint32_t counter = 1;
    auto img = el("img", {}, {}, c.attrs);
    auto box = boxgen::build_block_box(img.as_element(), counter);
    // Compares the optional URL directly, so an absent image must match nullopt.
    EXPECT_EQ(box.image ? std::optional(box.image->url) : std::nullopt, c.url);
    if (box.image) EXPECT_TRUE(box.image->from_element);
    EXPECT_EQ(box.role, fragment::role::Figure);
    ASSERT_TRUE(box.alt);
  }
  // A div takes its image from the url() in the background shorthand, marked as not from the
  // element. mask-image fills mask_url, and the div gets no alt.
  uint32_t counter = 1;
  auto div = el("div", {{"background", "red url('bg.png') no-repeat"}, {"mask-image", "url(m.svg)"}});
  auto box = boxgen::build_block_box(div.as_element(), counter);
  ASSERT_TRUE(box.image);
  EXPECT_EQ(box.image->url, "bg.png");
  EXPECT_FALSE(box.image->from_element);
  EXPECT_EQ(box.mask_url, "m.svg");
  EXPECT_FALSE(box.alt);
}

// Hidden cases: display none; opacity exactly 0 (0.01 and an unparsable nan stay visible);
// visibility hidden; a zero rect clip; inset(50%) but not inset(10%). Overflow hidden on a 1x1 box
// hides, but 2x1 does not, and a 0x0 box without it stays visible.
TEST(BoxGeneration, HiddenElements) {
  struct Case {
    ComputedStyle style;
    bool hidden;
  } cases[] = {
      {{{"display", "none"}}, true},
      {{{"opacity", "0"}}, true},
      {{{"opacity", "0.01"}}, false},
      {{{"opacity", "nan"}}, false},
      {{{"visibility", "hidden"}}, true},
      {{{"clip", "rect(0 0 0 0)"}}, true},
      {{{"clip-path", "inset(50%)"}}, true},
      {{{"clip-path", "inset(10%)"}}, false},
      {{{"overflow", "hidden"}, {"width", "1px"}, {"height", "1px"}}, true},
      {{{"overflow", "hidden"}, {"width", "2px"}, {"height", "1px"}}, false},
      {{{"width", "0"}, {"height", "0"}}, false},
  };
  // Labels each case by its first entry's value.
  for (const auto& c : cases) EXPECT_EQ(boxgen::is_hidden(c.style), c.hidden) << c.style.begin()->second;
}

// url_token trims whitespace outside the token and inside the parentheses, and strips quotes while
// keeping inner spaces. It returns nullopt for an empty url, a missing closing parenthesis or
// another function name.
TEST(BoxGeneration, UrlTokens) {
  struct Case {
    const char* text;
    std::optional<std::string> url;
  } cases[] = {
      {"  url( 'a b.png' )  ", "a b.png"}, {"url(x)", "x"},    {"url( )", std::nullopt},
      {"url('')", std::nullopt},           {"url(", std::nullopt}, {"uri(x)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(boxgen::url_token(c.text), c.url) << c.text;
}

// Anchor and footnote placeholders in flow content become inline markers; an anchor with an empty
// name keeps no name. An Endnotes placeholder becomes a block whose Special kind holds the TKind
// value, with no role.
TEST(BoxGeneration, MarkersAndPlaceholders) {
  uint32_t counter = 1;
  auto kind = flow({text("a"), t_el(zelvo::node::TKind::Anchor, {{"name", "top"}}),
                    t_el(zelvo::node::TKind::Anchor, {{"name", ""}}), t_el(zelvo::node::TKind::Footnote)},
                   counter);
  const auto& list = items(kind);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(std::get<boxgen::InlineMarker>(list[1].value).name, "top");
  EXPECT_FALSE(std::get<boxgen::InlineMarker>(list[2].value).name);
  EXPECT_EQ(std::get<boxgen::InlineMarker>(list[3].value).kind, 0);

  auto block = flow({t_el(zelvo::node::TKind::Endnotes)}, counter);
  ASSERT_EQ(blocks(block).size(), 1u);
  EXPECT_EQ(std::get<boxgen::Special>(blocks(block)[0].kind).kind, uint8_t(zelvo::node::TKind::Endnotes));
  EXPECT_EQ(blocks(block)[0].role, fragment::kNoRole);
}

// A box whose style has only absolute lengths memoises its record as Cached. A percentage width
// makes it Uncacheable, as does a default box with no font-size entry. Results are discarded since
// only the cache state is checked.
TEST(BoxGeneration, StyleMemoOnlyForAbsoluteStyles) {
  uint32_t counter = 1;
  auto fixed = el("div", {{"width", "10px"}});
  auto relative = el("div", {{"width", "10%"}});
  auto a = boxgen::build_block_box(fixed.as_element(), counter);
  auto b = boxgen::build_block_box(relative.as_element(), counter);
  LayoutBox c;  // no font-size entry
  (void)a.resolved(16, 100);
  (void)b.resolved(16, 100);
  (void)c.resolved(16, 100);
  EXPECT_EQ(a.style_cache->state, boxgen::StyleCache::State::Cached);
  EXPECT_EQ(b.style_cache->state, boxgen::StyleCache::State::Uncacheable);
  EXPECT_EQ(c.style_cache->state, boxgen::StyleCache::State::Uncacheable);
}

// Boxes of equal styles share one style and one memo while a sharing is
// alive; a box of another style never reads their records.
TEST(BoxGeneration, EqualStylesShareOneMemo) {
  uint32_t counter = 1;
  auto cell = [](std::string padding) { return el("td", {{"font-size", "12px"}, {"padding", padding}}); };
  const auto wide = cell("10%"), same = cell("10%"), narrow = cell("5px");
  std::optional<boxgen::StyleSharing> sharing(std::in_place);
  const auto a = boxgen::build_block_box(wide.as_element(), counter);
  const auto b = boxgen::build_block_box(same.as_element(), counter);
  const auto c = boxgen::build_block_box(narrow.as_element(), counter);
  sharing.reset();
  const auto d = boxgen::build_block_box(same.as_element(), counter);
  ASSERT_TRUE(a.style_cache);
  EXPECT_EQ(a.style_cache, b.style_cache);
  EXPECT_EQ(&a.style.get(), &b.style.get());
  EXPECT_NE(a.style_cache, c.style_cache);
  EXPECT_FALSE(d.style_cache);

  // The measuring record (width 0) and the laid-out records stay apart.
  EXPECT_FLOAT_EQ(b.resolved_at_zero_width(16).padding.left, 0);
  EXPECT_FLOAT_EQ(a.resolved(16, 200).padding.left, 20);
  EXPECT_FLOAT_EQ(b.resolved_at_zero_width(16).padding.left, 0);
  EXPECT_FLOAT_EQ(b.resolved(16, 0).padding.left, 0);
  EXPECT_FLOAT_EQ(b.resolved(16, 100).padding.left, 10);
  EXPECT_FLOAT_EQ(c.resolved(16, 100).padding.left, 5);
  EXPECT_FLOAT_EQ(d.resolved(16, 300).padding.left, 30);
}

// structure_role maps an element name to a role and, for headings, a level; the numbers are
// compared as returned. h+2 reads as level 2. h0, h7, a bare h, uppercase DIV and unlisted names
// like blockquote return 255.
TEST(StructureRoles, ByElementName) {
  struct Case {
    const char* name;
    uint8_t role, level;
  } cases[] = {
      {"div", 0, 0}, {"section", 0, 0}, {"h3", 1, 3},   {"h+2", 1, 2},   {"h0", 255, 0}, {"h7", 255, 0},
      {"h", 255, 0}, {"p", 2, 0},       {"ol", 3, 0},   {"li", 4, 0},    {"table", 6, 0}, {"td", 9, 0},
      {"img", 10, 0}, {"em", 11, 0},    {"DIV", 255, 0}, {"blockquote", 255, 0},
  };
  for (const auto& c : cases) {
    auto r = fragment::structure_role(c.name);
    EXPECT_EQ(r.role, c.role) << c.name;
    // The heading level is checked only for the heading cases.
    if (c.role == 1) EXPECT_EQ(r.heading_level, c.level) << c.name;
  }
}

// link_target returns the fragment of an href starting with #. It rejects an empty fragment and an
// absolute URL, and reads only the first href attribute.
TEST(StructureRoles, InternalLinks) {
  using A = std::vector<zelvo::node::Attr>;
  EXPECT_EQ(fragment::link_target(A{{"href", "#intro"}}), "intro");
  EXPECT_FALSE(fragment::link_target(A{{"href", "#"}}));
  EXPECT_FALSE(fragment::link_target(A{{"href", "http://x#y"}}));
  EXPECT_FALSE(fragment::link_target(A{{"href", "x"}, {"href", "#y"}}));  // only the first href counts
}
