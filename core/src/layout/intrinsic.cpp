#include "layout/intrinsic.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "error.hpp"
#include "layout/box_model.hpp"
#include "layout/grid.hpp"
#include "layout/inline.hpp"
#include "layout/table.hpp"
#include "layout/value.hpp"
#include "numeric.hpp"

namespace zelvo::layout::flex {

using boxgen::LayoutBox;
using box_model::horizontal_extras;
using box_model::measuring_style;
using numeric::max_ignore_nan;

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

// The natural width of block-level children: the widest of them, where the
// floats met since the previous in-flow child sit beside the next one, as a
// float met in a line floats beside the text around it.
float flow_natural(const std::vector<LayoutBox>& children, const text::registry::FontRegistry& fonts) {
  float width = 0;
  float floats = 0;
  for (const auto& child : children) {
    const auto& cs = measuring_style(child);
    const bool positioned = cs.position == value::Position::Absolute || cs.position == value::Position::Fixed;
    if (cs.float_side != value::FloatSide::None && !positioned) {
      const float beside = natural_width(child, fonts) + std::max(cs.margin.left, 0.0f) + std::max(cs.margin.right, 0.0f);
      if (!std::isnan(beside)) floats += beside;
      width = max_ignore_nan(width, floats);
      continue;
    }
    width = max_ignore_nan(width, natural_width(child, fonts) + (positioned ? 0.0f : floats));
    if (!positioned) floats = 0;
  }
  return width;
}

float natural_content(const LayoutBox& box, const value::BoxStyle& s, const text::registry::FontRegistry& fonts) {
  if (s.width.kind == value::LengthPct::Kind::Px) return s.width.px;
  if (box.image_natural_width) return *box.image_natural_width;
  if (auto* inline_content = std::get_if<boxgen::Inline>(&box.kind)) {
    float width = std::ceil(text_widths(box, inline_content->items, fonts, s.font_size).first);
    for (const auto& item : inline_content->items)
      if (auto* b = std::get_if<boxgen::InlineBox>(&item.value)) width += natural_width(b->box, fonts);
    return width;
  }
  if (auto* flex = std::get_if<boxgen::Flex>(&box.kind)) {
    const value::LayoutStyle& props = box.layout_style();
    if (props.flex_direction == value::FlexDirection::Column ||
        props.flex_direction == value::FlexDirection::ColumnReverse)
      return kids_natural(flex->children, fonts);
    float sum = 0;
    for (const auto& child : flex->children) {
      const auto& cs = measuring_style(child);
      sum += natural_width(child, fonts) + std::max(cs.margin.left, 0.0f) + std::max(cs.margin.right, 0.0f);
    }
    if (!flex->children.empty()) sum += props.column_gap * float(flex->children.size() - 1);
    return sum;
  }
  if (std::holds_alternative<boxgen::Table>(box.kind)) return table::natural_width(box, fonts);
  // A grid's columns side by side are never narrower than its minimum.
  if (auto* grid = std::get_if<boxgen::Grid>(&box.kind))
    return max_ignore_nan(kids_natural(grid->children, fonts), min_content_width(box, fonts) - horizontal_extras(s));
  if (auto* blocks = std::get_if<boxgen::Blocks>(&box.kind)) return flow_natural(blocks->children, fonts);
  if (const auto* children = box.child_boxes()) return kids_natural(*children, fonts);
  return 0;  // a placeholder
}

float min_content(const LayoutBox& box, const value::BoxStyle& s, const text::registry::FontRegistry& fonts) {
  if (auto* inline_content = std::get_if<boxgen::Inline>(&box.kind)) {
    float width = text_widths(box, inline_content->items, fonts, s.font_size).second;
    for (const auto& item : inline_content->items)
      if (auto* b = std::get_if<boxgen::InlineBox>(&item.value))
        width = max_ignore_nan(width, min_content_width(b->box, fonts));
    return width;
  }
  if (std::holds_alternative<boxgen::Table>(box.kind)) return table::minimum_width(box, fonts);
  if (std::holds_alternative<boxgen::Grid>(box.kind)) return grid::min_content_width(box, fonts);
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
        if (cs.position == value::Position::Absolute || cs.position == value::Position::Fixed) continue;
        ++in_flow;
        width += max_ignore_nan(min_content_width(child, fonts), 0.0f) + std::max(cs.margin.left, 0.0f) +
                 std::max(cs.margin.right, 0.0f);
      }
      if (in_flow > 1) width += props.column_gap * float(in_flow - 1);
      return width;
    }
  }
  if (const auto* children = box.child_boxes())
    for (const auto& child : *children) width = max_ignore_nan(width, min_content_width(child, fonts));
  return width;
}

}  // namespace

float natural_width(const LayoutBox& box, const text::registry::FontRegistry& fonts) {
  if (box.natural_width_memo) return *box.natural_width_memo;
  const auto& s = measuring_style(box);
  const float width = horizontal_extras(s) + natural_content(box, s, fonts);
  box.natural_width_memo = width;
  return width;
}

float min_content_width(const LayoutBox& box, const text::registry::FontRegistry& fonts) {
  if (box.min_content_memo) return *box.min_content_memo;
  const auto& s = measuring_style(box);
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

float content_min_width(const LayoutBox& box, const text::registry::FontRegistry& fonts) {
  const auto& s = measuring_style(box);
  if (s.width.kind != value::LengthPct::Kind::Px || box.has_element_image()) return min_content_width(box, fonts);
  return horizontal_extras(s) + min_content(box, s, fonts);
}

float kids_natural(const std::vector<LayoutBox>& children, const text::registry::FontRegistry& fonts) {
  float width = 0;
  for (const auto& child : children) width = max_ignore_nan(width, natural_width(child, fonts));
  return width;
}

}  // namespace zelvo::layout::flex
