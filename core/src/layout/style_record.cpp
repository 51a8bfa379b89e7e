/*
 * Turns a cascaded style's property strings into the typed records layout reads: BoxStyle for box
 * metrics, text and decoration, and LayoutStyle for flex, flow and table options. Most reads go
 * through precomputed property ids, and lookup_joined builds names known only at run time. Text
 * that fails to parse falls back to a default or an absent value rather than an error, and
 * non-finite results are kept out of the records. Edges and borders start from their shorthands
 * and let longhands override them in a fixed order. resolve_box_style resolves the font size
 * against the parent first, while resolve_box_metrics takes it already resolved.
 */
#include "layout/style_record.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "numeric.hpp"
#include "unicode.hpp"

namespace zelvo::layout::value {

namespace {

namespace property = style::property;
using property::Known;

// Layout names the properties it reads in the source: each lookup is by id.
const std::string* lookup(const ComputedStyle& style, Known name) { return style.get(name.id); }

// The properties of the families whose longhands can be skipped together.
constexpr property::Set kBorderFamily = property::with_prefix("border");

// The names of the shorthand and the per-side longhands of margin or padding.
struct EdgeNames {
  property::Id shorthand;
  // Checked with has_any in edges_of, so a style with no property of the family skips all nine
  // lookups.
  property::Set family;
  // top, right, bottom, left, block-start, block-end, inline-start, inline-end
  std::array<property::Id, 8> sides;
};

constexpr EdgeNames kMarginNames{
    Known("margin").id,
    property::with_prefix("margin"),
    {Known("margin-top").id, Known("margin-right").id, Known("margin-bottom").id, Known("margin-left").id,
     Known("margin-block-start").id, Known("margin-block-end").id, Known("margin-inline-start").id,
     Known("margin-inline-end").id}};
constexpr EdgeNames kPaddingNames{
    Known("padding").id,
    property::with_prefix("padding"),
    {Known("padding-top").id, Known("padding-right").id, Known("padding-bottom").id, Known("padding-left").id,
     Known("padding-block-start").id, Known("padding-block-end").id, Known("padding-inline-start").id,
     Known("padding-inline-end").id}};

// The names a border side reads: border-<side>, border-<side>-width,
// border-<side>-color.
struct BorderSideNames {
  property::Id side, width, color;
};
// Indexed top, right, bottom, left, the same order as BoxStyle::border and the side names in
// resolve_border_side.
constexpr std::array<BorderSideNames, 4> kBorderSideNames = {{
    {Known("border-top").id, Known("border-top-width").id, Known("border-top-color").id},
    {Known("border-right").id, Known("border-right-width").id, Known("border-right-color").id},
    {Known("border-bottom").id, Known("border-bottom-width").id, Known("border-bottom-color").id},
    {Known("border-left").id, Known("border-left-width").id, Known("border-left-color").id},
}};

// Looks up the name made of the given parts without allocating for the
// usual short property names. For names known only at run time.
const std::string* lookup_joined(const ComputedStyle& style, std::initializer_list<std::string_view> parts) {
  // Names of up to 64 characters are joined on the stack. For example, "padding", "-" and
  // "inline-start" make a 20-character name; only longer names fall back to a heap string.
  char buffer[64];
  size_t length = 0;
  for (std::string_view part : parts) length += part.size();
  if (length > sizeof buffer) {
    std::string name;
    for (std::string_view part : parts) name.append(part);
    return style.get(std::string_view(name));
  }
  size_t at = 0;
  for (std::string_view part : parts) {
    part.copy(buffer + at, part.size());
    at += part.size();
  }
  return style.get(std::string_view(buffer, length));
}

bool all_digits(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Optional sign (only "+" unless signed), then decimal digits within the range.
std::optional<int64_t> read_decimal(std::string_view t, bool allow_minus, int64_t max) {
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || (allow_minus && t.front() == '-'))) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  // Text that is empty after the sign, such as a lone "+", or that holds any non-digit is
  // rejected.
  if (!all_digits(t)) return std::nullopt;
  int64_t value = 0;
  // A negative value may reach one past max, so with INT32_MAX the text "-2147483648" is accepted.
  // Checking after each digit keeps value far below the int64 limit.
  const int64_t limit = negative ? max + 1 : max;
  for (char c : t) {
    value = value * 10 + (c - '0');
    if (value > limit) return std::nullopt;
  }
  return negative ? -value : value;
}

// Trims before parsing, so pieces cut around a slash or a percent sign may carry surrounding
// spaces.
std::optional<float> number(std::string_view t) { return numeric::parse_float(trim_white_space(t)); }

// Margins and paddings: percentages and calc() against the containing width
// (for all four sides); auto and unparsable text give 0. Padding is never
// negative, and a non-finite width never yields a non-finite edge.
float edge_value(std::string_view text, bool is_padding, float font_size, float containing_width) {
  // Example: "10%" with a containing width of 300 gives 30, and a calc holding 50% plus 4px at 300
  // gives 154.
  auto v = parse_length_pct(text, font_size);
  float px = 0;
  if (v) {
    switch (v->kind) {
      case LengthPct::Kind::Auto: px = 0; break;
      case LengthPct::Kind::Px: px = v->px; break;
      case LengthPct::Kind::Pct: px = (v->pct / 100.0f) * containing_width; break;
      case LengthPct::Kind::Calc: px = (v->pct / 100.0f) * containing_width + v->px; break;
    }
  }
  // An infinite containing width times a percentage would give infinity or NaN, and this turns
  // either into 0.
  px = numeric::finite_or(px, 0.0f);
  if (is_padding && px < 0) px = 0;
  return px;
}

LengthPct length_or(const ComputedStyle& style, property::Id name, float font_size, LengthPct fallback) {
  const std::string* value = style.get(name);
  // A missing property and text that does not parse both give the fallback.
  if (!value) return fallback;
  return parse_length_pct(*value, font_size).value_or(fallback);
}

float font_size_of(const ComputedStyle& style, float parent) {
  const std::string* value = lookup(style, "font-size");
  if (!value) return parent;
  auto raw = parse_raw(*value);
  if (!raw) return parent;
  float size = parent;
  // em and percent scale the parent size, while rem uses a fixed 16 px root. For example, 1.5em
  // under a 20 px parent gives 30.
  switch (raw->unit) {
    case RawUnit::Absolute: size = raw->number; break;
    case RawUnit::Em: size = parent * raw->number; break;
    case RawUnit::Rem: size = raw->number * 16.0f; break;
    case RawUnit::Percent: size = (raw->number / 100.0f) * parent; break;
  }
  // A negative or overflowing size is no font size.
  if (!std::isfinite(size) || size < 0) return parent;
  return size;
}

std::optional<int32_t> z_index_of(const ComputedStyle& style) {
  const std::string* value = lookup(style, "z-index");
  if (!value) return std::nullopt;
  // A sign is allowed and the value must fit int32, so "auto" or an out-of-range number leaves
  // z-index unset.
  auto v = read_decimal(trim_white_space(*value), true, INT32_MAX);
  if (!v) return std::nullopt;
  return int32_t(*v);
}

std::optional<float> aspect_ratio_of(const ComputedStyle& style) {
  const std::string* value = lookup(style, "aspect-ratio");
  if (!value) return std::nullopt;
  const std::string lowered = unicode::lower_ascii(trim_white_space(*value));
  std::string_view rest = lowered;
  // A leading "auto" is dropped, so "auto 16/9" reads the ratio. "16 / 9" gives about 1.78, and a
  // single number is taken over 1.
  if (rest.starts_with("auto")) rest.remove_prefix(4);
  rest = trim_white_space(rest);
  std::optional<float> a, b;
  if (const size_t slash = rest.find('/'); slash != std::string_view::npos) {
    a = number(rest.substr(0, slash));
    b = number(rest.substr(slash + 1));
  } else {
    a = numeric::parse_float(rest);
    b = 1.0f;
  }
  // Zero, negative or unparsable parts give no ratio.
  if (!a || !b || !(*a > 0) || !(*b > 0)) return std::nullopt;
  const float ratio = *a / *b;
  // A ratio that overflows or underflows would divide layout by 0 or infinity.
  if (!std::isfinite(ratio) || ratio <= 0) return std::nullopt;
  return ratio;
}

uint16_t font_weight_of(const ComputedStyle& style) {
  const std::string* value = lookup(style, "font-weight");
  const std::string_view v = value ? trim_white_space(*value) : std::string_view("normal");
  if (v == "bold") return 700;
  if (v == "normal") return 400;
  // No minus sign is allowed, and values up to 65535 are kept. Other keywords and unparsable text
  // give 400.
  auto n = read_decimal(v, false, UINT16_MAX);
  return n ? uint16_t(*n) : uint16_t(400);
}

std::optional<float> line_height_of(const ComputedStyle& style, float font_size) {
  const std::string* value = lookup(style, "line-height");
  if (!value) return std::nullopt;
  const std::string_view v = trim_white_space(*value);
  if (unicode::equals_ignore_ascii_case(v, "normal")) return std::nullopt;
  // A bare number is a factor of the font size and is tried before parse_px sees the text. For
  // example, 1.5 at 16 px gives 24.
  if (auto n = numeric::parse_float(v)) {
    const float px = *n * font_size;
    if (!std::isfinite(px)) return std::nullopt;
    return px;
  }
  return parse_px(v, font_size);
}

// The trimmed value, or the given default when the property is missing.
std::string_view keyword(const ComputedStyle& style, Known name, std::string_view missing) {
  const std::string* value = lookup(style, name);
  return value ? trim_white_space(*value) : missing;
}

TextAlign text_align_of(const ComputedStyle& style) {
  // Comparisons are exact and case-sensitive, so any other value, including "start" or "end",
  // gives Left.
  const std::string_view v = keyword(style, "text-align", "left");
  if (v == "right") return TextAlign::Right;
  if (v == "center") return TextAlign::Center;
  if (v == "justify") return TextAlign::Justify;
  return TextAlign::Left;
}

WhiteSpace white_space_of(const ComputedStyle& style) {
  const std::string_view v = keyword(style, "white-space", "normal");
  // Only exact "pre" and "nowrap" are told apart, so values such as "pre-wrap" give Normal.
  if (v == "pre") return WhiteSpace::Pre;
  if (v == "nowrap") return WhiteSpace::Nowrap;
  return WhiteSpace::Normal;
}

VerticalAlign vertical_align_of(const ComputedStyle& style) {
  const std::string_view v = keyword(style, "vertical-align", "baseline");
  if (v == "sub") return VerticalAlign::Sub;
  if (v == "super") return VerticalAlign::Super;
  if (v == "middle") return VerticalAlign::Middle;
  if (v == "top") return VerticalAlign::Top;
  if (v == "bottom") return VerticalAlign::Bottom;
  return VerticalAlign::Baseline;
}

// Width and colour tokens of a border shorthand; the last of each wins.
// Tokens split at whitespace outside parentheses, so that a colour function
// with spaces stays one token.
void apply_border_tokens(std::string_view value, float font_size, BorderSide& side) {
  // Width is tried before colour. Tokens that are neither, such as a style keyword, are ignored,
  // so "1px solid red" gives width 1 and colour red.
  for (std::string_view token : css_value_tokens(value)) {
    if (auto w = border_width_token(token, font_size))
      side.width = *w;
    else if (auto c = parse_color(token))
      side.color = *c;
  }
}

// The stop list of a gradient before default offsets are filled in.
struct RawStop {
  Rgba color;
  std::optional<float> offset;
};

// The first token must be a colour. An offset is read only as a percentage and clamped to 0..1, so
// "red 150%" gets 1, while "red 20px" keeps no offset and is spread later.
std::optional<RawStop> parse_stop(std::string_view piece) {
  auto tokens = css_value_tokens(piece);
  if (tokens.empty()) return std::nullopt;
  auto color = parse_color(tokens[0]);
  if (!color) return std::nullopt;
  RawStop stop{*color, std::nullopt};
  if (tokens.size() >= 2 && tokens[1].ends_with("%")) {
    if (auto n = number(tokens[1].substr(0, tokens[1].size() - 1)))
      stop.offset = std::clamp(*n / 100.0f, 0.0f, 1.0f);
  }
  return stop;
}

// The direction phrase after "to ": one side or two sides in either order.
std::optional<float> to_direction(std::string_view words_text) {
  // Angles run clockwise from "to top" at 0. Two words must differ and form a corner, so "top top"
  // and "top bottom" give no direction.
  auto words = split_white_space(words_text);
  auto has = [&](std::string_view w) { return std::find(words.begin(), words.end(), w) != words.end(); };
  if (words.size() == 1) {
    if (words[0] == "top") return 0.0f;
    if (words[0] == "right") return 90.0f;
    if (words[0] == "bottom") return 180.0f;
    if (words[0] == "left") return 270.0f;
    return std::nullopt;
  }
  if (words.size() == 2 && words[0] != words[1]) {
    if (has("top") && has("right")) return 45.0f;
    if (has("bottom") && has("right")) return 135.0f;
    if (has("bottom") && has("left")) return 225.0f;
    if (has("top") && has("left")) return 315.0f;
  }
  return std::nullopt;
}

using Matrix = std::array<float, 4>;  // a, b, c, d

// current × next, both in the order of the matrix() function.
Matrix multiply(const Matrix& m, const Matrix& n) {
  // The matrices hold columns (a, b) and (c, d) as in matrix(a, b, c, d). Multiplying the current
  // matrix by the next applies the next function first to a point, keeping the left-to-right order
  // of the transform list.
  return {m[0] * n[0] + m[2] * n[1], m[1] * n[0] + m[3] * n[1], m[0] * n[2] + m[2] * n[3],
          m[1] * n[2] + m[3] * n[3]};
}

// Degrees to radians: π divided by 180.
constexpr float kRadiansPerDegree = 0.017453292f;

float angle_arg(const std::vector<std::string_view>& args) {
  // A missing or unparsable angle gives 0 radians, so for example rotate() is the identity.
  std::optional<float> degrees = parse_angle(args.empty() ? std::nullopt : std::optional(args[0]));
  return degrees.value_or(0.0f) * kRadiansPerDegree;
}

float number_arg(const std::vector<std::string_view>& args, size_t i, float fallback) {
  if (i >= args.size()) return fallback;
  return numeric::parse_float(args[i]).value_or(fallback);
}

LengthPct translate_arg(const std::vector<std::string_view>& args, size_t i, float font_size) {
  if (i >= args.size()) return LengthPct::from_px(0);
  return parse_length_pct(args[i], font_size).value_or(LengthPct::from_px(0));
}

// Separators skipped between transform functions.
bool is_ascii_space_or_comma(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ',';
}

// The fields of a style record that set how text is drawn, from a style
// whose font size resolves to `font_size`.
void resolve_text_fields(BoxStyle& s, const ComputedStyle& style, float font_size) {
  // Family, colour and letter spacing are set only when present, so absent ones keep the record's
  // defaults. A colour that fails to parse becomes opaque black, and unparsable letter spacing
  // becomes 0.
  if (const std::string* families = lookup(style, "font-family")) s.font_family = font_families(*families);
  s.font_size = font_size;
  s.font_weight = font_weight_of(style);
  const std::string_view font_style = keyword(style, "font-style", "");
  s.italic = font_style == "italic" || font_style == "oblique";
  if (const std::string* color = lookup(style, "color")) s.color = parse_color(*color).value_or(Rgba{0, 0, 0, 255});
  s.line_height = line_height_of(style, font_size);
  if (const std::string* spacing = lookup(style, "letter-spacing"))
    s.letter_spacing = parse_px(*spacing, font_size).value_or(0.0f);
  s.vertical_align = vertical_align_of(style);
  s.white_space = white_space_of(style);
}

// The edges from the shorthand's value, then each longhand present over its
// side (sides in the order of EdgeNames::sides).
Edges edges_from(const std::string* shorthand, const std::array<const std::string*, 8>& sides, bool is_padding,
                 float font_size, float containing_width) {
  Edges e;
  if (shorthand) {
    auto pieces = split_white_space(*shorthand);
    auto at = [&](size_t i) { return edge_value(pieces[i], is_padding, font_size, containing_width); };
    // Follows the one-to-four value pattern. For example, "10px 20px 30px" gives top 10, right and
    // left 20, and bottom 30.
    switch (pieces.size()) {
      case 1: e.top = e.right = e.bottom = e.left = at(0); break;
      case 2:
        e.top = e.bottom = at(0);
        e.right = e.left = at(1);
        break;
      case 3:
        e.top = at(0);
        e.right = e.left = at(1);
        e.bottom = at(2);
        break;
      case 4:
        e.top = at(0);
        e.right = at(1);
        e.bottom = at(2);
        e.left = at(3);
        break;
      default: break;  // none, or five and more: all 0
    }
  }
  // The logical sides map to physical ones as block-start to top, block-end to bottom,
  // inline-start to left and inline-end to right. Because they come after the physical longhands
  // in the loop, a logical longhand wins when both are set.
  float* const targets[8] = {&e.top, &e.right, &e.bottom, &e.left, &e.top, &e.bottom, &e.left, &e.right};
  for (size_t i = 0; i < 8; ++i)
    if (sides[i]) *targets[i] = edge_value(*sides[i], is_padding, font_size, containing_width);
  return e;
}

Edges edges_of(const ComputedStyle& style, const EdgeNames& names, bool is_padding, float font_size,
               float containing_width) {
  if (!style.has_any(names.family)) return {};
  std::array<const std::string*, 8> sides;
  // Only reached when the style has some property of the family, so the eight lookups are skipped
  // for most boxes.
  for (size_t i = 0; i < 8; ++i) sides[i] = style.get(names.sides[i]);
  return edges_from(style.get(names.shorthand), sides, is_padding, font_size, containing_width);
}

// What the border properties of every side give: border, border-color and
// border-width, read once for the four sides.
struct SharedBorder {
  BorderSide base;  // from border
  std::optional<Rgba> color;
  std::optional<uint16_t> width;
};

// border-color and border-width are each read as a single token, so one value applies to all four
// sides.
SharedBorder shared_border(const ComputedStyle& style, float font_size) {
  SharedBorder out;
  if (const std::string* v = lookup(style, "border")) apply_border_tokens(*v, font_size, out.base);
  if (const std::string* v = lookup(style, "border-color")) out.color = parse_color(*v);
  if (const std::string* v = lookup(style, "border-width")) out.width = border_width_token(*v, font_size);
  return out;
}

// border, then border-<side>, border-color, border-width and the side's own
// width and color, each over the ones before it.
BorderSide border_side_from(const SharedBorder& shared, const std::string* side, const std::string* side_width,
                            const std::string* side_color, float font_size) {
  // A border-<side> shorthand replaces the base from border completely rather than merging with
  // it. border-color, border-width and then the side longhands override even that, in this order,
  // whatever the order of the declarations.
  BorderSide out = shared.base;
  if (side) {
    out = BorderSide{};
    apply_border_tokens(*side, font_size, out);
  }
  if (shared.color) out.color = *shared.color;
  if (shared.width) out.width = *shared.width;
  if (side_width)
    if (auto w = border_width_token(*side_width, font_size)) out.width = *w;
  if (side_color)
    if (auto c = parse_color(*side_color)) out.color = *c;
  return out;
}

BorderSide border_side_of(const ComputedStyle& style, const SharedBorder& shared, const BorderSideNames& names,
                          float font_size) {
  return border_side_from(shared, style.get(names.side), style.get(names.width), style.get(names.color), font_size);
}

}  // namespace

