/*
 * Checks how stylesheets become the ordered rule list of a cascade, and how conditions decide
 * which rules enter it. build_cascade puts the user-agent sheet's rules first at level 0, then the
 * rules of its first sheet argument at level 1 and of its second at level 3, with token
 * declarations at level 2. The order value keeps counting declarations across sheets. Media
 * queries are evaluated against a fixed viewport, @supports conditions by their structure, and
 * lengths through parse_len. Nesting and token-expansion limits are checked with very deep or
 * self-referencing inputs.
 */
#include <gtest/gtest.h>

#include <thread>

#include "style/style.hpp"
#include "tree.hpp"

using namespace zelvo::style;
using namespace style_test;

TEST(UserAgentSheet, TextAndRules) {
  // Both counts are pinned, so any edit to the user-agent sheet must update them and the rule
  // indexes below.
  EXPECT_EQ(UA_SHEET.text().size(), 1622u);
  const auto cascade = build_cascade("", "", {});
  ASSERT_EQ(cascade.rules.size(), 35u);
  EXPECT_TRUE(UA_SHEET.get().at_rules.empty());
  // The order value counts declarations, not rules: rule 6 holds two declarations, so rule 7
  // starts at 8.
  EXPECT_EQ(cascade.rules[0].order, 0u);
  EXPECT_EQ(cascade.rules[1].order, 1u);
  EXPECT_EQ(cascade.rules[6].order, 6u);  // "a", two declarations
  EXPECT_EQ(cascade.rules[7].order, 8u);
  // All user-agent rules sit at level 0.
  for (const auto& r : cascade.rules) EXPECT_EQ(r.level, 0);
  EXPECT_EQ(cascade.rules[32].selectors.at(0).compounds.at(0).attrs.at(0).value, "hidden");
}

TEST(UserAgentSheet, ParsedOnceAcrossThreads) {
  std::vector<const parser::Stylesheet*> seen(8);
  std::vector<size_t> rule_counts(8);
  std::vector<std::thread> threads;
  // Eight threads build cascades and read UA_SHEET at the same time; all must see one sheet at one
  // address.
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      rule_counts[i] = build_cascade("p { color: red }", "", {}).rules.size();
      seen[i] = &UA_SHEET.get();
    });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], seen[0]);
    // 35 user-agent rules plus the one author rule.
    EXPECT_EQ(rule_counts[i], 36u);
  }
}

TEST(Cascade, LevelsAndOrder) {
  const auto cascade = build_cascade("p { margin: 0; padding: 0 } q { x: y }", "em { a: b }", {});
  ASSERT_EQ(cascade.rules.size(), 38u);
  // The two rules of the first sheet occupy indexes 35 and 36 at level 1.
  EXPECT_EQ(cascade.rules[35].level, 1);
  // Order continues from the user-agent declarations, so the first author rule's order equals
  // their count.
  const size_t ua_decls = cascade.rules[35].order;
  // The p rule declares margin and padding, so q comes 2 declarations later.
  EXPECT_EQ(cascade.rules[36].order, ua_decls + 2);
  // The rule from the second sheet argument lands at level 3, one declaration after q.
  EXPECT_EQ(cascade.rules[37].level, 3);
  EXPECT_EQ(cascade.rules[37].order, ua_decls + 3);
}

