#pragma once
// Filled rectangles.
#include <array>
#include <cstdint>

#include "emit/pdf/content.hpp"

namespace zelvo::emit::graphics {

// `rect`: x and y of the lower-left corner, width, height (points).
void fill_rect(pdf::Content& content, const std::array<float, 4>& rect, uint32_t color, bool cmyk);
// Saves the graphics state and clips what is painted next to `rect` (as
// above), until `end_clip` restores the state.
void begin_clip(pdf::Content& content, const std::array<float, 4>& rect);
void end_clip(pdf::Content& content);

}  // namespace zelvo::emit::graphics
