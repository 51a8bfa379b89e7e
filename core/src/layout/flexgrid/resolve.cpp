/*
 * Turns style values into finite pixel sizes and uses them to size and place boxes. clean,
 * clean_size and clean_factor guard each result: non-finite input becomes 0, and values are kept
 * within kMaxLength or kMaxFactor. The resolve overloads feed resolve_min, resolve_max,
 * resolve_margins and padding_border. place_absolute combines these with measure_leaf, which calls
 * the container's measure callback, and with position_absolute to lay out out-of-flow leaves.
 * distribute turns free space into a leading offset and a repeated gap, and apply_relative_offset
 * shifts a laid-out box.
 */
#include "layout/flexgrid/resolve.hpp"

#include <algorithm>
#include <cmath>

#include "numeric.hpp"

namespace zelvo::layout::flexgrid {

float clean(float value) {
  if (!std::isfinite(value)) return 0;
  return std::clamp(value, -kMaxLength, kMaxLength);
}

float clean_size(float value) { return std::max(clean(value), 0.0f); }

float clean_factor(float value) {
  if (!std::isfinite(value)) return 0;
  return std::clamp(value, 0.0f, kMaxFactor);
}

// Auto, a non-finite value, or a percent without a base all give nullopt. A percent is used as a
// clamped fraction of base plus a length offset, so 0.5 with base 200 and offset 10 gives 110.
std::optional<float> resolve(Dimension value, std::optional<float> base) {
  if (!std::isfinite(value.value)) return std::nullopt;
  switch (value.kind) {
    case Dimension::Kind::Auto:
      return std::nullopt;
    case Dimension::Kind::Length:
      return clean(value.value);
    case Dimension::Kind::Percent:
      if (!base) return std::nullopt;
      return clean(std::clamp(value.value, -kMaxFactor, kMaxFactor) * *base + clean(value.offset));
  }
  return std::nullopt;
}

// The base is always known here. A non-finite percent counts as 0, so the result is 0 rather than
// NaN.
float resolve(LengthPercentage value, float base) {
  if (value.kind == LengthPercentage::Kind::Length) return clean(value.value);
  return clean(numeric::finite_or(std::clamp(value.value, -kMaxFactor, kMaxFactor), 0) * base);
}

// An unresolvable maximum means no limit, and a negative maximum becomes 0.
float resolve_max(Dimension value, std::optional<float> base) {
  const auto px = resolve(value, base);
  return px ? std::max(*px, 0.0f) : kNoLimit;
}

// An unresolvable minimum means 0.
float resolve_min(Dimension value, std::optional<float> base) {
  return std::max(resolve(value, base).value_or(0), 0.0f);
}

// The minimum wins when it exceeds the maximum: value 50, min 80, max 60 gives min(50,60)=50, then
// max(50,80)=80.
float clamp_size(float value, float min, float max) { return std::max(std::min(value, max), min); }

// Percentages on all four sides resolve against the width base. Auto margins count as 0 px, but
// their flag is kept so that position_absolute can give them free space.
Margins resolve_margins(const Style& style, float width_base) {
  Margins m;
  auto one = [&](Dimension d, float& px, bool& is_auto) {
    is_auto = d.kind == Dimension::Kind::Auto;
    px = resolve(d, width_base).value_or(0);
  };
  one(style.margin.left, m.px.left, m.is_auto.left);
  one(style.margin.right, m.px.right, m.is_auto.right);
  one(style.margin.top, m.px.top, m.is_auto.top);
  one(style.margin.bottom, m.px.bottom, m.is_auto.bottom);
  return m;
}

// Each side is floored at 0 before summing. Vertical percentages also use the width base.
Size<float> padding_border(const Style& s, float width_base) {
  auto side = [&](LengthPercentage v) { return std::max(resolve(v, width_base), 0.0f); };
  return {side(s.padding.left) + side(s.padding.right) + side(s.border.left) + side(s.border.right),
          side(s.padding.top) + side(s.padding.bottom) + side(s.border.top) + side(s.border.bottom)};
}

float Container::inner_width() const {
  return std::max(width - padding.left - padding.right - border.left - border.right, 0.0f);
}

std::optional<float> Container::inner_height() const {
  if (!height) return std::nullopt;
  return std::max(*height - padding.top - padding.bottom - border.top - border.bottom, 0.0f);
}

float Container::padding_box_width() const { return std::max(width - border.left - border.right, 0.0f); }

namespace {

// Only a definite space carries a value; the other kinds have their value zeroed.
AvailableSpace clean_space(AvailableSpace space) {
  if (space.kind == AvailableSpace::Kind::Definite) space.value = clean_size(space.value);
  else space.value = 0;
  return space;
}

std::optional<float> clean_known(std::optional<float> value) {
  if (value) return clean_size(*value);
  return value;
}

// Start margin and position along one axis of an out-of-flow box.
float position_absolute(float block_start, float block_size, std::optional<float> start_inset,
                        std::optional<float> end_inset, float size, float margin_start, float margin_end,
                        bool start_auto, bool end_auto, float static_start, float static_size,
                        float static_fraction) {
  // With both insets, free space goes to auto margins. Take block 100, insets 10 and 10, size 40
  // and both margins auto: free is 40, each margin gets 20, and the box starts at block_start+30.
  // Split margins never go below 0, but a lone auto start margin takes free even when it is
  // negative.
  if (start_inset && end_inset) {
    const float free = block_size - *start_inset - *end_inset - size - margin_start - margin_end;
    float m = margin_start;
    if (start_auto && end_auto) m = free > 0 ? free / 2 : 0;
    else if (start_auto) m = free;
    return block_start + *start_inset + m;
  }
  if (start_inset) return block_start + *start_inset + margin_start;
  // With only an end inset, the box is placed back from the block's end by inset, margin and its
  // own size.
  if (end_inset) return block_start + block_size - *end_inset - margin_end - size;
  // With no insets, leftover static space is scaled by the fraction. A 40-wide box in a 100-wide
  // static area at 0.5 starts 30 in.
  return static_start + (static_size - (size + margin_start + margin_end)) * static_fraction + margin_start;
}

}  // namespace

// Known sizes are cleaned first, and when both are known the callback is skipped. Otherwise it
// runs only if set and non-empty. Known sizes always override the measured ones, and measured ones
// are floored at 0.
Size<float> measure_leaf(const Container& container, const Leaf& leaf, std::optional<float> known_width,
                         std::optional<float> known_height, AvailableSpace available_width,
                         AvailableSpace available_height, bool height_wanted) {
  known_width = clean_known(known_width);
  known_height = clean_known(known_height);
  if (known_width && known_height) return {*known_width, *known_height};
  Size<float> answer;
  if (container.measure && *container.measure) {
    MeasureRequest request;
    request.node = leaf.node;
    request.context = leaf.context;
    request.known_width = known_width;
    request.known_height = known_height;
    request.available_width = clean_space(available_width);
    request.available_height = clean_space(available_height);
    request.height_wanted = height_wanted;
    answer = (*container.measure)(request);
  }
  return {known_width ? *known_width : clean_size(answer.width),
          known_height ? *known_height : clean_size(answer.height)};
}

// Returns the offset before the first item and the gap between items. For SpaceEvenly, free 60
// over 2 items gives 20 and 20. When free is not positive, SpaceBetween gives nothing, while
// SpaceAround and SpaceEvenly start at 0, or at the whole negative free when start_is_flow_end.
Spacing distribute(AlignContent mode, float free, std::size_t count, bool start_is_flow_end) {
  const float n = static_cast<float>(count);
  const float safe_centre = free < 0 ? (start_is_flow_end ? free : 0) : free / 2;
  switch (mode) {
    case AlignContent::FlexEnd: return {free, 0};
    case AlignContent::Center: return {free / 2, 0};
    case AlignContent::SpaceBetween:
      if (count > 1 && free > 0) return {0, free / (n - 1)};
      return {0, 0};
    case AlignContent::SpaceAround:
      if (count > 0 && free > 0) return {free / n / 2, free / n};
      return {safe_centre, 0};
    case AlignContent::SpaceEvenly:
      if (count > 0 && free > 0) return {free / (n + 1), free / (n + 1)};
      return {safe_centre, 0};
    default: return {0, 0};
  }
}

// Insets and sizes resolve against the containing block, with heights against its height. The
// minimum size never drops below the leaf's padding plus border.
Layout place_absolute(const Container& container, const Leaf& leaf, Area block, Area static_area,
                      float static_fraction_x, float static_fraction_y) {
  const Style& s = *leaf.style;
  const Margins m = resolve_margins(s, block.width);
  const auto left = resolve(s.inset.left, block.width);
  const auto right = resolve(s.inset.right, block.width);
  const auto top = resolve(s.inset.top, block.height);
  const auto bottom = resolve(s.inset.bottom, block.height);
  const Size<float> edges = padding_border(s, block.width);
  const float min_w = std::max(resolve_min(s.min_size.width, block.width), edges.width);
  const float max_w = resolve_max(s.max_size.width, block.width);
  const float min_h = std::max(resolve_min(s.min_size.height, block.height), edges.height);
  const float max_h = resolve_max(s.max_size.height, block.height);

  std::optional<float> width = resolve(s.size.width, block.width);
  std::optional<float> height = resolve(s.size.height, block.height);
  // An auto size with both insets set fills the block between them, less margins.
  if (!width && left && right) width = block.width - *left - *right - m.px.left - m.px.right;
  if (!height && top && bottom) height = block.height - *top - *bottom - m.px.top - m.px.bottom;
  if (width) width = clamp_size(clean_size(*width), min_w, max_w);
  if (height) height = clamp_size(clean_size(*height), min_h, max_h);

  // With no width, the leaf is measured within the room left by the insets and margins. Its
  // measured height is reused only if clamping left the width unchanged; otherwise the next block
  // measures again at the clamped width.
  if (!width) {
    const float room = block.width - left.value_or(0) - right.value_or(0) - m.px.left - m.px.right;
    const auto measured =
        measure_leaf(container, leaf, std::nullopt, height, AvailableSpace::definite(std::max(room, 0.0f)),
                     height ? AvailableSpace::definite(*height) : AvailableSpace::max_content());
    width = clamp_size(measured.width, min_w, max_w);
    if (!height && *width == measured.width) height = clamp_size(measured.height, min_h, max_h);
  }
  if (!height) {
    const auto measured = measure_leaf(container, leaf, width, std::nullopt, AvailableSpace::definite(*width),
                                       AvailableSpace::max_content());
    height = clamp_size(measured.height, min_h, max_h);
  }

  Layout box;
  box.width = *width;
  box.height = *height;
  // Both axes use the same rule, each with its own insets, margins and static fraction.
  box.x = position_absolute(block.x, block.width, left, right, box.width, m.px.left, m.px.right, m.is_auto.left,
                            m.is_auto.right, static_area.x, static_area.width, static_fraction_x);
  box.y = position_absolute(block.y, block.height, top, bottom, box.height, m.px.top, m.px.bottom, m.is_auto.top,
                            m.is_auto.bottom, static_area.y, static_area.height, static_fraction_y);
  return box;
}

// Only relative boxes move. Left takes precedence over right, and top over bottom. A percent top
// with no height base resolves to nullopt, so bottom is tried instead.
void apply_relative_offset(Layout& box, const Style& style, float width_base, std::optional<float> height_base) {
  if (style.position != Position::Relative) return;
  if (const auto left = resolve(style.inset.left, width_base)) box.x += *left;
  else if (const auto right = resolve(style.inset.right, width_base)) box.x -= *right;
  if (const auto top = resolve(style.inset.top, height_base)) box.y += *top;
  else if (const auto bottom = resolve(style.inset.bottom, height_base)) box.y -= *bottom;
}

}  // namespace zelvo::layout::flexgrid