// The viewport is 1280 by 800 px: min-width 1280 passes, 1281 fails, max-height 800 passes, and
// landscape holds. em and rem count as 16 px, so 50em is 800 px and passes, while 81rem is 1296 px
// and fails.
TEST(Cascade, MediaQueries) {
  struct Case {
    const char* prelude;
    bool applies;
  } cases[] = {
      {"", true},
      {"screen", true},
      {"all", true},
      {"print", false},
      {"not print", false},
      {"only print", false},
      {"screen, print", true},
      {"print, tv", true},
      {"(min-width: 1280px)", true},
      {"(min-width: 1281px)", false},
      {"(max-width: 1279px)", false},
      {"(max-width: 1280px)", true},
      {"(max-height: 800px)", true},
      {"(min-height: 801px)", false},
      {"(min-width: 50em)", true},
      {"(min-width: 81rem)", false},
      {"(max-width: calc(1000px + 200px))", false},
      {"(max-width: calc(1400px - 100px))", true},
      {"(min-width: 50%)", true},
      {"(orientation: landscape)", true},
      {"screen and (max-width: 600px)", false},
      {"screen and (min-width: 600px)", true},
      {"(min-width: inf)", true},
      {"(min-width: nan)", true},
      {"(min-width: 1e39px)", true},
      {"(max-width: -1e39px)", true},
      {"(min-width : 2000px)", false},
  };
  // A comma list applies when any part applies. Lengths that are infinite, not a number, or beyond
  // float range leave the feature true. calc is evaluated, so 1200 px fails max-width and 1300 px
  // passes.
  for (const auto& c : cases) EXPECT_EQ(media_applies(c.prelude), c.applies) << c.prelude;
}

// Any declaration in parentheses counts as supported, known or not, and not, and, or and nesting
// combine as written: (a: b) and (not (c: d)) is false.
TEST(Cascade, SupportsConditions) {
  struct Case {
    const char* condition;
    bool supported;
  } cases[] = {
      {"(display: grid)", true},
      {"not (display: grid)", false},
      {"(a: b) and (not (c: d))", false},
      {"(a: b) or (not (c: d))", true},
      {"not not (a: b)", true},
      {"selector(a > b)", true},
      {"not selector(a)", false},
      {"((a: b) and (c: d))", true},
      {"(not (a: b)) or (not (c: d))", false},
      {"(a: b) and ((c: d) or (not (e: f)))", true},
      {"(a))", true},
  };
  for (const auto& c : cases) EXPECT_EQ(supports_or(c.condition), c.supported) << c.condition;
  // split_top splits on the keyword only outside parentheses, so the or inside (a or b) is not a
  // split point; empty text yields one part.
  EXPECT_EQ(split_top("(a or b) or c", "or").size(), 2u);
  EXPECT_EQ(split_top("", "or").size(), 1u);
}

TEST(Cascade, DeepSupportsParenthesesAreInvalid) {
  // Wraps a: b in the given number of parenthesis pairs, after a prefix.
  auto nested = [](size_t levels, const char* head) {
    std::string text = head;
    for (size_t i = 0; i < levels; ++i) text += "(";
    text += "a: b";
    for (size_t i = 0; i < levels; ++i) text += ")";
    return text;
  };
  // kMaxAtRuleNesting pairs are still accepted; two more make the condition false.
  EXPECT_TRUE(supports_or(nested(kMaxAtRuleNesting, "")));
  EXPECT_FALSE(supports_or(nested(kMaxAtRuleNesting + 2, "")));
  // Not even under a negation: the condition is dropped, not inverted.
  EXPECT_FALSE(supports_or(nested(kMaxAtRuleNesting + 2, "not ")));
  // Even 100000 levels must return, with false.
  EXPECT_FALSE(supports_or(nested(100000, "")));
}

