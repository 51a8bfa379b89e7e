#pragma once
// Block layout: one box of the box tree becomes one box fragment. Widths come
// from the available width and the box's style record; block children stack
// with collapsing vertical margins; inline content goes to the line builder.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "error.hpp"
#include "layout/boxgen.hpp"
#include "layout/fragment.hpp"
#include "layout/inline.hpp"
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
  // The positioned boxes that moving their frame must leave in place.
  std::vector<OuterAnchor> outer_anchors;
};

// collapse(a, b): the larger positive part plus the smaller negative part.
float collapse_margins(float a, float b);

// Lays the root box out and makes the root contain its floats.
fragment::Fragment layout_tree_with_images(boxgen::LayoutBox& root, const text::registry::FontRegistry& fonts,
                                           const ImageSettings& images, error::Diagnostics& diagnostics,
                                           float available_width);

// Stores the intrinsic width of every element image of the subtree.
void stamp_intrinsic_widths(boxgen::LayoutBox& box, const ImageSettings& images);

// A box at border-box position (x, y) in `available_width`: resolves its
// used width, then lays it out at that width.
fragment::Fragment layout_box(const boxgen::LayoutBox& box, LayoutContext& ctx, float x, float y,
                              float available_width, float parent_font_size);

// A box at border-box position (x, y) with border-box width `width`.
// `own_floats` lays the content out as a formatting context of its own
// (flex and grid items, table cells, atomic inline boxes).
fragment::Fragment layout_box_sized_impl(const boxgen::LayoutBox& box, const value::BoxStyle& style,
                                         LayoutContext& ctx, bool own_floats, float x, float y, float width);

// The entries of LayoutContext::outer_anchors recorded while one box was
// laid out in its frame.
struct AnchorRange {
  size_t begin = 0, end = 0;
};

// Moves a fragment laid out in frame `frame` into place: the whole subtree
// except, on each axis, the positioned descendants of `anchors` that were
// placed against a containing block outside that frame.
void move_from_frame(fragment::Fragment& f, float dx, float dy, const LayoutContext& ctx, AnchorRange anchors,
                     uint32_t frame);

// The top margin of a box collapsed with those of its first descendants.
float leading_margin(const boxgen::LayoutBox& box, const value::BoxStyle& style, float width, float font_size);

// The border-box origin of an absolutely or fixed positioned child from its
// insets and containing block; the static position where insets are auto.
std::pair<float, float> out_of_flow_origin(const value::BoxStyle& style, const LayoutContext& ctx, float cw,
                                           float static_x, float static_y);

// Whether the box starts a new block formatting context.
bool establishes_bfc(const boxgen::LayoutBox& box, value::FloatSide float_side, value::Position position);

// The image fragment of a replaced "img" box, or nothing (the box is then
// laid out as an ordinary box).
std::optional<fragment::Fragment> replaced_image_box(const boxgen::LayoutBox& box, const value::BoxStyle& style,
                                                     LayoutContext& ctx, float x, float y, float available_width);

// The text run of a text item, or nothing (other items, or no face).
std::optional<inline_::InlineRun> text_run(const boxgen::InlineItem& item, const text::registry::FontRegistry& fonts,
                                           float font_size, float containing_width);

// The text runs of a list of items, at containing width 0.
std::vector<inline_::InlineRun> build_runs(const std::vector<boxgen::InlineItem>& items,
                                           const text::registry::FontRegistry& fonts, float font_size);

// The line callback of a paragraph in a block formatting context: lines
// are narrowed by the floats their top lies beside.
inline_::LineCallback layout_lines(std::vector<FloatRect> floats, float content_left, float content_width,
                                   float content_top);

}  // namespace zelvo::layout::block
