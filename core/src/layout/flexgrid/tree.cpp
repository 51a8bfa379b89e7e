/*
 * Keeps every node in one vector indexed by its NodeId. new_leaf and new_root append to it, and
 * new_root claims its children through has_parent. compute turns a root's style into a Container,
 * hands it to the grid or flex solver, and stores a cleaned and a rounded box on the root and each
 * child. layout reads one of the two according to rounding_. Unknown ids read as an empty node, so
 * the accessors never index past the vector.
 */
#include "layout/flexgrid/tree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "layout/flexgrid/flex_algorithm.hpp"
#include "layout/flexgrid/grid_algorithm.hpp"
#include "layout/flexgrid/resolve.hpp"

namespace zelvo::layout::flexgrid {

namespace {

// Rounds one node's box so that edges shared in the unrounded layout stay
// shared: each edge is rounded on its own.
Layout round_box(const Layout& box) {
  // Rounding the right and bottom edges, not the sizes, keeps shared edges shared: x 0.4, width
  // 0.4 gives left 0, right round(0.8) = 1, width 1, and a neighbour starting at 0.8 also starts
  // at 1.
  const float left = std::round(box.x), top = std::round(box.y);
  return {left, top, std::round(box.x + box.width) - left, std::round(box.y + box.height) - top};
}

Layout clean_box(const Layout& box) {
  return {clean(box.x), clean(box.y), clean_size(box.width), clean_size(box.height)};
}

}  // namespace

std::optional<NodeId> Tree::new_leaf(const Style& style, std::optional<std::size_t> context) {
  // The new id is the current size, so refusal here keeps every id below the NodeId maximum.
  if (nodes_.size() >= std::numeric_limits<NodeId>::max()) return std::nullopt;
  Node node;
  node.style = style;
  node.context = context;
  nodes_.push_back(std::move(node));
  return static_cast<NodeId>(nodes_.size() - 1);
}

std::optional<NodeId> Tree::new_root(const Style& style, std::span<const NodeId> children) {
  if (nodes_.size() >= std::numeric_limits<NodeId>::max()) return std::nullopt;
  // A leaf listed twice is found taken on its second appearance.
  for (std::size_t i = 0; i < children.size(); ++i) {
    const NodeId child = children[i];
    if (child >= nodes_.size() || nodes_[child].is_root || nodes_[child].has_parent) {
      // Releases the children claimed so far, so a refused root leaves every leaf free again,
      // including the first copy of a duplicate.
      for (std::size_t j = 0; j < i; ++j) nodes_[children[j]].has_parent = false;
      return std::nullopt;
    }
    nodes_[child].has_parent = true;
  }
  Node node;
  node.style = style;
  node.is_root = true;
  node.children.assign(children.begin(), children.end());
  nodes_.push_back(std::move(node));
  return static_cast<NodeId>(nodes_.size() - 1);
}

const Tree::Node& Tree::node_at(NodeId node) const {
  // Unknown ids get a default style, no children and an all-zero layout.
  static const Node missing{};
  return node < nodes_.size() ? nodes_[node] : missing;
}

const Style& Tree::style(NodeId node) const { return node_at(node).style; }
std::optional<std::size_t> Tree::context(NodeId node) const { return node_at(node).context; }
std::span<const NodeId> Tree::children(NodeId node) const { return node_at(node).children; }

Layout Tree::layout(NodeId node) const { return rounding_ ? node_at(node).rounded : node_at(node).unrounded; }
Layout Tree::unrounded_layout(NodeId node) const { return node_at(node).unrounded; }

void Tree::compute(NodeId root, float available_width, const MeasureFunction& measure) {
  if (root >= nodes_.size()) return;
  Node& node = nodes_[root];
  const Style& s = node.style;
  const float available = clean_size(available_width);

  Container c;
  c.style = &s;
  c.measure = &measure;
  // Padding and border percentages resolve against the available width; a negative result counts
  // as 0.
  auto edge = [&](LengthPercentage v) { return std::max(resolve(v, available), 0.0f); };
  c.padding = {edge(s.padding.left), edge(s.padding.right), edge(s.padding.top), edge(s.padding.bottom)};
  c.border = {edge(s.border.left), edge(s.border.right), edge(s.border.top), edge(s.border.bottom)};
  const float edges_x = c.padding.left + c.padding.right + c.border.left + c.border.right;
  const float edges_y = c.padding.top + c.padding.bottom + c.border.top + c.border.bottom;

  // The root fills the available width unless it has a width of its own;
  // percentages of height have no definite base and count as auto.
  const float min_w = std::max(resolve_min(s.min_size.width, available), edges_x);
  const float max_w = resolve_max(s.max_size.width, available);
  // Example: available 300, width auto, max-width 200 gives 200. min_w is at least edges_x, and
  // min wins in clamp_size, so the width always holds its padding and border.
  c.width = clamp_size(clean_size(resolve(s.size.width, available).value_or(available)), min_w, max_w);
  c.min_height = std::max(resolve_min(s.min_size.height, std::nullopt), edges_y);
  c.max_height = resolve_max(s.max_size.height, std::nullopt);
  // Only a length gives a definite height; otherwise c.height stays empty and the solver decides
  // used_height.
  if (const auto height = resolve(s.size.height, std::nullopt)) {
    c.height = clamp_size(clean_size(*height), c.min_height, c.max_height);
  }

  for (const NodeId child : node.children) c.leaves.push_back({child, &nodes_[child].style, nodes_[child].context});
  if (s.display == Display::Grid) solve_grid(c);
  else solve_flex(c);

  // The solver is expected to fill c.boxes with one box per leaf, in child order, as indexed
  // below.
  node.unrounded = clean_box({0, 0, c.width, c.used_height});
  node.rounded = round_box(node.unrounded);
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    Node& leaf = nodes_[node.children[i]];
    leaf.unrounded = clean_box(c.boxes[i]);
    leaf.rounded = round_box(leaf.unrounded);
  }
}

}  // namespace zelvo::layout::flexgrid
