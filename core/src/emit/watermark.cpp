#include "emit/watermark.hpp"

#include <cmath>

#include "emit/color.hpp"
#include "emit/fonts.hpp"

namespace zelvo::emit::watermark {

void draw_xobject(pdf::Content& content, std::string_view resource, float width, float height, float x, float y) {
  content.save_state();
  content.concat_matrix(width, 0, 0, height, x, y);
  content.draw_xobject(resource);
  content.restore_state();
}

void draw_text(pdf::Content& content, const TextWatermark& mark, const fonts::FontStore& fonts, float page_width,
               float page_height, bool cmyk) {
  const auto glyphs = mark.face.shape(mark.text);
  const size_t font = fonts.find(mark.face);
  const float s = mark.size * 0.75f;
  const uint16_t upem = mark.face.metrics.units_per_em ? mark.face.metrics.units_per_em : 1000;
  const float scale = s / static_cast<float>(upem);
  float width = 0;
  for (const auto& g : glyphs) width += static_cast<float>(g.x_advance) * scale;
  const float cx = page_width / 2, cy = page_height / 2;
  const float theta = mark.angle * 0.017453292f;
  const float c = std::cos(theta), sn = std::sin(theta);
  content.concat_matrix(c, sn, -sn, c, cx - cx * c + cy * sn, cy - cx * sn - cy * c);
  content.begin_text();
  content.set_font("F" + std::to_string(font), s);
  color::set_fill(content, mark.color.word(), cmyk);
  float x = cx - width / 2;
  const float y = cy - static_cast<float>(mark.face.metrics.ascender + mark.face.metrics.descender) * scale / 2;
  for (const auto& g : glyphs) {
    content.set_text_matrix(1, 0, 0, 1, x, y);
    content.show_glyph(fonts.remap(font, g.glyph_id));
    x += static_cast<float>(g.x_advance) * scale;
  }
  content.end_text();
}

}  // namespace zelvo::emit::watermark
