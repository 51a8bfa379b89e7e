/*
 * Turns CSS property text into layout values: lengths in px or kept as percent and calc pairs,
 * RGBA colours, angles in degrees, split token lists and enum codes for display, position, float
 * and break properties. Length text flows through parse_raw, which splits the number from the unit
 * and converts absolute units; read_term then resolves em and rem, and calc_sum adds up
 * whitespace-separated calc() terms, with parse_px and parse_length_pct on top. parse_color
 * dispatches on a leading "#", "rgb", "cmyk" or a keyword. Each parse_ reader returns an empty
 * optional on text it cannot read, while the keyword readers fall back to a fixed default.
 */
#include "layout/value.hpp"

#include <algorithm>
#include <cmath>

#include "numeric.hpp"
#include "unicode.hpp"

namespace zelvo::layout::value {

namespace {

// ASCII whitespace only, used to split css_value_tokens; trimming elsewhere uses the Unicode set.
bool is_ascii_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Rejects infinities and NaN, which sums and unit factors can produce from large finite inputs.
std::optional<float> finite(float v) {
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Layout names the properties it reads in the source: each lookup is by id.
const std::string* lookup(const ComputedStyle& style, style::property::Known name) { return style.get(name.id); }

// A calc( ... ) text: longer than "calc()" minus one, only these two letter cases.
std::optional<std::string_view> calc_inner(std::string_view t) {
  // Example: "calc(1px)" gives "1px"; "calc()" gives an empty inner text, which calc_sum rejects.
  // Mixed case such as "Calc(" is not recognised.
  if (t.size() > 5 && (t.starts_with("calc(") || t.starts_with("CALC(")) && t.ends_with(")"))
    return t.substr(5, t.size() - 6);
  return std::nullopt;
}

// One calc() term or plain length: px for absolute, em and rem units;
// percentages come back separately.
struct Term {
  float px = 0;
  float pct = 0;
  bool is_pct = false;
};

// Resolves em against font_size and rem against a fixed 16 px; absolute units arrive from
// parse_raw already in px. Example: "1.5em" at font_size 12 gives px 18.
std::optional<Term> read_term(std::string_view text, float font_size) {
  auto raw = parse_raw(text);
  if (!raw) return std::nullopt;
  switch (raw->unit) {
    case RawUnit::Absolute: return Term{raw->number, 0, false};
    case RawUnit::Em: return Term{raw->number * font_size, 0, false};
    case RawUnit::Rem: return Term{raw->number * 16.0f, 0, false};
    case RawUnit::Percent: return Term{0, raw->number, true};
  }
  return std::nullopt;
}

// Walks "term (op term)*" left to right. A lone trailing token is ignored.
// Returns the pixel and percent sums; percent terms fail unless allowed.
std::optional<Term> calc_sum(std::string_view inner, float font_size, bool allow_pct) {
  // Operators must be separate whitespace-delimited tokens: "10px+2em" is one token, and parse_raw
  // rejects its unit "px+2em".
  auto tokens = split_white_space(inner);
  if (tokens.empty()) return std::nullopt;
  Term sum;
  auto add = [&](std::string_view token, float sign) {
    auto term = read_term(token, font_size);
    if (!term || (term->is_pct && !allow_pct)) return false;
    if (term->is_pct)
      sum.pct += sign * term->pct;
    else
      sum.px += sign * term->px;
    return true;
  };
  if (!add(tokens[0], 1.0f)) return std::nullopt;
  // Odd indices hold operators and the token after each is its operand; "i + 1 < size" stops
  // before a lone trailing operator. Example: "10px + 2em - 5%" at font_size 16 gives px 42 and
  // pct -5.
  for (size_t i = 1; i + 1 < tokens.size(); i += 2) {
    const std::string_view op = tokens[i];
    float sign;
    if (op == "+")
      sign = 1.0f;
    else if (op == "-")
      sign = -1.0f;
    else
      return std::nullopt;
    if (!add(tokens[i + 1], sign)) return std::nullopt;
  }
  return sum;
}

// Unsigned 8-bit reader for a channel of a hexadecimal colour or a byte
// property: optional "+", then digits of the radix only.
std::optional<uint32_t> read_unsigned(std::string_view t, uint32_t radix, uint32_t max) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : t) {
    uint32_t digit;
    if (is_digit(c))
      digit = uint32_t(c - '0');
    else if (radix == 16 && c >= 'a' && c <= 'f')
      digit = uint32_t(c - 'a' + 10);
    else if (radix == 16 && c >= 'A' && c <= 'F')
      digit = uint32_t(c - 'A' + 10);
    else
      return std::nullopt;
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // Checking after every digit keeps value at most max before the next multiply, so it cannot
    // overflow; leading zeros pass while the value stays in range, e.g. "0ff" gives 255.
    if (value > max) return std::nullopt;
  }
  return value;
}

// Rounds a float channel to a byte through numeric::round_to.
uint8_t channel(float v) { return numeric::round_to<uint8_t>(v); }

// "(" inside ")" after a function prefix, or nothing.
std::optional<std::string_view> paren_body(std::string_view rest) {
  // "(" and ")" must be the first and last non-space characters; nesting inside is not checked.
  rest = trim_white_space(rest);
  if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')') return std::nullopt;
  return rest.substr(1, rest.size() - 2);
}

