#include "layout/value.hpp"

namespace zelvo::layout::value {

std::string_view trim_white_space(std::string_view text) { return text; }
std::vector<std::string_view> split_white_space(std::string_view) { return {}; }
std::optional<RawValue> parse_raw(std::string_view) { return std::nullopt; }
std::optional<float> parse_px(std::string_view, float) { return std::nullopt; }
std::optional<LengthPct> parse_length_pct(std::string_view, float) { return std::nullopt; }
std::optional<Rgba> parse_color(std::string_view) { return std::nullopt; }
std::optional<Rgba> parse_hex6(std::string_view) { return std::nullopt; }
std::optional<uint8_t> hex_pair(std::string_view) { return std::nullopt; }
std::optional<float> parse_angle(std::optional<std::string_view>) { return std::nullopt; }
std::vector<std::string_view> css_value_tokens(std::string_view) { return {}; }
std::vector<std::string_view> top_level_comma_split(std::string_view t) { return {t}; }
std::vector<std::string> font_families(std::string_view) { return {}; }
uint8_t int_prop(const ComputedStyle&, std::string_view) { return 2; }
Display display_of(const ComputedStyle&) { return Display::Block; }
Position position_of(const ComputedStyle&) { return Position::Static; }
FloatSide float_of(const ComputedStyle&) { return FloatSide::None; }
BreakRule break_rule_of(const ComputedStyle&, std::string_view) { return BreakRule::Auto; }

}  // namespace zelvo::layout::value
