/*
 * Covers the property name table and ComputedStyle, a map from property names to value text.
 * ComputedStyle must behave like an ordered std::map of strings while also answering lookups by
 * known property id. Names outside the table are stored and ordered alongside known ones. The last
 * test follows such names through the cascade with inheritance and var().
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "style/computed.hpp"
#include "style/property.hpp"
#include "tree.hpp"

using zelvo::style::computed::ComputedStyle;
namespace property = zelvo::style::property;

TEST(PropertyIds, NamesAndIdsRoundTrip) {
  // Every id from 0 to kCount - 1 must map to a name that both id_of and find_known map back to
  // the same id.
  for (size_t i = 0; i < property::kCount; ++i) {
    EXPECT_EQ(property::id_of(property::name_of(property::Id(i))), i) << property::name_of(property::Id(i));
    EXPECT_EQ(property::find_known(property::name_of(property::Id(i))), i);
  }
  // Matching is exact: case, spelling, prefixes and trailing characters all give kUnknown.
  for (const char* other : {"", "Color", "colour", "--color", "margin-", "-webkit-box", "z-index "})
    EXPECT_EQ(property::id_of(other), property::kUnknown) << other;
  // Known works at compile time, and z-index is pinned as the last id.
  static_assert(property::Known("z-index").id == property::kCount - 1);
}

TEST(PropertyIds, ShorthandsAreKnownIds) {
  // Every shorthand a known property lists is itself a known property.
  size_t listed = 0;
  for (size_t i = 0; i < property::kCount; ++i)
    for (const property::Id shorthand : property::shorthands_setting(property::Id(i))) {
      EXPECT_NE(shorthand, property::kUnknown) << property::name_of(property::Id(i));
      ++listed;
    }
  EXPECT_GT(listed, 50u);
  const auto of_top = property::shorthands_setting(property::Known("border-top-width").id);
  // border-top-width is set by border-width, border-top and border, in that order.
  EXPECT_EQ(std::vector<property::Id>(of_top.begin(), of_top.end()),
            (std::vector<property::Id>{property::Known("border-width").id, property::Known("border-top").id,
                                       property::Known("border").id}));
}

// Random edits of a style that mixes known and unknown names, checked
// against an ordered map of strings after every step: contents, order and
// every kind of lookup must agree.
TEST(ComputedStyleStorage, BehavesAsAnOrderedMap) {
  const std::vector<std::string> names = {"color", "margin", "margin-top", "border", "z-index", "align-content",
                                          "--x", "--y", "-webkit-thing", "colour", "margin-x", "zoom",
                                          "a", "border-", "font-size", "~"};
  // A fixed seed keeps the 4000 steps the same on every run.
  std::mt19937 random(7);
  ComputedStyle style;
  std::map<std::string, std::string, std::less<>> oracle;
  for (int step = 0; step < 4000; ++step) {
    const std::string& name = names[random() % names.size()];
    const std::string value = "v" + std::to_string(step);
    // The four edits are emplace, which never overwrites, insert_or_assign, erase, and writing
    // through an iterator returned by find.
    switch (random() % 4) {
      case 0: {
        const bool added = style.emplace(name, value).second;
        EXPECT_EQ(added, oracle.emplace(name, value).second) << name;
        break;
      }
      case 1: style.insert_or_assign(name, value); oracle.insert_or_assign(name, value); break;
      case 2: EXPECT_EQ(style.erase(name), oracle.erase(name)) << name; break;
      case 3: {
        const auto it = style.find(name);
        if (it != style.end()) it->second = value;
        if (const auto o = oracle.find(name); o != oracle.end()) o->second = value;
        break;
      }
    }
    ASSERT_EQ(style.size(), oracle.size());
    auto o = oracle.begin();
    // Iteration must visit names in the map's string order, with known and unknown names mixed.
    for (const auto& [key, text] : style) {
      ASSERT_EQ(std::string_view(key), o->first);
      ASSERT_EQ(text, o->second);
      ++o;
    }
    for (const auto& probe : names) {
      const std::string* got = style.get(probe);
      const auto want = oracle.find(probe);
      ASSERT_EQ(got != nullptr, want != oracle.end()) << probe;
      if (got) EXPECT_EQ(*got, want->second);
      if (const property::Id id = property::id_of(probe); id != property::kUnknown) {
        // For a known name, the id lookup must return the very pointer the name lookup did, so
        // both reach one stored value.
        ASSERT_EQ(style.get(id), got) << probe;
        ASSERT_EQ(style.has(id), got != nullptr);
      }
    }
  }
}

TEST(ComputedStyleStorage, ConstructionCopiesAndComparison) {
  const ComputedStyle a{{"zoom", "1"}, {"color", "red"}, {"--v", "x"}, {"color", "blue"}};
  EXPECT_EQ(a.at("color"), "red");  // the first of equal names, as for a map
  std::vector<std::string> order;
  for (const auto& [name, value] : a) order.emplace_back(name);
  // Iteration is in name order: --v before color before zoom.
  EXPECT_EQ(order, (std::vector<std::string>{"--v", "color", "zoom"}));

  ComputedStyle copy = a;
  EXPECT_EQ(copy, a);
  // Changing the copy leaves the original's zoom at 1.
  copy["zoom"] = "2";
  EXPECT_NE(copy, a);
  EXPECT_EQ(a.at("zoom"), "1");
  // at on a missing name throws, as it does for std::map.
  EXPECT_THROW((void)a.at("margin"), std::out_of_range);

  const std::map<std::string, std::string> strings = {{"margin", "0"}, {"-x-y", "1"}};
  // A style built from a std::map of strings equals one built from the same pairs listed in
  // another order.
  EXPECT_EQ(ComputedStyle(strings), (ComputedStyle{{"-x-y", "1"}, {"margin", "0"}}));
  EXPECT_TRUE(ComputedStyle{}.empty());
}

// Names the system does not know pass through the cascade as text, in order,
// with inheritance, "inherit" and var() as for any other property.
TEST(ComputedStyleStorage, UnknownPropertiesInTheCascade) {
  using namespace style_test;
  // The div sets a custom --w, an unknown -x-shadow through var(), zoom and color; the p uses
  // inherit, a new unknown name and var() in border-width.
  const auto styled = style(
      "div { --w: 3px; -x-shadow: var(--w); zoom: 2; color: red } "
      "p { -x-shadow: inherit; zoom: inherit; -a: 1; border-width: var(--w) }",
      {el("div", {}, {el("p")})});
  const auto& div = at(styled, {0});
  std::vector<std::string> names;
  for (const auto& [name, value] : div.style) names.emplace_back(name);
  // The div lists -x-shadow, color, font-family and zoom in name order; --w is not among them,
  // while font-family appears even though this sheet never sets it.
  EXPECT_EQ(names, (std::vector<std::string>{"-x-shadow", "color", "font-family", "zoom"}));
  // var(--w) is replaced by 3px in an unknown property, just as in a known one.
  EXPECT_EQ(prop(div, "-x-shadow"), "3px");
  const auto& p = at(styled, {0, 0});
  // inherit gives the p the div's 3px for -x-shadow and 2 for zoom.
  EXPECT_EQ(prop(p, "-x-shadow"), "3px");
  EXPECT_EQ(prop(p, "zoom"), "2");
  EXPECT_EQ(prop(p, "-a"), "1");
  // color is inherited without the p naming it.
  EXPECT_EQ(prop(p, "color"), "red");
  EXPECT_EQ(prop(p, "border-width"), "3px");
}
