// Cross-checks the memoised matcher against a plain backtracking matcher
// on random trees and selectors.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "tree.hpp"

using namespace zelvo::style;
using namespace style_test;
using cascade::Ctx;

namespace {

// A sibling context as the plain matcher sees it: the list it belongs to and
// its place in it.
struct Place {
  // The sibling list this place belongs to, owned either by keep in compare or by the test's local
  // html and body lists.
  const std::vector<Ctx>* list;
  // Index of the place within list.
  size_t position;
};

// Checks compounds 0 to k - 1 of s against the path, given that path[j] matched compound k. It
// tries every candidate, backtracks, and returns true as soon as any choice matches all of them; k
// of 0 means nothing is left to match.
bool plain_ancestors(const selector::Selector& s, size_t k, const std::vector<Place>& path, size_t j) {
  if (k == 0) return true;
  const auto& left = s.compounds[k - 1];
  const Place& here = path[j];
  switch (s.combinators[k - 1]) {
    case selector::Combinator::Child:
      // A child combinator needs path[j - 1], the parent, to match, and the remaining compounds to
      // match from there.
      return j > 0 && cascade::compound_matches(left, (*path[j - 1].list)[path[j - 1].position]) &&
             plain_ancestors(s, k - 1, path, j - 1);
    case selector::Combinator::Descendant:
      // Counts i down from j - 1 to 0, trying each ancestor in turn.
      for (size_t i = j; i-- > 0;)
        if (cascade::compound_matches(left, (*path[i].list)[path[i].position]) && plain_ancestors(s, k - 1, path, i))
          return true;
      return false;
    case selector::Combinator::NextSibling:
    case selector::Combinator::SubsequentSibling: {
      const bool next_only = s.combinators[k - 1] == selector::Combinator::NextSibling;
      // Scans earlier siblings from the nearest back to the first.
      for (size_t t = here.position; t-- > 0;) {
        if (cascade::compound_matches(left, (*here.list)[t])) {
          // The sibling replaces path[j] while keeping the same ancestors.
          std::vector<Place> moved(path.begin(), path.begin() + static_cast<long>(j));
          moved.push_back({here.list, t});
          if (plain_ancestors(s, k - 1, moved, j)) return true;
        }
        // The next-sibling combinator only looks at the immediately preceding element, whether it
        // matched or not.
        if (next_only) break;
      }
      return false;
    }
  }
  return false;
}

// Builds a tree at most six levels deep, with up to three children per node, random tags and
// classes, and an occasional id i.
Node random_tree(std::mt19937& rng, int depth) {
  static const char* kTags[] = {"a", "b", "c"};
  static const char* kClasses[] = {"", "x", "y", "x y"};
  std::vector<Node> children;
  if (depth < 5) {
    const int n = static_cast<int>(rng() % 4);
    for (int i = 0; i < n; ++i) children.push_back(random_tree(rng, depth + 1));
  }
  std::vector<Attr> attrs;
  // The empty class entry means no class attribute.
  if (const char* cls = kClasses[rng() % 4]; *cls) attrs.push_back({"class", cls});
  if (rng() % 4 == 0) attrs.push_back({"id", "i"});
  return el(kTags[rng() % 3], std::move(attrs), std::move(children));
}

// One compound followed by up to three combinator-compound pairs.
std::string random_selector(std::mt19937& rng) {
  static const char* kCompounds[] = {"a",           "b",         "c",  ".x",     ".y", "*", "a.x",
                                     ":first-child", "b:not(.y)", "#i", "b#i.x", ".y.x"};
  static const char* kCombinators[] = {" ", " > ", " + ", " ~ "};
  constexpr size_t kCount = std::size(kCompounds);
  std::string s = kCompounds[rng() % kCount];
  const int extra = static_cast<int>(rng() % 4);
  for (int i = 0; i < extra; ++i) s += std::string(kCombinators[rng() % 4]) + kCompounds[rng() % kCount];
  return s;
}

// Walks the styled tree beside the plain contexts and compares.
void compare(const std::vector<Node>& nodes, const Styled& styled, std::vector<Place>& path,
             std::vector<std::unique_ptr<std::vector<Ctx>>>& keep, const selector::Selector& sel, int& checked) {
  auto list = std::make_unique<std::vector<Ctx>>();
  const auto places = cascade::positions(nodes);
  size_t k = 0;
  for (const auto& n : nodes)
    if (const auto* e = n.if_element()) list->push_back(cascade::ctx_of(*e, places[k++], nullptr));
  // siblings is set only after the list is complete, since push_back may move the elements and
  // leave earlier pointers dangling.
  for (auto& c : *list) c.siblings = list->data();
  k = 0;
  size_t s = 0;
  for (const auto& n : nodes) {
    const auto* e = n.if_element();
    if (!e) continue;
    while (!styled[s].if_element()) ++s;
    const auto& out = styled[s++].as_element();
    path.push_back({list.get(), k++});
    const Ctx& subject = (*list)[k - 1];
    // The plain answer: the subject matches the last compound, and the remaining compounds match
    // leftwards from the end of the path.
    const bool expected = cascade::compound_matches(sel.compounds.back(), subject) &&
                          plain_ancestors(sel, sel.compounds.size() - 1, path, path.size() - 1);
    // The memoised matcher's verdict is whether the styled element received m.
    EXPECT_EQ(out.style.count("m") == 1, expected);
    ++checked;
    compare(e->children, out.children, path, keep, sel, checked);
    path.pop_back();
  }
  // keep holds every list until the whole walk ends.
  keep.push_back(std::move(list));
}

}  // namespace

TEST(Matching, AgreesWithPlainBacktracking) {
  std::mt19937 rng(7);
  int checked = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<Node> nodes;
    for (int i = 0; i < 3; ++i) nodes.push_back(random_tree(rng, 0));
    const std::string text = random_selector(rng);
    const auto sel = selector::parse_selector(text);
    ASSERT_TRUE(sel) << text;
    const auto styled = style(text + " { m: 1 }", nodes);
    // The plain path starts at the synthetic html and body elements.
    const zelvo::node::Element html(zelvo::node::ElementTag::html("html"));
    const zelvo::node::Element body(zelvo::node::ElementTag::html("body"));
    std::vector<Ctx> html_list = {cascade::ctx_of(html, {}, nullptr)};
    std::vector<Ctx> body_list = {cascade::ctx_of(body, {}, nullptr)};
    html_list[0].siblings = html_list.data();
    body_list[0].siblings = body_list.data();
    // Descendant combinators may match html or body, so the plain path begins with them as
    // one-element lists.
    std::vector<Place> path = {{&html_list, 0}, {&body_list, 0}};
    std::vector<std::unique_ptr<std::vector<Ctx>>> keep;
    SCOPED_TRACE(text);
    compare(nodes, styled, path, keep, *sel, checked);
  }
  // More than 1000 checked elements shows the rounds did not come out nearly empty.
  EXPECT_GT(checked, 1000);
}
