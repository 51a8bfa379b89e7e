/*
 * Builds node trees for the style tests and runs them through the cascade. text, el and t_el wrap
 * the Node factories for text, HTML elements and t: elements; style turns a stylesheet into a
 * cascade and styles a forest of nodes with it; at and prop then read the result by element path
 * and property name. A test builds its nodes first, calls style once, then queries the returned
 * list.
 */
#pragma once
// Small builders for document trees in the style tests.
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "node.hpp"
#include "style/cascade.hpp"
#include "style/style.hpp"

namespace style_test {

using zelvo::node::Attr;
using zelvo::node::Node;

inline Node text(std::string t) { return Node::text(std::move(t)); }

inline Node el(std::string tag, std::vector<Attr> attrs = {}, std::vector<Node> children = {}) {
  return Node::element(zelvo::node::Element(zelvo::node::ElementTag::html(std::move(tag)), std::move(attrs),
                                            std::move(children)));
}

inline Node t_el(zelvo::node::TKind kind, std::vector<Attr> attrs = {}, std::vector<Node> children = {}) {
  return Node::element(zelvo::node::Element(zelvo::node::ElementTag::t(kind), std::move(attrs), std::move(children)));
}

using Styled = std::vector<zelvo::style::cascade::StyledNode>;

// The second and third arguments to build_cascade are always empty here, so only the given css
// supplies rules.
inline Styled style(const std::string& css, const std::vector<Node>& nodes) {
  return zelvo::style::cascade::style_tree(nodes, zelvo::style::build_cascade(css, "", {}));
}

// The styled element reached by element indices (text nodes not counted).
inline const zelvo::style::cascade::StyledElement& at(const Styled& list, std::initializer_list<size_t> path) {
  const Styled* current = &list;
  const zelvo::style::cascade::StyledElement* found = nullptr;
  // Each index counts only element nodes at the current level, skipping text. For path {1, 0} this
  // takes the second top-level element, then that element's first element child. An index past the
  // last element throws out_of_range.
  for (size_t index : path) {
    size_t k = 0;
    found = nullptr;
    for (const auto& n : *current)
      if (const auto* e = n.if_element()) {
        if (k++ == index) {
          found = e;
          break;
        }
      }
    if (!found) throw std::out_of_range("no such element");
    current = &found->children;
  }
  return *found;
}

// A property's value, or "<absent>".
inline std::string prop(const zelvo::style::cascade::StyledElement& e, const std::string& name) {
  // Names beginning with -- are custom properties, looked up through custom_property instead of
  // the style map. Both lookups return <absent> when the name is not found.
  if (name.starts_with("--")) {
    const std::string* value = e.custom_property(name);
    return value ? *value : "<absent>";
  }
  auto it = e.style.find(name);
  return it == e.style.end() ? "<absent>" : it->second;
}

}  // namespace style_test