// Keeps empty pieces: "a,,b" gives three parts, "" gives one empty part and a trailing separator
// gives a trailing empty part. Running i up to size makes sure the final piece is always pushed.
std::vector<std::string_view> split_any(std::string_view t, std::string_view separators) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= t.size(); ++i) {
    if (i == t.size() || separators.find(t[i]) != std::string_view::npos) {
      parts.push_back(t.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::optional<float> number(std::string_view t) { return numeric::parse_float(trim_white_space(t)); }

std::optional<Rgba> parse_rgb_function(std::string_view inside) {
  // Commas and "/" both separate, so "10, 20, 30 / 0.5" and "10,20,30,0.5" read alike; space-only
  // syntax such as "10 20 30" is one part and fails. Parts past the fourth are ignored.
  auto parts = split_any(inside, ",/");
  if (parts.size() < 3) return std::nullopt;
  Rgba out;
  uint8_t* channels[3] = {&out.r, &out.g, &out.b};
  for (size_t i = 0; i < 3; ++i) {
    // Channels are plain numbers on the 0..255 scale; a "%" suffix makes number() fail.
    auto v = number(parts[i]);
    if (!v) return std::nullopt;
    *channels[i] = channel(*v);
  }
  out.a = 255;
  if (parts.size() >= 4) {
    auto alpha = number(parts[3]);
    if (!alpha) return std::nullopt;
    // Alpha is a 0..1 fraction scaled to bytes, e.g. 0.5 becomes 127.5 before rounding.
    out.a = channel(*alpha * 255.0f);
  }
  return out;
}

std::optional<Rgba> parse_cmyk_function(std::string_view inside) {
  auto parts = split_any(inside, ",/");
  // Exactly four components; no alpha part is accepted.
  if (parts.size() != 4) return std::nullopt;
  float v[4];
  for (size_t i = 0; i < 4; ++i) {
    std::string_view part = trim_white_space(parts[i]);
    std::optional<float> value;
    // Each component is a 0..1 fraction or a percentage, e.g. "50%" becomes 0.5; either form is
    // then clamped to 0..1.
    if (part.ends_with("%")) {
      value = number(part.substr(0, part.size() - 1));
      if (value) *value /= 100.0f;
    } else {
      value = numeric::parse_float(part);
    }
    if (!value) return std::nullopt;
    v[i] = std::clamp(*value, 0.0f, 1.0f);
  }
  const float c = v[0], m = v[1], y = v[2], k = v[3];
  Rgba out;
  // Example: c 0, m 0.5, y 1, k 0.2 gives r 204, g 102, b 0.
  out.r = channel((1.0f - c) * (1.0f - k) * 255.0f);
  out.g = channel((1.0f - m) * (1.0f - k) * 255.0f);
  out.b = channel((1.0f - y) * (1.0f - k) * 255.0f);
  out.a = 255;
  return out;
}

std::optional<Rgba> named_color(std::string_view t) {
  // Keywords match in any ASCII case; only the names below are known.
  const std::string name = unicode::lower_ascii(t);
  if (name == "red") return Rgba{255, 0, 0, 255};
  if (name == "blue") return Rgba{0, 0, 255, 255};
  if (name == "gray" || name == "grey") return Rgba{128, 128, 128, 255};
  if (name == "black") return Rgba{0, 0, 0, 255};
  if (name == "white") return Rgba{255, 255, 255, 255};
  if (name == "green") return Rgba{0, 128, 0, 255};
  if (name == "transparent") return Rgba{0, 0, 0, 0};
  return std::nullopt;
}

std::optional<Rgba> parse_hex_color(std::string_view digits) {
  switch (digits.size()) {
    // The three-digit shorthand doubles each digit, so "f80" reads as "ff8800": 255, 136, 0.
    case 3: {
      Rgba out;
      uint8_t* channels[3] = {&out.r, &out.g, &out.b};
      for (size_t i = 0; i < 3; ++i) {
        const char twice[2] = {digits[i], digits[i]};
        auto v = hex_pair(std::string_view(twice, 2));
        if (!v) return std::nullopt;
        *channels[i] = *v;
      }
      out.a = 255;
      return out;
    }
    case 6: return parse_hex6(digits);
    // Eight digits add an alpha pair at the end.
    case 8: {
      auto rgb = parse_hex6(digits.substr(0, 6));
      auto alpha = hex_pair(digits.substr(6, 2));
      if (!rgb || !alpha) return std::nullopt;
      rgb->a = *alpha;
      return rgb;
    }
    // Any other length, including four digits, is no colour.
    default: return std::nullopt;
  }
}

}  // namespace

// ---- text helpers ----

std::string_view trim_white_space(std::string_view text) { return unicode::trim(text); }

std::vector<std::string_view> split_white_space(std::string_view text) { return unicode::split_white_space(text); }

// ---- numbers, lengths, colours, angles ----

std::optional<RawValue> parse_raw(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  size_t split = 0;
  while (split < t.size() && t[split] != '%' && !is_ascii_letter(t[split])) ++split;
  auto n = numeric::parse_float(t.substr(0, split));
  if (!n) return std::nullopt;
  const std::string_view unit = t.substr(split);
  const float v = *n;
  std::optional<float> px;
  // Absolute conversions use 96 px per inch: 1pt is 96/72 px, 1pc 16 px, 1cm 96/2.54 px and 1mm a
  // tenth of that.
  if (unit.empty() || unit == "px")
    px = v;
  else if (unit == "pt")
    px = v * 1.3333334f;
  else if (unit == "pc")
    px = v * 16.0f;
  else if (unit == "in")
    px = v * 96.0f;
  else if (unit == "cm")
    px = v * 37.795277f;
  else if (unit == "mm")
    px = v * 3.7795277f;
  else if (unit == "vw" || unit == "vmax")
    px = (v / 100.0f) * 1280.0f;
  else if (unit == "vh" || unit == "vmin")
    px = (v / 100.0f) * 800.0f;
  else if (unit == "em")
    return RawValue{v, RawUnit::Em};
  else if (unit == "rem")
    return RawValue{v, RawUnit::Rem};
  else if (unit == "%")
    return RawValue{v, RawUnit::Percent};
  else
    return std::nullopt;
  // A huge number times a unit factor can overflow; that is no length.
  if (!std::isfinite(*px)) return std::nullopt;
  return RawValue{*px, RawUnit::Absolute};
}

std::optional<float> parse_px(std::string_view text, float font_size) {
  const std::string_view t = trim_white_space(text);
  // Only px-valued terms are summed here; e.g. "calc(1em + 4px)" at font_size 10 gives 14.
  if (auto inner = calc_inner(t)) {
    // A failed sum reads as the whole text below, which is never a length.
    if (auto sum = calc_sum(*inner, font_size, false)) return finite(sum->px);
  }
  auto term = read_term(t, font_size);
  // A plain percentage is no px length and fails.
  if (!term || term->is_pct) return std::nullopt;
  return finite(term->px);
}

std::optional<LengthPct> parse_length_pct(std::string_view text, float font_size) {
  const std::string_view t = trim_white_space(text);
  // "auto" matches in any ASCII case.
  if (unicode::equals_ignore_ascii_case(t, "auto")) return LengthPct::auto_();
  std::optional<Term> term;
  if (auto inner = calc_inner(t)) {
    auto sum = calc_sum(*inner, font_size, true);
    // Unlike parse_px, a calc() text whose sum fails is rejected at once instead of being retried
    // as a plain term.
    if (!sum) return std::nullopt;
    if (!std::isfinite(sum->px) || !std::isfinite(sum->pct)) return std::nullopt;
    // A zero part collapses the result into one kind: "calc(50% + 0px)" gives Pct 50 and "calc(2px
    // - 2px)" gives Px 0; only both non-zero keep Calc, e.g. "calc(50% - 10px)" is Calc with pct
    // 50 and px -10.
    if (sum->pct == 0) return LengthPct::from_px(sum->px);
    if (sum->px == 0) return LengthPct::from_pct(sum->pct);
    return LengthPct::calc(sum->pct, sum->px);
  }
  term = read_term(t, font_size);
  if (!term) return std::nullopt;
  if (term->is_pct) return LengthPct::from_pct(term->pct);
  if (!std::isfinite(term->px)) return std::nullopt;
  return LengthPct::from_px(term->px);
}

std::optional<Rgba> parse_color(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.empty()) return std::nullopt;
  // Everything after "#" goes to parse_hex_color, so "#" alone or "#12345" fails without trying
  // the other forms.
  if (t.front() == '#') return parse_hex_color(t.substr(1));
  // Function names are case-sensitive here: "RGB(1,2,3)" skips both function branches and then
  // fails as a keyword.
  if (t.starts_with("rgb")) {
    const size_t prefix = t.starts_with("rgba") ? 4 : 3;
    // If the parentheses do not frame the rest, control falls through to the cmyk test and then
    // the keyword lookup, which rejects such text.
    if (auto inside = paren_body(t.substr(prefix))) return parse_rgb_function(*inside);
  }
  if (t.starts_with("cmyk")) {
    if (auto inside = paren_body(t.substr(4))) return parse_cmyk_function(*inside);
  }
  return named_color(t);
}

std::optional<Rgba> parse_hex6(std::string_view t) {
  if (t.size() != 6) return std::nullopt;
  auto r = hex_pair(t.substr(0, 2));
  auto g = hex_pair(t.substr(2, 2));
  auto b = hex_pair(t.substr(4, 2));
  if (!r || !g || !b) return std::nullopt;
  return Rgba{*r, *g, *b, 255};
}

std::optional<uint8_t> hex_pair(std::string_view t) {
  // Any run of hex digits whose value fits a byte passes, so callers that need exactly two digits
  // slice them first, as parse_hex6 does.
  auto v = read_unsigned(t, 16, 255);
  if (!v) return std::nullopt;
  return uint8_t(*v);
}

std::optional<float> parse_angle(std::optional<std::string_view> text) {
  // An absent text yields no angle, so callers can pass an optional token straight through.
  if (!text) return std::nullopt;
  const std::string_view t = trim_white_space(*text);
  struct Suffix {
    std::string_view unit;
    float factor;
  };
  // "grad" before "rad": the shorter suffix is a tail of the longer one.
  static constexpr Suffix suffixes[] = {{"deg", 1.0f}, {"grad", 0.9f}, {"turn", 360.0f}, {"rad", 57.29578f}};
  for (const auto& s : suffixes) {
    // Suffixes match case-sensitively, and spaces may sit before the unit since number() trims.
    // Example: "0.25turn" gives 90 and "100grad" gives 90.
    if (t.ends_with(s.unit)) {
      auto n = number(t.substr(0, t.size() - s.unit.size()));
      if (!n) return std::nullopt;
      // Multiplying by the factor can overflow a large finite number, so the product is checked
      // again.
      return finite(*n * s.factor);
    }
  }
  // A bare number is taken as degrees; any other suffix makes parse_float fail.
  return numeric::parse_float(t);
}

// ---- splitting ----

std::vector<std::string_view> css_value_tokens(std::string_view t) {
  std::vector<std::string_view> out;
  size_t i = 0;
  // Example: "rgb(1, 2, 3)  4px" gives "rgb(1, 2, 3)" and "4px"; spaces inside parentheses stay in
  // their token.
  while (i < t.size()) {
    if (is_ascii_space(t[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    long depth = 0;
    // Depth counts parentheses so only top-level whitespace ends a token; a "(" that never closes
    // makes the rest of the text one token.
    for (; i < t.size(); ++i) {
      const char c = t[i];
      if (c == '(')
        ++depth;
      else if (c == ')')
        --depth;
      else if (depth == 0 && is_ascii_space(c))
        break;
    }
    out.push_back(t.substr(start, i - start));
  }
  return out;
}

std::vector<std::string_view> top_level_comma_split(std::string_view t) {
  std::vector<std::string_view> out;
  long depth = 0;
  size_t start = 0;
  // Example: "a, f(b, c), d" gives "a", "f(b, c)" and "d"; a trailing comma gives a trailing empty
  // piece.
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(trim_white_space(t.substr(start, i - start)));
      start = i + 1;
    }
  }
  // Pushed unconditionally, which keeps the result non-empty even for empty text.
  out.push_back(trim_white_space(t.substr(start)));
  return out;
}

std::vector<std::string> font_families(std::string_view value) {
  std::vector<std::string> out;
  // Splits on every comma without tracking quotes. Example: "'Open Sans', serif" gives "Open Sans"
  // and "serif".
  for (std::string_view piece : split_any(value, ",")) {
    piece = trim_white_space(piece);
    while (!piece.empty() && (piece.front() == '\'' || piece.front() == '"')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == '\'' || piece.back() == '"')) piece.remove_suffix(1);
    if (!piece.empty()) out.emplace_back(piece);
  }
  return out;
}

// ---- keyword codes ----

namespace {

uint8_t int_value(const std::string* value) {
  // A missing property and unreadable text both fall back to 2; digits are decimal and the value
  // must lie in 0..255, so "300" also gives 2.
  if (!value) return 2;
  auto v = read_unsigned(trim_white_space(*value), 10, 255);
  return v ? uint8_t(*v) : uint8_t(2);
}

BreakRule break_rule_value(const std::string* value) {
  if (!value) return BreakRule::Auto;
  const std::string_view v = trim_white_space(*value);
  // Keywords compare case-sensitively after trimming; "column" is treated the same as "page".
  if (v == "page" || v == "column") return BreakRule::Page;
  if (v == "avoid") return BreakRule::Avoid;
  return BreakRule::Auto;
}

}  // namespace

uint8_t int_prop(const ComputedStyle& style, std::string_view name) { return int_value(style.get(name)); }
uint8_t int_prop(const ComputedStyle& style, style::property::Id name) { return int_value(style.get(name)); }

// Case-sensitive match after trimming; a missing or unknown value gives Block, and the inline flex
// and grid forms collapse into Flex and Grid.
Display display_of(const ComputedStyle& style) {
  const std::string* value = lookup(style, "display");
  if (!value) return Display::Block;
  const std::string_view v = trim_white_space(*value);
  if (v == "block") return Display::Block;
  if (v == "inline") return Display::Inline;
  if (v == "inline-block") return Display::InlineBlock;
  if (v == "flex" || v == "inline-flex") return Display::Flex;
  if (v == "grid" || v == "inline-grid") return Display::Grid;
  if (v == "none") return Display::None;
  if (v == "table") return Display::Table;
  if (v == "table-row") return Display::TableRow;
  if (v == "table-cell") return Display::TableCell;
  if (v == "table-header-group") return Display::TableHeaderGroup;
  if (v == "table-footer-group") return Display::TableFooterGroup;
  if (v == "list-item") return Display::ListItem;
  if (v == "table-caption") return Display::TableCaption;
  return Display::Block;
}

// A missing or unknown value gives Static.
Position position_of(const ComputedStyle& style) {
  const std::string* value = lookup(style, "position");
  if (!value) return Position::Static;
  const std::string_view v = trim_white_space(*value);
  if (v == "relative") return Position::Relative;
  if (v == "absolute") return Position::Absolute;
  if (v == "fixed") return Position::Fixed;
  if (v == "sticky") return Position::Sticky;
  return Position::Static;
}

// Only "left" and "right" float; anything else gives None.
FloatSide float_of(const ComputedStyle& style) {
  const std::string* value = lookup(style, "float");
  if (!value) return FloatSide::None;
  const std::string_view v = trim_white_space(*value);
  if (v == "left") return FloatSide::Left;
  if (v == "right") return FloatSide::Right;
  return FloatSide::None;
}

BreakRule break_rule_of(const ComputedStyle& style, std::string_view name) {
  return break_rule_value(style.get(name));
}
BreakRule break_rule_of(const ComputedStyle& style, style::property::Id name) {
  return break_rule_value(style.get(name));
}

}  // namespace zelvo::layout::value
