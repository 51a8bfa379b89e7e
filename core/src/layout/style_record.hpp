#pragma once
// The per-box style record: every property layout reads, resolved from the
// computed style into typed fields, so that layout never reads CSS text.
// BoxStyle holds what depends on the parent's font size and the containing
// width (lengths, fonts, decoration); the records after it hold the
// keywords and numbers of flex, grid, table and block flow that depend on
// neither.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/value.hpp"
#include "style/cascade.hpp"

namespace zelvo::layout::value {

// The flex basis of a flex item: its own width, its content size, or a
// length, percentage or calc() value.
struct FlexBasis {
  enum class Kind : uint8_t { Width = 0, Content = 1, Value = 2 };
  Kind kind = Kind::Width;
  LengthPct value;  // Value only: Px, Pct or Calc
  bool operator==(const FlexBasis&) const = default;
};

// One element's resolved style for one containing width. Copies are deep.
struct BoxStyle {
  Display display = Display::Block;
  Position position = Position::Static;
  FloatSide float_side = FloatSide::None;
  std::array<LengthPct, 4> inset{};  // top, right, bottom, left
  std::optional<int32_t> z_index;
  Edges margin;
  Edges padding;
  std::array<BorderSide, 4> border{};  // top, right, bottom, left
  LengthPct width;
  LengthPct height;
  LengthPct min_width = LengthPct::from_px(0);
  LengthPct max_width;  // Auto: no maximum
  LengthPct min_height = LengthPct::from_px(0);
  LengthPct max_height;  // Auto: no maximum
  std::optional<float> aspect_ratio;  // width / height
  LengthPct border_radius = LengthPct::from_px(0);
  bool border_box = false;
  std::vector<std::string> font_family;
  float font_size = 16;
  uint16_t font_weight = 400;
  bool italic = false;
  Rgba color;
  std::optional<float> line_height;  // absent: normal
  TextAlign text_align = TextAlign::Left;
  WhiteSpace white_space = WhiteSpace::Normal;
  float letter_spacing = 0;
  VerticalAlign vertical_align = VerticalAlign::Baseline;
  BreakRule break_before = BreakRule::Auto;
  BreakRule break_after = BreakRule::Auto;
  bool avoid_break_inside = false;
  uint8_t orphans = 2;
  uint8_t widows = 2;
  std::optional<Rgba> background_color;
  std::optional<BoxShadow> box_shadow;
  std::optional<LinearGradient> background_gradient;
  std::optional<Transform> transform;
  std::array<LengthPct, 2> transform_origin{LengthPct::from_pct(50), LengthPct::from_pct(50)};
  // "flex-basis", else the basis part of "flex".
  FlexBasis flex_basis;