// ---- the record ----

BoxStyle resolve_box_style(const ComputedStyle& style, float parent_font_size, float containing_width) {
  return resolve_box_metrics(style, font_size_of(style, parent_font_size), containing_width);
}

BoxStyle resolve_box_metrics(const ComputedStyle& style, float font_size, float containing_width) {
  BoxStyle s;
  s.display = display_of(style);
  s.position = position_of(style);
  s.float_side = float_of(style);
  // Indexed top, right, bottom, left, matching s.inset. Missing or unparsable insets are auto.
  static constexpr property::Id kInsets[4] = {Known("top").id, Known("right").id, Known("bottom").id,
                                              Known("left").id};
  for (size_t i = 0; i < 4; ++i) s.inset[i] = length_or(style, kInsets[i], font_size, LengthPct::auto_());
  s.z_index = z_index_of(style);
  s.margin = edges_of(style, kMarginNames, false, font_size, containing_width);
  s.padding = edges_of(style, kPaddingNames, true, font_size, containing_width);
  // With no border property at all, the four sides keep their defaults and no border lookups run.
  if (style.has_any(kBorderFamily)) {
    const SharedBorder shared = shared_border(style, font_size);
    for (size_t i = 0; i < 4; ++i) s.border[i] = border_side_of(style, shared, kBorderSideNames[i], font_size);
  }
  s.width = length_or(style, Known("width").id, font_size, LengthPct::auto_());
  s.height = length_or(style, Known("height").id, font_size, LengthPct::auto_());
  // Minimums default to 0 px and maximums to auto when absent or unparsable.
  s.min_width = length_or(style, Known("min-width").id, font_size, LengthPct::from_px(0));
  s.max_width = length_or(style, Known("max-width").id, font_size, LengthPct::auto_());
  s.min_height = length_or(style, Known("min-height").id, font_size, LengthPct::from_px(0));
  s.max_height = length_or(style, Known("max-height").id, font_size, LengthPct::auto_());
  s.aspect_ratio = aspect_ratio_of(style);
  s.border_radius = border_radius_of(style, font_size);
  // Only the exact keyword "border-box" switches sizing; anything else keeps content-box.
  s.border_box = keyword(style, "box-sizing", "") == "border-box";
  resolve_text_fields(s, style, font_size);
  s.text_align = text_align_of(style);
  s.break_before = break_rule_of(style, Known("break-before").id);
  s.break_after = break_rule_of(style, Known("break-after").id);
  s.avoid_break_inside = keyword(style, "break-inside", "") == "avoid";
  s.orphans = int_prop(style, Known("orphans").id);
  s.widows = int_prop(style, Known("widows").id);
  s.background_color = background_color_of(style);
  s.box_shadow = box_shadow_of(style, font_size);
  s.background_gradient = background_gradient_of(style);
  s.transform = transform_of(style, font_size);
  s.transform_origin = transform_origin_of(style, font_size);
  s.flex_basis = flex_basis_of(style, font_size);
  return s;
}

