#include "layout/flex.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "error.hpp"
#include "image.hpp"
#include "layout/block.hpp"
#include "layout/box_model.hpp"
#include "layout/float.hpp"
#include "layout/intrinsic.hpp"
#include "layout/value.hpp"
#include "numeric.hpp"

namespace zelvo::layout::flex {

using boxgen::LayoutBox;
using box_model::border_width;
using box_model::horizontal_extras;
using box_model::non_negative;
using box_model::padding_of;
using box_model::raw;
using box_model::vertical_extras;

// ---- the engine's view of a child ----

namespace {

using fg::Dimension;

const ImageSettings kNoImages{};

bool out_of_flow(const value::BoxStyle& s) {
  return s.position == value::Position::Absolute || s.position == value::Position::Fixed;
}

fg::Style leaf_style(const LayoutBox& child, float font_size, bool width_on_leaf) {
  // Percentages of margins resolve to 0 here.
  const value::BoxStyle s = child.resolved(font_size, 0.0f);
  const float extras_x = s.border_box ? 0.0f : horizontal_extras(s);
  const float extras_y = s.border_box ? 0.0f : vertical_extras(s);
  fg::Style out;
  out.margin = {Dimension::length(s.margin.left), Dimension::length(s.margin.right),
                Dimension::length(s.margin.top), Dimension::length(s.margin.bottom)};
  out.size = {to_dimension(s.width, extras_x), to_dimension(s.height, extras_y)};
  // The engine sizes border boxes; it is told the padding and borders so
  // that no size it decides, an automatic minimum included, is smaller
  // than they are.
  const value::Edges pad = padding_of(s);
  using fg::LengthPercentage;
  out.padding = {LengthPercentage::length(pad.left), LengthPercentage::length(pad.right),
                 LengthPercentage::length(pad.top), LengthPercentage::length(pad.bottom)};
  out.border = {LengthPercentage::length(border_width(s, box_model::kLeft)),
                LengthPercentage::length(border_width(s, box_model::kRight)),
                LengthPercentage::length(border_width(s, box_model::kTop)),
                LengthPercentage::length(border_width(s, box_model::kBottom))};
  if (out_of_flow(s)) {
    out.position = fg::Position::Absolute;
    out.inset = {to_dimension(s.inset[3], 0), to_dimension(s.inset[1], 0), to_dimension(s.inset[0], 0),
                 to_dimension(s.inset[2], 0)};
    return out;
  }
  out.position = fg::Position::Relative;
  // A box is never smaller than its padding and borders, whatever its
  // box-sizing: the engine must not shrink it below them. An auto minimum
  // is that floor too; the flex and grid branches give the items that have
  // one CSS's automatic minimum instead.
  auto at_least = [](Dimension d, float floor) {
    if (d.kind == Dimension::Kind::Auto) return Dimension::length(floor);
    if (d.kind == Dimension::Kind::Length) d.value = std::max(d.value, floor);
    return d;
  };
  out.min_size = {at_least(to_dimension(s.min_width, extras_x), horizontal_extras(s)),
                  at_least(to_dimension(s.min_height, extras_y), vertical_extras(s))};
  out.max_size = {to_dimension(s.max_width, extras_x), to_dimension(s.max_height, extras_y)};
  const value::LayoutStyle& props = child.layout_style();
  out.flex_grow = props.flex_grow;
  out.flex_shrink = props.flex_shrink;
  const Dimension width = out.size.width;
  if (!width_on_leaf) out.size.width = Dimension::auto_();
  switch (s.flex_basis.kind) {
    case value::FlexBasis::Kind::Width: out.flex_basis = width_on_leaf ? Dimension::auto_() : width; break;
    case value::FlexBasis::Kind::Content: out.flex_basis = Dimension::auto_(); break;
    case value::FlexBasis::Kind::Value: out.flex_basis = to_dimension(s.flex_basis.value, extras_x); break;
  }
  if (props.align_self) out.align_self = engine_align(*props.align_self);
  return out;
}

// The intrinsic width of an image the resolver has bytes for.
std::optional<float> image_width(const boxgen::BoxImage& image, const ImageSettings& images) {
  if (!images.resolver) return std::nullopt;
  const auto bytes = images.resolver->resolve(image.url);
  if (!bytes) return std::nullopt;
  const auto info = image::probe(*bytes);
  if (!info) return std::nullopt;
  return float(info->width);
}

// The child laid out alone at border-box width `width`, sizes only; lints
// raised while measuring are dropped. Its content height is measured
// without its own height limits: the engine applies them where they belong,
// which is not to a column item's base size. An image keeps them, as they
// shape its width too.
fragment::Fragment measure_layout(const LayoutBox& child, value::BoxStyle s,
                                  const text::registry::FontRegistry& fonts, const ImageSettings& images,
                                  float width) {
  if (!child.has_element_image()) {
    s.min_height = value::LengthPct::from_px(0);
    s.max_height = value::LengthPct::auto_();
  }
  error::Diagnostics scratch;
  block::LayoutContext ctx;
  ctx.fonts = &fonts;
  ctx.images = &images;
  ctx.diagnostics = &scratch;
  ctx.containing_block = {0, 0, width, 0};
  ctx.page_width = width;
  ctx.sizes_only = true;
  return block::layout_box_sized_impl(child, s, ctx, true, 0, 0, width);
}

// The border-box height of the child's content at `width`, whatever height
// the child sets itself: the content height that a column item's automatic
// minimum is capped against.
float content_height(const LayoutBox& child, value::BoxStyle s, const text::registry::FontRegistry& fonts,
                     const ImageSettings& images, float width) {
  s.height = value::LengthPct::auto_();
  s.aspect_ratio.reset();
  return measure_layout(child, s, fonts, images, width).rect.height;
}

// The exact width: a measurement is reused only at the width it was made
// at, since a line that exactly fills one width wraps at a hair less.
uint32_t measure_key(float width) {
  if (!(width > 0)) return 0;
  return std::bit_cast<uint32_t>(width);
}

}  // namespace

fg::Dimension to_dimension(const value::LengthPct& v, float extras) {
  switch (v.kind) {
    case value::LengthPct::Kind::Auto: return Dimension::auto_();
    case value::LengthPct::Kind::Px: return Dimension::length(v.px + extras);
    // A percentage, alone or with the px part of calc(), is taken as a
    // border-box size.
    case value::LengthPct::Kind::Pct: return Dimension::percent(v.pct / 100.0f);
    case value::LengthPct::Kind::Calc: return Dimension::percent_plus(v.pct / 100.0f, v.px);
  }
  return Dimension::auto_();
}

fg::Style item_style(const LayoutBox& child, float font_size) { return leaf_style(child, font_size, false); }

fg::Style item_style_with_width(const LayoutBox& child, float font_size) {
  return leaf_style(child, font_size, true);
}

fg::AlignContent engine_justify(value::JustifyContent j) {
  switch (j) {
    case value::JustifyContent::Start: break;
    case value::JustifyContent::End: return fg::AlignContent::FlexEnd;
    case value::JustifyContent::Center: return fg::AlignContent::Center;
    case value::JustifyContent::SpaceBetween: return fg::AlignContent::SpaceBetween;
    case value::JustifyContent::SpaceAround: return fg::AlignContent::SpaceAround;
    case value::JustifyContent::SpaceEvenly: return fg::AlignContent::SpaceEvenly;
  }
  return fg::AlignContent::FlexStart;
}

fg::Align engine_align(value::ItemAlign a) {
  switch (a) {
    case value::ItemAlign::Start: return fg::Align::FlexStart;
    case value::ItemAlign::End: return fg::Align::FlexEnd;
    case value::ItemAlign::Center: return fg::Align::Center;
    case value::ItemAlign::Baseline: return fg::Align::Baseline;
    case value::ItemAlign::Stretch: break;
  }
  return fg::Align::Stretch;
}

fg::AlignContent justify_content_value(std::string_view text) {
  return engine_justify(value::justify_content_keyword(text));
}

fg::Align align_items(const style::cascade::ComputedStyle& style) {
  const std::string* v = raw(style, "align-items");
  return engine_align(v ? value::item_align_keyword(*v) : value::ItemAlign::Stretch);
}

// ---- solving and placing ----

fg::Size<float> measure_item(std::optional<float> known_width, std::optional<float> known_height,
                             fg::AvailableSpace available_width, const LayoutBox& child,
                             const text::registry::FontRegistry& fonts, const ImageSettings& images,
                             float font_size, fg::AvailableSpace available_height, bool height_wanted) {
  std::optional<float> w;
  if (child.has_element_image()) {
    const value::BoxStyle s = child.resolved(font_size, 0.0f);
    if (s.width.kind == value::LengthPct::Kind::Px)
      w = s.width.px + horizontal_extras(s);
    else if (const auto width = image_width(*child.image, images))
      w = *width + horizontal_extras(s);
  }
  if (!w && known_width) w = *known_width;
  // The item's content size: its own width limits are the engine's to apply.
  if (!w) {
    if (available_width.kind == fg::AvailableSpace::Kind::MinContent) {
      w = min_content_width_unclamped(child, fonts);
    } else {
      const float natural = natural_width_unclamped(child, fonts);
      w = available_width.kind == fg::AvailableSpace::Kind::Definite
              ? numeric::min_ignore_nan(natural, available_width.value)
              : natural;
    }
  }
  if (available_height.kind == fg::AvailableSpace::Kind::MinContent && !known_height) {
    const value::BoxStyle s = child.resolved(font_size, *w);
    if (!s.height.is_auto()) return {known_width.value_or(*w), content_height(child, s, fonts, images, *w)};
  }

  const uint32_t key = measure_key(*w);
  std::optional<std::pair<float, float>> measured;
  for (const auto& [k, mw, mh] : child.measure_cache)
    if (k == key) measured = std::pair(mw, mh);
  // An intrinsic width alone needs no layout (an image's laid-out width
  // differs from the width it is measured at, so images are laid out).
  if (!measured && !height_wanted && !child.has_element_image())
    return {known_width.value_or(*w), known_height.value_or(0.0f)};
  if (!measured) {
    const fragment::Fragment f = measure_layout(child, child.resolved(font_size, *w), fonts, images, *w);
    measured = std::pair(f.rect.width, f.rect.height);
    child.measure_cache.emplace_back(key, f.rect.width, f.rect.height);
  }
  return {known_width.value_or(measured->first), known_height.value_or(measured->second)};
}

fg::Layout solve(fg::Tree& tree, fg::NodeId root, const std::vector<LayoutBox>& children,
                 const text::registry::FontRegistry& fonts, const ImageSettings& images, float font_size,
                 float content_width) {
  const fg::MeasureFunction measure = [&](const fg::MeasureRequest& request) {
    if (!request.context || *request.context >= children.size()) error::panic("leaf context");
    return measure_item(request.known_width, request.known_height, request.available_width,
                        children[*request.context], fonts, images, font_size, request.available_height,
                        request.height_wanted);
  };
  tree.compute(root, content_width, measure);
  return tree.layout(root);
}

bool engine_places(const LayoutBox& child, bool positioned) {
  const value::Position position = value::position_of(child.style);
  if (position == value::Position::Fixed) return false;
  return position != value::Position::Absolute || positioned;
}

std::vector<fragment::Fragment> place_items(const fg::Tree& tree, std::span<const fg::NodeId> leaves,
                                            const std::vector<LayoutBox>& children, block::LayoutContext& ctx,
                                            float x, float y, float font_size, float content_width,
                                            bool positioned) {
  std::vector<fragment::Fragment> out;
  out.reserve(children.size());
  for (std::size_t i = 0; i < children.size() && i < leaves.size(); ++i) {
    const fg::Layout leaf = tree.layout(leaves[i]);
    const LayoutBox& child = children[i];
    const float left = numeric::finite_or(leaf.x + x, 0.0f), top = numeric::finite_or(leaf.y + y, 0.0f);
    if (!engine_places(child, positioned)) {
      // The engine gave only the static position; the insets are the
      // containing block's.
      const value::BoxStyle cs = child.resolved(font_size, content_width);
      out.push_back(block::place_out_of_flow(child, cs, ctx, content_width, left, top, font_size, true));
      continue;
    }
    value::BoxStyle s = child.resolved(font_size, leaf.width);
    // The border box is exactly the engine's box, a fixed height included:
    // the engine may have shrunk or grown it, and siblings sit beside it.
    // Its height limits were the engine's to apply.
    s.height = value::LengthPct::from_px(non_negative(leaf.height - vertical_extras(s)));
    s.min_height = value::LengthPct::from_px(0);
    s.max_height = value::LengthPct::auto_();
    s.aspect_ratio.reset();
    s.border_box = false;
    // Laid out where it ends up, so that what it places against an outer
    // containing block (absolutely positioned descendants) is not moved.
    out.push_back(block::layout_box_sized_impl(child, s, ctx, true, left, top, leaf.width));
  }
  return out;
}

void static_position_only(const LayoutBox& child, bool positioned, fg::Style& leaf) {
  if (leaf.position != fg::Position::Absolute || engine_places(child, positioned)) return;
  leaf.inset = {Dimension::auto_(), Dimension::auto_(), Dimension::auto_(), Dimension::auto_()};
}

void root_box(const value::BoxStyle& s, float width, fg::Style& root) {
  const value::Edges pad = padding_of(s);
  using fg::LengthPercentage;
  root.padding = {LengthPercentage::length(pad.left), LengthPercentage::length(pad.right),
                  LengthPercentage::length(pad.top), LengthPercentage::length(pad.bottom)};
  root.size.width = Dimension::length(width + pad.left + pad.right);
  // The container's height and limits as padding-box lengths; its width
  // limits are already part of the content width.
  const float adjust = s.border_box ? vertical_extras(s) : 0.0f;
  const float around = pad.top + pad.bottom;
  auto padding_box = [&](const value::LengthPct& v) {
    if (v.kind != value::LengthPct::Kind::Px) return to_dimension(v, 0);
    return Dimension::length(non_negative(v.px - adjust) + around);
  };
  root.size.height = padding_box(s.height);
  root.min_size.height = padding_box(s.min_height);
  root.max_size.height = padding_box(s.max_height);
  // The block layout lets the maximum win over a larger minimum; so does
  // the root, or its items would overflow the container.
  if (root.min_size.height.kind == Dimension::Kind::Length && root.max_size.height.kind == Dimension::Kind::Length)
    root.min_size.height.value = std::min(root.min_size.height.value, root.max_size.height.value);
}

float solve_and_place(fg::Tree& tree, fg::NodeId root, std::span<const fg::NodeId> leaves,
                      const std::vector<LayoutBox>& children, block::LayoutContext& ctx, const value::BoxStyle& s,
                      float x, float y, float width, std::vector<fragment::Fragment>& out) {
  const value::Edges pad = padding_of(s);
  const fg::Layout laid = solve(tree, root, children, *ctx.fonts, ctx.images ? *ctx.images : kNoImages, s.font_size,
                                width + pad.left + pad.right);
  if (!ctx.sizes_only) {
    const bool positioned = s.position != value::Position::Static;
    for (auto& f : place_items(tree, leaves, children, ctx, x - pad.left, y - pad.top, s.font_size, width, positioned))
      out.push_back(std::move(f));
  }
  return non_negative(laid.height - pad.top - pad.bottom);
}

namespace {

// Whether an item's minimum size on one axis is CSS's automatic one: its
// "min-width" / "min-height" is left at auto and it does not clip its
// overflow (an item that clips may shrink to nothing).
bool automatic_min_width(const LayoutBox& child) {
  const value::LayoutStyle& props = child.layout_style();
  return props.min_width_auto && !props.clips_overflow;
}

bool automatic_min_height(const LayoutBox& child) {
  const value::LayoutStyle& props = child.layout_style();
  return props.min_height_auto && props.overflow_y_visible && !props.clips_overflow;
}

// A length or percentage of `base` as a border-box size; nothing for auto.
std::optional<float> border_box_size(const value::LengthPct& v, float base, const value::BoxStyle& s, float extras) {
  if (v.is_auto()) return std::nullopt;
  const float size = v.px + v.pct / 100.0f * base;
  if (!std::isfinite(size)) return std::nullopt;
  if (v.kind == value::LengthPct::Kind::Px && !s.border_box) return size + extras;
  return size;
}

// Along a row, an item whose minimum width is automatic is never narrower
// than its content's minimum-content width, or than its own definite width
// when that is smaller, and never wider than its maximum: a long word pushes
// the row past the container instead of printing over the next item.
// Measured from the intrinsic widths memoised on the box.
void keep_content_width(const LayoutBox& child, const text::registry::FontRegistry& fonts,
                        const ImageSettings& images, float font_size, float container_width, fg::Style& leaf) {
  if (leaf.position == fg::Position::Absolute || !automatic_min_width(child)) return;
  const value::BoxStyle s = child.resolved(font_size, container_width);
  const float extras = horizontal_extras(s);
  // An image is as wide as it is laid out (the measure the engine reads).
  float minimum = child.has_element_image()
                      ? measure_item(std::nullopt, std::nullopt, fg::AvailableSpace::min_content(), child, fonts,
                                     images, font_size)
                            .width
                      : content_min_width(child, fonts);
  if (const auto width = border_box_size(s.width, container_width, s, extras)) minimum = std::min(minimum, *width);
  if (const auto max = border_box_size(s.max_width, container_width, s, extras)) minimum = std::min(minimum, *max);
  minimum = std::max(non_negative(minimum), extras);
  if (leaf.min_size.width.kind == Dimension::Kind::Length) minimum = std::max(minimum, leaf.min_size.width.value);
  leaf.min_size.width = Dimension::length(minimum);
}

// Down a column, an item whose minimum height is automatic is never made
// shorter than its content (or than its own height, when that is smaller):
// items with a basis of 0 keep their lines instead of collapsing onto the
// next item. The engine measures that content height itself.
void keep_content_height(const LayoutBox& child, fg::Style& leaf) {
  if (leaf.position == fg::Position::Absolute || !automatic_min_height(child)) return;
  leaf.min_size.height = Dimension::auto_();
}

}  // namespace

void keep_content_size(const LayoutBox& child, fg::Style& leaf) {
  if (leaf.position == fg::Position::Absolute) return;
  if (automatic_min_width(child)) leaf.min_size.width = Dimension::auto_();
  if (automatic_min_height(child)) leaf.min_size.height = Dimension::auto_();
}

float layout_flex(const LayoutBox& box, const value::BoxStyle& s, block::LayoutContext& ctx, float x, float y,
                  float width, std::vector<fragment::Fragment>& out) {
  const auto* children = box.child_boxes();
  if (!children || children->empty()) return 0;
  const value::LayoutStyle& props = box.layout_style();
  const bool column = props.flex_direction == value::FlexDirection::Column ||
                      props.flex_direction == value::FlexDirection::ColumnReverse;

  const bool positioned = s.position != value::Position::Static;
  fg::Tree tree;
  // Items are laid out at the exact widths they were measured at: a width
  // rounded down can wrap their text onto a line the engine did not make
  // room for, over the next row.
  tree.set_rounding(false);
  std::vector<fg::NodeId> leaves;
  leaves.reserve(children->size());
  for (std::size_t i = 0; i < children->size(); ++i) {
    const auto& child = (*children)[i];
    fg::Style item = column ? item_style_with_width(child, s.font_size) : item_style(child, s.font_size);
    if (column) keep_content_height(child, item);
    else keep_content_width(child, *ctx.fonts, ctx.images ? *ctx.images : kNoImages, s.font_size, width, item);
    static_position_only(child, positioned, item);
    const auto leaf = tree.new_leaf(item, i);
    if (!leaf) error::panic("flex leaf");
    leaves.push_back(*leaf);
  }

  fg::Style root;
  root.display = fg::Display::Flex;
  root.position = fg::Position::Relative;
  static constexpr fg::FlexDirection kDirections[] = {fg::FlexDirection::Row, fg::FlexDirection::Column,
                                                      fg::FlexDirection::RowReverse,
                                                      fg::FlexDirection::ColumnReverse};
  root.flex_direction = kDirections[uint8_t(props.flex_direction) & 3];
  static constexpr fg::FlexWrap kWraps[] = {fg::FlexWrap::NoWrap, fg::FlexWrap::Wrap, fg::FlexWrap::WrapReverse};
  root.flex_wrap = kWraps[uint8_t(props.flex_wrap) % 3];
  root.justify_content = engine_justify(props.justify_content.value_or(value::JustifyContent::Start));
  root.align_items = engine_align(props.align_items);
  root.gap = {fg::LengthPercentage::length(props.gap), fg::LengthPercentage::length(props.gap)};
  root_box(s, width, root);
  const auto root_id = tree.new_root(root, leaves);
  if (!root_id) error::panic("flex root");

  return solve_and_place(tree, *root_id, leaves, *children, ctx, s, x, y, width, out);
}

}  // namespace zelvo::layout::flex
