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

namespace {

const layout::value::Rgba kDark{34, 51, 68, 255};

Fragment painted(Fragment f) {
  layout::fragment::Decoration d;
  d.background = kDark;
  f.content = d;
  return f;
}

// A row at y 20 of `items` dark items 4 px wide, each stretched over the row
// with one short block at its top, beside an item of `blocks` blocks of
// 100 px; a head block above the row and, when `foot`, a 100 px block below it.
Fragment row_beside_a_tall_item(size_t items, size_t blocks, bool foot) {
  const float row_h = 100.0f * blocks;
  std::vector<Fragment> tall;
  for (size_t i = 0; i < blocks; ++i) tall.push_back(block(20 + 100.0f * i, 100));
  std::vector<Fragment> children{block(0, 20)};
  for (size_t i = 0; i < items; ++i) {
    Fragment item = painted(block(20, row_h, {block(20, 10)}));
    item.rect.x = item.children[0].rect.x = 4.0f * i;
    item.rect.width = item.children[0].rect.width = 4;
    children.push_back(std::move(item));
  }
  Fragment main = block(20, row_h, std::move(tall));
  main.rect.x = 4.0f * items;
  children.push_back(std::move(main));
  if (foot) children.push_back(block(20 + row_h, 100));
  return block(0, 0, {block(0, 20 + row_h + (foot ? 100 : 0), std::move(children))});
}

// The dark pieces of a page, as (top, bottom) in the body.
std::vector<std::pair<float, float>> dark_pieces(const paginate::Page& page) {
  std::vector<std::pair<float, float>> out;
  for (const Fragment& f : page.body) {
    const auto* d = f.decoration();
    if (d && d->background == kDark && f.children.empty())
      out.emplace_back(f.rect.y - 10, f.rect.y + f.rect.height - 10);
  }
  return out;
}

}  // namespace

TEST(SplitBoxes, AStretchedItemIsPaintedDownEveryPageOfItsRowAndStopsWhereTheRowEnds) {
  // Two blocks of the tall item a page (a body of 260 px): the row of 1,200
  // px ends on page 6 at 200 px; the foot block moves on to page 7.
  for (const bool foot : {false, true}) {
    SCOPED_TRACE(foot);
    error::Diagnostics d;
    const auto pages = paginate::paginate_with_footnotes(row_beside_a_tall_item(1, 12, foot), page_of_height(280), {}, d);
    ASSERT_EQ(pages.size(), foot ? 7u : 6u);
    for (size_t p = 0; p < pages.size(); ++p) {
      SCOPED_TRACE(p);
      const auto pieces = dark_pieces(pages[p]);
      if (p == 6) {
        EXPECT_TRUE(pieces.empty());
        continue;
      }
      ASSERT_EQ(pieces.size(), 1u);
      EXPECT_FLOAT_EQ(pieces[0].first, p == 0 ? 20 : 0);
      EXPECT_FLOAT_EQ(pieces[0].second, p == 5 ? 200 : 260);
    }
  }
}

TEST(SplitBoxes, PiecesPastTheBoundStopThePagination) {
  // 500 items stretched beside content over 300 pages: 150,000 pieces, more
  // than the 119,200 such a render may make.
  error::Diagnostics d;
  EXPECT_THROW(
      paginate::paginate_with_footnotes(row_beside_a_tall_item(500, 600, true), page_of_height(280), {}, d),
      error::TooLarge);
  // 300 items over 200 pages: 60,000 pieces
  const auto pages =
      paginate::paginate_with_footnotes(row_beside_a_tall_item(300, 400, false), page_of_height(280), {}, d);
  ASSERT_EQ(pages.size(), 200u);
  EXPECT_EQ(dark_pieces(pages.back()).size(), 300u);
}

TEST(SplitBoxes, MakingPiecesAsksWhetherToStop) {
  // 100 items beside content over 100 pages: each item on every page.
  const Fragment root = row_beside_a_tall_item(100, 200, false);
  error::Diagnostics d;
  size_t asked = 0;
  const auto pages = paginate::paginate_with_footnotes(root, page_of_height(280), {}, d, [&] {
    ++asked;
    return false;
  });
  ASSERT_EQ(pages.size(), 100u);
  EXPECT_GT(asked, 0u);
  for (const auto& page : pages) EXPECT_EQ(dark_pieces(page).size(), 100u);
  EXPECT_THROW(paginate::paginate_with_footnotes(root, page_of_height(280), {}, d, [] { return true; }),
               error::Interrupted);
}
