#pragma once
// CSS values as layout reads them: colours, lengths, keyword codes, and the
// readers that turn CSS text into them. The per-box style record built from
// them is in style_record.hpp.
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
  TableCaption = 12,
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
// Properties are named by text or, where the name is fixed, by id.

// An unsigned byte property (orphans, widows); 2 when missing or invalid.
uint8_t int_prop(const ComputedStyle& style, std::string_view name);
uint8_t int_prop(const ComputedStyle& style, style::property::Id name);
Display display_of(const ComputedStyle& style);
Position position_of(const ComputedStyle& style);
FloatSide float_of(const ComputedStyle& style);
BreakRule break_rule_of(const ComputedStyle& style, std::string_view name);
BreakRule break_rule_of(const ComputedStyle& style, style::property::Id name);

}  // namespace zelvo::layout::value
