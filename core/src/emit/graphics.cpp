/*
 * Helpers over a content stream: fill_rect sets the fill colour and then paints a rectangle, and
 * begin_clip and end_clip bracket clipping inside a saved graphics state, so each begin_clip needs
 * a matching end_clip.
 */
#include "emit/graphics.hpp"

#include "emit/color.hpp"

namespace zelvo::emit::graphics {

void fill_rect(pdf::Content& content, const std::array<float, 4>& rect, uint32_t color, bool cmyk) {
  color::set_fill(content, color, cmyk);
  content.rectangle(rect[0], rect[1], rect[2], rect[3]);
  content.fill();
}

void begin_clip(pdf::Content& content, const std::array<float, 4>& rect) {
  content.save_state();
  content.rectangle(rect[0], rect[1], rect[2], rect[3]);
  content.clip();
}

void end_clip(pdf::Content& content) { content.restore_state(); }

}  // namespace zelvo::emit::graphics
