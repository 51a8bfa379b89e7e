/*
 * Draws one page's watermark into its content stream, either an image or a line of text. Both
 * kinds convert CSS px to points by 0.75. An image is painted as a stored XObject through
 * draw_xobject, which scales the XObject's unit square to a rectangle inside a saved and restored
 * graphics state. Text is shaped from its own face, measured, then placed glyph by glyph inside a
 * text object under a rotation about the page centre.
 */
#include "emit/watermark.hpp"

#include <cmath>
#include <cstdint>
#include <string>

#include "emit/color.hpp"
#include "emit/fonts.hpp"
#include "emit/image.hpp"

namespace zelvo::emit::watermark {

void draw_xobject(pdf::Content& content, std::string_view resource, float width, float height, float x, float y) {
  content.save_state();
  // The XObject fills the unit square, so this matrix stretches it to width by height with its
  // lower-left corner at (x, y). The save and restore keep that matrix from reaching later
  // drawing.
  content.concat_matrix(width, 0, 0, height, x, y);
  content.draw_xobject(resource);
  content.restore_state();
}

std::string_view image_key(const ImageWatermark& mark) {
  // A view over the bytes, valid only while mark.data lives and is unchanged.
  return {reinterpret_cast<const char*>(mark.data.data()), mark.data.size()};
}

void draw_image(pdf::Content& content, const ImageWatermark& mark, const image::ImageStore& images, float page_width,
                float page_height) {
  const auto index = images.find(image_key(mark));
  if (!index) return;
  const auto& image = images.images[*index].image;
  // One image pixel counts as one CSS px, so a 400 px wide image is 300 points wide.
  const float w = static_cast<float>(image.width) * 0.75f;
  const float h = static_cast<float>(image.height) * 0.75f;
  // Store index 3 gives the resource name "Im3".
  const std::string resource = "Im" + std::to_string(*index);
  if (!mark.tiled) {
    draw_xobject(content, resource, w, h, (page_width - w) / 2, (page_height - h) / 2);
    return;
  }
  // An empty tile would never cover the page, nor would any tile cover an
  // infinite one. Positions come from tile indices, so that every step
  // advances however large the page.
  if (!(w > 0) || !(h > 0) || !(page_width > 0) || !(page_height > 0)) return;
  if (!std::isfinite(page_width) || !std::isfinite(page_height)) return;
  // The row and column are multiplied in double. With page_height 842 and h 300, rows start at 0,
  // 300 and 600, and the last row overhangs the top edge.
  for (uint64_t row = 0; static_cast<double>(row) * h < page_height; ++row) {
    const auto y = static_cast<float>(static_cast<double>(row) * h);
    for (uint64_t col = 0; static_cast<double>(col) * w < page_width; ++col)
      draw_xobject(content, resource, w, h, static_cast<float>(static_cast<double>(col) * w), y);
  }
}

void draw_text(pdf::Content& content, const TextWatermark& mark, const fonts::FontStore& fonts, float page_width,
               float page_height, bool cmyk) {
  const auto glyphs = mark.face.shape(mark.text);
  const size_t font = fonts.find(mark.face);
  const float s = mark.size * 0.75f;
  // A face reporting zero units per em falls back to 1000, so the scale is never a division by
  // zero.
  const uint16_t upem = mark.face.metrics.units_per_em ? mark.face.metrics.units_per_em : 1000;
  const float scale = s / static_cast<float>(upem);
  float width = 0;
  // The total advance in points, used to centre the line horizontally.
  for (const auto& g : glyphs) width += static_cast<float>(g.x_advance) * scale;
  const float cx = page_width / 2, cy = page_height / 2;
  const float theta = mark.angle * 0.017453292f;
  const float c = std::cos(theta), sn = std::sin(theta);
  // A rotation by theta, translated so that the centre (cx, cy) maps to itself.
  content.concat_matrix(c, sn, -sn, c, cx - cx * c + cy * sn, cy - cx * sn - cy * c);
  content.begin_text();
  content.set_font("F" + std::to_string(font), s);
  color::set_fill(content, mark.color.word(), cmyk);
  float x = cx - width / 2;
  // Lowers the baseline by half of ascender plus descender, which puts the middle of the face's
  // vertical extent on the page centre.
  const float y = cy - static_cast<float>(mark.face.metrics.ascender + mark.face.metrics.descender) * scale / 2;
  for (const auto& g : glyphs) {
    content.set_text_matrix(1, 0, 0, 1, x, y);
    content.show_glyph(fonts.remap(font, g.glyph_id));
    x += static_cast<float>(g.x_advance) * scale;
  }
  content.end_text();
}

}  // namespace zelvo::emit::watermark