  BoxStyle clone() const { return *this; }
  bool operator==(const BoxStyle&) const = default;
};

// ---- the per-box style record ----

// The record for an element: its font size from the parent's, then every
// other field through resolve_box_metrics.
BoxStyle resolve_box_style(const ComputedStyle& style, float parent_font_size, float containing_width);
// Every field from the computed style, with the box's own font size.
BoxStyle resolve_box_metrics(const ComputedStyle& style, float font_size, float containing_width);
// Only the fields a text run reads (font family, size, weight and style,
// color, line height, letter spacing, vertical align, white space), each as
// resolve_box_style computes it; every other field keeps its default.
BoxStyle resolve_text_style(const ComputedStyle& style, float parent_font_size);
// Margins or paddings (property "margin" or "padding"): shorthand, then the
// physical and logical longhands; percentages against the containing width.
Edges resolve_edges(const ComputedStyle& style, std::string_view property, float font_size,
                    float containing_width);
// Overrides one edge from the longhand property + "-" + side, when present.
void apply_side(const ComputedStyle& style, std::string_view property, std::string_view side,
                float font_size, float containing_width, float& edge);
// One border side (top, right, bottom or left) from the border properties.
BorderSide resolve_border_side(const ComputedStyle& style, std::string_view side, float font_size);
// A border width keyword or length in whole px.
std::optional<uint16_t> border_width_token(std::string_view text, float font_size);

// ---- decoration fields ----

// background-color, else the first colour token of background.
std::optional<Rgba> background_color_of(const ComputedStyle& style);
// The first linear-gradient() of background-image, else of background.
std::optional<LinearGradient> background_gradient_of(const ComputedStyle& style);
std::optional<LinearGradient> parse_linear_gradient(std::string_view text);
// The first shadow of box-shadow; its colour defaults to color.
std::optional<BoxShadow> box_shadow_of(const ComputedStyle& style, float font_size);
std::optional<Transform> transform_of(const ComputedStyle& style, float font_size);
std::optional<Transform> parse_transform(std::string_view text, float font_size);
// x and y; 50% 50% when missing.
std::array<LengthPct, 2> transform_origin_of(const ComputedStyle& style, float font_size);
// One radius for all four corners; Px(0) when missing or unusable.
LengthPct border_radius_of(const ComputedStyle& style, float font_size);


// ---- the layout record: keywords and numbers of flex, table and block flow ----

enum class FlexDirection : uint8_t { Row = 0, Column = 1, RowReverse = 2, ColumnReverse = 3 };
enum class FlexWrap : uint8_t { NoWrap = 0, Wrap = 1, WrapReverse = 2 };
// "justify-content" keywords.
enum class JustifyContent : uint8_t { Start = 0, End = 1, Center = 2, SpaceBetween = 3, SpaceAround = 4, SpaceEvenly = 5 };
// "align-items" and "align-self" keywords.
enum class ItemAlign : uint8_t { Start = 0, End = 1, Center = 2, Baseline = 3, Stretch = 4 };
enum class Clear : uint8_t { None = 0, Left = 1, Right = 2, Both = 3 };

// The properties of a box that neither the parent's font size nor the
// containing width change: read once per box. Lengths resolve em against
// 16 px.
struct LayoutStyle {
  // As a flex container.
  FlexDirection flex_direction = FlexDirection::Row;
  FlexWrap flex_wrap = FlexWrap::NoWrap;
  std::optional<JustifyContent> justify_content;  // absent: not set
  ItemAlign align_items = ItemAlign::Stretch;
  float gap = 0;         // "gap"; 0 when not a length
  float column_gap = 0;  // "column-gap", else "gap"; 0 when not a length
  // As a flex item: "flex" gives grow and shrink, "flex-grow" and
  // "flex-shrink" override.
  float flex_grow = 0;
  float flex_shrink = 1;
  std::optional<ItemAlign> align_self;  // absent: auto
  // In block flow.
  Clear clear = Clear::None;
  // Both horizontal margin longhands auto, or an auto in "margin".
  bool centred_by_auto_margins = false;
  // "overflow", "overflow-x" or "overflow-y" clips or scrolls, which makes
  // the box a formatting context of its own.
  bool clips_overflow = false;
  // "overflow" and "overflow-y" both missing or "visible".
  bool overflow_y_visible = true;
  // "min-width" / "min-height" missing, "auto", or not a usable length:
  // the automatic minimum of a flex or grid item (an explicit 0 is not).
  bool min_width_auto = true;
  bool min_height_auto = true;
  // As a table: "table-layout: fixed", "border-collapse: collapse", and
  // the border spacing (0 when collapsed; 2 px when missing or unusable).
  bool fixed_table_layout = false;
  bool collapse_borders = false;
  float border_spacing_x = 2, border_spacing_y = 2;
  // As a table row: its "height" in px, 0 when missing or not a length.
  float row_height = 0;
  bool operator==(const LayoutStyle&) const = default;
};

LayoutStyle resolve_layout_style(const ComputedStyle& style);
// A flex basis value: "content" (Auto), a length, a percentage, or calc() of
// a percentage and lengths; nothing else.
std::optional<LengthPct> parse_flex_basis(std::string_view text, float font_size);
// The basis of "flex-basis", else of the "flex" shorthand: a bare number
// there gives 0%.
FlexBasis flex_basis_of(const ComputedStyle& style, float font_size);
// "justify-content" text; anything unknown is Start.
JustifyContent justify_content_keyword(std::string_view text);
// An "align-items" or "align-self" keyword; anything unknown is Stretch.
ItemAlign item_align_keyword(std::string_view text);

}  // namespace zelvo::layout::value
