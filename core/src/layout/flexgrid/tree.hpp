#pragma once
// The flexbox and grid engine: one tree per container, a root (display flex
// or grid) whose children are leaves. A leaf is sized by the caller through
// a measure callback; a nested container is laid out by its own tree and
// answers the outer tree's measure requests.
//
// This header is the engine's only face; the rest of the folder (the flex
// and grid algorithms, the shared resolution helpers) is internal to it.
//
// Items keep child order (no `order`); grid auto-placement is row-major and
// sparse; implicit grid tracks are auto; grid lines have numbers, not names.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "layout/flexgrid/style.hpp"

namespace zelvo::layout::flexgrid {

using NodeId = std::uint32_t;

// Space offered to a leaf along one axis.
struct AvailableSpace {
  enum class Kind : std::uint8_t { Definite, MinContent, MaxContent };
  Kind kind = Kind::MaxContent;
  float value = 0;  // Definite only

  static constexpr AvailableSpace definite(float px) { return {Kind::Definite, px}; }
  static constexpr AvailableSpace min_content() { return {Kind::MinContent, 0}; }
  static constexpr AvailableSpace max_content() { return {Kind::MaxContent, 0}; }
  bool operator==(const AvailableSpace&) const = default;
};

// One request to size a leaf. A known dimension is decided already: the
// answer for that axis is ignored.
struct MeasureRequest {
  NodeId node = 0;
  std::optional<std::size_t> context;
  std::optional<float> known_width;
  std::optional<float> known_height;
  AvailableSpace available_width;
  AvailableSpace available_height;
  // Clear when only the width of the answer is read (an intrinsic width):
  // the height may then be answered as 0.
  bool height_wanted = true;
};

// Returns the leaf's border-box size. Non-finite or negative answers are
// read as 0.
using MeasureFunction = std::function<Size<float>(const MeasureRequest&)>;

// Position relative to the root's border box (the root itself sits at 0, 0)
// and border-box size, in px.
struct Layout {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  bool operator==(const Layout&) const = default;
};

// Longest track list and largest grid extent per axis, and longest span:
// beyond it tracks are dropped and placements clamped.
inline constexpr std::int32_t kMaxTracks = 10000;

class Tree {
 public:
  // Rounding of final positions and sizes to whole pixels is on by default.
  Tree() = default;

  // A leaf with the caller's context value (the child's index).
  std::optional<NodeId> new_leaf(const Style& style, std::optional<std::size_t> context);
  // A container over leaves made by this tree that have no parent yet.
  // Refused (nothing) when a child is unknown, a container, or taken.
  std::optional<NodeId> new_root(const Style& style, std::span<const NodeId> children);

  void set_rounding(bool enabled) { rounding_ = enabled; }
  bool rounding() const { return rounding_; }

  const Style& style(NodeId node) const;
  std::optional<std::size_t> context(NodeId node) const;
  std::span<const NodeId> children(NodeId node) const;

  // Lays out the root and its leaves with a definite available width and a
  // max-content available height.
  void compute(NodeId root, float available_width, const MeasureFunction& measure);

  // The rounded layout when rounding is on, the unrounded one otherwise;
  // all zero before the node has been computed.
  Layout layout(NodeId node) const;
  Layout unrounded_layout(NodeId node) const;

 private:
  struct Node {
    Style style;
    std::optional<std::size_t> context;
    std::vector<NodeId> children;
    bool is_root = false;
    bool has_parent = false;
    Layout unrounded;
    Layout rounded;
  };
  const Node& node_at(NodeId node) const;

  std::vector<Node> nodes_;
  bool rounding_ = true;
};

}  // namespace zelvo::layout::flexgrid
