#include <gtest/gtest.h>

#include "builders.hpp"
#include "paginate/paginate.hpp"

using namespace zelvo;
using namespace zelvo::paginate::testing;

namespace {

// A box with a background, borders of 2 (top), 1 (sides) and 3 (bottom) px
// and 8 px of padding above and below, around three 200 px blocks.
Fragment card() {
  std::vector<Fragment> blocks;
  for (int i = 0; i < 3; ++i) blocks.push_back(block(10 + 200.0f * i, 200));
  Fragment box = block(0, 621, std::move(blocks));
  layout::fragment::Decoration d;
  d.background = layout::value::Rgba{34, 51, 68, 255};
  d.borders[0].width = 2;
  d.borders[1].width = d.borders[3].width = 1;
  d.borders[2].width = 3;
  d.padding_top = d.padding_bottom = 8;
  box.content = d;
  return box;
}

paginate::geometry::PageGeometry page_of_height(float height) {
  paginate::geometry::PageGeometry g;
  g.width = 200;
  g.height = height;
  g.margin_top = g.margin_right = g.margin_bottom = g.margin_left = 10;
  g.header_height = g.footer_height = 0;
  return g;
}

}  // namespace

TEST(SplitBoxes, EveryPageHoldsAPieceBelowItsContentWithTheTopBorderFirstAndTheBottomLast) {
  // A body of 260 px: one block a page; the box keeps its 10 px of border and
  // padding above the first block.
  error::Diagnostics d;
  const auto pages = paginate::paginate_with_footnotes(block(0, 0, {card()}), page_of_height(280), {}, d);
  ASSERT_EQ(pages.size(), 3u);
  const float body_top = 10;
  struct Expected {
    float top, bottom;
    uint16_t top_border, bottom_border;
    float first_block_top;
  };
  const Expected expected[] = {{0, 260, 2, 0, 10}, {0, 260, 0, 0, 0}, {0, 211, 0, 3, 0}};
  for (size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE(p);
    const auto& body = pages[p].body;
    ASSERT_EQ(body.size(), 2u);
    const auto* piece = body[0].decoration();
    ASSERT_NE(piece, nullptr);
    ASSERT_TRUE(piece->background.has_value());
    EXPECT_EQ(body[0].rect.x, 10);
    EXPECT_EQ(body[0].rect.width, 100);
    EXPECT_FLOAT_EQ(body[0].rect.y, body_top + expected[p].top);
    EXPECT_FLOAT_EQ(body[0].rect.y + body[0].rect.height, body_top + expected[p].bottom);
    EXPECT_EQ(piece->borders[0].width, expected[p].top_border);
    EXPECT_EQ(piece->borders[2].width, expected[p].bottom_border);
    EXPECT_EQ(piece->borders[1].width, 1);
    EXPECT_EQ(piece->borders[3].width, 1);
    EXPECT_TRUE(body[0].children.empty());
    EXPECT_FLOAT_EQ(body[1].rect.y, body_top + expected[p].first_block_top);
  }
}

TEST(SplitBoxes, BoxesWithNothingToPaintLeaveNoPiece) {
  Fragment plain = card();
  plain.content = layout::fragment::Decoration{};
  error::Diagnostics d;
  const auto pages = paginate::paginate_with_footnotes(block(0, 0, {plain}), page_of_height(280), {}, d);
  ASSERT_EQ(pages.size(), 3u);
  for (const auto& page : pages) EXPECT_EQ(page.body.size(), 1u);
  // without padding or borders, the space above the first block is dropped at the page top
  EXPECT_FLOAT_EQ(pages[0].body[0].rect.y, 10);
}
