/*
 * Checks small shared building blocks against literal expectations: the TKind name table, stable
 * error and lint names, deep copies of Node and Fragment trees, strict number parsing and shortest
 * float printing, and the UTF-8 decoder with its white-space helpers. The deep-tree tests build
 * chains far deeper than the call stack could recurse through, so cloning, walking and destroying
 * them pass only if those steps are iterative. Each test builds its own input; nothing is shared
 * between tests.
 */
#include <gtest/gtest.h>

#include "error.hpp"
#include "layout/fragment.hpp"
#include "node.hpp"
#include "numeric.hpp"
#include "unicode.hpp"

using namespace zelvo;
using node::Node;
using node::TKind;

TEST(TKind, NamesMapExactly) {
  struct Case {
    const char* name;
    std::optional<TKind> kind;
  } cases[] = {
      {"footnote", TKind::Footnote},   {"Footnote", std::nullopt},       {"footnote ", std::nullopt},
      {"", std::nullopt},              {"page", TKind::Page},            {"pages", TKind::Pages},
      {"endnote", TKind::Endnote},     {"endnotes", TKind::Endnotes},    {"page-master", TKind::PageMaster},
      {"anchor", TKind::Anchor},       {"use-master", TKind::UseMaster}, {"footnote-separator", TKind::FootnoteSeparator},
  };
  // Matching is exact: a capitalised name, a trailing space or the empty string gives nullopt, not
  // a near match.
  for (const auto& c : cases) EXPECT_EQ(node::t_kind(c.name), c.kind) << c.name;
  // Each kind cast from 0 through 14 must come back unchanged through element_name and then
  // t_kind.
  for (int i = 0; i <= 14; ++i) {
    auto kind = static_cast<TKind>(i);
    EXPECT_EQ(node::t_kind(node::element_name(kind)), kind);
  }
  EXPECT_EQ(node::display_name(TKind::FootnoteSeparator), "FootnoteSeparator");
}

TEST(Codes, NamesAreStable) {
  EXPECT_EQ(error::name(error::ErrorCode::TemplateSyntax), "TemplateSyntax");
  EXPECT_EQ(error::name(error::ErrorCode::IncludeDepthExceeded), "IncludeDepthExceeded");
  EXPECT_EQ(error::name(error::ErrorCode::Render), "Render");
  EXPECT_EQ(error::name(error::LintCode::RegionOverflow), "RegionOverflow");
  EXPECT_EQ(error::name(error::LintCode::FootnoteConvergence), "FootnoteConvergence");
}

TEST(Node, DeepCopyIsIndependent) {
  node::Element e(node::ElementTag::html("div"), {{"id", "a"}, {"class", "b"}},
                  {Node::text("x"), Node::element(node::Element(node::ElementTag::html("p")))});
  Node source = Node::element(e);
  // The copy then gets a new child and a nested attribute, and the source must see neither, so
  // clone has to copy every level rather than share children.
  Node copy = source.clone();
  copy.as_element().children.push_back(Node::text("y"));
  copy.as_element().children[1].as_element().attrs.push_back({"k", "v"});
  EXPECT_EQ(source.as_element().children.size(), 2u);
  EXPECT_TRUE(source.as_element().children[1].as_element().attrs.empty());
  source.as_element().children[0].as_text() = "changed";
  EXPECT_EQ(copy.as_element().children[0].as_text(), "x");
  EXPECT_EQ(source.as_element().attrs[0].name, "id");  // source order kept
}

