/*
 * Styles small element trees through the style, build_cascade and cascade::style_tree helpers and
 * checks computed values. Each value is reached by a path of element indexes through at, read with
 * prop, and compared with "<absent>" where the property must be missing. The tests pin cascade
 * order, shorthands clearing the longhands they beat, the implied html and body ancestors,
 * inheritance and presentational attributes. They also cover font-size resolution, var()
 * substitution with its size, depth and sharing limits, selector matching with its time bounds,
 * and sibling position counts. Custom property maps are compared by pointer to show sharing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "error.hpp"
#include "tree.hpp"

using namespace zelvo::style;
using namespace style_test;
using zelvo::node::TKind;

// Later beats earlier at equal weight, !important beats normal, and a style attribute beats sheet
// rules unless only the sheet's declaration is important. An id or class outweighs a tag. In "p,
// #x" the #x member matches, so the rule weighs as an id and beats p.a.b.
TEST(ComputedStyle, WinnerOrder) {
  struct Case {
    const char* css;
    std::vector<Attr> attrs;
    const char* color;
  } cases[] = {
      {"p { color: red } p { color: blue }", {}, "blue"},
      {"p { color: red !important } p { color: blue }", {}, "red"},
      {"p { color: red } p { color: blue }", {{"style", "color: green"}}, "green"},
      {"p { color: red !important }", {{"style", "color: green"}}, "red"},
      {"p { color: red !important }", {{"style", "color: green !important"}}, "green"},
      {"#x { color: red } p { color: blue }", {{"id", "x"}}, "red"},
      {"p.a { color: red } p { color: blue }", {{"class", "a"}}, "red"},
      {"p { margin: 0; padding: 0; color: red } p { color: blue }", {}, "blue"},
      {"p, #x { color: red } p.a.b { color: blue }", {{"id", "x"}, {"class", "a b"}}, "red"},
      {"a { color: red }", {}, "<absent>"},
      {"p { color: red } p { color: blue; color: green }", {}, "green"},
  };
  // Each case styles a single p carrying the case's attributes; path {0} is that p.
  for (const auto& c : cases)
    EXPECT_EQ(prop(at(style(c.css, {el("p", c.attrs)}), {0}), "color"), c.color) << c.css;
}

// A winning shorthand removes the longhands it covers from the computed style, including logical
// ones such as margin-inline-start and padding-block. A longhand survives when it is later, more
// specific or important. border-top does not clear border-color, which it does not cover.
TEST(ComputedStyle, ShorthandDropsTheLonghandsItBeats) {
  struct Case {
    const char* css;
    std::vector<Attr> attrs;
    const char* property;
    const char* value;
  } cases[] = {
      {"p { padding-left: 40px } p { padding: 0 }", {}, "padding-left", "<absent>"},
      {"p { padding: 0 } p { padding-left: 40px }", {}, "padding-left", "40px"},
      {"p.a { padding-left: 40px } p { padding: 0 }", {{"class", "a"}}, "padding-left", "40px"},
      {"p { padding-left: 40px !important } p { padding: 0 }", {}, "padding-left", "40px"},
      {"p { margin-inline-start: 9px }", {{"style", "margin: 0"}}, "margin-inline-start", "<absent>"},
      {"p { border-top-color: red } p { border: 1px solid blue }", {}, "border-top-color", "<absent>"},
      {"p { border-top: 2px solid red } p { border: 0 }", {}, "border-top", "<absent>"},
      {"p { border-color: red } p { border-top: 1px solid }", {}, "border-color", "red"},
      {"p { background-color: red } p { background: blue }", {}, "background-color", "<absent>"},
      {"p { flex-grow: 0 } p { flex: 1 }", {}, "flex-grow", "<absent>"},
      {"p { column-gap: 4px } p { gap: 10px }", {}, "column-gap", "<absent>"},
      {"p { overflow-x: hidden } p { overflow: visible }", {}, "overflow-x", "<absent>"},
      {"p { grid-template-rows: 1fr } p { grid: none }", {}, "grid-template-rows", "<absent>"},
      {"p { grid-template: none } p { grid: none }", {}, "grid-template", "<absent>"},
      {"p { border-left-style: solid } p { border-style: none }", {}, "border-left-style", "<absent>"},
      {"p { padding-block: 1px } p { padding: 0 }", {}, "padding-block", "<absent>"},
      {"p { background-attachment: fixed } p { background: none }", {}, "background-attachment", "<absent>"},
      // Not a shorthand of the property: kept.
      {"p { padding-left: 40px } p { margin: 0 }", {}, "padding-left", "40px"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(prop(at(style(c.css, {el("p", c.attrs)}), {0}), c.property), c.value) << c.css;
}

// The top-level nodes are matched as children of body inside html, so body and html rules reach
// them through inheritance and combinators. Structural pseudo-classes see only the given siblings,
// so div is last, not first.
TEST(ComputedStyle, HtmlAndBodyAreAncestors) {
  const std::vector<Node> nodes = {el("p", {}, {el("span", {}, {text("x")})}), el("div")};
  auto styled = style("body { color: navy; font-size: 20px } html { line-height: 2 } :root { --x: 1 }"
                      " body > p { margin: 3px } body p span { padding: 1px } div:first-child { a: b }"
                      " p:first-child { c: d } html > p { e: f } body > div:last-child { g: h }",
                      nodes);
  ASSERT_EQ(styled.size(), 2u);  // no boxes for html and body
  const auto& p = at(styled, {0});
  EXPECT_EQ(prop(p, "font-family"), "sans-serif");  // user-agent body rule
  EXPECT_EQ(prop(p, "color"), "navy");
  EXPECT_EQ(prop(p, "font-size"), "20px");
  EXPECT_EQ(prop(p, "line-height"), "2");
  EXPECT_EQ(prop(p, "--x"), "1");
  EXPECT_EQ(prop(p, "margin"), "3px");
  EXPECT_EQ(prop(p, "c"), "d");
  // p's parent is the implied body, not html.
  EXPECT_EQ(prop(p, "e"), "<absent>");
  EXPECT_EQ(prop(at(styled, {0, 0}), "padding"), "1px");
  EXPECT_EQ(prop(at(styled, {0, 0}), "color"), "navy");
  EXPECT_EQ(prop(at(styled, {1}), "a"), "<absent>");
  EXPECT_EQ(prop(at(styled, {1}), "g"), "h");
  // :root matches the implied html.
  EXPECT_EQ(prop(at(style(":root p { a: b } :root { color: red }", {el("p")}), {0}), "a"), "b");
  // An element named html inside the list is not the root's parent.
  EXPECT_EQ(prop(at(style("html > p { a: b }", {el("p")}), {0}), "a"), "<absent>");
  // body has the p as a child, so it is not empty.
  EXPECT_EQ(prop(at(style("body:empty p { a: b }", {el("p")}), {0}), "a"), "<absent>");
}

// Inherited properties, custom ones included, reach the grandchild span too; width does not.
// "inherit" copies the parent's value even for border, which the span then does not take from p.
TEST(ComputedStyle, Inheritance) {
  const std::vector<Node> nodes = {el("div", {}, {el("p", {}, {el("span")})})};
  const auto styled = style(
      "div { color: red; border: 1px solid; --gap: 4px; visibility: hidden; text-transform: uppercase;"
      " width: 10px; font-weight: 700 } p { color: inherit; border: inherit; margin: inherit }",
      nodes);
  const auto& p = at(styled, {0, 0});
  const auto& span = at(styled, {0, 0, 0});
  for (const auto* e : {&p, &span}) {
    EXPECT_EQ(prop(*e, "color"), "red");
    EXPECT_EQ(prop(*e, "--gap"), "4px");
    EXPECT_EQ(prop(*e, "visibility"), "hidden");
    EXPECT_EQ(prop(*e, "text-transform"), "uppercase");
    EXPECT_EQ(prop(*e, "font-weight"), "700");
    EXPECT_EQ(prop(*e, "width"), "<absent>");
    EXPECT_EQ(prop(*e, "font-family"), "sans-serif");
  }
  EXPECT_EQ(prop(p, "border"), "1px solid");  // explicit inherit
  EXPECT_EQ(prop(p, "margin"), "<absent>");   // the parent has none
  EXPECT_EQ(prop(span, "border"), "<absent>");
  // At the top level "inherit" takes the body's value or disappears.
  EXPECT_EQ(prop(at(style("p { color: inherit }", {el("p")}), {0}), "color"), "<absent>");
  EXPECT_EQ(prop(at(style("p { font-family: inherit }", {el("p")}), {0}), "font-family"), "sans-serif");
}

// Hints turn table, div and font attributes into style. cellpadding reaches the cells of its own
// table only; a value that is not a plain number leaves the cell at the 1px it gets with no hint,
// as the nested table shows. width and height take plain numbers as px and reject a px suffix,
// NaN, infinity and values beyond float range. bgcolor is trimmed and ignored when blank, and
// color applies to font only. Author rules beat hints.
TEST(ComputedStyle, PresentationalHints) {
  struct Case {
    const char* css;
    Node node;
    std::initializer_list<size_t> path;
    const char* property;
    const char* value;
  } cases[] = {
      {"", el("table", {{"cellpadding", "4"}}, {el("tr", {}, {el("td")})}), {0, 0, 0}, "padding", "4px"},
      {"td { padding: 0 }", el("table", {{"cellpadding", "4"}}, {el("tr", {}, {el("td")})}), {0, 0, 0}, "padding", "0"},
      {"", el("table", {{"CellPadding", " 2.50 "}}, {el("tr", {}, {el("th")})}), {0, 0, 0}, "padding", "2.5px"},
      {"", el("table", {{"cellpadding", "4px"}}, {el("tr", {}, {el("td")})}), {0, 0, 0}, "padding", "1px"},
      {"", el("table", {{"cellpadding", "inf"}}, {el("tr", {}, {el("td")})}), {0, 0, 0}, "padding", "1px"},
      {"", el("table", {{"cellpadding", "4"}}, {el("tr", {}, {el("td", {}, {el("table", {}, {el("tr", {}, {el("td")})})})})}),
       {0, 0, 0, 0, 0, 0}, "padding", "1px"},
      {"", el("div", {{"width", "50%"}}), {0}, "width", "50%"},
      {"", el("div", {{"width", "50 %"}}), {0}, "width", "50 %"},
      {"", el("div", {{"width", "120"}}), {0}, "width", "120px"},
      {"", el("div", {{"width", "120px"}}), {0}, "width", "<absent>"},
      {"", el("div", {{"height", "1e3"}}), {0}, "height", "1000px"},
      {"", el("div", {{"height", "nan"}}), {0}, "height", "<absent>"},
      {"", el("div", {{"height", "Infinity"}}), {0}, "height", "<absent>"},
      {"", el("div", {{"height", "1e39"}}), {0}, "height", "<absent>"},
      {"", el("div", {{"bgcolor", "  "}}), {0}, "background-color", "<absent>"},
      {"", el("div", {{"bgcolor", " red "}}), {0}, "background-color", "red"},
      {"div { background-color: blue }", el("div", {{"bgcolor", "red"}}), {0}, "background-color", "blue"},
      {"", el("font", {{"color", "red"}}), {0}, "color", "red"},
      {"", el("div", {{"color", "red"}}), {0}, "color", "<absent>"},
      {"", el("input", {{"width", "20"}}), {0}, "width", "20px"},  // beats the user-agent width
  };
  // Paths differ per case: {0, 0, 0} reaches the cell through table and tr.
  for (const auto& c : cases)
    EXPECT_EQ(prop(at(style(c.css, {c.node}), c.path), c.property), c.value) << c.css << " " << c.property;
}

// Relative sizes follow the parent (20px and 2em give 40px), absolute units convert at 96px per
// inch (12pt is 16px), and keywords scale by 1.2 (larger of 16px is 19.2px; smaller of 30px rounds
// to 24.999998px in float). A bare number is taken as px. Anything unreadable, such as a space or
// capital in the unit, inf, nan, overflow or bogus, keeps the parent's size, or 16px.
TEST(ComputedStyle, FontSize) {
  struct Case {
    const char* parent;
    const char* child;
    const char* expected;
  } cases[] = {
      {"20px", "2em", "40px"},     {"", "12pt", "16px"},        {"", "larger", "19.2px"},
      {"20px", "150%", "30px"},    {"", "1.5", "1.5px"},        {"20px", "12 px", "20px"},
      {"20px", "12PX", "20px"},    {"", "small", "14.24px"},    {"", "xx-small", "9.6px"},
      {"", "2rem", "32px"},        {"", "1in", "96px"},         {"", "1pc", "16px"},
      {"30px", "smaller", "24.999998px"}, {"", "inf", "16px"},         {"20px", "infinity", "20px"},
      {"20px", "nan", "20px"},     {"", "1e3px", "16px"},       {"20px", "1e38in", "20px"},
      {"20px", "1e38", "20px"},  // the number ends at the first letter
      {"20px", "2.54cm", "96px"},  {"", "25.4mm", "96px"},     {"20px", "bogus", "20px"},
  };
  for (const auto& c : cases) {
    const std::string css = std::string("div { font-size: ") + c.parent + "} p { font-size: " + c.child + " }";
    // With no parent size the sheet holds only the p rule, so the div has no font-size and p
    // resolves against 16px.
    const auto styled = style(c.parent[0] ? css : std::string("p { font-size: ") + c.child + " }",
                              {el("div", {}, {el("p")})});
    EXPECT_EQ(prop(at(styled, {0, 0}), "font-size"), c.expected) << c.parent << " / " << c.child;
  }
  // With no rules at all font-size stays absent rather than filled in with 16px, while h1 gets
  // 32px from the user-agent sheet.
  EXPECT_EQ(prop(at(style("", {el("div", {}, {el("p")})}), {0, 0}), "font-size"), "<absent>");
  EXPECT_EQ(prop(at(style("", {el("h1")}), {0}), "font-size"), "32px");
  // Repeated growth saturates at the parent's size rather than overflowing.
  Node deep = el("p");
  // 601 nested p, each larger than its parent: 16 × 1.2^600 is far past float range.
  for (int i = 0; i < 600; ++i) deep = el("p", {}, {deep});
  auto styled = style("p { font-size: larger }", {deep});
  const auto* e = &at(styled, {0});
  while (!e->children.empty()) e = &e->children[0].as_element();
  const float size = std::stof(prop(*e, "font-size"));
  // The innermost size is still finite but has reached the top of the float range.
  EXPECT_TRUE(std::isfinite(size) && size > 1e37f) << prop(*e, "font-size");
}

TEST(ComputedStyle, RelativeUnits) {
  // An empty map and px lengths need no context; rem, em, percentages and the system-ui keyword
  // each count as relative.
  EXPECT_TRUE(cascade::has_no_relative_units({}));
  EXPECT_TRUE(cascade::has_no_relative_units({{"width", "10px"}}));
  for (const char* v : {"2rem", "1em", "system-ui", "50%"})
    EXPECT_FALSE(cascade::has_no_relative_units({{"x", v}})) << v;
}

// Cases cover fallbacks, nested fallbacks and text around a reference (xvar(--c)y gives xredy).
// Unrecognised or unclosed var() is kept as text, and a missing name with no fallback gives an
// empty value. References match lower-cased declared names, so var(--Main) misses --Main, and an
// empty value acts as undeclared. A cycle inside one element yields an empty value, while a cycle
// on the parent leaves the names undeclared, so the child takes its fallback. A value is
// substituted where declared, so p inherits --b as 1 despite its own --a: 2.
TEST(ComputedStyle, CustomProperties) {
  struct Case {
    const char* css;
    const char* property;
    const char* value;
  } cases[] = {
      {"div { --c: red } p { color: var(--c) }", "color", "red"},
      {"div { --a: 1px; --b: 2px } p { margin: var(--a) var(--b) }", "margin", "1px 2px"},
      {"p { color: var(--missing, blue) }", "color", "blue"},
      {"p { color: var(--missing) }", "color", ""},
      {"p { width: var(--w, calc(1px + 2px)) }", "width", "calc(1px + 2px)"},
      {"p { color: var(--a, var(--b, green)) }", "color", "green"},
      {"p { --a: var(--b); --b: var(--a); color: var(--a, green) }", "color", ""},
      {"div { --a: var(--b); --b: var(--a) } p { color: var(--a, green) }", "color", "green"},
      {"p { color: VAR(--c) }", "color", "VAR(--c)"},
      {"p { color: var(--c }", "color", "var(--c"},
      {"div { --Main: red } p { color: var(--Main, blue) }", "color", "blue"},
      {"div { --Main: red } p { color: var(--main) }", "color", "red"},
      {"div { --e: } p { color: var(--e, teal) }", "color", "teal"},
      {"div { --c: red } p { --c: blue; color: var(--c) }", "color", "blue"},
      {"div { --a: 1; --b: var(--a) } p { --a: 2; width: var(--b) }", "width", "1"},
      {"div { --c: red } p { color: xvar(--c)y }", "color", "xredy"},
      {"div { --c: red } p { --d: var(--c); }", "--d", "red"},
      {":root { --ink: #333 } p { color: var(--ink) }", "color", "#333"},
      {"body { --ink: #333 } p { border-color: var(--ink) }", "border-color", "#333"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(prop(at(style(c.css, {el("div", {}, {el("p")})}), {0, 0}), c.property), c.value) << c.css;

  // Seventeen custom properties each refer to the next, ending in --p18: x.
  std::string chain = "p {";
  for (int i = 1; i <= 17; ++i) chain += " --p" + std::to_string(i) + ": var(--p" + std::to_string(i + 1) + ");";
  chain += " --p18: x; color: var(--p1) }";
  const auto styled = style(chain, {el("div", {}, {el("p")})});
  // Expansion from color stops before the last reference, which stays as text.
  EXPECT_EQ(prop(at(styled, {0, 0}), "color"), "var(--p18)");
  EXPECT_EQ(prop(at(styled, {0, 0}), "--p1"), "x");  // one level less deep
}

TEST(ComputedStyle, HostileVariablesAreBounded) {
  // Each variable doubles the one before: the substituted text would reach
  // terabytes. Values past the cap are invalid and behave as undeclared.
  std::string chain = "--v0: xxxxxxxx;";
  // --v1 is two copies of --v0 and each later variable doubles again, so --v40 would run to more
  // than 8 × 2^40 characters.
  for (int i = 1; i <= 40; ++i)
    chain += " --v" + std::to_string(i) + ": var(--v" + std::to_string(i - 1) + ") var(--v" + std::to_string(i - 1) + ");";
  // The last color declaration wins the cascade and only then turns invalid, so the earlier green
  // does not come back and p takes the red inherited from section through div.
  const std::string css = "section { color: red; --small: ok } p { " + chain +
                          " color: green; color: var(--v40) } span { width: var(--small) }";
  const auto styled = style(css, {el("section", {}, {el("div", {}, {el("p"), el("span")})})});
  const auto& p = at(styled, {0, 0, 0});
  EXPECT_EQ(prop(p, "color"), "red");  // inherited, as if not declared
  EXPECT_EQ(prop(p, "--v40"), "<absent>");
  EXPECT_EQ(prop(p, "--v1"), "xxxxxxxx xxxxxxxx");
  // No stored value, custom or not, exceeds the cap.
  for (const auto& [name, value] : p.style) EXPECT_LE(value.size(), cascade::kMaxSubstitutedBytes) << name;
  // The sibling span still resolves --small from section; the failure stays on p.
  EXPECT_EQ(prop(at(styled, {0, 0, 1}), "width"), "ok");

  // References that each expand to nothing: no output, but exponential work.
  std::string fan = "p { --e0: var(--none);";
  for (int i = 1; i <= 16; ++i) {
    fan += " --e" + std::to_string(i) + ":";
    for (int k = 0; k < 50; ++k) fan += "var(--e" + std::to_string(i - 1) + ")";
    fan += ";";
  }
  fan += " margin: var(--e16) }";
  EXPECT_EQ(prop(at(style(fan, {el("p")}), {0}), "margin"), "<absent>");

  // Direct calls start at depth 0 with an empty name stack. The --a/--b cycle yields an empty
  // string, and input already past kMaxSubstitutedBytes yields no value.
  std::vector<std::string_view> stack;
  cascade::VarTable table = {{"--a", "var(--b)var(--b)"}, {"--b", "var(--a)"}};
  EXPECT_EQ(cascade::substitute_vars("var(--a)", table, 0, stack), "");
  EXPECT_EQ(cascade::substitute_vars(std::string(cascade::kMaxSubstitutedBytes + 1, 'x') + "var(--a)", table, 0, stack),
            std::nullopt);
}

TEST(ComputedStyle, InheritedCustomPropertiesAreSharedNotCopied) {
  // A large value declared once is held once, by every element that inherits
  // it, including elements that declare custom properties of their own.
  const std::string big(50000, 'x');
  std::vector<Node> items;
  // Odd items carry class own and so declare --mine; even ones have an empty class and declare
  // nothing.
  for (int i = 0; i < 2000; ++i) items.push_back(el("p", {{"class", i % 2 ? "own" : ""}}, {el("span")}));
  const auto styled = style(":root { --big: " + big + " } .own { --mine: var(--big) }",
                            {el("div", {}, std::move(items))});
  // custom_property returns a pointer to the stored value, so equal pointers across elements mean
  // one stored copy.
  const std::string* shared = at(styled, {0}).custom_property("--big");
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(*shared, big);
  for (size_t i = 0; i < 2000; ++i) {
    const auto& p = at(styled, {0, i});
    EXPECT_EQ(p.custom_property("--big"), shared) << i;
    EXPECT_EQ(at(styled, {0, i, 0}).custom_property("--big"), shared) << i;
    if (i % 2) {
      EXPECT_EQ(prop(p, "--mine"), big);
    } else {
      EXPECT_EQ(p.custom, at(styled, {0}).custom);  // the parent's map itself
    }
  }
  // A custom property set to inherit takes the parent's value.
  EXPECT_EQ(prop(at(style("div { --a: 1 } p { --a: inherit; --b: inherit }", {el("div", {}, {el("p")})}), {0, 0}), "--a"),
            "1");
}

TEST(ComputedStyle, EqualCustomPropertyMapsAreShared) {
  // Elements whose custom properties come out equal hold one map: repeating
  // the parent's values (a universal rule), or making the same change as a
  // sibling. Maps that differ stay apart.
  std::vector<Node> items;
  // Four p of class a and two of class b, each with a span.
  for (int i = 0; i < 6; ++i) items.push_back(el("p", {{"class", i < 4 ? "a" : "b"}}, {el("span")}));
  const auto styled = style("* { --x: 1; --y: 2 } .a { --x: 5 } .b { --x: 6 } span { --z: var(--x) }",
                            {el("div", {}, std::move(items))});
  const auto& div = at(styled, {0});
  ASSERT_NE(div.custom, nullptr);
  EXPECT_EQ(prop(div, "--x"), "1");
  for (size_t i = 0; i < 6; ++i) {
    const auto& p = at(styled, {0, i});
    EXPECT_EQ(prop(p, "--x"), i < 4 ? "5" : "6") << i;
    EXPECT_EQ(prop(p, "--y"), "2") << i;
    // Each p shares the map of the first p in its group.
    EXPECT_EQ(p.custom, at(styled, {0, i < 4 ? 0u : 4u}).custom) << i;
    // The universal rule sets --x back to 1 on the span.
    EXPECT_EQ(prop(at(styled, {0, i, 0}), "--z"), "1") << i;
    // All six spans end with the same --x, --y and --z, so they share one map.
    EXPECT_EQ(at(styled, {0, i, 0}).custom, at(styled, {0, 0, 0}).custom) << i;
  }
  EXPECT_NE(at(styled, {0, 0}).custom, at(styled, {0, 4}).custom);
  // A changed value gives a new map rather than editing the parent's.
  EXPECT_NE(at(styled, {0, 0}).custom, div.custom);
}

TEST(ComputedStyle, DistinctCustomPropertyMapsAreCapped) {
  // Every element with custom properties of its own that no other element
  // shares, and a child deriving its map from them, which needs a flat copy:
  // past the cap the walk stops with its fault instead of growing without
  // bound.
  std::string css = ":root {";
  // The root holds 1000 custom properties, and each p adds 100 of its own through a style
  // attribute, with values distinct per p.
  for (int i = 0; i < 1000; ++i) css += " --t" + std::to_string(i) + ": 1;";
  css += " } span { --z: 1 }";
  // Each span's --z needs a flat copy of about 1100 entries, so this many p push the total past
  // kMaxCustomEntries.
  const size_t needed = cascade::kMaxCustomEntries / 1100 + 1;
  std::vector<Node> items;
  for (size_t i = 0; i < needed; ++i) {
    std::string own;
    for (int k = 0; k < 100; ++k) own += "--w" + std::to_string(k) + ": " + std::to_string(i) + ";";
    items.push_back(el("p", {{"style", own}}, {el("span")}));
  }
  // Styling must throw TooLarge with the cap's message; returning normally fails the test.
  try {
    (void)style(css, {el("div", {}, std::move(items))});
    FAIL() << "no fault";
  } catch (const zelvo::error::TooLarge& fault) {
    EXPECT_STREQ(fault.message, cascade::kTooManyCustomMessage);
  }
}

TEST(Matching, Combinators) {
  // <div><ul><li/><ol><li/></ol></ul><section><p/></section><h1/>text<p/><div/><p><span/></p><p/></div>
  const std::vector<Node> nodes = {el(
      "div", {},
      {el("ul", {}, {el("li"), el("ol", {}, {el("li")})}), el("section", {}, {el("p")}), el("h1"), text(" "),
       el("p"), el("div"), el("p", {}, {el("span")}), el("p")})};
  // Paths count element children only: {0, 3} is the p after the h1 and its text node, and {0, 5,
  // 0} is the span. "h1 + p" still matches across that text.
  struct Case {
    const char* selector;
    std::initializer_list<size_t> path;
    bool matches;
  } cases[] = {
      {"ul li", {0, 0, 1, 0}, true},
      {"ul > li", {0, 0, 1, 0}, false},
      {"ul > ol > li", {0, 0, 1, 0}, true},
      {"div > p", {0, 1, 0}, false},
      {"div p", {0, 1, 0}, true},
      {"h1 + p", {0, 3}, true},
      {"h1 + p", {0, 5}, false},
      {"h1 ~ p", {0, 5}, true},
      {"h1 ~ p", {0, 6}, true},
      {"h1 ~ p span", {0, 5, 0}, true},
      {"h1 + p + div + p", {0, 5}, true},
      {"section ~ h1 + p", {0, 3}, true},
      {"ul ~ p", {0, 1, 0}, false},
      {"div ul + section > p", {0, 1, 0}, true},
      {"body > div > section p", {0, 1, 0}, true},
      {"html body div p", {0, 6}, true},
      {"div div p", {0, 6}, false},
      {"li + ol li", {0, 0, 1, 0}, true},
      {"ol + li", {0, 0, 1}, false},
  };
  const auto cascade = build_cascade("", "", {});
  for (const auto& c : cases) {
    // Each selector gets a cascade of its own with an empty second sheet; html and body are
    // implied, so "html body div p" matches.
    const auto styled = cascade::style_tree(nodes, build_cascade(std::string(c.selector) + " { m: 1 }", "", {}));
    EXPECT_EQ(prop(at(styled, c.path), "m") == "1", c.matches) << c.selector;
  }
}

// Cases pin nth arguments at the int limits, type positions, and text that :last-child ignores but
// :empty does not. :link needs an href of any value, and :enabled holds for input but not div.
// Attribute names in selectors are case-sensitive, while element attribute names are matched
// regardless of case. An empty :is() matches nothing and an empty :not() everything. :hover never
// matches, and unknown or capitalised pseudo-classes are ignored. Tags match regardless of case,
// ids and classes do not.
TEST(Matching, PseudoClassesAndAttributes) {
  struct Case {
    const char* selector;
    Node node;
    std::initializer_list<size_t> path;
    bool matches;
  } cases[] = {
      {"li:nth-child(2n+1)", el("ul", {}, {el("li"), el("li"), el("li")}), {0, 2}, true},
      {"li:nth-child(2n+1)", el("ul", {}, {el("li"), el("li"), el("li")}), {0, 1}, false},
      {":nth-child(-n+3)", el("ul", {}, {el("li"), el("li"), el("li"), el("li")}), {0, 2}, true},
      {":nth-child(-n+3)", el("ul", {}, {el("li"), el("li"), el("li"), el("li")}), {0, 3}, false},
      {":nth-child(0n+0)", el("ul", {}, {el("li")}), {0, 0}, false},
      {"li:nth-child(-n-2147483647)", el("ul", {}, {el("li")}), {0, 0}, false},
      {"li:nth-child(2147483647n-2147483646)", el("ul", {}, {el("li")}), {0, 0}, true},
      {"p:first-of-type", el("div", {}, {el("div"), el("p")}), {0, 1}, true},
      {"p:last-child", el("div", {}, {el("p"), text(" ")}), {0, 0}, true},
      {"p:only-of-type", el("div", {}, {el("span"), el("p")}), {0, 1}, true},
      {"p:nth-of-type(2)", el("div", {}, {el("p"), el("span"), el("p")}), {0, 2}, true},
      {"p:last-of-type", el("div", {}, {el("p"), el("span"), el("p")}), {0, 0}, false},
      {":empty", el("div", {}, {el("p", {}, {text(" ")})}), {0, 0}, false},
      {":empty", el("div", {}, {el("p")}), {0, 0}, true},
      {"a:link", el("a", {{"href", ""}}), {0}, true},
      {"a:link", el("a"), {0}, false},
      {"a:any-link", el("a", {{"HREF", "x"}}), {0}, true},
      {"input:enabled", el("input", {{"DISABLED", ""}}), {0}, false},
      {"input:enabled", el("input"), {0}, true},
      {"div:enabled", el("div"), {0}, false},
      {"div:disabled", el("div", {{"disabled", ""}}), {0}, true},
      {"p:checked", el("p", {{"Checked", ""}}), {0}, true},
      {":root", el("html"), {0}, true},
      {":root", el("p"), {0}, false},
      {"[data-x^='']", el("p", {{"data-x", "v"}}), {0}, true},
      {"[class~='']", el("p", {{"class", "a"}}), {0}, false},
      {"[class~=b]", el("p", {{"class", " a\tb "}}), {0}, true},
      {"[lang|=en]", el("p", {{"lang", "en-GB"}}), {0}, true},
      {"[lang|=en]", el("p", {{"lang", "english"}}), {0}, false},
      {"[DATA-X]", el("p", {{"data-x", ""}}), {0}, false},
      {"[title$=\".pdf\"]", el("a", {{"title", "a.pdf"}}), {0}, true},
      {"[title*=b]", el("a", {{"title", "abc"}}), {0}, true},
      {"p:not(.a, .b)", el("p", {{"class", "c"}}), {0}, true},
      {"p:not(.a, .b)", el("p", {{"class", "b"}}), {0}, false},
      {":is()", el("p"), {0}, false},
      {":not()", el("p"), {0}, true},
      {"p:is(.a, #x)", el("p", {{"id", "x"}}), {0}, true},
      {"a:hover", el("a"), {0}, false},
      {"a:foo", el("a"), {0}, true},
      {"a:HOVER", el("a"), {0}, true},
      {"P", el("p"), {0}, true},
      {"#X", el("p", {{"id", "x"}}), {0}, false},
      {".A", el("p", {{"class", "a"}}), {0}, false},
      {"*", t_el(TKind::Footnote), {0}, true},
      {"footnote", t_el(TKind::Footnote), {0}, false},
      {"div :first-of-type", el("div", {}, {t_el(TKind::Anchor), el("p")}), {0, 1}, true},
      {"p:first-child", el("div", {}, {t_el(TKind::Anchor), el("p")}), {0, 1}, false},
  };
  // Special nodes made by t_el match * but no tag, and count as siblings for :first-child but not
  // as a type for :first-of-type.
  for (const auto& c : cases) {
    const auto styled = style(std::string(c.selector) + " { m: 1 }", {c.node});
    EXPECT_EQ(prop(at(styled, c.path), "m") == "1", c.matches) << c.selector;
  }
}

// Selectors that backtrack stay polynomial, and long sibling lists style in
// linear time: these finish at once instead of never.
TEST(Matching, NoExponentialBacktracking) {
  // 500 nested divs with no section above them: a matcher retrying every way to place 40 div
  // compounds along the chain would never finish. The sibling rule fails as well, since no div has
  // a sibling.
  Node deep = el("p");
  for (int i = 0; i < 500; ++i) deep = el("div", {}, {deep});
  std::string css = "section";
  for (int i = 0; i < 40; ++i) css += " div";
  css += " p { m: 1 } div ~ div ~ div ~ div p { n: 1 }";
  auto styled = style(css, {deep});
  const auto* e = &at(styled, {0});
  while (!e->children.empty()) e = &e->children[0].as_element();
  EXPECT_EQ(prop(*e, "m"), "<absent>");
  EXPECT_EQ(prop(*e, "n"), "<absent>");

  std::vector<Node> rows;
  // 20000 rows with one marked total at index 15000; .none ~ tr must fail everywhere and .total ~
  // tr must match each later row.
  for (int r = 0; r < 20000; ++r)
    rows.push_back(el("tr", r == 15000 ? std::vector<Attr>{{"class", "total"}} : std::vector<Attr>{},
                      {el("td"), el("td")}));
  styled = style(".none ~ tr { a: 1 } .total ~ tr { b: 1 } .none ~ tr td { c: 1 } tr + tr ~ tr > td + td { d: 1 }",
                 {el("table", {}, rows)});
  EXPECT_EQ(prop(at(styled, {0, 19999}), "a"), "<absent>");
  EXPECT_EQ(prop(at(styled, {0, 15000}), "b"), "<absent>");
  EXPECT_EQ(prop(at(styled, {0, 15001}), "b"), "1");
  EXPECT_EQ(prop(at(styled, {0, 19999}), "b"), "1");
  EXPECT_EQ(prop(at(styled, {0, 19999, 0}), "c"), "<absent>");
  // tr + tr ~ tr needs two earlier rows, so row 1 misses and row 2 matches, and only on its second
  // cell.
  EXPECT_EQ(prop(at(styled, {0, 1, 1}), "d"), "<absent>");
  EXPECT_EQ(prop(at(styled, {0, 2, 1}), "d"), "1");
  EXPECT_EQ(prop(at(styled, {0, 2, 0}), "d"), "<absent>");
}

TEST(ComputedStyle, InheritedPropertyList) {
  std::string css = "div {";
  // Every inherited name and ten non-inherited ones are set on div, each to v.
  for (auto name : cascade::kInheritedProperties) css += std::string(name) + ": v;";
  for (const char* name : {"display", "margin", "padding", "border", "background-color", "width", "text-decoration",
                           "vertical-align", "page-break-before", "orphans"})
    css += std::string(name) + ": v;";
  css += " --custom: v }";
  const auto styled = style(css, {el("div", {}, {el("p")})});
  const auto& p = at(styled, {0, 0});
  EXPECT_EQ(p.style.size(), 17u);  // and the user-agent margin of p; custom properties apart
  EXPECT_EQ(prop(p, "margin"), "1em 0");
  for (auto name : cascade::kInheritedProperties)
    EXPECT_EQ(prop(p, std::string(name)), name == "font-size" ? "16px" : "v") << name;
  EXPECT_EQ(prop(p, "--custom"), "v");
}

TEST(ComputedStyle, LevelsBeatSpecificity) {
  const std::vector<Node> nodes = {el("p", {{"id", "x"}, {"class", "a"}}, {text("  "), el("b")})};
  // The first sheet's rule has an id and a class but loses to the plain p rule of the second for
  // normal values.
  auto styled = cascade::style_tree(nodes, build_cascade("#x.a { color: red; margin: 1px !important }",
                                                         "p { color: blue; margin: 2px }", {}));
  EXPECT_EQ(prop(at(styled, {0}), "color"), "blue");   // second sheet, level 3
  EXPECT_EQ(prop(at(styled, {0}), "margin"), "1px");   // important at level 1
  // The user-agent sheet loses to an author rule of any specificity.
  EXPECT_EQ(prop(at(style("* { font-weight: 300 }", {el("b")}), {0}), "font-weight"), "300");
  // Text, whitespace-only text included, is copied unchanged.
  ASSERT_EQ(at(styled, {0}).children.size(), 2u);
  EXPECT_EQ(at(styled, {0}).children[0].as_text(), "  ");
  // No nodes give an empty result.
  EXPECT_TRUE(style("", {}).empty());
}

// Sibling positions against a plain count, for lists of few and of many
// element types, with text between the elements.
TEST(Matching, PositionsCountEachType) {
  // Tags cycle through type_count names, with a text node after every third element. positions
  // skips the text and gives each element its 1-based index, its 1-based index among its tag, its
  // tag's total and the element count, checked here against plain counts over tags.
  for (const size_t type_count : {1u, 3u, 8u, 9u, 20u}) {
    std::vector<Node> nodes;
    std::vector<std::string> tags;
    for (size_t k = 0; k < 40; ++k) {
      tags.push_back("t" + std::to_string((k * 7) % type_count));
      nodes.push_back(el(tags.back()));
      if (k % 3 == 0) nodes.push_back(text(" "));
    }
    const auto got = cascade::positions(nodes);
    ASSERT_EQ(got.size(), tags.size());
    for (size_t k = 0; k < tags.size(); ++k) {
      const size_t before = size_t(std::count(tags.begin(), tags.begin() + long(k), tags[k]));
      const size_t total = size_t(std::count(tags.begin(), tags.end(), tags[k]));
      EXPECT_EQ(got[k].index, k + 1);
      EXPECT_EQ(got[k].type_index, before + 1) << type_count << " " << k;
      EXPECT_EQ(got[k].type_count, total) << type_count << " " << k;
      EXPECT_EQ(got[k].count, tags.size());
    }
  }
}
