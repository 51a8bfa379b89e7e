/*
 * Tests CustomProperties, maps of custom properties built by applying a list of changes to a
 * parent map, with nullptr standing for the empty map. A result shares unchanged entries with its
 * parent, and held counts the changes stored at its own level. A map derived from a long chain
 * copies the chain flat once and reports the copied entries through folded. Equality and hash
 * depend on contents only.
 */
#include "style/custom.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zelvo::style::custom::CustomProperties;
using zelvo::style::custom::CustomPtr;
using zelvo::style::custom::make_property;
using zelvo::style::custom::Property;

using Changes = std::vector<CustomProperties::Change>;

CustomProperties::Change set(const char* name, const char* value) { return {name, make_property(name, value)}; }
// A change with a null property removes the name.
CustomProperties::Change remove(const char* name) { return {name, nullptr}; }

std::string dump(const CustomPtr& map) {
  std::string out;
  // A null map dumps as the empty string.
  if (map) map->for_each([&](const Property& p) { out += p.name + "=" + p.value + ";"; });
  return out;
}

TEST(CustomProperties, ChangesOverASharedMap) {
  const CustomPtr root = CustomProperties::apply(nullptr, Changes{set("--a", "1"), set("--b", "2"), set("--c", "3")});
  const CustomPtr child = CustomProperties::apply(root, Changes{set("--b", "9"), remove("--c"), set("--d", "4")});
  EXPECT_EQ(dump(root), "--a=1;--b=2;--c=3;");
  EXPECT_EQ(dump(child), "--a=1;--b=9;--d=4;");
  EXPECT_EQ(child->size(), 3u);
  EXPECT_EQ(child->find("--c"), nullptr);
  // The child points at the root's --a entry itself.
  EXPECT_EQ(child->find("--a"), root->find("--a"));  // shared, not copied
  // held is 3 for the child's three changes, the removal of --c among them.
  EXPECT_EQ(child->held(), 3u);

  // Changes that change nothing give the map itself; removing everything gives none.
  EXPECT_EQ(CustomProperties::apply(root, Changes{set("--a", "1"), remove("--x")}), root);
  EXPECT_EQ(CustomProperties::apply(root, Changes{remove("--a"), remove("--b"), remove("--c")}), nullptr);
  EXPECT_EQ(CustomProperties::apply(nullptr, Changes{remove("--a")}), nullptr);
}

TEST(CustomProperties, EqualMapsAreEqualWhateverTheirRoute) {
  const CustomPtr root = CustomProperties::apply(nullptr, Changes{set("--a", "1"), set("--b", "2")});
  const CustomPtr there = CustomProperties::apply(root, Changes{set("--b", "5")});
  const CustomPtr back = CustomProperties::apply(there, Changes{set("--b", "2")});
  const CustomPtr flat = CustomProperties::apply(nullptr, Changes{set("--a", "1"), set("--b", "2")});
  // back returns to the root's values by way of a detour, while flat builds them directly; both
  // must equal root and hash the same.
  for (const CustomPtr& same : {back, flat}) {
    EXPECT_EQ(*same, *root);
    EXPECT_EQ(same->hash(), root->hash());
  }
  EXPECT_FALSE(*there == *root);
  EXPECT_NE(there->hash(), root->hash());
}

TEST(CustomProperties, ManyChangesAreFoldedOnceForTheMapsDerivedFromThem) {
  Changes listed, many;
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back("--p" + std::to_string(1000 + i));
  for (int i = 0; i < 100; ++i) listed.push_back(set(names[i].c_str(), "1"));
  for (int i = 100; i < 200; ++i) many.push_back(set(names[i].c_str(), "2"));
  const CustomPtr root = CustomProperties::apply(nullptr, listed);
  // wide stores the 100 new entries over the 100 of root.
  const CustomPtr wide = CustomProperties::apply(root, many);
  EXPECT_EQ(wide->held(), 100u);
  const CustomPtr first = CustomProperties::apply(wide, Changes{set("--z", "1")});
  const CustomPtr second = CustomProperties::apply(wide, Changes{set("--z", "2")});
  // The first map derived from wide copies all 200 of wide's entries flat.
  EXPECT_EQ(first->folded(), 200u);
  EXPECT_EQ(second->folded(), 0u);  // the flat copy is made once
  EXPECT_EQ(first->held(), 1u);
  // first holds only --z itself, yet sees 201 entries.
  EXPECT_EQ(first->size(), 201u);
  // The flat copy shares entries rather than rebuilding them.
  EXPECT_EQ(first->find("--p1150"), wide->find("--p1150"));
  // Setting --z to 2 over first yields the same contents as second.
  EXPECT_EQ(dump(CustomProperties::apply(first, Changes{set("--z", "2")})), dump(second));
}

}  // namespace