// Only the text fields are resolved, and every box field keeps its default.
BoxStyle resolve_text_style(const ComputedStyle& style, float parent_font_size) {
  BoxStyle s;
  resolve_text_fields(s, style, font_size_of(style, parent_font_size));
  return s;
}

Edges resolve_edges(const ComputedStyle& style, std::string_view property, float font_size,
                    float containing_width) {
  if (property == "margin") return edges_of(style, kMarginNames, false, font_size, containing_width);
  if (property == "padding") return edges_of(style, kPaddingNames, true, font_size, containing_width);
  // For any other property the eight side names are built at run time, such as
  // "scroll-margin-top". Negative values are kept, because only "padding" is clamped.
  static constexpr std::string_view kSides[8] = {"top",       "right",        "bottom",      "left",
                                                 "block-start", "block-end", "inline-start", "inline-end"};
  std::array<const std::string*, 8> sides;
  for (size_t i = 0; i < 8; ++i) sides[i] = lookup_joined(style, {property, "-", kSides[i]});
  return edges_from(style.get(property), sides, false, font_size, containing_width);
}

void apply_side(const ComputedStyle& style, std::string_view property, std::string_view side,
                float font_size, float containing_width, float& edge) {
  if (const std::string* value = lookup_joined(style, {property, "-", side}))
    edge = edge_value(*value, property == "padding", font_size, containing_width);
}

