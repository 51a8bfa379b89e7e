#include <gtest/gtest.h>

#include <random>

#include "text/bundled.hpp"
#include "text/font.hpp"
#include "text/font_builder.hpp"

namespace {

using zelvo::text::font::FontFace;
using namespace zelvo::test;

// Every query on a face made from damaged bytes must stay within the file:
// random bytes overwritten in a small synthetic font (all of whose tables our
// readers parse) and in a real one. Run under the sanitizers to be useful.
TEST(HostileFonts, DamagedFilesNeverReadOutOfBounds) {
  FontSpec spec;
  spec.os2 = Os2Spec{};
  spec.cmap = cmap_table({{0, 3, cmap_format4({{'A', 'D', int16_t(1 - 'A')}, {0x100, 0x2FF, 3}})},
                          {3, 10, cmap_groups(12, {{0x10000, 0x10100, 2}})},
                          {3, 10, cmap_groups(13, {{0x20000, 0x20100, 5}})},
                          {1, 0, cmap_format0({{'A', 1}})}});
  const Bytes synthetic = build_font(spec);
  const auto roboto = zelvo::text::bundled::table()[4].data;
  const Bytes real(roboto.begin(), roboto.end());
  std::mt19937 random(12345);
  const char32_t probes[] = {0, U'A', U'D', U'\u0150', U'\uFFFF', U'\U00010080', U'\U00020050', U'\U0010FFFF'};
  for (const Bytes* original : {&synthetic, &real}) {
    for (int round = 0; round < 300; ++round) {
      Bytes bytes = *original;
      const int edits = 1 + static_cast<int>(random() % 16);
      for (int e = 0; e < edits; ++e) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
      if (round % 7 == 0) bytes.resize(random() % bytes.size());
      const auto face = FontFace::from_bytes("x", bytes, 400, false);
      if (!face) continue;
      for (char32_t c : probes) (void)face->glyph_index(c);
      for (uint16_t g : {0, 1, 3, 7, 300, 0xFFFF}) (void)face->glyph_advance(g);
      (void)face->reverse_cmap();
      (void)face->shape("ABC \xC5\x90 \xF0\x90\x82\x80");
      (void)face->metrics.line_height();
    }
  }
}

}  // namespace
