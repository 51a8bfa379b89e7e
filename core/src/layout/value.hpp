#pragma once
// CSS values as layout reads them: colours, lengths, keyword codes and the
// per-box style record.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "style/cascade.hpp"

namespace zelvo::layout::value {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
  // As one little-endian word: red is the lowest byte.
  uint32_t word() const { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24; }
};

struct LengthPct {
  enum class Kind : uint8_t { Auto = 0, Px = 1, Pct = 2, Calc = 3 };
  Kind kind = Kind::Auto;
  float pct = 0;  // Pct and Calc: the number of percent
  float px = 0;   // Px and Calc

  static LengthPct auto_() { return {}; }
  static LengthPct from_px(float v) { return {Kind::Px, 0, v}; }
  static LengthPct from_pct(float p) { return {Kind::Pct, p, 0}; }
  static LengthPct calc(float p, float v) { return {Kind::Calc, p, v}; }
  bool is_auto() const { return kind == Kind::Auto; }
  bool operator==(const LengthPct&) const = default;
};

enum class Display : uint8_t {
  Block = 0, Inline = 1, InlineBlock = 2, Flex = 3, Grid = 4, None = 5, Table = 6,
  TableRow = 7, TableCell = 8, TableHeaderGroup = 9, TableFooterGroup = 10, ListItem = 11,
};
enum class Position : uint8_t { Static = 0, Relative = 1, Absolute = 2, Fixed = 3, Sticky = 4 };
enum class FloatSide : uint8_t { None = 0, Left = 1, Right = 2 };
enum class BreakRule : uint8_t { Auto = 0, Avoid = 1, Page = 2 };
enum class TextAlign : uint8_t { Left = 0, Right = 1, Center = 2, Justify = 3 };
enum class WhiteSpace : uint8_t { Normal = 0, Pre = 1, Nowrap = 2 };
enum class VerticalAlign : uint8_t { Baseline = 0, Sub = 1, Super = 2, Middle = 3, Top = 4, Bottom = 5 };

struct Edges {
  float top = 0, right = 0, bottom = 0, left = 0;
  bool operator==(const Edges&) const = default;
};

struct BorderSide {
  uint16_t width = 0;
  std::optional<Rgba> color;  // absent: the painter's default colour
  bool operator==(const BorderSide&) const = default;
};

struct BoxShadow {
  int32_t x = 0, y = 0;
  uint32_t blur = 0;
  int32_t spread = 0;
  Rgba color;
  bool inset = false;
  bool operator==(const BoxShadow&) const = default;
};

struct GradientStop {
  Rgba color;
  float offset = 0;
  bool operator==(const GradientStop&) const = default;
};

struct LinearGradient {
  std::vector<GradientStop> stops;
  float angle = 180;  // degrees; 0 points up, 90 right, 180 down
  bool operator==(const LinearGradient&) const = default;
};

struct Transform {
  LengthPct translate_x, translate_y;
  std::array<float, 4> matrix{1, 0, 0, 1};
  bool operator==(const Transform&) const = default;
};

// The unit class of a number read by parse_raw: Absolute numbers are already
// converted to px; the other three are returned unconverted.
enum class RawUnit : uint8_t { Absolute = 0, Em = 1, Rem = 2, Percent = 3 };

struct RawValue {
  float number = 0;
  RawUnit unit = RawUnit::Absolute;
  bool operator==(const RawValue&) const = default;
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

  BoxStyle clone() const { return *this; }
  bool operator==(const BoxStyle&) const = default;
};

using style::cascade::ComputedStyle;

// ---- text helpers ----

// Strips leading and trailing Unicode White_Space characters.
std::string_view trim_white_space(std::string_view text);
// Splits at runs of Unicode White_Space; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text);

// ---- numbers, lengths, colours, angles ----

// Splits a trimmed text into its number and unit at the first "%" or ASCII
// letter; absolute units come back converted to px.
std::optional<RawValue> parse_raw(std::string_view text);
// A length in px (em against font_size, rem against 16, calc() sums);
// percentages are not lengths here.
std::optional<float> parse_px(std::string_view text, float font_size);
// A length, percentage, auto or calc() kept until its base is known.
std::optional<LengthPct> parse_length_pct(std::string_view text, float font_size);
std::optional<Rgba> parse_color(std::string_view text);
// Six hex digits (the part after "#") as an opaque colour.
std::optional<Rgba> parse_hex6(std::string_view text);
// One base-16 byte: two hex digits, or "+" and one digit.
std::optional<uint8_t> hex_pair(std::string_view text);
// An angle in degrees (deg, grad, turn, rad or a bare number).
std::optional<float> parse_angle(std::optional<std::string_view> text);

// ---- splitting ----

// Tokens separated by ASCII whitespace outside parentheses.
std::vector<std::string_view> css_value_tokens(std::string_view text);
// Trimmed pieces between commas outside parentheses; always at least one.
std::vector<std::string_view> top_level_comma_split(std::string_view text);
// The family names of a font-family value, unquoted, in order.
std::vector<std::string> font_families(std::string_view value);

// ---- keyword codes from a computed style ----

// An unsigned byte property (orphans, widows); 2 when missing or invalid.
uint8_t int_prop(const ComputedStyle& style, std::string_view name);
Display display_of(const ComputedStyle& style);
Position position_of(const ComputedStyle& style);
FloatSide float_of(const ComputedStyle& style);
BreakRule break_rule_of(const ComputedStyle& style, std::string_view name);

// ---- the per-box style record ----

// The record for an element: its font size from the parent's, then every
// other field through resolve_box_metrics.
BoxStyle resolve_box_style(const ComputedStyle& style, float parent_font_size, float containing_width);
// Every field from the computed style, with the box's own font size.
BoxStyle resolve_box_metrics(const ComputedStyle& style, float font_size, float containing_width);
// Only the fields a text run reads (font family, size, weight and style,
// color, line height, letter spacing, vertical align), each as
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

}  // namespace zelvo::layout::value
