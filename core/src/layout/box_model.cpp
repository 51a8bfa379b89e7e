/*
 * Implements the box-model arithmetic shared by the formatting contexts: guards that clamp or zero
 * out values that are not finite, sums of padding and border widths, and length resolution against
 * a percentage base. horizontal_extras and vertical_extras build on padding_of and border_width,
 * and border_box_width adds those extras only when the style's sizes are content-box sizes.
 */
#include "layout/box_model.hpp"

#include <algorithm>
#include <cmath>

#include "numeric.hpp"

namespace zelvo::layout::box_model {

// NaN is tested first because std::max(NaN, 0.0f) returns NaN: the comparison inside it is false.
float non_negative(float v) { return std::isnan(v) ? 0.0f : std::max(v, 0.0f); }

fragment::Rect finite_rect(fragment::Rect r) {
  return {numeric::finite_or(r.x, 0.0f), numeric::finite_or(r.y, 0.0f), numeric::finite_or(r.width, 0.0f),
          numeric::finite_or(r.height, 0.0f)};
}

value::Edges padding_of(const value::BoxStyle& s) {
  return {non_negative(s.padding.top), non_negative(s.padding.right), non_negative(s.padding.bottom),
          non_negative(s.padding.left)};
}

float border_width(const value::BoxStyle& s, size_t side) { return float(s.border[side].width); }

float horizontal_extras(const value::BoxStyle& s) {
  const auto p = padding_of(s);
  return p.left + p.right + border_width(s, kLeft) + border_width(s, kRight);
}

float vertical_extras(const value::BoxStyle& s) {
  const auto p = padding_of(s);
  return p.top + p.bottom + border_width(s, kTop) + border_width(s, kBottom);
}

float resolve_against(const value::LengthPct& v, float base) {
  using Kind = value::LengthPct::Kind;
  switch (v.kind) {
    case Kind::Px: return v.px;
    case Kind::Pct: return v.pct / 100.0f * base;
    // A calc value carries both parts: pct 50 and px 10 against a base of 200 give 0.5 * 200 + 10
    // = 110.
    case Kind::Calc: return v.pct / 100.0f * base + v.px;
    case Kind::Auto: break;
  }
  return 0;
}

float border_box_width(const value::BoxStyle& s, const value::LengthPct& v, float base) {
  // A content-box size gains padding and borders: 100px with 10px padding and 2px border on each
  // side gives 100 + 20 + 4 = 124, while a border-box style keeps 100.
  return resolve_against(v, base) + (s.border_box ? 0.0f : horizontal_extras(s));
}

const value::BoxStyle& measuring_style(const boxgen::LayoutBox& box) {
  return box.resolved_at_zero_width(kReferenceFontSize);
}

const std::string* raw(const style::cascade::ComputedStyle& style, std::string_view name) {
  auto it = style.find(name);
  return it == style.end() ? nullptr : &it->second;
}

}  // namespace zelvo::layout::box_model
