#include "layout/intrinsic.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>

#include "error.hpp"
#include "layout/box_model.hpp"
#include "layout/grid.hpp"
#include "layout/inline.hpp"
#include "layout/table.hpp"
#include "layout/value.hpp"
#include "numeric.hpp"
#include "stack.hpp"

namespace zelvo::layout::flex {

using boxgen::LayoutBox;
using box_model::horizontal_extras;
using box_model::measuring_style;
using box_model::non_negative;
using numeric::max_ignore_nan;
using numeric::min_ignore_nan;

namespace {

// The widths of an inline box's text: its widest line at an unbounded width
// (natural) and at zero width (every break taken, minimum), measured
// together; memoised on the box, whose measuring style fixes `font_size`.
// When the text holds nothing but text, its words are kept for laying it out.
std::pair<float, float> text_widths(const LayoutBox& box, const std::vector<boxgen::InlineItem>& items,
                                    const text::registry::FontRegistry& fonts, float font_size) {
  if (box.text_widths_memo) return *box.text_widths_memo;
  std::vector<inline_::Piece> pieces;
  for (const auto& item : items) {
    // A line break ends a line here as in layout: the words on either side
    // of it are not one word, nor the lines one line.
    if (std::holds_alternative<boxgen::LineBreak>(item.value))
      pieces.push_back({inline_::Piece::Break{}});
    else if (auto run = block::text_run(item, fonts, font_size, 0.0f))
      pieces.push_back({std::move(*run)});
  }
  error::Diagnostics scratch;
  auto cut = std::make_shared<inline_::CutParagraph>();
  cut->words = inline_::cut_paragraph(pieces, fonts, scratch);
  const auto widths = inline_::widths_of(cut->words);
  box.text_widths_memo = std::pair{widths.natural, widths.minimum};
  if (block::text_only(items)) {
    cut->lints = scratch.lints();
    cut->font_size_bits = std::bit_cast<uint32_t>(font_size);
    box.measured_words = std::move(cut);
  }
  return *box.text_widths_memo;
}

bool out_of_flow(const value::BoxStyle& s) {
  return s.position == value::Position::Absolute || s.position == value::Position::Fixed;
}

// A width the box sets itself as a border-box width: padding and borders
// are counted once, and the box is never narrower than them.
float own_border_box(const value::BoxStyle& s, float px) {
  const float extras = horizontal_extras(s);
  return max_ignore_nan(px + (s.border_box ? 0.0f : extras), extras);
}

// A measured border-box width within the box's own px max-width and
// min-width, the minimum winning.
float within_limits(const value::BoxStyle& s, float width) {
  if (s.max_width.kind == value::LengthPct::Kind::Px) width = min_ignore_nan(width, own_border_box(s, s.max_width.px));
  if (s.min_width.kind == value::LengthPct::Kind::Px) width = max_ignore_nan(width, own_border_box(s, s.min_width.px));
  return width;
}

float margins_of(const value::BoxStyle& s) { return s.margin.left + s.margin.right; }

// What a child adds to its parent's widths: its own width with its margins.
float outer_natural(const LayoutBox& child, const text::registry::FontRegistry& fonts) {
  return natural_width(child, fonts) + margins_of(measuring_style(child));
}
float outer_min_content(const LayoutBox& child, const text::registry::FontRegistry& fonts) {
  return min_content_width(child, fonts) + margins_of(measuring_style(child));
}

// The natural width of block-level children: the widest of them with its
// margins, where the floats met since the previous in-flow child sit beside
// the next one, as a float met in a line floats beside the text around it.
// Absolutely positioned children take no room.
float flow_natural(const std::vector<LayoutBox>& children, const text::registry::FontRegistry& fonts) {
  float width = 0;
  float floats = 0;
  for (const auto& child : children) {
    const auto& cs = measuring_style(child);
    if (out_of_flow(cs)) continue;
    if (cs.float_side != value::FloatSide::None) {
      const float beside = natural_width(child, fonts) + std::max(cs.margin.left, 0.0f) + std::max(cs.margin.right, 0.0f);
      if (!std::isnan(beside)) floats += beside;
      width = max_ignore_nan(width, floats);
      continue;
    }
    width = max_ignore_nan(width, outer_natural(child, fonts) + floats);
    floats = 0;
  }
  return width;
}

struct GridWidths {
  float natural = 0;
  float minimum = 0;
};

// The columns a grid item spans: first column (0-based) and count.
struct ColumnSpan {
  std::size_t first = 0, count = 1;
  bool placed = false;  // a definite column rather than auto-placed
};

// A 1-based grid line number; negative counts back from the end of the
// explicit grid's `columns` columns. Lines before the grid clamp to 1.
std::size_t line_index(std::int32_t line, std::size_t columns) {
  const std::int64_t at = line < 0 ? std::int64_t(columns) + 2 + line : std::int64_t(line);
  return std::size_t(std::max<std::int64_t>(at, 1) - 1);
}

ColumnSpan item_columns(const LayoutBox& child, const std::unordered_map<std::string, grid::AreaBounds>& areas,
                        std::size_t columns) {
  using Kind = flexgrid::GridPlacement::Kind;
  if (!areas.empty())
    if (const std::string* name = box_model::raw(child.style, "grid-area"))
      if (auto it = areas.find(std::string(value::trim_white_space(*name))); it != areas.end())
        return {std::size_t(it->second.first_column),
                std::size_t(it->second.last_column - it->second.first_column + 1), true};
  const std::string* text = box_model::raw(child.style, "grid-column");
  const auto line = text ? grid::grid_line(*text) : std::nullopt;
  if (!line) return {};
  const auto& [start, end] = *line;
  const auto span_of = [](const flexgrid::GridPlacement& p) {
    return std::size_t(std::max<std::int32_t>(p.value, 1));
  };
  if (start.kind == Kind::Line && start.value != 0) {
    const std::size_t first = line_index(start.value, columns);
    if (end.kind == Kind::Line && end.value != 0) {
      const std::size_t last = line_index(end.value, columns);
      if (last == first) return {first, 1, true};
      return {std::min(first, last), first < last ? last - first : first - last, true};
    }
    return {first, end.kind == Kind::Span ? span_of(end) : 1, true};
  }
  if (end.kind == Kind::Line && end.value != 0) {
    const std::size_t last = line_index(end.value, columns);
    const std::size_t count = start.kind == Kind::Span ? span_of(start) : 1;
    return {last > count ? last - count : 0, std::max<std::size_t>(std::min(count, last), 1), true};
  }
  return {0, start.kind == Kind::Span ? span_of(start) : 1, false};
}

// The width of a grid container's columns when nothing wraps (natural) and
// at their items' minimums (minimum): fixed tracks at their lengths whether
// or not items occupy them, intrinsic tracks at their items' widths, and
// flexible tracks sharing one fraction size, so that an empty 1fr track
// is as wide as the 1fr track beside it. Auto-placed items take the columns
// in order, row after row.
GridWidths grid_widths(const LayoutBox& box, const text::registry::FontRegistry& fonts) {
  using BKind = flexgrid::TrackBreadth::Kind;
  if (stack::running_low()) throw error::TooDeep{};
  const auto areas = grid::named_areas(box.style);
  std::size_t implied = 0;
  for (const auto& [name, a] : areas) implied = std::max(implied, std::size_t(a.last_column) + 1);
  std::vector<flexgrid::TrackSize> tracks =
      grid::fill_tracks(grid::axis_tracks(box.style, "grid-template-columns", true), implied);
  const std::size_t explicit_columns = tracks.size();
  const std::size_t limit = std::size_t(flexgrid::kMaxTracks);

  struct Item {
    ColumnSpan columns;
    float natural, minimum;
  };
  std::vector<Item> items;
  std::size_t cursor = 0;
  if (const auto* children = box.child_boxes())
    for (const auto& child : *children) {
      const auto& cs = measuring_style(child);
      if (out_of_flow(cs)) continue;
      ColumnSpan span = item_columns(child, areas, explicit_columns);
      span.count = std::min(span.count, limit);
      if (!span.placed) {
        const std::size_t row = std::max<std::size_t>(explicit_columns, 1);
        if (cursor + span.count > row) cursor = 0;
        span.first = cursor;
        cursor = (cursor + span.count) % std::max(row, span.count);
      }
      if (span.first >= limit) continue;
      span.count = std::min(span.count, limit - span.first);
      items.push_back({span, outer_natural(child, fonts), outer_min_content(child, fonts)});
      if (tracks.size() < span.first + span.count) tracks.resize(span.first + span.count);
    }
  const std::size_t n = tracks.size();
  if (n == 0) return {};
  // Percentages of a width not yet known count as auto.
  auto kind_of = [](const flexgrid::TrackBreadth& b) { return b.kind == BKind::Percent ? BKind::Auto : b.kind; };
  auto is_intrinsic = [](BKind k) { return k == BKind::Auto || k == BKind::MinContent || k == BKind::MaxContent; };

  auto solve = [&](bool natural) {
    std::vector<float> size(n, 0.0f);
    // The breadth that decides the track's width in this measure: its
    // maximum when nothing wraps (a flexible maximum aside), else its minimum.
    std::vector<BKind> sizing(n);
    for (std::size_t c = 0; c < n; ++c) {
      const auto& t = tracks[c];
      const BKind lo = kind_of(t.min), hi = kind_of(t.max);
      if (lo == BKind::Length) size[c] = std::max(t.min.value, 0.0f);
      if (natural && hi == BKind::Length) size[c] = std::max(size[c], t.max.value);
      sizing[c] = natural && hi != BKind::Fr ? hi : lo;
    }
    auto contribution = [&](const Item& item, BKind k) {
      return k == BKind::MaxContent || (k == BKind::Auto && natural) ? item.natural : item.minimum;
    };
    // Items in one column first, then wider spans, spreading what they need
    // beyond their columns over the intrinsic ones among them.
    std::vector<const Item*> order;
    for (const auto& item : items) order.push_back(&item);
    std::stable_sort(order.begin(), order.end(),
                     [](const Item* a, const Item* b) { return a->columns.count < b->columns.count; });
    const float gap = grid::gap_axis(box.style, "column-gap");
    for (const Item* item : order) {
      const std::size_t first = item->columns.first, end = first + item->columns.count;
      bool flexible = false;
      for (std::size_t c = first; c < end; ++c) flexible |= natural && kind_of(tracks[c].max) == BKind::Fr;
      if (flexible) continue;
      if (item->columns.count == 1) {
        if (is_intrinsic(sizing[first]))
          size[first] = max_ignore_nan(size[first], contribution(*item, sizing[first]));
        continue;
      }
      float have = gap * float(item->columns.count - 1);
      std::size_t growable = 0;
      for (std::size_t c = first; c < end; ++c) {
        have += size[c];
        growable += is_intrinsic(sizing[c]) ? 1 : 0;
      }
      const float need = contribution(*item, BKind::Auto) - have;
      if (growable == 0 || !(need > 0)) continue;
      for (std::size_t c = first; c < end; ++c)
        if (is_intrinsic(sizing[c])) size[c] += need / float(growable);
    }
    if (natural) {
      // One fraction size for every flexible track: large enough for each
      // track's own base and for the items placed across flexible tracks.
      float fraction = 0;
      for (std::size_t c = 0; c < n; ++c)
        if (kind_of(tracks[c].max) == BKind::Fr) fraction = max_ignore_nan(fraction, size[c] / std::max(tracks[c].max.value, 1.0f));
      for (const auto& item : items) {
        const std::size_t first = item.columns.first, end = first + item.columns.count;
        float factors = 0, fixed = gap * float(item.columns.count - 1);
        for (std::size_t c = first; c < end; ++c)
          kind_of(tracks[c].max) == BKind::Fr ? void(factors += tracks[c].max.value) : void(fixed += size[c]);
        if (factors > 0) fraction = max_ignore_nan(fraction, (item.natural - fixed) / std::max(factors, 1.0f));
      }
      for (std::size_t c = 0; c < n; ++c)
        if (kind_of(tracks[c].max) == BKind::Fr) size[c] = max_ignore_nan(size[c], fraction * tracks[c].max.value);
    }
    float total = grid::gap_axis(box.style, "column-gap") * float(n - 1);
    for (float w : size) total += non_negative(w);
    return total;
  };
  GridWidths widths;
  widths.minimum = solve(false);
  widths.natural = max_ignore_nan(solve(true), widths.minimum);
  return widths;
}

float natural_content(const LayoutBox& box, const value::BoxStyle& s, const text::registry::FontRegistry& fonts) {
  if (s.width.kind == value::LengthPct::Kind::Px) return own_border_box(s, s.width.px) - horizontal_extras(s);
  if (box.image_natural_width) return *box.image_natural_width;
  if (auto* inline_content = std::get_if<boxgen::Inline>(&box.kind)) {
    float width = std::ceil(text_widths(box, inline_content->items, fonts, s.font_size).first);
    for (const auto& item : inline_content->items)
      if (auto* b = std::get_if<boxgen::InlineBox>(&item.value))
        if (!out_of_flow(measuring_style(b->box))) width += outer_natural(b->box, fonts);
    return width;
  }
  if (auto* flex = std::get_if<boxgen::Flex>(&box.kind)) {
    const value::LayoutStyle& props = box.layout_style();
    if (props.flex_direction == value::FlexDirection::Column ||
        props.flex_direction == value::FlexDirection::ColumnReverse)
      return kids_natural(flex->children, fonts);
    float sum = 0;
    std::size_t in_flow = 0;
    for (const auto& child : flex->children) {
      const auto& cs = measuring_style(child);
      if (out_of_flow(cs)) continue;
      ++in_flow;
      sum += natural_width(child, fonts) + std::max(cs.margin.left, 0.0f) + std::max(cs.margin.right, 0.0f);
    }
    if (in_flow > 1) sum += props.column_gap * float(in_flow - 1);
    return sum;
  }
  if (std::holds_alternative<boxgen::Table>(box.kind)) return table::natural_width(box, fonts);
  if (std::holds_alternative<boxgen::Grid>(box.kind)) return grid_widths(box, fonts).natural;
  if (auto* blocks = std::get_if<boxgen::Blocks>(&box.kind)) return flow_natural(blocks->children, fonts);
  if (const auto* children = box.child_boxes()) return kids_natural(*children, fonts);
  return 0;  // a placeholder
}

float min_content(const LayoutBox& box, const value::BoxStyle& s, const text::registry::FontRegistry& fonts) {
  if (auto* inline_content = std::get_if<boxgen::Inline>(&box.kind)) {
    float width = text_widths(box, inline_content->items, fonts, s.font_size).second;
    for (const auto& item : inline_content->items)
      if (auto* b = std::get_if<boxgen::InlineBox>(&item.value))
        if (!out_of_flow(measuring_style(b->box))) width = max_ignore_nan(width, outer_min_content(b->box, fonts));
    return width;
  }
  if (std::holds_alternative<boxgen::Table>(box.kind)) return table::minimum_width(box, fonts);
  if (std::holds_alternative<boxgen::Grid>(box.kind)) return grid_widths(box, fonts).minimum;
  float width = 0;
  // The items of a single-line flex row never shrink below their own
  // minimum-content widths, so the row needs all of them side by side.
  if (auto* flex = std::get_if<boxgen::Flex>(&box.kind)) {
    const value::LayoutStyle& props = box.layout_style();
    if (props.flex_wrap == value::FlexWrap::NoWrap && (props.flex_direction == value::FlexDirection::Row ||
                                                       props.flex_direction == value::FlexDirection::RowReverse)) {
      std::size_t in_flow = 0;
      for (const auto& child : flex->children) {
        const auto& cs = measuring_style(child);
        if (out_of_flow(cs)) continue;
        ++in_flow;
        width += max_ignore_nan(min_content_width(child, fonts), 0.0f) + std::max(cs.margin.left, 0.0f) +
                 std::max(cs.margin.right, 0.0f);
      }
      if (in_flow > 1) width += props.column_gap * float(in_flow - 1);
      return width;
    }
  }
  if (const auto* children = box.child_boxes())
    for (const auto& child : *children)
      if (!out_of_flow(measuring_style(child))) width = max_ignore_nan(width, outer_min_content(child, fonts));
  return width;
}

// A table is laid out no narrower than its columns' minimums, whatever
// width it sets itself.
float at_least_table_minimum(const LayoutBox& box, const value::BoxStyle& s, float width,
                             const text::registry::FontRegistry& fonts) {
  if (!std::holds_alternative<boxgen::Table>(box.kind)) return width;
  return max_ignore_nan(width, horizontal_extras(s) + table::minimum_width(box, fonts));
}

}  // namespace

float natural_width(const LayoutBox& box, const text::registry::FontRegistry& fonts) {
  if (box.natural_width_memo) return *box.natural_width_memo;
  const auto& s = measuring_style(box);
  const float width = at_least_table_minimum(box, s, within_limits(s, horizontal_extras(s) + natural_content(box, s, fonts)), fonts);
  box.natural_width_memo = width;
  return width;
}

namespace {

bool has_own_px_limits(const value::BoxStyle& s) {
  return s.min_width.kind == value::LengthPct::Kind::Px || s.max_width.kind == value::LengthPct::Kind::Px;
}

// The min-content width of `box` before its own limits, whose natural width
// (an image's) is taken with them or without.
float min_content_before_limits(const LayoutBox& box, const value::BoxStyle& s,
                                const text::registry::FontRegistry& fonts, bool own_limits) {
  if (s.width.kind == value::LengthPct::Kind::Px) return own_border_box(s, s.width.px);
  if (box.has_element_image()) return own_limits ? natural_width(box, fonts) : natural_width_unclamped(box, fonts);
  return horizontal_extras(s) + min_content(box, s, fonts);
}

}  // namespace

float min_content_width(const LayoutBox& box, const text::registry::FontRegistry& fonts) {
  if (box.min_content_memo) return *box.min_content_memo;
  const auto& s = measuring_style(box);
  const float width =
      at_least_table_minimum(box, s, within_limits(s, min_content_before_limits(box, s, fonts, true)), fonts);
  box.min_content_memo = width;
  return width;
}

float natural_width_unclamped(const LayoutBox& box, const text::registry::FontRegistry& fonts) {
  const auto& s = measuring_style(box);
  if (!has_own_px_limits(s)) return natural_width(box, fonts);
  return at_least_table_minimum(box, s, horizontal_extras(s) + natural_content(box, s, fonts), fonts);
}

float min_content_width_unclamped(const LayoutBox& box, const text::registry::FontRegistry& fonts) {
  const auto& s = measuring_style(box);
  if (!has_own_px_limits(s)) return min_content_width(box, fonts);
  return at_least_table_minimum(box, s, min_content_before_limits(box, s, fonts, false), fonts);
}

float content_min_width(const LayoutBox& box, const text::registry::FontRegistry& fonts) {
  const auto& s = measuring_style(box);
  if (s.width.kind != value::LengthPct::Kind::Px || box.has_element_image()) return min_content_width(box, fonts);
  return horizontal_extras(s) + min_content(box, s, fonts);
}

float kids_natural(const std::vector<LayoutBox>& children, const text::registry::FontRegistry& fonts) {
  float width = 0;
  for (const auto& child : children)
    if (!out_of_flow(measuring_style(child))) width = max_ignore_nan(width, outer_natural(child, fonts));
  return width;
}

}  // namespace zelvo::layout::flex
