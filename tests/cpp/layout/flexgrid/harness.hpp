#pragma once
// A small container builder for the engine tests: leaves with a content
// model answered by the measure callback the way layout answers it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "layout/flexgrid/tree.hpp"

namespace flexgrid_test {

using namespace zelvo::layout::flexgrid;

// Content of a leaf: its natural (max-content) width, its min-content
// width (0: the natural width) and its height, or, with `line` set, text
// that wraps into lines of `line` px at widths below the natural width.
struct Content {
  float width = 0;
  float height = 0;
  float line = 0;
  float min_width = 0;
};

struct TestLeaf {
  Style style;
  Content content;
};

inline Size<float> answer(const Content& content, const MeasureRequest& r) {
  float w = 0;
  if (r.known_width) {
    w = *r.known_width;
  } else if (r.available_width.kind == AvailableSpace::Kind::MinContent) {
    w = content.min_width > 0 ? content.min_width : content.width;
  } else if (r.available_width.kind == AvailableSpace::Kind::MaxContent) {
    w = content.width;
  } else {
    w = std::min(content.width, r.available_width.value);
  }
  float h = content.height;
  if (content.line > 0) h = content.line * std::ceil(content.width / std::max(w, 1.0f) - 1e-4f);
  return {w, r.known_height ? *r.known_height : h};
}

struct Built {
  Tree tree;
  NodeId root = 0;
  std::vector<NodeId> leaves;
  std::vector<MeasureRequest> requests;
};

// Builds and computes one container; rounding off so fractions show.
inline void build(Built& out, const Style& container, const std::vector<TestLeaf>& leaves, float width,
                  bool rounding = false) {
  out.tree.set_rounding(rounding);
  for (std::size_t i = 0; i < leaves.size(); ++i) out.leaves.push_back(*out.tree.new_leaf(leaves[i].style, i));
  out.root = *out.tree.new_root(container, out.leaves);
  out.tree.compute(out.root, width, [&](const MeasureRequest& r) {
    out.requests.push_back(r);
    return answer(leaves.at(*r.context).content, r);
  });
}

inline std::string show(const Layout& l) {
  return "(" + std::to_string(l.x) + ", " + std::to_string(l.y) + ", " + std::to_string(l.width) + ", " +
         std::to_string(l.height) + ")";
}

inline void expect_near(const Layout& got, const Layout& want, const std::string& what) {
  const bool close = std::fabs(got.x - want.x) < 0.01f && std::fabs(got.y - want.y) < 0.01f &&
                     std::fabs(got.width - want.width) < 0.01f && std::fabs(got.height - want.height) < 0.01f;
  EXPECT_TRUE(close) << what << ": got " << show(got) << ", want " << show(want);
}

// A case of a table: container, leaves, available width, the expected
// root size and leaf boxes.
struct Case {
  std::string name;
  Style container;
  std::vector<TestLeaf> leaves;
  float width = 0;
  Size<float> root;
  std::vector<Layout> boxes;
};

inline void check(const Case& c) {
  Built b;
  build(b, c.container, c.leaves, c.width);
  const Layout root = b.tree.layout(b.root);
  expect_near(root, {0, 0, c.root.width, c.root.height}, c.name + " root");
  ASSERT_EQ(c.boxes.size(), c.leaves.size()) << c.name;
  for (std::size_t i = 0; i < c.boxes.size(); ++i) {
    expect_near(b.tree.layout(b.leaves[i]), c.boxes[i], c.name + " leaf " + std::to_string(i));
  }
}

// Style shorthands.
inline Dimension px(float v) { return Dimension::length(v); }
inline Dimension pct(float v) { return Dimension::percent(v); }

inline TestLeaf fixed(float w, float h) { return {Style{}, {w, h}}; }
inline TestLeaf with(Style s, float w, float h) { return {s, {w, h}}; }

}  // namespace flexgrid_test
