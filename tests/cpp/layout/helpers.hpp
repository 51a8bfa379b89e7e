/*
 * Builds small styled trees, runs the layout entry point on them, and measures or collects what
 * comes out, for the layout tests. The tree builders wrap a StyledElement or a text string into a
 * StyledNode and give each element a 16 px font size. lay_out sends the nodes through
 * zelvo::layout::layout and keeps the root fragment together with the diagnostics it produced.
 * Layout and text_width both take their faces from one font registry, which is built on the first
 * call to fonts() and shared by every later call.
 */
#pragma once
// Small builders for styled trees and measurements shared by the layout tests.
#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "layout/dump.hpp"
#include "layout/fragment.hpp"
#include "layout/layout.hpp"
#include "node.hpp"
#include "style/cascade.hpp"
#include "text/registry.hpp"

namespace layout_test {

using zelvo::style::cascade::ComputedStyle;
using zelvo::style::cascade::StyledElement;
using zelvo::style::cascade::StyledNode;
using zelvo::layout::fragment::Fragment;

inline const zelvo::text::registry::FontRegistry& fonts() {
  // A function-local static is built once, on first use, and every caller gets the same registry,
  // so face pointers taken from one layout stay valid for all the tests.
  static const auto registry = zelvo::text::registry::FontRegistry::new_();
  return registry;
}

// Every element carries a 16 px font size unless the style says otherwise.
inline StyledNode el(std::string tag, ComputedStyle style = {}, std::vector<StyledNode> children = {},
                     std::vector<zelvo::node::Attr> attrs = {}) {
  style.emplace("font-size", "16px");
  StyledElement e;
  e.tag = zelvo::node::ElementTag::html(std::move(tag));
  e.attrs = std::move(attrs);
  e.style = std::move(style);
  e.children = std::move(children);
  return StyledNode{std::move(e)};
}

inline StyledNode t_el(zelvo::node::TKind kind, std::vector<zelvo::node::Attr> attrs = {}) {
  StyledElement e;
  e.tag = zelvo::node::ElementTag::t(kind);
  e.attrs = std::move(attrs);
  // Unlike el, this replaces the whole style with the 16 px font size and leaves the element
  // without children.
  e.style = {{"font-size", "16px"}};
  return StyledNode{std::move(e)};
}

inline StyledNode text(std::string s) { return StyledNode{StyledNode::Text{std::move(s)}}; }

inline ComputedStyle inline_style(ComputedStyle extra = {}) {
  // emplace keeps a display that the caller already put in extra.
  extra.emplace("display", "inline");
  return extra;
}

struct Laid {
  Fragment root;
  zelvo::error::Diagnostics diagnostics;
};

inline Laid lay_out(const std::vector<StyledNode>& nodes, float width = 600) {
  Laid out;
  out.root = zelvo::layout::layout(nodes, fonts(), out.diagnostics, width);
  return out;
}

// The advance of a text in the default face at 16 px.
inline float text_width(const std::string& s, float size = 16) {
  const auto* face = fonts().select({}, 400, false);
  int64_t advance = 0;
  for (const auto& g : face->shape(s)) advance += g.x_advance;
  // Font units become pixels through size over units_per_em; for example, with 2048 units per em,
  // an advance of 1024 units at 16 px is 8 px.
  return size / float(face->metrics.units_per_em) * float(advance);
}

// The text fragments of a subtree in paint order.
inline std::vector<const Fragment*> text_fragments(const Fragment& root) {
  // Depth-first walk on an explicit stack that visits every fragment. The children of text
  // fragments are visited as well.
  std::vector<const Fragment*> out, work{&root};
  while (!work.empty()) {
    const Fragment* f = work.back();
    work.pop_back();
    if (f->text()) out.push_back(f);
    // The children are pushed in reverse so that the first child is popped first, which keeps the
    // output in tree order.
    for (auto it = f->children.rbegin(); it != f->children.rend(); ++it) work.push_back(&*it);
  }
  return out;
}

}  // namespace layout_test
