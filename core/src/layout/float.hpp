#pragma once
// Floats and out-of-flow boxes in a block formatting context: the room the
// floats leave at a height, where a float lands and how far a box clears
// them, the line widths of a paragraph beside them, and the origin of
// relatively, absolutely and fixed positioned boxes.
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "layout/boxgen.hpp"
#include "layout/context.hpp"
#include "layout/fragment.hpp"
#include "layout/inline.hpp"
#include "layout/style_record.hpp"

namespace zelvo::layout::block {

// The room left between the floats at one height.
struct Band {
  float left = 0, width = 0;
};

// The room left between the floats at height y inside (cx, cw); at least
// 1 px wide.
Band float_band(const std::vector<FloatRect>& floats, float y, float cx, float cw);

// Where a box that starts a block formatting context goes beside the floats:
// from `top` down, the first height at which its border box fits between
// them, moving down to the next float bottom while it does not; below the
// floats it always fits. A margin on a float's side may lie under that float
// (only what reaches past it takes room), a margin on a side without floats
// may stick out of the container, and a negative margin makes no room.
// `border_width` gives the border-box width the box takes in a frame of a
// given width (its auto width is the frame less both margins). Returns the
// border-box top and the frame to lay the box out in: its border box starts
// at the frame's left plus margin_left. Where no float narrows the line, the
// frame is the content box (cx, cw), as in the flow.
struct BandPlacement {
  float top = 0;
  float left = 0, width = 0;  // the frame
};
BandPlacement place_beside_floats(const std::vector<FloatRect>& floats, float top, float cx, float cw,
                                  float margin_left, float margin_right,
                                  const std::function<float(float)>& border_width);

// The lowest bottom among the floats; 0 for none.
float lowest_float_bottom(const std::vector<FloatRect>& floats);

// The floats that can narrow a line whose top is at or below `top`.
std::vector<FloatRect> floats_reaching(const std::vector<FloatRect>& floats, float top);

// The narrowest room the floats leave beside the lines of a paragraph whose
// content box starts at `content`: an atomic inline box of auto width fits
// in it wherever it lands, as a word does.
float narrowest_line(const std::vector<FloatRect>& floats, ContentBox content);

// The line callback of a paragraph in a block formatting context: lines
// are narrowed by the floats their top lies beside.
inline_::LineCallback layout_lines(std::vector<FloatRect> floats, float content_left, float content_width,
                                   float content_top);

// The cursor after clearance: the bottom of the floats the child clears,
// when that lies below the float line.
std::optional<float> clearance(const boxgen::LayoutBox& child, const std::vector<FloatRect>& floats,
                               float float_line);

// A left or right float: shrink-to-fit unless sized by an image or a width,
// pushed down until the band at its top is wide enough, then registered in
// the float list. The cursor does not move.
fragment::Fragment place_float(const boxgen::LayoutBox& child, const value::BoxStyle& cs, LayoutContext& ctx,
                               ContentBox content, float float_line, float font_size);

// The offsets of a relatively (or sticky) positioned box; percentages of
// the parent's content width on both axes.
std::pair<float, float> relative_offsets(const value::BoxStyle& cs, float cw);

// The border-box origin of an absolutely or fixed positioned child from its
// insets and containing block (the padding box of the nearest positioned
// ancestor); the static position where insets are auto. `width` is the
// child's border-box width when it is known, else it is resolved from the
// child's own width.
std::pair<float, float> out_of_flow_origin(const value::BoxStyle& style, const LayoutContext& ctx, float cw,
                                           float static_x, float static_y,
                                           std::optional<float> width = std::nullopt);

// Places an absolutely or fixed positioned child against its containing
// block. `placed_at_once` is false for a deferred child, whose containing
// block height is the parent's finished content height.
fragment::Fragment place_out_of_flow(const boxgen::LayoutBox& child, const value::BoxStyle& cs, LayoutContext& ctx,
                                     float cw, float static_x, float static_y, float font_size,
                                     bool placed_at_once);

}  // namespace zelvo::layout::block
