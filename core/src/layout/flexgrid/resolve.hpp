#pragma once
// What the flex and grid algorithms share: the resolved container, its
// leaves, clean numbers, the measure call and out-of-flow placement.
#include <limits>
#include <optional>
#include <vector>

#include "layout/flexgrid/style.hpp"
#include "layout/flexgrid/tree.hpp"

namespace zelvo::layout::flexgrid {

// Every length is kept within this magnitude so that sums of thousands of
// them stay finite.
inline constexpr float kMaxLength = 1e9f;
inline constexpr float kMaxFactor = 1e6f;
inline constexpr float kNoLimit = std::numeric_limits<float>::infinity();

// A finite value within ±kMaxLength (NaN gives 0).
float clean(float value);
// clean() and at least 0.
float clean_size(float value);
// A flex factor or fr value: finite, within 0..kMaxFactor.
float clean_factor(float value);

// Resolution against a base that may be indefinite; auto gives nothing, as
// does a percentage of an indefinite base.
std::optional<float> resolve(Dimension value, std::optional<float> base);
float resolve(LengthPercentage value, float base);
// A maximum size: nothing resolvable gives kNoLimit.
float resolve_max(Dimension value, std::optional<float> base);
// A minimum size: nothing resolvable gives 0.
float resolve_min(Dimension value, std::optional<float> base);
float clamp_size(float value, float min, float max);  // min wins over max

struct Leaf {
  NodeId node = 0;
  const Style* style = nullptr;
  std::optional<std::size_t> context;
};

// A leaf's margins in px (auto margins 0) and which of them are auto.
struct Margins {
  Edges<float> px;
  Edges<bool> is_auto;
};
Margins resolve_margins(const Style& style, float width_base);

// Padding plus border of a box on each axis (its smallest border box);
// percentages resolve against the containing block's width, as in CSS.
Size<float> padding_border(const Style& style, float width_base);

struct Container {
  const Style* style = nullptr;
  float width = 0;                // border box, always definite
  std::optional<float> height;    // border box, when definite
  float min_height = 0;           // border box
  float max_height = kNoLimit;    // border box
  Edges<float> padding;
  Edges<float> border;
  std::vector<Leaf> leaves;
  const MeasureFunction* measure = nullptr;

  // Results: one box per leaf (relative to the container's border box) and
  // the container's used border-box height.
  std::vector<Layout> boxes;
  float used_height = 0;

  float inner_width() const;
  std::optional<float> inner_height() const;
  float content_x() const { return border.left + padding.left; }
  float content_y() const { return border.top + padding.top; }
  float padding_box_width() const;
};

// Calls the caller's measure function and cleans its answer; a known
// dimension is answered as given. `height_wanted` is handed on in the
// request.
Size<float> measure_leaf(const Container& container, const Leaf& leaf, std::optional<float> known_width,
                         std::optional<float> known_height, AvailableSpace available_width,
                         AvailableSpace available_height, bool height_wanted = true);

// A rectangle in the container's border-box coordinates.
struct Area {
  float x = 0, y = 0, width = 0, height = 0;
};

// Leading space and the extra space between `count` boxes that share
// `free` space by a content distribution (FlexStart, FlexEnd, Center or a
// spacing; anything else packs at the start). Spacings that cannot apply
// fall back to the flow's start (space-between) or to a safe centre
// (around, evenly): centred in the room there is, at the start edge when
// the content overflows, so that it spills past the end only. The start
// edge is the flow's end when `start_is_flow_end` (reversed flows).
struct Spacing {
  float leading = 0;
  float between = 0;
};
Spacing distribute(AlignContent mode, float free, std::size_t count, bool start_is_flow_end = false);

// Places an out-of-flow leaf: insets against `block`; on an axis with both
// insets auto, at its static position within `static_area`, aligned by the
// fraction (0 start, 0.5 centre, 1 end).
Layout place_absolute(const Container& container, const Leaf& leaf, Area block, Area static_area,
                      float static_fraction_x, float static_fraction_y);

// Shifts an in-flow leaf by its relative insets.
void apply_relative_offset(Layout& box, const Style& style, float width_base,
                           std::optional<float> height_base);

}  // namespace zelvo::layout::flexgrid
