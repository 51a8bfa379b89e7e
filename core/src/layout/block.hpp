#pragma once
// Block layout: the box driver and block flow. One box of the box tree
// becomes one box fragment; widths come from the available width and the
// box's style record; block children stack with collapsing vertical
// margins; inline content goes to the line builder, and every other kind of
// box to its formatting context (flex.hpp, grid.hpp, table.hpp). Floats and
// out-of-flow placement live in float.hpp.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "error.hpp"
#include "layout/boxgen.hpp"
#include "layout/context.hpp"
#include "layout/fragment.hpp"
#include "layout/layout.hpp"
#include "layout/style_record.hpp"
#include "text/registry.hpp"

namespace zelvo::layout::block {

// collapse(a, b): the larger positive part plus the smaller negative part.
float collapse_margins(float a, float b);

// Lays the root box out and makes the root contain its floats.
fragment::Fragment layout_tree_with_images(boxgen::LayoutBox& root, const text::registry::FontRegistry& fonts,
                                           const ImageSettings& images, error::Diagnostics& diagnostics,
                                           float available_width);

// A box at border-box position (x, y) in `available_width`: resolves its
// used width, then lays it out at that width.
fragment::Fragment layout_box(const boxgen::LayoutBox& box, LayoutContext& ctx, float x, float y,
                              float available_width, float parent_font_size);

// The used border-box width of a box in `avail`: its width or what its
// margins leave, within its limits; a table is never narrower than its
// columns need.
float used_width(const boxgen::LayoutBox& box, const value::BoxStyle& s, float avail,
                 const text::registry::FontRegistry& fonts);

// The border-box width of a box of auto width shrunk to fit `room`: its
// natural width, but not less than its min-content width, then within its
// own limits (percentages of `content_width`).
float shrink_to_fit_width(const boxgen::LayoutBox& child, const value::BoxStyle& cs,
                          const text::registry::FontRegistry& fonts, float room, float content_width);

// A box at border-box position (x, y) with border-box width `width`.
// `own_floats` lays the content out as a formatting context of its own
// (flex and grid items, table cells, atomic inline boxes).
//
// This is the one door through which every formatting context recurses:
// block children, floats, positioned boxes, atomic inline boxes, flex and
// grid items and table cells are all laid out through it.
fragment::Fragment layout_box_sized_impl(const boxgen::LayoutBox& box, const value::BoxStyle& style,
                                         LayoutContext& ctx, bool own_floats, float x, float y, float width);

// Moves a fragment laid out in frame `frame` into place: the whole subtree
// except, on each axis, the positioned descendants of `anchors` that were
// placed against a containing block outside that frame.
void move_from_frame(fragment::Fragment& f, float dx, float dy, const LayoutContext& ctx, AnchorRange anchors,
                     uint32_t frame);

// The top margin of a box collapsed with those of its first descendants.
float leading_margin(const boxgen::LayoutBox& box, const value::BoxStyle& style, float width, float font_size);

// Whether the box starts a new block formatting context.
bool establishes_bfc(const boxgen::LayoutBox& box, value::FloatSide float_side, value::Position position);

// The image fragment of a replaced "img" box, or nothing (the box is then
// laid out as an ordinary box).
std::optional<fragment::Fragment> replaced_image_box(const boxgen::LayoutBox& box, const value::BoxStyle& style,
                                                     LayoutContext& ctx, float x, float y, float available_width);

}  // namespace zelvo::layout::block
