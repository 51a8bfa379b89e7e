#pragma once
// Filled rectangles.
#include <array>
#include <cstdint>

#include "emit/pdf/content.hpp"

namespace zelvo::emit::graphics {

// `rect`: x and y of the lower-left corner, width, height (points).
void fill_rect(pdf::Content& content, const std::array<float, 4>& rect, uint32_t color, bool cmyk);

}  // namespace zelvo::emit::graphics
