#pragma once
// The box-model arithmetic every formatting context shares: clamps, the
// padding and borders around a content box, lengths against their
// percentage base, and the raw computed value lookup that the grid
// adapter's readers use.
#include <cstddef>
#include <string>
#include <string_view>

#include "layout/boxgen.hpp"
#include "layout/fragment.hpp"
#include "layout/style_record.hpp"
#include "style/cascade.hpp"

namespace zelvo::layout::box_model {

// Indices of the sides in BoxStyle::border and BoxStyle::inset.
inline constexpr size_t kTop = 0, kRight = 1, kBottom = 2, kLeft = 3;

// Intrinsic widths and table measurements resolve em against this size.
inline constexpr float kReferenceFontSize = 16.0f;

// The value clamped at 0; NaN gives 0.
float non_negative(float v);

// Nothing that is not a finite number reaches a fragment (huge font sizes or
// lengths can overflow to infinity on the way): such a value becomes 0.
fragment::Rect finite_rect(fragment::Rect r);

// The padding of a box; negative padding is ignored.
value::Edges padding_of(const value::BoxStyle& s);
float border_width(const value::BoxStyle& s, size_t side);
// Padding plus border widths, left and right or top and bottom.
float horizontal_extras(const value::BoxStyle& s);
float vertical_extras(const value::BoxStyle& s);

// A length against its percentage base: auto gives 0.
float resolve_against(const value::LengthPct& v, float base);
// A width limit or size as a border-box width.
float border_box_width(const value::BoxStyle& s, const value::LengthPct& v, float base);

// The style as the intrinsic measurements read it: em against the reference
// font size, percentages of width resolve to 0. Resolved once per box.
const value::BoxStyle& measuring_style(const boxgen::LayoutBox& box);

// The raw computed value of a property, or null when it is not set.
const std::string* raw(const style::cascade::ComputedStyle& style, std::string_view name);

}  // namespace zelvo::layout::box_model
