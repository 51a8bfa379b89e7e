/*
 * Builds the font registry, checks its built-in face count, selects a serif face at weight 700,
 * shapes "Hello", and checks the first glyph against direct id and advance lookups.
 */
#include <gtest/gtest.h>

#include "text/registry.hpp"

using zelvo::text::registry::FontRegistry;

TEST(FontSmoke, BuiltinFacesShape) {
  const FontRegistry registry = FontRegistry::new_();
  // This count must be updated whenever built-in faces are added or removed.
  ASSERT_EQ(registry.builtin.size(), 22u);
  const std::vector<std::string> families{"serif"};
  const auto* face = registry.select(families, 700, true);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->name, "Liberation Serif");
  const auto glyphs = face->shape("Hello");
  // Five glyphs for five letters means one glyph per character here.
  ASSERT_EQ(glyphs.size(), 5u);
  EXPECT_EQ(glyphs[0].glyph_id, *face->glyph_index(U'H'));
  EXPECT_EQ(glyphs[0].x_advance, face->glyph_advance(glyphs[0].glyph_id));
}
