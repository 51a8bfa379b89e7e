#pragma once
// Intrinsic widths, read by shrink-to-fit sizing (floats, atomic inline
// boxes, flex items, table columns): the natural (max-content) and
// minimum-content border-box widths of a box, measured from the box tree
// alone at a 16 px reference font size and memoised on the box for the
// layout call.
#include <vector>

#include "layout/boxgen.hpp"
#include "text/registry.hpp"

namespace zelvo::layout::flex {

// The width the box takes when nothing wraps, padding and borders included,
// within its own px min-width and max-width.
float natural_width(const boxgen::LayoutBox& box, const text::registry::FontRegistry& fonts);
// The width below which the box overflows: its widest unbreakable piece.
float min_content_width(const boxgen::LayoutBox& box, const text::registry::FontRegistry& fonts);
// The same two widths before the box's own px min-width and max-width
// apply: the content size the flex and grid engine measures an item at. The
// engine applies the item's limits itself where they belong, which is not
// to a flex item's base size.
float natural_width_unclamped(const boxgen::LayoutBox& box, const text::registry::FontRegistry& fonts);
float min_content_width_unclamped(const boxgen::LayoutBox& box, const text::registry::FontRegistry& fonts);
// The minimum-content width of the box's content with its padding and
// borders, whatever width the box sets itself: what a flex item's content
// needs before its own width caps it.
float content_min_width(const boxgen::LayoutBox& box, const text::registry::FontRegistry& fonts);
// The greatest natural width among the in-flow children, margins included;
// 0 for none.
float kids_natural(const std::vector<boxgen::LayoutBox>& children, const text::registry::FontRegistry& fonts);

}  // namespace zelvo::layout::flex