BorderSide resolve_border_side(const ComputedStyle& style, std::string_view side, float font_size) {
  static constexpr std::string_view kSides[4] = {"top", "right", "bottom", "left"};
  const SharedBorder shared = shared_border(style, font_size);
  // The physical sides use precomputed ids. Any other side name is joined at run time, such as
  // "border-" "block-start" "-width".
  for (size_t i = 0; i < 4; ++i)
    if (side == kSides[i]) return border_side_of(style, shared, kBorderSideNames[i], font_size);
  return border_side_from(shared, lookup_joined(style, {"border-", side}),
                          lookup_joined(style, {"border-", side, "-width"}),
                          lookup_joined(style, {"border-", side, "-color"}), font_size);
}

std::optional<uint16_t> border_width_token(std::string_view text, float font_size) {
  // The keywords map to 1, 3, 5 and 0 px. Lengths are resolved against the font size and rounded
  // to whole pixels.
  if (text == "thin") return 1;
  if (text == "medium") return 3;
  if (text == "thick") return 5;
  if (text == "none") return 0;
  auto px = parse_px(text, font_size);
  if (!px) return std::nullopt;
  return numeric::round_to<uint16_t>(*px);
}

// ---- decoration ----

std::optional<Rgba> background_color_of(const ComputedStyle& style) {
  // background-color wins when it parses.
  if (const std::string* v = lookup(style, "background-color"))
    if (auto c = parse_color(*v)) return c;
  if (const std::string* v = lookup(style, "background")) {
    for (std::string_view token : css_value_tokens(*v)) {
      // In the background shorthand, image and gradient tokens are skipped, so a colour inside a
      // gradient is not taken as the background colour. The first token that parses as a colour
      // wins.
      if (token.starts_with("url(") || token.find("gradient(") != std::string_view::npos) continue;
      if (auto c = parse_color(token)) return c;
    }
  }
  return std::nullopt;
}

