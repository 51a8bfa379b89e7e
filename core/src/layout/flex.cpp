#include "layout/flex.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "error.hpp"
#include "image.hpp"
#include "layout/block.hpp"
#include "layout/flexgrid/resolve.hpp"
#include "layout/inline.hpp"
#include "layout/table.hpp"
#include "layout/value.hpp"
#include "numeric.hpp"

namespace zelvo::layout::flex {

using boxgen::LayoutBox;
using numeric::max_ignore_nan;

namespace {

constexpr float kReferenceFontSize = 16.0f;

float non_negative(float v) { return std::isnan(v) ? 0.0f : std::max(v, 0.0f); }

float horizontal_extras(const value::BoxStyle& s) {
  return non_negative(s.padding.left) + non_negative(s.padding.right) + float(s.border[3].width) +
         float(s.border[1].width);
}

float vertical_extras(const value::BoxStyle& s) {
  return non_negative(s.padding.top) + non_negative(s.padding.bottom) + float(s.border[0].width) +
         float(s.border[2].width);
}

// The style as the measurements read it: percentages of width resolve to 0.
value::BoxStyle measuring_style(const LayoutBox& box) { return box.resolved(kReferenceFontSize, 0.0f); }

// The laid-out text of inline content at `width`; lints are dropped.
inline_::ParagraphResult measure_text(const std::vector<boxgen::InlineItem>& items,
                                      const text::registry::FontRegistry& fonts, float font_size, float width) {
  const auto runs = block::build_runs(items, fonts, font_size);
  error::Diagnostics scratch;
  return inline_::layout_runs(runs, fonts, 0, scratch, width);
}

float row_gap_of(const style::cascade::ComputedStyle& style) {
  auto it = style.find("column-gap");
  if (it == style.end()) it = style.find("gap");
  if (it == style.end()) return 0;
  return value::parse_px(it->second, kReferenceFontSize).value_or(0.0f);
}

float natural_content(const LayoutBox& box, const value::BoxStyle& s, const text::registry::FontRegistry& fonts) {
  if (s.width.kind == value::LengthPct::Kind::Px) return s.width.px;
  if (box.image_natural_width) return *box.image_natural_width;
  if (auto* inline_content = std::get_if<boxgen::Inline>(&box.kind)) {
    const auto text = measure_text(inline_content->items, fonts, s.font_size, std::numeric_limits<float>::max());
    float width = std::ceil(text.max_right);
    for (const auto& item : inline_content->items)
      if (auto* b = std::get_if<boxgen::InlineBox>(&item.value)) width += natural_width(b->box, fonts);
    return width;
  }
  if (auto* flex = std::get_if<boxgen::Flex>(&box.kind)) {
    const uint8_t direction = flex_direction(box.style);
    if (direction == 1 || direction == 3) return kids_natural(flex->children, fonts);
    float sum = 0;
    for (const auto& child : flex->children) {
      const auto cs = measuring_style(child);
      sum += natural_width(child, fonts) + std::max(cs.margin.left, 0.0f) + std::max(cs.margin.right, 0.0f);
    }
    if (!flex->children.empty()) sum += row_gap_of(box.style) * float(flex->children.size() - 1);
    return sum;
  }
  if (std::holds_alternative<boxgen::Table>(box.kind)) return table::natural_width(box, fonts);
  if (const auto* children = box.child_boxes()) return kids_natural(*children, fonts);
  return 0;  // a placeholder
}

float min_content(const LayoutBox& box, const value::BoxStyle& s, const text::registry::FontRegistry& fonts) {
  if (auto* inline_content = std::get_if<boxgen::Inline>(&box.kind)) {
    float width = measure_text(inline_content->items, fonts, s.font_size, 0.0f).max_right;
    for (const auto& item : inline_content->items)
      if (auto* b = std::get_if<boxgen::InlineBox>(&item.value))
        width = max_ignore_nan(width, min_content_width(b->box, fonts));
    return width;
  }
  if (std::holds_alternative<boxgen::Table>(box.kind)) return table::minimum_width(box, fonts);
  float width = 0;
  if (const auto* children = box.child_boxes())
    for (const auto& child : *children) width = max_ignore_nan(width, min_content_width(child, fonts));
  return width;
}

}  // namespace

uint8_t flex_direction(const style::cascade::ComputedStyle& style) {
  auto it = style.find("flex-direction");
  if (it == style.end()) return 0;
  const auto v = value::trim_white_space(it->second);
  if (v == "column") return 1;
  if (v == "row-reverse") return 2;
  if (v == "column-reverse") return 3;
  return 0;
}

float natural_width(const LayoutBox& box, const text::registry::FontRegistry& fonts) {
  if (box.natural_width_memo) return *box.natural_width_memo;
  const auto s = measuring_style(box);
  const float width = horizontal_extras(s) + natural_content(box, s, fonts);
  box.natural_width_memo = width;
  return width;
}

float min_content_width(const LayoutBox& box, const text::registry::FontRegistry& fonts) {
  if (box.min_content_memo) return *box.min_content_memo;
  const auto s = measuring_style(box);
  float width = 0;
  if (s.width.kind == value::LengthPct::Kind::Px)
    width = horizontal_extras(s) + s.width.px;
  else if (box.has_element_image())
    width = natural_width(box, fonts);
  else
    width = horizontal_extras(s) + min_content(box, s, fonts);
  box.min_content_memo = width;
  return width;
}

float kids_natural(const std::vector<LayoutBox>& children, const text::registry::FontRegistry& fonts) {
  float width = 0;
  for (const auto& child : children) width = max_ignore_nan(width, natural_width(child, fonts));
  return width;
}


// ---- the engine's view of a child ----

namespace {

using fg::Dimension;

const std::string* raw(const style::cascade::ComputedStyle& style, std::string_view name) {
  auto it = style.find(name);
  return it == style.end() ? nullptr : &it->second;
}

std::optional<float> number(std::string_view text) { return numeric::parse_float(text); }

struct Factors {
  float grow = 0;
  float shrink = 1;
};

// "flex" gives grow and shrink; "flex-grow" and "flex-shrink" override.
Factors flex_factors(const style::cascade::ComputedStyle& style) {
  Factors f;
  if (const std::string* flex = raw(style, "flex")) {
    const auto v = value::trim_white_space(*flex);
    if (v == "none") {
      f = {0, 0};
    } else if (v == "auto") {
      f = {1, 1};
    } else if (v != "initial") {
      std::vector<float> numbers;
      for (auto token : value::css_value_tokens(v))
        if (auto n = number(token)) numbers.push_back(*n);
      f = numbers.empty() ? Factors{1, 1} : Factors{numbers[0], numbers.size() > 1 ? numbers[1] : 1.0f};
    }
  }
  if (const std::string* g = raw(style, "flex-grow"))
    if (auto n = number(value::trim_white_space(*g))) f.grow = *n;
  if (const std::string* sh = raw(style, "flex-shrink"))
    if (auto n = number(value::trim_white_space(*sh))) f.shrink = *n;
  return f;
}

// The flex basis; `width_fallback` stands for the child's own width.
Dimension flex_basis(const style::cascade::ComputedStyle& style, float font_size, float extras,
                     Dimension width_fallback) {
  auto with_extras = [&](Dimension d) {
    if (d.kind == Dimension::Kind::Length) d.value += extras;
    return d;
  };
  if (const std::string* b = raw(style, "flex-basis")) {
    const auto v = value::trim_white_space(*b);
    if (v == "content") return Dimension::auto_();
    if (auto basis = parse_basis(v, font_size)) return with_extras(*basis);
    if (v != "auto") return width_fallback;
  }
  const std::string* flex = raw(style, "flex");
  if (!flex) return width_fallback;
  const auto v = value::trim_white_space(*flex);
  if (v == "initial" || v == "none") return Dimension::auto_();
  for (auto token : value::css_value_tokens(v)) {
    if (token == "auto") return width_fallback;
    if (number(token)) continue;
    if (auto basis = parse_basis(token, font_size)) return with_extras(*basis);
  }
  // A bare number gives a basis of 0%: nothing in a definite main size, the
  // content size in one that is not definite.
  return Dimension::percent(0);
}

std::optional<fg::Align> align_self_of(const style::cascade::ComputedStyle& style) {
  const std::string* v = raw(style, "align-self");
  if (!v) return std::nullopt;
  const auto t = value::trim_white_space(*v);
  if (t == "auto") return std::nullopt;
  if (t == "flex-start" || t == "start") return fg::Align::FlexStart;
  if (t == "flex-end" || t == "end") return fg::Align::FlexEnd;
  if (t == "center") return fg::Align::Center;
  if (t == "baseline") return fg::Align::Baseline;
  return fg::Align::Stretch;
}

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
  if (out_of_flow(s)) {
    out.position = fg::Position::Absolute;
    out.inset = {to_dimension(s.inset[3], 0), to_dimension(s.inset[1], 0), to_dimension(s.inset[0], 0),
                 to_dimension(s.inset[2], 0)};
    if (s.inset[3].is_auto() && s.inset[1].is_auto()) out.inset.left = Dimension::length(0);
    return out;
  }
  out.position = fg::Position::Relative;
  // A box is never smaller than its padding and borders, whatever its
  // box-sizing: the engine must not shrink it below them.
  auto at_least = [](Dimension d, float floor) {
    if (d.kind == Dimension::Kind::Length) d.value = std::max(d.value, floor);
    return d;
  };
  out.min_size = {at_least(to_dimension(s.min_width, extras_x), horizontal_extras(s)),
                  at_least(to_dimension(s.min_height, extras_y), vertical_extras(s))};
  out.max_size = {to_dimension(s.max_width, extras_x), to_dimension(s.max_height, extras_y)};
  const Factors factors = flex_factors(child.style);
  out.flex_grow = factors.grow;
  out.flex_shrink = factors.shrink;
  const Dimension width = out.size.width;
  if (!width_on_leaf) out.size.width = Dimension::auto_();
  out.flex_basis = flex_basis(child.style, s.font_size, extras_x, width_on_leaf ? Dimension::auto_() : width);
  out.align_self = align_self_of(child.style);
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

uint32_t measure_key(float width) {
  if (std::isnan(width) || width < 0) return 0;
  return numeric::round_to<uint32_t>(width);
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

fg::AlignContent justify_content_value(std::string_view text) {
  const auto t = value::trim_white_space(text);
  if (t == "flex-end" || t == "end") return fg::AlignContent::FlexEnd;
  if (t == "center") return fg::AlignContent::Center;
  if (t == "space-between") return fg::AlignContent::SpaceBetween;
  if (t == "space-evenly") return fg::AlignContent::SpaceEvenly;
  if (t == "space-around") return fg::AlignContent::SpaceAround;
  return fg::AlignContent::FlexStart;
}

fg::Align align_items(const style::cascade::ComputedStyle& style) {
  const std::string* v = raw(style, "align-items");
  const auto t = v ? value::trim_white_space(*v) : std::string_view("stretch");
  if (t == "flex-start" || t == "start") return fg::Align::FlexStart;
  if (t == "flex-end" || t == "end") return fg::Align::FlexEnd;
  if (t == "center") return fg::Align::Center;
  if (t == "baseline") return fg::Align::Baseline;
  return fg::Align::Stretch;
}

std::optional<fg::Dimension> parse_basis(std::string_view text, float font_size) {
  if (text == "content") return Dimension::auto_();
  if (auto px = value::parse_px(text, font_size)) return Dimension::length(*px);
  if (!text.empty() && text.back() == '%')
    if (auto n = number(value::trim_white_space(text.substr(0, text.size() - 1))))
      return Dimension::percent(*n / 100.0f);
  // calc() of a percentage and lengths.
  if (auto v = value::parse_length_pct(text, font_size); v && v->kind == value::LengthPct::Kind::Calc)
    return Dimension::percent_plus(v->pct / 100.0f, v->px);
  return std::nullopt;
}

// ---- solving and placing ----

fg::Size<float> measure_item(std::optional<float> known_width, std::optional<float> known_height,
                             fg::AvailableSpace available_width, const LayoutBox& child,
                             const text::registry::FontRegistry& fonts, const ImageSettings& images,
                             float font_size) {
  std::optional<float> w;
  if (child.has_element_image()) {
    const value::BoxStyle s = child.resolved(font_size, 0.0f);
    if (s.width.kind == value::LengthPct::Kind::Px)
      w = s.width.px + horizontal_extras(s);
    else if (const auto width = image_width(*child.image, images))
      w = *width + horizontal_extras(s);
  }
  if (!w && known_width) w = *known_width;
  if (!w) {
    const float natural = natural_width(child, fonts);
    w = available_width.kind == fg::AvailableSpace::Kind::Definite
            ? numeric::min_ignore_nan(natural, available_width.value)
            : natural;
  }

  const uint32_t key = measure_key(*w);
  std::optional<std::pair<float, float>> measured;
  for (const auto& [k, mw, mh] : child.measure_cache)
    if (k == key) measured = std::pair(mw, mh);
  if (!measured) {
    const value::BoxStyle s = child.resolved(font_size, *w);
    error::Diagnostics scratch;  // lints raised while measuring are dropped
    block::LayoutContext ctx;
    ctx.fonts = &fonts;
    ctx.images = &images;
    ctx.diagnostics = &scratch;
    ctx.containing_block = {0, 0, *w, 0};
    ctx.page_width = *w;
    ctx.sizes_only = true;
    const fragment::Fragment f = block::layout_box_sized_impl(child, s, ctx, true, 0, 0, *w);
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
                        children[*request.context], fonts, images, font_size);
  };
  tree.compute(root, content_width, measure);
  return tree.layout(root);
}

std::vector<fragment::Fragment> place_items(const fg::Tree& tree, std::span<const fg::NodeId> leaves,
                                            const std::vector<LayoutBox>& children, block::LayoutContext& ctx,
                                            float x, float y, float font_size) {
  std::vector<fragment::Fragment> out;
  out.reserve(children.size());
  for (std::size_t i = 0; i < children.size() && i < leaves.size(); ++i) {
    const fg::Layout leaf = tree.layout(leaves[i]);
    const LayoutBox& child = children[i];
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
    out.push_back(block::layout_box_sized_impl(child, s, ctx, true, numeric::finite_or(leaf.x + x, 0.0f),
                                               numeric::finite_or(leaf.y + y, 0.0f), leaf.width));
  }
  return out;
}

namespace {

// The root's height and its limits: the container's own, as content-box
// lengths (the root has no padding or border). Its width limits are already
// part of the content width and are not handed over again.
void container_heights(const value::BoxStyle& s, fg::Style& root) {
  const float adjust = s.border_box ? vertical_extras(s) : 0.0f;
  auto content = [&](const value::LengthPct& v) {
    if (v.kind != value::LengthPct::Kind::Px) return to_dimension(v, 0);
    return Dimension::length(non_negative(v.px - adjust));
  };
  root.size.height = content(s.height);
  root.min_size.height = content(s.min_height);
  root.max_size.height = content(s.max_height);
  // The block layout lets the maximum win over a larger minimum; so does
  // the root, or its items would overflow the container.
  if (root.min_size.height.kind == Dimension::Kind::Length && root.max_size.height.kind == Dimension::Kind::Length)
    root.min_size.height.value = std::min(root.min_size.height.value, root.max_size.height.value);
}

fg::FlexWrap flex_wrap_of(const style::cascade::ComputedStyle& style) {
  const std::string* v = raw(style, "flex-wrap");
  if (!v) return fg::FlexWrap::NoWrap;
  const auto t = value::trim_white_space(*v);
  if (t == "wrap") return fg::FlexWrap::Wrap;
  if (t == "wrap-reverse") return fg::FlexWrap::WrapReverse;
  return fg::FlexWrap::NoWrap;
}

}  // namespace

float solve_and_place(fg::Tree& tree, fg::NodeId root, std::span<const fg::NodeId> leaves,
                      const std::vector<LayoutBox>& children, block::LayoutContext& ctx, float x, float y,
                      float font_size, float width, std::vector<fragment::Fragment>& out) {
  static const ImageSettings kNoImages{};
  const fg::Layout laid =
      solve(tree, root, children, *ctx.fonts, ctx.images ? *ctx.images : kNoImages, font_size, width);
  if (!ctx.sizes_only)
    for (auto& f : place_items(tree, leaves, children, ctx, x, y, font_size)) out.push_back(std::move(f));
  return laid.height;
}

namespace {

// Down a column, an item of content height whose minimum height is left at
// "auto" and whose content is not clipped is never made shorter than its
// content: items with a basis of 0 keep their lines instead of collapsing
// onto the next item. The engine measures that content height itself.
void keep_content_height(const LayoutBox& child, fg::Style& leaf) {
  if (leaf.position == fg::Position::Absolute) return;
  const std::string* min = raw(child.style, "min-height");
  if (min && value::trim_white_space(*min) != "auto") return;
  for (std::string_view name : {"overflow", "overflow-y"}) {
    const std::string* v = raw(child.style, name);
    if (v && value::trim_white_space(*v) != "visible") return;
  }
  // The engine's measure includes a set height, which would keep the item
  // from shrinking at all: only items of content height are covered.
  if (leaf.size.height.kind != Dimension::Kind::Auto) return;
  leaf.min_size.height = Dimension::auto_();
}

}  // namespace

float layout_flex(const LayoutBox& box, const value::BoxStyle& s, block::LayoutContext& ctx, float x, float y,
                  float width, std::vector<fragment::Fragment>& out) {
  const auto* children = box.child_boxes();
  if (!children || children->empty()) return 0;
  const uint8_t direction = flex_direction(box.style);
  const bool column = direction == 1 || direction == 3;

  fg::Tree tree;
  std::vector<fg::NodeId> leaves;
  leaves.reserve(children->size());
  for (std::size_t i = 0; i < children->size(); ++i) {
    const auto& child = (*children)[i];
    fg::Style item = column ? item_style_with_width(child, s.font_size) : item_style(child, s.font_size);
    if (column) keep_content_height(child, item);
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
  root.flex_direction = kDirections[direction & 3];
  root.flex_wrap = flex_wrap_of(box.style);
  const std::string* justify = raw(box.style, "justify-content");
  root.justify_content = justify_content_value(justify ? std::string_view(*justify) : "flex-start");
  root.align_items = align_items(box.style);
  const std::string* gap = raw(box.style, "gap");
  const float gap_px = gap ? value::parse_px(*gap, kReferenceFontSize).value_or(0.0f) : 0.0f;
  root.gap = {fg::LengthPercentage::length(gap_px), fg::LengthPercentage::length(gap_px)};
  root.size.width = Dimension::length(width);
  container_heights(s, root);
  const auto root_id = tree.new_root(root, leaves);
  if (!root_id) error::panic("flex root");

  return solve_and_place(tree, *root_id, leaves, *children, ctx, x, y, s.font_size, width, out);
}

}  // namespace zelvo::layout::flex
