#include "layout/value.hpp"

namespace zelvo::layout::value {

BoxStyle resolve_box_style(const ComputedStyle& style, float parent_font_size, float containing_width) {
  return resolve_box_metrics(style, parent_font_size, containing_width);
}
BoxStyle resolve_box_metrics(const ComputedStyle&, float font_size, float) {
  BoxStyle s;
  s.font_size = font_size;
  return s;
}
Edges resolve_edges(const ComputedStyle&, std::string_view, float, float) { return {}; }
void apply_side(const ComputedStyle&, std::string_view, std::string_view, float, float, float&) {}
BorderSide resolve_border_side(const ComputedStyle&, std::string_view, float) { return {}; }
std::optional<uint16_t> border_width_token(std::string_view, float) { return std::nullopt; }
std::optional<Rgba> background_color_of(const ComputedStyle&) { return std::nullopt; }
std::optional<LinearGradient> background_gradient_of(const ComputedStyle&) { return std::nullopt; }
std::optional<LinearGradient> parse_linear_gradient(std::string_view) { return std::nullopt; }
std::optional<BoxShadow> box_shadow_of(const ComputedStyle&, float) { return std::nullopt; }
std::optional<Transform> transform_of(const ComputedStyle&, float) { return std::nullopt; }
std::optional<Transform> parse_transform(std::string_view, float) { return std::nullopt; }
std::array<LengthPct, 2> transform_origin_of(const ComputedStyle&, float) {
  return {LengthPct::from_pct(50), LengthPct::from_pct(50)};
}
LengthPct border_radius_of(const ComputedStyle&, float) { return LengthPct::from_px(0); }

}  // namespace zelvo::layout::value