std::optional<LinearGradient> background_gradient_of(const ComputedStyle& style) {
  // background-image is read first, then the background shorthand.
  const std::string* source = lookup(style, "background-image");
  if (!source) source = lookup(style, "background");
  if (!source) return std::nullopt;
  return parse_linear_gradient(*source);
}

std::optional<LinearGradient> parse_linear_gradient(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  static constexpr std::string_view kFunction = "linear-gradient(";
  // The function may appear anywhere in the text, and only the first one is read.
  const size_t found = t.find(kFunction);
  if (found == std::string_view::npos) return std::nullopt;
  const size_t open = found + kFunction.size();
  long depth = 1;
  size_t close = open;
  // Depth counting finds the matching close parenthesis past nested ones such as rgb(...). An
  // unclosed function gives no gradient.
  for (; close < t.size(); ++close) {
    if (t[close] == '(') ++depth;
    if (t[close] == ')' && --depth == 0) break;
  }
  if (close >= t.size()) return std::nullopt;

  std::vector<std::string_view> pieces;
  for (std::string_view p : top_level_comma_split(t.substr(open, close - open)))
    if (!p.empty()) pieces.push_back(p);
  if (pieces.empty()) return std::nullopt;

  LinearGradient gradient;
  // Without a direction the angle is 180, towards the bottom.
  gradient.angle = 180.0f;
  size_t first_stop = 0;
  const std::string_view direction = pieces[0];
  std::optional<float> angle;
  // The first piece counts as a direction only if it reads as degrees or as "to" plus sides;
  // otherwise it is parsed as the first stop.
  if (direction.size() > 2 && direction.ends_with("deg")) angle = number(direction.substr(0, direction.size() - 3));
  if (!angle && direction.starts_with("to ")) angle = to_direction(direction.substr(3));
  if (angle) {
    gradient.angle = *angle;
    first_stop = 1;
  }

  std::vector<RawStop> stops;
  for (size_t i = first_stop; i < pieces.size(); ++i) {
    auto stop = parse_stop(pieces[i]);
    // One bad stop rejects the whole gradient, and fewer than two stops also give none.
    if (!stop) return std::nullopt;
    stops.push_back(*stop);
  }
  if (stops.size() < 2) return std::nullopt;
  if (!stops.front().offset) stops.front().offset = 0.0f;
  if (!stops.back().offset) stops.back().offset = 1.0f;
  // Spread the stops without an offset evenly between their neighbours.
  size_t before = 0;
  // Example: offsets 0, none, none, 0.9 give before 0 and j 3, which fills 0.3 and 0.6. Offsets
  // are not sorted or forced to ascend.
  for (size_t j = 1; j < stops.size(); ++j) {
    if (!stops[j].offset) continue;
    const float p = *stops[before].offset, q = *stops[j].offset;
    for (size_t k = 1; before + k < j; ++k)
      stops[before + k].offset = (float(k) / float(j - before)) * (q - p) + p;
    before = j;
  }
  gradient.stops.reserve(stops.size());
  for (const RawStop& s : stops) gradient.stops.push_back(GradientStop{s.color, *s.offset});
  return gradient;
}

