/*
 * Feeds small CSS texts through the stylesheet parser and compares what comes out with expected
 * rule counts, at-rule triples, selector lists and declaration lists. Most tests are tables of
 * cases run in a loop, with each failure message carrying the input text. parse_at_rules is
 * checked to agree with the at-rules that parse_stylesheet collects. The later tests pin how
 * comments, letter case, nested blocks and stray closing braces are recovered from.
 */
#include <gtest/gtest.h>

#include "style/parser.hpp"

using namespace zelvo::style;
using parser::Declaration;

namespace {

// Gives the tag of the last compound of the rule's first selector, which is the element the rule
// styles, or "*" when that compound names no tag; at(0) throws if the rule kept no selector.
std::string first_selector_tag(const parser::Rule& rule) {
  const auto& c = rule.selectors.at(0).compounds.back();
  return c.tag.value_or("*");
}

}  // namespace

// An at-rule is name, prelude, block: the name is lower-cased and the prelude runs to the first
// "{", even past a ";". A rule with an empty prelude or an unclosed block is dropped, and an
// unclosed comment keeps the rule before it.
TEST(StyleSheetParser, RulesAndAtRules) {
  struct Case {
    const char* css;
    size_t rules;
    std::vector<parser::AtRule> at_rules;
  } cases[] = {
      {"p{color:red}", 1, {}},
      {"{color:red} p{}", 1, {}},
      {"p{color:red", 0, {}},
      {"p{x:y} /* open", 1, {}},
      {"@import url(a.css); p { color: red }", 0, {{"import", "url(a.css); p", "color: red"}}},
      {"@media print { p { color: red } }", 0, {{"media", "print", "p { color: red }"}}},
      {"@MEDIA(min-width:100px){}", 0, {{"media", "(min-width:100px)", ""}}},
      {"@@page{}", 0, {{"page", "", ""}}},
      {"@ page{}", 0, {{"", "page", ""}}},
      {"p, , q {}", 1, {}},
      {", {}", 0, {}},
      {"> {}", 0, {}},
  };
  for (const auto& c : cases) {
    const auto sheet = parser::parse_stylesheet(c.css);
    EXPECT_EQ(sheet.rules.size(), c.rules) << c.css;
    EXPECT_EQ(sheet.at_rules, c.at_rules) << c.css;
    EXPECT_EQ(parser::parse_at_rules(c.css), c.at_rules) << c.css;
  }
  // The empty member of the list is skipped, leaving p and q.
  const auto sheet = parser::parse_stylesheet("p, , q {}");
  ASSERT_EQ(sheet.rules.at(0).selectors.size(), 2u);
  EXPECT_TRUE(sheet.rules[0].declarations.empty());
}

TEST(StyleSheetParser, CommentsAndCase) {
  // The comment is removed without leaving a space, so a and b join into one tag.
  auto sheet = parser::parse_stylesheet("a/**/b{x:y}");
  ASSERT_EQ(sheet.rules.size(), 1u);
  EXPECT_EQ(first_selector_tag(sheet.rules[0]), "ab");
  // Tags and property names are lower-cased; values keep their case.
  sheet = parser::parse_stylesheet("P { COLOR: Red }");
  ASSERT_EQ(sheet.rules.size(), 1u);
  EXPECT_EQ(first_selector_tag(sheet.rules[0]), "p");
  EXPECT_EQ(sheet.rules[0].declarations, (std::vector<Declaration>{{"color", "Red", false}}));
}

TEST(StyleSheetParser, SelectorListSplitsAtTopLevelCommasOnly) {
  // Commas inside quotes or parentheses do not split.
  for (const char* prelude : {"a[title='x,y'], b", "a:not(b, c), d"})
    EXPECT_EQ(parser::split_selector_list(prelude).size(), 2u) << prelude;
  EXPECT_EQ(parser::split_selector_list("a, b, c").size(), 3u);
  EXPECT_EQ(parser::split_selector_list("a), b").size(), 1u);  // depth goes negative and stays there
}

// Semicolons inside parentheses or quotes do not end a declaration, and one with an empty name or
// value is dropped. !important counts only in lower case and joined to the "!". Custom property
// names are lower-cased, duplicates stay in order, and non-ASCII spaces are trimmed.
TEST(StyleSheetParser, Declarations) {
  struct Case {
    const char* block;
    std::vector<Declaration> expected;
  } cases[] = {
      {"background: url(a;b); color: red", {{"background", "url(a;b)", false}, {"color", "red", false}}},
      {"content: 'a;b'", {{"content", "'a;b'", false}}},
      {" ; : x ; y: ; z; color: red ", {{"color", "red", false}}},
      {"color: red!important", {{"color", "red", true}}},
      {"color: red ! important", {{"color", "red ! important", false}}},
      {"color: red !IMPORTANT", {{"color", "red !IMPORTANT", false}}},
      {"color: !important", {}},
      {"background: url(a:b)", {{"background", "url(a:b)", false}}},
      {"--Main: red", {{"--main", "red", false}}},
      {"color: red; color: blue", {{"color", "red", false}, {"color", "blue", false}}},
      {"b { c: d }", {{"b { c", "d }", false}}},
      {"\u00a0color\u3000:\u2003blue\u00a0", {{"color", "blue", false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parser::parse_declarations(c.block), c.expected) << c.block;
}

TEST(StyleSheetParser, NestedBlockIsOneDeclaration) {
  const auto sheet = parser::parse_stylesheet("a { b { c: d } }");
  ASSERT_EQ(sheet.rules.size(), 1u);
  EXPECT_EQ(sheet.rules[0].declarations, (std::vector<Declaration>{{"b { c", "d }", false}}));
}

// A "}" with no block to close does not swallow the rest of the sheet: as in
// CSS Syntax it spoils only the rule whose prelude it lands in.
TEST(StyleSheetParser, StrayClosingBraceRecovery) {
  auto sheet = parser::parse_stylesheet("a { content: '}' } b { color: red } i { color: blue }");
  ASSERT_EQ(sheet.rules.size(), 2u);
  // The quoted "}" closes the block, so content keeps only the opening quote; the next "}" lands
  // in b's prelude and drops b.
  EXPECT_EQ(sheet.rules[0].declarations, (std::vector<Declaration>{{"content", "'", false}}));
  EXPECT_EQ(first_selector_tag(sheet.rules[1]), "i");

  sheet = parser::parse_stylesheet("} } p { color: red } @media screen { q { x: y } } em { a: b }");
  ASSERT_EQ(sheet.rules.size(), 1u);
  EXPECT_EQ(first_selector_tag(sheet.rules[0]), "em");
  ASSERT_EQ(sheet.at_rules.size(), 1u);
  EXPECT_EQ(sheet.at_rules[0].name, "media");

  sheet = parser::parse_stylesheet("p { a: b } } @page { size: A4 } q { c: d }");
  ASSERT_EQ(sheet.rules.size(), 2u);  // p and q; the page rule carries the stray brace
  // An at-rule whose prelude holds the stray brace is dropped, as a style rule would be.
  EXPECT_TRUE(sheet.at_rules.empty());
}
