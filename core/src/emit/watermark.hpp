#pragma once
// A text or an image drawn beneath the content of every page.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "emit/pdf/content.hpp"
#include "layout/value.hpp"
#include "text/font.hpp"

namespace zelvo::emit::fonts {
class FontStore;
}
namespace zelvo::emit::image {
class ImageStore;
}

namespace zelvo::emit::watermark {

struct TextWatermark {
  std::string text;
  text::font::FontFace face;
  float size = 0;  // font size in CSS px
  layout::value::Rgba color;
  float opacity = 1;
  float angle = 0;  // degrees, counter-clockwise
};

struct ImageWatermark {
  std::vector<uint8_t> data;  // the encoded image; also its key in the image store
  float opacity = 1;
  bool tiled = false;
};

using Watermark = std::variant<TextWatermark, ImageWatermark>;

// Draws image XObject `resource` into the rectangle (points).
void draw_xobject(pdf::Content& content, std::string_view resource, float width, float height, float x, float y);

// The watermark's bytes as the source text that keys it in the image store.
std::string_view image_key(const ImageWatermark& mark);

// Draws the image watermark from the image store (nothing when its bytes
// were not stored): once centred on the page, or tiled from the page's
// lower-left corner over the whole page.
void draw_image(pdf::Content& content, const ImageWatermark& mark, const image::ImageStore& images, float page_width,
                float page_height);

// Draws the text watermark rotated about the page centre; its face and
// glyphs must be in `fonts`.
void draw_text(pdf::Content& content, const TextWatermark& mark, const fonts::FontStore& fonts, float page_width,
               float page_height, bool cmyk);

}  // namespace zelvo::emit::watermark