std::optional<BoxShadow> box_shadow_of(const ComputedStyle& style, float font_size) {
  const std::string* value = lookup(style, "box-shadow");
  if (!value) return std::nullopt;
  const std::string_view v = trim_white_space(*value);
  if (v.empty() || unicode::equals_ignore_ascii_case(v, "none")) return std::nullopt;
  std::string_view first;
  // Only the first non-empty shadow of a comma list is read.
  for (std::string_view piece : top_level_comma_split(v)) {
    if (!piece.empty()) {
      first = piece;
      break;
    }
  }
  if (first.empty()) return std::nullopt;

  BoxShadow shadow;
  std::vector<float> lengths;
  std::optional<Rgba> color;
  for (std::string_view token : css_value_tokens(first)) {
    if (unicode::equals_ignore_ascii_case(token, "inset"))
      shadow.inset = true;
    else if (auto px = parse_px(token, font_size))
      lengths.push_back(*px);
    else if (auto c = parse_color(token))
      color = *c;
  }
  // Lengths run x, y, blur, spread; fewer than two lengths give no shadow. Blur is floored at 0,
  // and all four are rounded to whole pixels.
  if (lengths.size() < 2) return std::nullopt;
  shadow.x = numeric::round_to<int32_t>(lengths[0]);
  shadow.y = numeric::round_to<int32_t>(lengths[1]);
  if (lengths.size() > 2) shadow.blur = numeric::round_to<uint32_t>(std::max(lengths[2], 0.0f));
  if (lengths.size() > 3) shadow.spread = numeric::round_to<int32_t>(lengths[3]);
  // Without its own colour the shadow takes the color property, then black.
  if (!color)
    if (const std::string* text_color = lookup(style, "color")) color = parse_color(*text_color);
  shadow.color = color.value_or(Rgba{0, 0, 0, 255});
  return shadow;
}

std::optional<Transform> transform_of(const ComputedStyle& style, float font_size) {
  const std::string* value = lookup(style, "transform");
  if (!value) return std::nullopt;
  return parse_transform(*value, font_size);
}

std::optional<Transform> parse_transform(std::string_view text, float font_size) {
  const std::string_view t = trim_white_space(text);
  if (t.empty() || unicode::equals_ignore_ascii_case(t, "none")) return std::nullopt;

  Transform out;
  // Translation is kept apart from the 2×2 linear part. Each translate or matrix step sets the
  // offsets, and the last one to name an axis wins.
  out.translate_x = out.translate_y = LengthPct::from_px(0);
  Matrix m{1, 0, 0, 1};
  bool recognised = false;
  size_t pos = 0;
  while (true) {
    while (pos < t.size() && is_ascii_space_or_comma(t[pos])) ++pos;
    if (pos >= t.size()) break;
    // Text after the last function with no '(' is ignored.
    const size_t open = t.find('(', pos);
    if (open == std::string_view::npos) break;
    const std::string name = unicode::lower_ascii(trim_white_space(t.substr(pos, open - pos)));
    // The first ')' ends the arguments, so nested parentheses are not supported. A missing ')'
    // takes the rest of the text.
    size_t close = t.find(')', open + 1);
    if (close == std::string_view::npos) close = t.size();
    std::vector<std::string_view> args;
    std::string_view arg_text = t.substr(open + 1, close - open - 1);
    size_t start = 0;
    // Arguments are split only at commas; empty pieces are dropped.
    for (size_t i = 0; i <= arg_text.size(); ++i) {
      if (i == arg_text.size() || arg_text[i] == ',') {
        std::string_view piece = trim_white_space(arg_text.substr(start, i - start));
        if (!piece.empty()) args.push_back(piece);
        start = i + 1;
      }
    }
    pos = close < t.size() ? close + 1 : t.size();

    std::optional<Matrix> next;  // the linear part to multiply on the right
    if (name == "scale" || name == "scale3d") {
      const float sx = number_arg(args, 0, 1.0f);
      // A single argument scales both axes, so scale(2) gives {2, 0, 0, 2}.
      next = Matrix{sx, 0, 0, number_arg(args, 1, sx)};
    } else if (name == "scalex") {
      next = Matrix{number_arg(args, 0, 1.0f), 0, 0, 1};
    } else if (name == "scaley") {
      next = Matrix{1, 0, 0, number_arg(args, 0, 1.0f)};
    } else if (name == "rotate" || name == "rotatez") {
      const float theta = angle_arg(args);
      const float cos = std::cos(theta), sin = std::sin(theta);
      // For example, rotate(90deg) gives about {0, 1, -1, 0}, which turns the x axis onto y.
      next = Matrix{cos, sin, -sin, cos};
    } else if (name == "skewx") {
      next = Matrix{1, 0, std::tan(angle_arg(args)), 1};
    } else if (name == "skewy") {
      next = Matrix{1, std::tan(angle_arg(args)), 0, 1};
    } else if (name == "translate" || name == "translate3d") {
      out.translate_x = translate_arg(args, 0, font_size);
      out.translate_y = translate_arg(args, 1, font_size);
    } else if (name == "translatex") {
      out.translate_x = translate_arg(args, 0, font_size);
    } else if (name == "translatey") {
      out.translate_y = translate_arg(args, 0, font_size);
    } else if (name == "matrix" && args.size() == 6) {
      float v[6];
      bool all_numbers = true;
      for (size_t i = 0; i < 6 && all_numbers; ++i) {
        auto n = numeric::parse_float(args[i]);
        all_numbers = n.has_value();
        if (n) v[i] = *n;
      }
      if (all_numbers) {
        next = Matrix{v[0], v[1], v[2], v[3]};
        out.translate_x = LengthPct::from_px(v[4]);
        out.translate_y = LengthPct::from_px(v[5]);
      }
    } else {
      // Skips the recognised flag, so a text of only unknown functions, such as "foo(1)", gives no
      // transform.
      continue;  // not understood: ignored
    }
    recognised = true;
    if (next) {
      const Matrix product = multiply(m, *next);
      // Large factors can overflow; such a step is dropped rather than
      // letting infinity or NaN into the fragment.
      if (std::all_of(product.begin(), product.end(), [](float f) { return std::isfinite(f); })) m = product;
    }
  }
  if (!recognised) return std::nullopt;
  out.matrix = m;
  return out;
}

