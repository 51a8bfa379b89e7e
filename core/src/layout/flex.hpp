#pragma once
// Flex containers. A flex or grid container is laid out by the flexbox and
// grid engine (flexgrid/tree.hpp): one engine tree per container, a leaf per
// child box sized by laying the child out with block layout, then every
// child laid out at the size and position the engine decided. The leaves,
// measuring, solving and placing here serve grid containers too (grid.hpp).
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "layout/boxgen.hpp"
#include "layout/context.hpp"
#include "layout/flexgrid/tree.hpp"
#include "layout/fragment.hpp"
#include "layout/layout.hpp"
#include "layout/style_record.hpp"
#include "style/cascade.hpp"
#include "text/registry.hpp"

namespace zelvo::layout::flex {

namespace fg = flexgrid;

// ---- the engine's view of a child ----

// The leaf style of a child of a flex or grid container: position, insets,
// sizes and limits, margins, flex factors and basis, and "align-self".
// The engine sizes border boxes: px sizes of a content-box child are handed
// over with its padding and borders added, and the padding and borders
// themselves so that no size the engine decides is below them. An
// out-of-flow child keeps its insets (auto where they are auto). An in-flow
// item's width reaches the engine only through the basis.
fg::Style item_style(const boxgen::LayoutBox& child, float font_size);
// The same, with an in-flow item's width handed over as the leaf's width
// and an auto basis in its place (so the engine reads the size along its
// main axis): for column containers and grid items, where the width is the
// cross or the area's inline size.
fg::Style item_style_with_width(const boxgen::LayoutBox& child, float font_size);

// The engine's names for the keywords of the layout record.
fg::AlignContent engine_justify(value::JustifyContent justify);
fg::Align engine_align(value::ItemAlign align);
// "justify-content" keywords; anything unknown is flex-start.
fg::AlignContent justify_content_value(std::string_view text);
// The raw "align-items", stretch by default.
fg::Align align_items(const style::cascade::ComputedStyle& style);

// Gives a grid item CSS's automatic minimum size on each axis where its
// minimum is left at auto and it does not clip its overflow: the engine
// then keeps the item's tracks at least as large as its content.
void keep_content_size(const boxgen::LayoutBox& child, fg::Style& leaf);

// ---- solving and placing ----

// Computes the root with the content width as a definite available width
// and a max-content available height; leaves are measured by measure_item.
fg::Layout solve(fg::Tree& tree, fg::NodeId root, const std::vector<boxgen::LayoutBox>& children,
                 const text::registry::FontRegistry& fonts, const ImageSettings& images, float font_size,
                 float content_width);

// The border-box size of a child for one engine request: laid out with
// block layout at the width asked for (through the child's memo, keyed by
// the exact width); a known dimension is answered as given. Without a
// known width, a min-content request is measured at the child's
// minimum-content width and any other at its natural width (at most a
// definite available width). A min-content available height asks for the
// content height: a height the child sets is then left out. When the height
// is not wanted and no measurement is memoised, nothing is laid out and the
// height is answered as 0.
fg::Size<float> measure_item(std::optional<float> known_width, std::optional<float> known_height,
                             fg::AvailableSpace available_width, const boxgen::LayoutBox& child,
                             const text::registry::FontRegistry& fonts, const ImageSettings& images,
                             float font_size,
                             fg::AvailableSpace available_height = fg::AvailableSpace::max_content(),
                             bool height_wanted = true);

// Whether the engine places an out-of-flow child against the container:
// an absolutely positioned child of a positioned container. Any other
// out-of-flow child gets only its static position from the engine (its
// leaf without insets, see static_position_only) and is placed against
// its own containing block.
bool engine_places(const boxgen::LayoutBox& child, bool positioned);
void static_position_only(const boxgen::LayoutBox& child, bool positioned, fg::Style& leaf);
// The root's box for a container of style `s` and content width `width`:
// the container's padding around that width, and its height and height
// limits as padding-box sizes. The root has no border, so its box is the
// container's padding box, against which the engine places out-of-flow
// children.
void root_box(const value::BoxStyle& s, float width, fg::Style& root);
// Lays every child out at the size the engine gave its leaf and moves it
// to the leaf's position within the root's box at (x, y); one fragment per
// child, in child order. Out-of-flow children the engine does not place
// (engine_places) are placed against their containing block from the
// static position it gave them, resolving against `content_width`.
std::vector<fragment::Fragment> place_items(const fg::Tree& tree, std::span<const fg::NodeId> leaves,
                                            const std::vector<boxgen::LayoutBox>& children,
                                            block::LayoutContext& ctx, float x, float y, float font_size,
                                            float content_width, bool positioned);
// Solves the tree from `root` (made with root_box for the container's
// style `s` and content width `width`) and, unless only sizes are wanted,
// appends the placed children of the content box at (x, y) to `out`;
// returns the content height. The shared tail of flex and grid containers.
float solve_and_place(fg::Tree& tree, fg::NodeId root, std::span<const fg::NodeId> leaves,
                      const std::vector<boxgen::LayoutBox>& children, block::LayoutContext& ctx,
                      const value::BoxStyle& s, float x, float y, float width, std::vector<fragment::Fragment>& out);
// The content of a flex container whose content box is at (x, y) with width
// `width`: the child fragments are appended to `out`; returns the content
// height.
float layout_flex(const boxgen::LayoutBox& box, const value::BoxStyle& style, block::LayoutContext& ctx, float x,
                  float y, float width, std::vector<fragment::Fragment>& out);

// The engine's dimension for a size of the box: auto, a px length (a
// content-box length grows by `extras`, the padding and borders on its
// axis, since the engine sizes border boxes), or a percentage as a fraction
// together with the px part of a calc() value.
fg::Dimension to_dimension(const value::LengthPct& v, float extras);

}  // namespace zelvo::layout::flex
