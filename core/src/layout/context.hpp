#pragma once
// The state every formatting context hands down while it lays boxes out:
// the floats of the current block formatting context, the containing block
// of positioned descendants and the frames that boxes laid out at a
// provisional origin live in.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "error.hpp"
#include "layout/fragment.hpp"
#include "layout/layout.hpp"
#include "text/registry.hpp"

namespace zelvo::layout::block {

// One placed float: its margin box and its side (1 left, 2 right).
struct FloatRect {
  float left = 0, right = 0, top = 0, bottom = 0;
  uint8_t side = 1;
};

// An absolutely or fixed positioned box placed, on at least one axis,
// against a containing block of an outer frame (see LayoutContext::frame):
// for each axis, the frame whose coordinates its position is in.
struct OuterAnchor {
  uint32_t box_id = 0;
  uint32_t frame_x = 0, frame_y = 0;
};

// The state of one layout call handed down through every box.
struct LayoutContext {
  // The floats of the current block formatting context, in placement order.
  std::vector<FloatRect> floats;
  const text::registry::FontRegistry* fonts = nullptr;
  const ImageSettings* images = nullptr;
  error::Diagnostics* diagnostics = nullptr;
  // The containing block of absolutely positioned descendants; a height of
  // 0 means not known.
  fragment::Rect containing_block;
  // The definite content height offered as the basis of percentage
  // heights; 0 means not known.
  float percent_basis = 0;
  // The width of the containing block of fixed boxes (origin 0, 0).
  float page_width = 0;
  // Set while a flex or grid item is measured: only the size of the
  // measured box is read, so flex and grid containers inside it size
  // themselves without placing their items.
  bool sizes_only = false;
  // Boxes laid out at a provisional origin and moved into place afterwards
  // (atomic inline boxes, table cells) are laid out in a frame of their
  // own: `frame` is the depth of such frames, 0 where boxes are laid out
  // where they end up.
  uint32_t frame = 0;
  // The frame whose coordinates `containing_block` is in.
  uint32_t containing_block_frame = 0;
  // The id of the table whose captions were just laid out above it: its
  // own box is laid out next, without them (0 for none).
  uint32_t captions_laid_for = 0;
  // The positioned boxes that moving their frame must leave in place.
  std::vector<OuterAnchor> outer_anchors;
};

// The entries of LayoutContext::outer_anchors recorded while one box was
// laid out in its frame.
struct AnchorRange {
  size_t begin = 0, end = 0;
};

// The content box of a block container: its top left corner and width.
struct ContentBox {
  float x = 0, y = 0, width = 0;
};

}  // namespace zelvo::layout::block