std::array<LengthPct, 2> transform_origin_of(const ComputedStyle& style, float font_size) {
  const LengthPct center = LengthPct::from_pct(50);
  const std::string* value = lookup(style, "transform-origin");
  if (!value) return {center, center};
  std::optional<LengthPct> x, y;
  std::vector<LengthPct> free;
  // Keywords fix their own axis, while "center" and lengths fill the remaining axes in order, x
  // first. For example, "right 20px" gives x 100% and y 20px, and "20px 30px" gives x 20 and y 30.
  // Unknown words are ignored.
  for (std::string_view word_text : split_white_space(*value)) {
    const std::string word = unicode::lower_ascii(word_text);
    if (word == "left")
      x = LengthPct::from_pct(0);
    else if (word == "right")
      x = LengthPct::from_pct(100);
    else if (word == "top")
      y = LengthPct::from_pct(0);
    else if (word == "bottom")
      y = LengthPct::from_pct(100);
    else if (word == "center")
      free.push_back(center);
    else if (auto v = parse_length_pct(word, font_size))
      free.push_back(*v);
  }
  size_t next_free = 0;
  if (!x && next_free < free.size()) x = free[next_free++];
  if (!y && next_free < free.size()) y = free[next_free];
  return {x.value_or(center), y.value_or(center)};
}

LengthPct border_radius_of(const ComputedStyle& style, float font_size) {
  const std::string* value = lookup(style, "border-radius");
  if (!value) return LengthPct::from_px(0);
  std::string_view v = *value;
  size_t start = 0;
  // Only the first piece before a space or a slash is read, as one radius for every corner. For
  // example, "10px 20px / 5px" gives 10px.
  for (size_t i = 0; i <= v.size(); ++i) {
    if (i < v.size() && v[i] != ' ' && v[i] != '/') continue;
    const std::string_view piece = trim_white_space(v.substr(start, i - start));
    start = i + 1;
    if (piece.empty()) continue;
    return parse_length_pct(piece, font_size).value_or(LengthPct::from_px(0));
  }
  return LengthPct::from_px(0);
}


// Unknown values, including "normal" and "flex-start", give Start.
JustifyContent justify_content_keyword(std::string_view text) {
  const auto t = trim_white_space(text);
  if (t == "flex-end" || t == "end") return JustifyContent::End;
  if (t == "center") return JustifyContent::Center;
  if (t == "space-between") return JustifyContent::SpaceBetween;
  if (t == "space-evenly") return JustifyContent::SpaceEvenly;
  if (t == "space-around") return JustifyContent::SpaceAround;
  return JustifyContent::Start;
}

// Unknown values, including "normal" and "stretch", give Stretch.
ItemAlign item_align_keyword(std::string_view text) {
  const auto t = trim_white_space(text);
  if (t == "flex-start" || t == "start") return ItemAlign::Start;
  if (t == "flex-end" || t == "end") return ItemAlign::End;
  if (t == "center") return ItemAlign::Center;
  if (t == "baseline") return ItemAlign::Baseline;
  return ItemAlign::Stretch;
}

