/*
 * Checks clone and translate on fragment trees: translating moves every box in the subtree by the
 * offset while glyph x values stay unchanged, a clone still lays out and shapes text after its
 * source is reset, and translate clamps at the float limits.
 */
#include <gtest/gtest.h>

#include <limits>

#include "helpers.hpp"

using namespace layout_test;

TEST(Fragments, TranslateAndCloneWholeSubtrees) {
  auto laid = lay_out({el("div", {{"padding", "5px"}}, {el("p", {}, {text("moved text")})})});
  Fragment copy = laid.root.clone();
  const auto before = text_fragments(laid.root);
  const float x0 = before[0]->rect.x, y0 = before[0]->rect.y;
  const auto glyphs = before[0]->text()->glyphs;

  laid.root.translate(10, -4);
  const auto after = text_fragments(laid.root);
  EXPECT_FLOAT_EQ(after[0]->rect.x, x0 + 10);
  EXPECT_FLOAT_EQ(after[0]->rect.y, y0 - 4);
  // The div's 5 px padding puts the paragraph at x 5, and the translate moves it to 15.
  EXPECT_FLOAT_EQ(laid.root.children[0].children[0].rect.x, 15);
  ASSERT_EQ(after[0]->text()->glyphs.size(), glyphs.size());
  EXPECT_FLOAT_EQ(after[0]->text()->glyphs[1].x, glyphs[1].x);

  // The clone is independent of the tree it came from and draws with the same face.
  laid.root = Fragment();
  const auto cloned = text_fragments(copy);
  ASSERT_EQ(cloned.size(), 1u);
  EXPECT_FLOAT_EQ(cloned[0]->rect.x, x0);
  EXPECT_TRUE(cloned[0]->text()->face->same_face(*fonts().select({}, 400, false)));
  EXPECT_FALSE(cloned[0]->text()->face->shape("moved").empty());
}

// 3e38 plus 3e38 overflows float, yet x is expected at max and y at lowest; an infinite x offset
// and a NaN y offset then leave both values at those limits.
TEST(Fragments, TranslateSaturates) {
  Fragment f;
  f.rect = {3e38f, -3e38f, 1, 1};
  f.translate(3e38f, -3e38f);
  EXPECT_EQ(f.rect.x, std::numeric_limits<float>::max());
  EXPECT_EQ(f.rect.y, std::numeric_limits<float>::lowest());
  f.translate(std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(f.rect.x, std::numeric_limits<float>::max());
  EXPECT_EQ(f.rect.y, std::numeric_limits<float>::lowest());
}