// Plain numbers count as px, and em and rem as 16 px, so 6.25em is 100. Percent and pt give none,
// as do infinite, non-number and float-overflowing values such as 3e38em. Text after a unit is
// ignored, so 1pxpx is 1.
TEST(Cascade, ParseLen) {
  struct Case {
    const char* text;
    std::optional<float> px;
  } cases[] = {
      {"100px", 100.0f}, {"100", 100.0f},        {"6.25em", 100.0f},   {"2rem", 32.0f},
      {"50%", {}},       {"10pt", {}},           {"rem", {}},          {"1pxpx", 1.0f},
      {"inf", {}},       {"infinity", {}},       {"nan", {}},          {"1e39", {}},
      {"3e38em", {}},    {" 12px ", 12.0f},      {"1e2", 100.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_len(c.text), c.px) << c.text;
}

TEST(Cascade, AtRulesAddRules) {
  const auto nodes = std::vector{el("p")};
  // Each sheet wraps the blue rule in conditions that hold, up to three levels deep, and blue is
  // expected every time.
  for (const char* css : {"p {color: red} @media screen { p {color: blue} }",
                          "@media screen { p {color: blue} } p {color: red}",
                          "@supports (display: grid) { p { color: blue } } p { color: red }",
                          "@media screen { @supports (a: b) { @media (min-width: 10px) { p { color: blue } } } }"})
    EXPECT_EQ(prop(at(style(css, nodes), {0}), "color"), "blue") << css;
  // A false condition, or a rule inside @font-face or @page, leaves color unset.
  for (const char* css : {"@media print { p {color: blue} }", "@media not print { p {color: blue} }",
                          "@supports not (a: b) { p { color: blue } }", "@font-face { p { color: blue } }",
                          "@page { p { color: blue } }"})
    EXPECT_EQ(prop(at(style(css, nodes), {0}), "color"), "<absent>") << css;
  // Neither @font-face nor @page adds rules: the count stays at the 35 user-agent rules.
  EXPECT_EQ(build_cascade("@font-face { font-family: x } @page { size: A4 }", "", {}).rules.size(), 35u);
}

TEST(Cascade, DeepAtRuleNestingIsDropped) {
  // Wraps one p rule in the given number of @media screen blocks.
  auto nested = [](size_t levels) {
    std::string css;
    for (size_t i = 0; i < levels; ++i) css += "@media screen {";
    css += "p { color: blue }";
    for (size_t i = 0; i < levels; ++i) css += "}";
    return css;
  };
  const auto nodes = std::vector{el("p")};
  EXPECT_EQ(prop(at(style(nested(kMaxAtRuleNesting), nodes), {0}), "color"), "blue");
  // One level past kMaxAtRuleNesting drops the inner rule instead of applying it.
  EXPECT_EQ(prop(at(style(nested(kMaxAtRuleNesting + 1), nodes), {0}), "color"), "<absent>");
  // 100000 levels add no rule and must still finish.
  EXPECT_EQ(build_cascade(nested(100000), "", {}).rules.size(), 35u);
}

TEST(StyleTokens, Expansion) {
  token::TokenMap tokens;
  // Each entry lists the tokens it builds on, then its own declarations.
  tokens["self"] = {{"self"}, {{"color", "red", false}}};
  tokens["base"] = {{"missing"}, {{"margin", "0", false}}};
  tokens["card"] = {{"base"}, {{"padding", "4px", false}, {"margin", "2px", false}}};
  tokens["bomb"] = {{"bomb", "bomb", "bomb"}, {{"x", "y", false}}};

  std::vector<parser::Declaration> out;
  token::resolve_into("self", tokens, 0, out);
  // A token naming itself is not rejected; its expansion stops at a bound, which here yields 32
  // declarations.
  EXPECT_EQ(out.size(), 32u);
  out.clear();
  // card expands base first, whose reference to the unknown token missing is skipped, and then
  // card's own two declarations.
  token::resolve_into("card", tokens, 0, out);
  EXPECT_EQ(out, (std::vector<parser::Declaration>{{"margin", "0", false}, {"padding", "4px", false},
                                                   {"margin", "2px", false}}));
  out.clear();
  token::resolve_into("bomb", tokens, 0, out);  // finishes: expansions are bounded
  EXPECT_LE(out.size(), token::kMaxExpansions);

  // Tokens sit at level 2: above the author sheet, below the style attribute.
  const auto cascade = build_cascade("p { margin: 9px; color: blue }", "", std::move(tokens));
  const auto styled = cascade::style_tree(
      {el("p", {{"t:style", "card self"}, {"style", "color: green"}})}, cascade);
  // The card token's 2px beats the author's 9px; the style attribute's green beats both the
  // author's blue and the self token's red.
  EXPECT_EQ(prop(at(styled, {0}), "margin"), "2px");
  EXPECT_EQ(prop(at(styled, {0}), "padding"), "4px");
  EXPECT_EQ(prop(at(styled, {0}), "color"), "green");
}