namespace {

// The flex gap, table border spacing and row height read em against this fixed size, not the
// element's own font size.
constexpr float kLayoutFontSize = 16.0f;

bool keyword_is(const ComputedStyle& style, Known name, std::string_view expected) {
  const std::string* v = lookup(style, name);
  return v && trim_white_space(*v) == expected;
}

void resolve_flex_fields(LayoutStyle& out, const ComputedStyle& style) {
  // Unknown values and "row" keep the record's default direction.
  if (const std::string* v = lookup(style, "flex-direction")) {
    const auto t = trim_white_space(*v);
    if (t == "column") out.flex_direction = FlexDirection::Column;
    if (t == "row-reverse") out.flex_direction = FlexDirection::RowReverse;
    if (t == "column-reverse") out.flex_direction = FlexDirection::ColumnReverse;
  }
  if (const std::string* v = lookup(style, "flex-wrap")) {
    const auto t = trim_white_space(*v);
    if (t == "wrap") out.flex_wrap = FlexWrap::Wrap;
    if (t == "wrap-reverse") out.flex_wrap = FlexWrap::WrapReverse;
  }
  if (const std::string* v = lookup(style, "justify-content")) out.justify_content = justify_content_keyword(*v);
  if (const std::string* v = lookup(style, "align-items")) out.align_items = item_align_keyword(*v);
  const std::string* gap = lookup(style, "gap");
  // Unparsable gap becomes 0, and column-gap falls back to gap when absent.
  if (gap) out.gap = parse_px(*gap, kLayoutFontSize).value_or(0.0f);
  if (const std::string* v = lookup(style, "column-gap"))
    out.column_gap = parse_px(*v, kLayoutFontSize).value_or(0.0f);
  else
    out.column_gap = out.gap;

  // "none" gives 0 0 and "auto" gives 1 1, while "initial" keeps the defaults. Otherwise the first
  // two unitless numbers are grow and shrink: "2" gives 2 and 1, and "10px" gives 1 and 1. The
  // longhands below override the shorthand whatever the declaration order.
  if (const std::string* flex = lookup(style, "flex")) {
    const auto v = trim_white_space(*flex);
    if (v == "none") {
      out.flex_grow = 0;
      out.flex_shrink = 0;
    } else if (v == "auto") {
      out.flex_grow = 1;
      out.flex_shrink = 1;
    } else if (v != "initial") {
      std::vector<float> numbers;
      for (auto token : css_value_tokens(v))
        if (auto n = numeric::parse_float(token)) numbers.push_back(*n);
      out.flex_grow = numbers.empty() ? 1.0f : numbers[0];
      out.flex_shrink = numbers.size() > 1 ? numbers[1] : 1.0f;
    }
  }
  if (const std::string* g = lookup(style, "flex-grow"))
    if (auto n = numeric::parse_float(trim_white_space(*g))) out.flex_grow = *n;
  if (const std::string* sh = lookup(style, "flex-shrink"))
    if (auto n = numeric::parse_float(trim_white_space(*sh))) out.flex_shrink = *n;
  if (const std::string* v = lookup(style, "align-self"))
    if (trim_white_space(*v) != "auto") out.align_self = item_align_keyword(*v);
}

void resolve_flow_fields(LayoutStyle& out, const ComputedStyle& style) {
  if (const std::string* v = lookup(style, "clear")) {
    const auto t = trim_white_space(*v);
    if (t == "left") out.clear = Clear::Left;
    if (t == "right") out.clear = Clear::Right;
    if (t == "both") out.clear = Clear::Both;
  }
  // Set when both side margins are auto, or when any token of the margin shorthand is "auto",
  // which includes "auto 0" as well as "0 auto".
  out.centred_by_auto_margins = keyword_is(style, "margin-left", "auto") && keyword_is(style, "margin-right", "auto");
  if (!out.centred_by_auto_margins)
    if (const std::string* m = lookup(style, "margin"))
      for (auto token : split_white_space(*m))
        if (token == "auto") out.centred_by_auto_margins = true;
  for (const property::Id name : {Known("overflow").id, Known("overflow-x").id, Known("overflow-y").id}) {
    const std::string* v = style.get(name);
    if (!v) continue;
    const auto t = trim_white_space(*v);
    // Any one axis that scrolls, hides or clips marks the box as clipping.
    if (t == "auto" || t == "clip" || t == "hidden" || t == "scroll") out.clips_overflow = true;
  }
  for (const property::Id name : {Known("overflow").id, Known("overflow-y").id})
    if (const std::string* v = style.get(name); v && trim_white_space(*v) != "visible") out.overflow_y_visible = false;
  // A missing or unparsable size counts as auto.
  auto is_auto_size = [&](Known name) {
    const std::string* v = lookup(style, name);
    if (!v) return true;
    const auto length = parse_length_pct(*v, 16.0f);
    return !length || length->is_auto();
  };
  out.min_width_auto = is_auto_size("min-width");
  out.min_height_auto = is_auto_size("min-height");
}

void resolve_table_fields(LayoutStyle& out, const ComputedStyle& style) {
  out.fixed_table_layout = keyword_is(style, "table-layout", "fixed");
  out.collapse_borders = keyword_is(style, "border-collapse", "collapse");
  // Collapsed borders have no spacing. Otherwise spacing defaults to 2 px, a single value serves
  // both axes, and a non-finite length falls back.
  if (out.collapse_borders) {
    out.border_spacing_x = out.border_spacing_y = 0;
  } else {
    std::vector<std::string_view> tokens;
    if (const std::string* v = lookup(style, "border-spacing")) tokens = split_white_space(*v);
    auto length = [](std::string_view token) -> std::optional<float> {
      auto px = parse_px(token, kLayoutFontSize);
      if (px && !std::isfinite(*px)) return std::nullopt;
      return px;
    };
    out.border_spacing_x = tokens.empty() ? 2.0f : length(tokens[0]).value_or(2.0f);
    out.border_spacing_y = tokens.size() < 2 ? out.border_spacing_x : length(tokens[1]).value_or(out.border_spacing_x);
  }
  if (const std::string* h = lookup(style, "height"))
    if (const float px = parse_px(*h, kLayoutFontSize).value_or(0.0f); px > 0) out.row_height = px;
}

}  // namespace

std::optional<LengthPct> parse_flex_basis(std::string_view text, float font_size) {
  // Tried in order: "content", then a px length, then a bare percentage, then calc. Any other
  // form, including "auto", gives nothing.
  if (text == "content") return LengthPct::auto_();
  if (auto px = parse_px(text, font_size)) return LengthPct::from_px(*px);
  if (!text.empty() && text.back() == '%')
    if (auto n = number(text.substr(0, text.size() - 1))) return LengthPct::from_pct(*n);
  if (auto v = parse_length_pct(text, font_size); v && v->kind == LengthPct::Kind::Calc) return v;
  return std::nullopt;
}

FlexBasis flex_basis_of(const ComputedStyle& style, float font_size) {
  auto from = [](const LengthPct& v) {
    return v.is_auto() ? FlexBasis{FlexBasis::Kind::Content, {}} : FlexBasis{FlexBasis::Kind::Value, v};
  };
  // The flex-basis longhand wins over the flex shorthand, except "auto", which parses to nothing
  // here and falls through to the shorthand. Other unparsable values give the default basis.
  if (const std::string* b = lookup(style, "flex-basis")) {
    const auto v = trim_white_space(*b);
    if (v == "content") return {FlexBasis::Kind::Content, {}};
    if (auto basis = parse_flex_basis(v, font_size)) return from(*basis);
    if (v != "auto") return {};
  }
  const std::string* flex = lookup(style, "flex");
  if (!flex) return {};
  const auto v = trim_white_space(*flex);
  if (v == "initial" || v == "none") return {FlexBasis::Kind::Content, {}};
  // In the shorthand an "auto" token gives the default basis, numbers are skipped as grow and
  // shrink, and the first length or percentage is the basis. With numbers alone, as in "flex: 1",
  // the basis is 0%.
  for (auto token : css_value_tokens(v)) {
    if (token == "auto") return {};
    if (numeric::parse_float(token)) continue;
    if (auto basis = parse_flex_basis(token, font_size)) return from(*basis);
  }
  return {FlexBasis::Kind::Value, LengthPct::from_pct(0)};
}

LayoutStyle resolve_layout_style(const ComputedStyle& style) {
  LayoutStyle out;
  // The three helpers write disjoint fields, so their order does not change the result.
  resolve_flex_fields(out, style);
  resolve_flow_fields(out, style);
  resolve_table_fields(out, style);
  return out;
}

}  // namespace zelvo::layout::value
