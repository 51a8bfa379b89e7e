// Font loading from bytes, shaping of a short text, and the subset and
// facts the PDF embeds. Input: a font file.
#include <span>
#include <vector>

#include "emit/subset.hpp"
#include "text/font.hpp"

using namespace zelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  auto face = text::font::FontFace::from_bytes("fuzz", bytes, 400, false);
  if (!face) return 0;
  std::vector<uint16_t> glyphs;
  const auto shaped_text =
      face->shape_shared("Hello, w\xC3\xB6rld \xEF\xAC\x81 12% \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85\xE2\x80\x8B");
  for (const auto& shaped : *shaped_text) glyphs.push_back(shaped.glyph_id);
  (void)text::font::cluster_texts(*shaped_text);
  (void)face->glyph_to_unicode(glyphs);
  for (uint16_t glyph : glyphs) {
    (void)face->glyph_advance(glyph);
  }
  (void)face->reverse_cmap();
  (void)emit::subset::make_subset(face->file(), face->index, glyphs);
  (void)emit::subset::font_facts(face->file(), face->index);
  return 0;
}