TEST(Node, MillionLevelsCopyAndDestroyWithoutRecursion) {
  constexpr int kDepth = 1'000'000;
  Node root = Node::element(node::Element(node::ElementTag::html("div")));
  node::Element* tip = &root.as_element();
  // tip points into its parent's children vector, and only tip's own vector grows next, so the
  // pointer stays valid.
  for (int i = 0; i < kDepth; ++i) {
    tip->children.push_back(Node::element(node::Element(node::ElementTag::html("div"))));
    tip = &tip->children.back().as_element();
  }
  tip->children.push_back(Node::text("leaf"));
  Node copy = root.clone();
  const node::Element* walk = &copy.as_element();
  int depth = 0;
  while (!walk->children.empty() && walk->children[0].is_element()) {
    walk = &walk->children[0].as_element();
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
  EXPECT_EQ(walk->children[0].as_text(), "leaf");
  // Both trees are destroyed at scope end; a recursive destructor would overflow.
}

TEST(Fragment, DeepTreesAndTranslate) {
  layout::fragment::Fragment root;
  layout::fragment::Fragment* tip = &root;
  for (int i = 0; i < 200'000; ++i) {
    tip->children.emplace_back();
    tip = &tip->children.back();
  }
  tip->rect = {1, 2, 3, 4};
  layout::fragment::Fragment copy = root.clone();
  // translate reaches the deepest fragment and adds the offset once, not once per level: {1, 2}
  // becomes {11, 22}, the size stays 3 by 4, and the original keeps {1, 2}.
  copy.translate(10, 20);
  const layout::fragment::Fragment* a = &root;
  const layout::fragment::Fragment* b = &copy;
  while (!a->children.empty()) a = &a->children[0], b = &b->children[0];
  EXPECT_EQ(a->rect, (layout::fragment::Rect{1, 2, 3, 4}));
  EXPECT_EQ(b->rect, (layout::fragment::Rect{11, 22, 3, 4}));
}

TEST(Numeric, StrictNumbersAndShortestPrinting) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {{"5", 5},           {"5.", 5},          {".5", 0.5},          {"-2.25", -2.25},
               {"+3", 3},          {"1e3", 1000},      {".", std::nullopt},  {"", std::nullopt},
               {"inf", std::nullopt}, {"NaN", std::nullopt}, {"1e999", std::nullopt}, {" 1", std::nullopt},
               {"1e-999", 0},      {"0x10", std::nullopt}, {"1e", std::nullopt}};
  // parse_double takes a sign and a missing integer or fraction part, but rejects a bare dot, a
  // dangling exponent, hex, inf, NaN and leading spaces; an overflowing exponent is rejected while
  // an underflowing one reads as 0.
  for (const auto& c : cases) EXPECT_EQ(numeric::parse_double(c.text), c.value) << c.text;
  // format_shortest prints the fewest digits that read back as the same float, so 0.1f gives
  // "0.1"; NaN and negative zero both print "0".
  EXPECT_EQ(numeric::format_shortest(2.0f), "2");
  EXPECT_EQ(numeric::format_shortest(0.1f), "0.1");
  EXPECT_EQ(numeric::parse_float(numeric::format_shortest(1e20f)), 1e20f);
  EXPECT_EQ(numeric::format_shortest(0.75f * 96), "72");
  EXPECT_EQ(numeric::format_shortest(std::nanf("")), "0");
  EXPECT_EQ(numeric::format_shortest(-0.0f), "0");
  // saturate_cast clamps 300 to 255 and NaN to 0; round_to sends halves away from zero, so -2.5
  // becomes -3.
  EXPECT_EQ(numeric::saturate_cast<uint8_t>(300.0f), 255);
  EXPECT_EQ(numeric::saturate_cast<int16_t>(std::nanf("")), 0);
  EXPECT_EQ(numeric::round_to<int>(-2.5f), -3);
  EXPECT_EQ(numeric::min_ignore_nan(std::nanf(""), 3.0f), 3.0f);
}

TEST(Unicode, MalformedInputReadsAsReplacement) {
  struct Case {
    std::string text;
    std::vector<char32_t> chars;
  } cases[] = {
      {"a\xC3\xA9", {'a', 0xE9}},
      {"\xE2\x82", {0xFFFD}},            // truncated: one replacement for the valid prefix
      {"\xC0\xAF", {0xFFFD, 0xFFFD}},    // overlong lead byte, then a stray continuation
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},  // surrogate
      {std::string("x\0y", 3), {'x', 0, 'y'}},
  };
  for (const auto& c : cases) {
    std::vector<char32_t> got;
    // next advances i past what it consumed; the embedded NUL decodes as an ordinary character.
    for (size_t i = 0; i < c.text.size();) got.push_back(unicode::next(c.text, i));
    EXPECT_EQ(got, c.chars);
  }
  EXPECT_EQ(unicode::trim("\xE3\x80\x80 x\xC2\xA0"), "x");
  EXPECT_EQ(unicode::split_white_space(" a\tb\xE2\x80\x83" "c "), (std::vector<std::string_view>{"a", "b", "c"}));
  // The stray 0xFF counts as one character, giving 3.
  EXPECT_EQ(unicode::count_chars("a\xC3\xA9\xFF"), 3u);
}
