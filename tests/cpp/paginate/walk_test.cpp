#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "builders.hpp"
#include "paginate/footnotes.hpp"
#include "paginate/walk.hpp"

using namespace zelvo;
using namespace zelvo::paginate::testing;
using paginate::footnotes::PageFragments;
using paginate::footnotes::walk_pass;

namespace {

Fragment tagged(Fragment f, uint32_t id) {
  f.source_id = id;
  return f;
}

std::vector<std::vector<uint32_t>> ids(const PageFragments& pages) {
  std::vector<std::vector<uint32_t>> out;
  for (const auto& page : pages) {
    out.emplace_back();
    for (const auto& f : page) out.back().push_back(f.source_id);
  }
  return out;
}

std::vector<float> tops(const std::vector<Fragment>& page) {
  std::vector<float> out;
  for (const auto& f : page) out.push_back(f.rect.y);
  return out;
}

size_t count_lints(const error::Diagnostics& d, std::string_view needle) {
  size_t n = 0;
  for (const auto& l : d.lints())
    if (l.message.find(needle) != std::string::npos) ++n;
  return n;
}

using Ids = std::vector<std::vector<uint32_t>>;

}  // namespace

TEST(Walker, ForcedBreaks) {
  struct Case {
    const char* name;
    std::vector<Fragment> flow;
    Ids expected;
  };
  Fragment first = tagged(block(0, 10), 1);
  first.break_before = 2;
  Fragment after = tagged(block(0, 10), 1);
  after.break_after = 2;
  Fragment before = tagged(block(10, 10), 2);
  before.break_before = 2;
  auto with_break = [](Fragment f, uint8_t before_rule, uint8_t after_rule) {
    f.break_before = before_rule;
    f.break_after = after_rule;
    return f;
  };
  // Sections (id 5) that fit the page, with forced breaks on their children.
  Fragment leading = tagged(block(10, 20, {with_break(tagged(block(10, 10), 2), 2, 0), tagged(block(20, 10), 3)}), 5);
  Fragment inner = tagged(block(10, 20, {tagged(block(10, 10), 2), with_break(tagged(block(20, 10), 3), 2, 0)}), 5);
  Fragment trailing =
      with_break(tagged(block(10, 20, {tagged(block(10, 10), 2), with_break(tagged(block(20, 10), 3), 0, 2)}), 5), 0, 2);
  Fragment split_trailing =
      with_break(tagged(block(10, 20, {tagged(block(10, 10), 2), with_break(tagged(block(20, 10), 3), 2, 2)}), 5), 0, 2);
  Fragment nested_first = tagged(block(0, 10, {block(0, 10, {with_break(tagged(block(0, 10), 2), 2, 0)})}), 5);
  Case cases[] = {
      {"break before the first fragment leaves page 1 empty", {first}, {{}, {1}}},
      {"break after then break before leave an empty page between", {after, before}, {{1}, {}, {2}}},
      {"break before a first child breaks before its section, once", {tagged(block(0, 10), 1), leading}, {{1}, {5}}},
      {"break inside a section that fits", {tagged(block(0, 10), 1), inner}, {{1, 2}, {3}}},
      {"break after a last child and its section, once",
       {tagged(block(0, 10), 1), trailing, tagged(block(30, 10), 4)}, {{1, 5}, {4}}},
      {"break after a last child and its split section, once",
       {tagged(block(0, 10), 1), split_trailing, tagged(block(30, 10), 4)}, {{1, 2}, {3}, {4}}},
      {"first fragment of the document breaking through its first descendant", {nested_first}, {{}, {5}}},
  };
  for (const auto& c : cases) {
    error::Diagnostics d;
    EXPECT_EQ(ids(walk_pass(c.flow, {}, d, 100)), c.expected) << c.name;
    EXPECT_TRUE(d.empty()) << c.name;
  }
}

TEST(Walker, ExactFitAndSpacing) {
  // a 20 px gap is kept on the page, an exact fit stays, and the gap above
  // the first fragment of a new page is dropped.
  std::vector<Fragment> flow{tagged(block(0, 40), 1), tagged(block(60, 40), 2), tagged(block(120, 10), 3)};
  error::Diagnostics d;
  auto pages = walk_pass(flow, {}, d, 100);
  EXPECT_EQ(ids(pages), (Ids{{1, 2}, {3}}));
  EXPECT_EQ(tops(pages[0]), (std::vector<float>{0, 60}));
  EXPECT_EQ(tops(pages[1]), (std::vector<float>{0}));
  EXPECT_EQ(flow[1].rect.y, 60);  // the input is never changed
}

TEST(Walker, ParagraphOrphansAndWidows) {
  struct Case {
    const char* name;
    float before;  // height of a block above the paragraph (0: none)
    float body;
    std::vector<size_t> lines_per_page;
  };
  Case cases[] = {
      {"4 of 10 fit", 50, 90, {4, 6}},
      {"9 of 10 fit, widows keep 2", 5, 95, {8, 2}},
      {"1 fits after content, orphans move the paragraph", 85, 95, {0, 8, 2}},
      {"one line per empty page: orphans and widows give way", 0, 15, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    std::vector<Fragment> flow;
    if (c.before > 0) flow.push_back(tagged(block(0, c.before), 9));
    flow.push_back(paragraph(c.before, 10));
    error::Diagnostics d;
    auto pages = walk_pass(flow, {}, d, c.body);
    std::vector<size_t> lines;
    for (const auto& page : pages) {
      size_t n = 0;
      for (const auto& f : page) n += f.text() ? 1 : 0;
      lines.push_back(n);
    }
    EXPECT_EQ(lines, c.lines_per_page) << c.name;
    EXPECT_TRUE(d.empty()) << c.name;
    // the lines of the first page sit right below the block, those of later
    // pages from the top
    for (size_t p = 1; p < pages.size(); ++p)
      if (!pages[p].empty()) {
        EXPECT_EQ(pages[p].front().rect.y, 0) << c.name;
      }
  }
}

TEST(Walker, RunsOfOneLineMoveAndCountAsOneLine) {
  std::vector<Fragment> runs;
  for (int i = 0; i < 10; ++i) {
    runs.push_back(run(i * 10.0f, 10, 0));
    runs.push_back(run(i * 10.0f, 10, 40));
  }
  std::vector<Fragment> flow{block(0, 50), block(50, 100, std::move(runs))};
  for (auto& f : flow[1].children) f.translate(0, 50);
  error::Diagnostics d;
  auto pages = walk_pass(flow, {}, d, 90);
  ASSERT_EQ(pages.size(), 2u);
  ASSERT_EQ(pages[0].size(), 1u + 8u);
  ASSERT_EQ(pages[1].size(), 12u);
  EXPECT_EQ(pages[0][7].rect.y, 80);
  EXPECT_EQ(pages[0][8].rect.y, 80);
  EXPECT_EQ(pages[0][8].rect.x, 40);
  EXPECT_EQ(pages[1][0].rect.y, 0);
  EXPECT_EQ(pages[1][1].rect.y, 0);
}

TEST(Walker, TableRepeatsHeaderRows) {
  // header row, five body rows 2 px apart, a footer row
  std::vector<Fragment> rows{tagged(row(0, 20, 0), 10)};
  for (int i = 0; i < 5; ++i) rows.push_back(tagged(row(22 + 42.0f * i, 40), 11 + i));
  rows.push_back(tagged(row(232, 20, 1), 20));
  Fragment table = tagged(block(0, 252, std::move(rows)), 1);
  error::Diagnostics d;
  auto pages = walk_pass({&table, 1}, {}, d, 110);
  EXPECT_EQ(ids(pages), (Ids{{10, 11, 12}, {10, 13, 14}, {10, 15, 20}}));
  // the repeated header is directly followed by the next row
  EXPECT_EQ(tops(pages[1]), (std::vector<float>{0, 20, 62}));
  EXPECT_TRUE(d.empty());
}

TEST(Walker, HeaderRowsStartWhereTheFirstBodyRowFitsToo) {
  // Cases: room left below the first block; the header and the first row
  // both fit there, or only the header does (it then moves with the row).
  struct Case {
    float first_block;
    Ids expected;
  };
  const Case cases[] = {
      {30, Ids{{1, 10, 11}, {10, 12}, {10, 13}}},
      {60, Ids{{1}, {10, 11}, {10, 12}, {10, 13}}},
  };
  for (const auto& c : cases) {
    std::vector<Fragment> rows{tagged(row(c.first_block, 20, 0), 10)};
    for (int i = 0; i < 3; ++i) rows.push_back(tagged(row(c.first_block + 22 + 42.0f * i, 40), 11 + i));
    std::vector<Fragment> flow{tagged(block(0, c.first_block), 1),
                               tagged(block(c.first_block, 146, std::move(rows)), 2)};
    error::Diagnostics d;
    auto pages = walk_pass(flow, {}, d, 100);
    EXPECT_EQ(ids(pages), c.expected) << c.first_block;
    for (const auto& page : pages)
      for (const auto& f : page) EXPECT_LE(f.rect.y + f.rect.height, 100) << c.first_block;
  }
}

TEST(Walker, RowsUnderASpanningCellBreakAsOneGroup) {
  // A header row (id 10), rows of 20 px from y 20 (ids 11...), then a row
  // (id 20) whose cell (id 30) spans it and the two rows after it (ids 21,
  // 22), whose own cells have ids 41, 42, 43; a row (id 23) follows. The
  // spanning cell holds `lines` lines of 10 px (ids 100...); the last row of
  // its span grows to hold them. Body 100 px.
  struct Case {
    const char* name;
    size_t rows_before;
    size_t lines;
  };
  const Case cases[] = {
      {"the group fits below the rows before it", 1, 5},
      {"the group moves to the next page whole", 2, 5},
      {"the group is taller than a page", 2, 24},
  };
  for (const auto& c : cases) {
    std::vector<Fragment> rows{tagged(row(0, 20, 0), 10)};
    float y = 20;
    for (size_t i = 0; i < c.rows_before; ++i, y += 20) rows.push_back(tagged(row(y, 20), 11 + uint32_t(i)));
    const float span_h = std::max(60.0f, 10.0f * c.lines);
    const float last_h = span_h - 40;
    std::vector<Fragment> lines;
    for (size_t i = 0; i < c.lines; ++i) lines.push_back(tagged(run(y + 10.0f * i, 10), 100 + uint32_t(i)));
    Fragment spanning = tagged(block(y, span_h, {block(y, 10.0f * c.lines, std::move(lines))}), 30);
    Fragment first = tagged(row(y, 20), 20);
    first.spans_rows = true;
    first.children = {std::move(spanning), tagged(block(y, 20, {paragraph(y, 1)}), 41)};
    rows.push_back(std::move(first));
    rows.push_back(tagged(block(y + 20, 20, {tagged(block(y + 20, 20, {paragraph(y + 20, 1)}), 42)}), 21));
    rows.push_back(tagged(block(y + 40, last_h, {tagged(block(y + 40, last_h, {paragraph(y + 40, 1)}), 43)}), 22));
    rows.push_back(tagged(row(y + span_h, 20), 23));
    Fragment table = tagged(block(0, y + span_h + 20, std::move(rows)), 1);
    error::Diagnostics d;
    auto pages = walk_pass({&table, 1}, {}, d, 100);
    std::vector<size_t> page_of_line(c.lines, SIZE_MAX);
    size_t group_page = SIZE_MAX, last_line_page = 0, after_page = 0;
    float last_line_bottom = 0, after_top = 0;
    for (size_t p = 0; p < pages.size(); ++p) {
      for (const auto& f : pages[p]) {
        // nothing reaches below the body
        EXPECT_LE(f.rect.y + f.rect.height, 100.5f) << c.name << " page " << p << " id " << f.source_id;
        if (f.source_id == 20 && group_page == SIZE_MAX) group_page = p;
        if (f.source_id == 23) after_page = p, after_top = f.rect.y;
        // the lines of the spanning cell, wherever they were placed
        std::vector<const Fragment*> work{&f};
        while (!work.empty()) {
          const Fragment* g = work.back();
          work.pop_back();
          if (g->source_id >= 100 && g->source_id < 100 + c.lines) {
            EXPECT_EQ(page_of_line[g->source_id - 100], SIZE_MAX) << c.name << ": a line placed twice";
            page_of_line[g->source_id - 100] = p;
            if (p > last_line_page) last_line_bottom = 0;
            last_line_page = std::max(last_line_page, p);
            if (p == last_line_page) last_line_bottom = std::max(last_line_bottom, g->rect.y + g->rect.height);
          }
          for (const auto& child : g->children) work.push_back(&child);
        }
      }
    }
    for (size_t i = 0; i < c.lines; ++i) EXPECT_NE(page_of_line[i], SIZE_MAX) << c.name << " line " << i;
    if (c.lines <= 5) {
      // the whole group on one page: its first row is placed whole there
      EXPECT_EQ(group_page, c.rows_before == 1 ? 0u : 1u) << c.name;
    } else {
      // the cell continues over the pages its rows take, below the repeated header
      EXPECT_GT(last_line_page, page_of_line[0]) << c.name;
      for (size_t p = page_of_line[0] + 1; p <= last_line_page; ++p)
        EXPECT_EQ(pages[p].front().source_id, 10u) << c.name << " page " << p;
    }
    // the row after the group follows the cell's last line
    EXPECT_TRUE(after_page > last_line_page || after_top >= last_line_bottom - 0.5f) << c.name;
    EXPECT_TRUE(d.empty()) << c.name;
  }
}

TEST(Walker, CaptionsStayWithTheStartOfTheirTable) {
  // A block, then a table with a 10 px caption: a header row and body rows,
  // or body rows only. Where the caption fits below the block but the start
  // of the table does not, the caption moves to the next page with it.
  struct Case {
    float first_block;
    bool header;
    Ids expected;
  };
  const Case cases[] = {
      {20, true, Ids{{1, 5, 10, 11}, {10, 12, 13}}},
      {65, true, Ids{{1}, {5, 10, 11}, {10, 12, 13}}},
      {20, false, Ids{{1, 5, 11}, {12, 13}}},
      {65, false, Ids{{1}, {5, 11, 12}, {13}}},
  };
  for (const auto& c : cases) {
    const float top = c.first_block + 10;
    std::vector<Fragment> rows;
    float y = top;
    if (c.header) {
      rows.push_back(tagged(row(y, 20, 0), 10));
      y += 20;
    }
    for (int i = 0; i < 3; ++i, y += 40) rows.push_back(tagged(row(y, 40), 11 + i));
    Fragment caption = tagged(block(c.first_block, 10), 5);
    caption.role = layout::fragment::role::Caption;
    std::vector<Fragment> parts{caption, tagged(block(top, y - top, std::move(rows)), 6)};
    std::vector<Fragment> flow{tagged(block(0, c.first_block), 1),
                               tagged(block(c.first_block, y - c.first_block, std::move(parts)), 2)};
    error::Diagnostics d;
    EXPECT_EQ(ids(walk_pass(flow, {}, d, 100)), c.expected) << c.first_block << c.header;
  }
}

TEST(Walker, TallLeafGoesAloneOnItsPage) {
  std::vector<Fragment> flow{tagged(block(0, 50), 1), tagged(block(50, 300), 2), tagged(block(350, 10), 3)};
  error::Diagnostics d;
  auto pages = walk_pass(flow, {}, d, 100);
  EXPECT_EQ(ids(pages), (Ids{{1}, {2}, {3}}));
  EXPECT_EQ(count_lints(d, "content taller than the page body was clipped"), 1u);
  EXPECT_EQ(d.lints()[0].code, error::LintCode::RegionOverflow);
}

TEST(Walker, NextPageReservationDecidesTheMove) {
  struct Case {
    std::vector<float> reservations;
    size_t lints;
  };
  // Reserved room only makes notes move on: a block within the body height
  // is never reported as clipped.
  for (const auto& c : {Case{{0, 50}, 0}, Case{{0, 70}, 0}}) {
    std::vector<Fragment> flow{tagged(block(0, 80), 1), tagged(block(80, 40), 2)};
    error::Diagnostics d;
    auto pages = walk_pass(flow, c.reservations, d, 100);
    EXPECT_EQ(ids(pages), (Ids{{1}, {2}}));
    EXPECT_EQ(d.size(), c.lints) << c.reservations[1];
  }
}

TEST(Walker, PageOfCarriedRowsOnlyCountsAsEmpty) {
  // The header row and one cell line do not fit together: every new page
  // must still take a line instead of starting pages without end.
  Fragment cell = paragraph(95, 20);
  Fragment body_row = row(95, 200);
  body_row.children.push_back(std::move(cell));
  std::vector<Fragment> rows{tagged(row(0, 95, 0), 10), std::move(body_row)};
  Fragment table = block(0, 295, std::move(rows));
  error::Diagnostics d;
  auto pages = walk_pass({&table, 1}, {}, d, 100);
  ASSERT_EQ(pages.size(), 21u);
  for (size_t p = 1; p < pages.size(); ++p) {
    ASSERT_EQ(pages[p].size(), 2u);
    EXPECT_EQ(pages[p][0].source_id, 10u);
    EXPECT_NE(pages[p][1].text(), nullptr);
  }
}

TEST(Walker, HeaderRowsTallerThanTheBodyAreNotRepeated) {
  std::vector<Fragment> rows{tagged(row(0, 150, 0), 10), tagged(row(150, 40), 11), tagged(row(190, 40), 12),
                             tagged(row(230, 40), 13)};
  Fragment table = block(0, 270, std::move(rows));
  error::Diagnostics d;
  auto pages = walk_pass({&table, 1}, {}, d, 100);
  EXPECT_EQ(ids(pages), (Ids{{10}, {11, 12}, {13}}));
}

TEST(Walker, InlineBoxesAndCallsStayOnTheirLines) {
  // text lines at 0, 10, 20; an inline box inside line 3; a line of two
  // inline boxes only (30 to 50); text lines at 50, 60; a footnote call at
  // the paragraph's content origin.
  std::vector<Fragment> children{run(0, 10), run(10, 10), run(20, 10), run(50, 10), run(60, 10)};
  for (uint32_t i = 0; i < children.size(); ++i) children[i].source_id = 100 + i;
  children.push_back(tagged(block(22, 8), 1));
  children.push_back(tagged(block(31, 18), 2));
  children.push_back(tagged(block(30, 20), 3));
  children.push_back(tagged(call(0, 7), 4));
  std::vector<Fragment> flow{tagged(block(0, 25), 9)};
  Fragment p = block(0, 70, std::move(children));
  p.translate(0, 25);
  flow.push_back(std::move(p));
  error::Diagnostics d;
  auto pages = walk_pass(flow, {}, d, 60);
  EXPECT_EQ(ids(pages), (Ids{{9, 100, 101, 102, 1, 4}, {103, 104, 2, 3}}));
  EXPECT_EQ(tops(pages[0]), (std::vector<float>{0, 25, 35, 45, 47, 25}));
  EXPECT_EQ(tops(pages[1]), (std::vector<float>{20, 30, 1, 0}));
}

TEST(Walker, RowsOfInlineBoxesWithoutTextStayRows) {
  // three rows of two boxes side by side, 40 px high, below a 30 px block
  std::vector<Fragment> boxes;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 2; ++k) {
      Fragment box = tagged(block(30 + 40.0f * r, 40), 11 + 2 * r + k);
      box.rect.x = 50.0f * k;
      box.rect.width = 50;
      boxes.push_back(std::move(box));
    }
  std::vector<Fragment> flow{tagged(block(0, 30), 1), tagged(block(30, 120, std::move(boxes)), 2)};
  error::Diagnostics d;
  auto pages = walk_pass(flow, {}, d, 100);
  EXPECT_EQ(ids(pages), (Ids{{1, 11, 12}, {13, 14, 15, 16}}));
  EXPECT_EQ(tops(pages[1]), (std::vector<float>{0, 0, 40, 40}));
  EXPECT_TRUE(d.empty());
}

TEST(Walker, PageLimitStopsStartingPages) {
  paginate::walk::Walker walker(100, nullptr);
  walker.max_pages = 3;
  error::Diagnostics d;
  for (int i = 0; i < 10; ++i) {
    Fragment f = tagged(block(i * 10.0f, 10), i);
    f.break_before = 2;
    walker.place_one(f, {}, d);
  }
  walker.place_one(paragraph(200, 50), {}, d);  // fits: past the limit nothing is split
  ASSERT_EQ(walker.pages.size(), 3u);
  size_t placed = 0;
  for (const auto& page : walker.pages) placed += page.size();
  EXPECT_EQ(placed, 10u + 1u);
  EXPECT_EQ(d.size(), 1u);
  EXPECT_EQ(count_lints(d, "page limit reached"), 1u);
}

TEST(Walker, DeepNestingAndNonFiniteHeights) {
  // a chain of nested blocks, each taller than the page, is split down to
  // its leaf without recursion
  Fragment leaf = tagged(block(0, 50), 7);
  for (int i = 0; i < 200000; ++i) {
    Fragment outer = block(0, 1000);
    outer.children.push_back(std::move(leaf));
    leaf = std::move(outer);
  }
  error::Diagnostics d;
  auto pages = walk_pass({&leaf, 1}, {}, d, 100);
  EXPECT_EQ(ids(pages), (Ids{{7}}));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<Fragment> flow{tagged(block(0, nan), 1), tagged(block(10, 10), 2), tagged(block(20, inf), 3),
                             tagged(paragraph(30, 30), 4)};
  flow[3].children[1].rect.height = nan;
  error::Diagnostics d2;
  auto odd = walk_pass(flow, {}, d2, 100);
  EXPECT_GE(odd.size(), 3u);
  size_t placed = 0;
  for (const auto& page : odd) placed += page.size();
  EXPECT_EQ(placed, 3u + 30u);
}

TEST(Walker, OverlappingAndPositionedFragmentsKeepTheirOffsets) {
  struct Case {
    const char* name;
    std::vector<Fragment> flow;
    std::vector<float> tops;
  };
  // A relatively positioned block laid out `dy` below its place in the flow.
  auto relative = [](Fragment f, float dy) {
    f.positioned = true;
    f.relative_dy = dy;
    return f;
  };
  auto out_of_flow = [](Fragment f) {
    f.positioned = true;
    f.out_of_flow = true;
    return f;
  };
  const Case cases[] = {
      // a float from 20 to 70, the paragraph beside it from 20, then a block
      // below the float: the top margin above the float goes, the rest stays
      {"paragraph beside a float", {tagged(block(20, 50), 1), tagged(paragraph(20, 3), 2), tagged(block(70, 10), 3)},
       {0, 0, 50}},
      {"negative margin", {tagged(block(0, 20), 1), tagged(block(15, 10), 2), tagged(block(25, 10), 3)}, {0, 15, 25}},
      {"overlap by rounding only", {tagged(block(0, 20), 1), tagged(block(19.9f, 10), 2)}, {0, 20}},
      {"relatively moved up", {tagged(block(0, 10), 1), relative(tagged(block(5, 10), 2), -5), tagged(block(20, 10), 3)},
       {0, 5, 20}},
      {"relatively moved down, the next block not pushed",
       {tagged(block(0, 10), 1), relative(tagged(block(15, 10), 2), 5), tagged(block(20, 10), 3)}, {0, 15, 20}},
      {"relatively moved down across the foot, kept there",
       {tagged(block(0, 80), 1), relative(tagged(block(95, 10), 2), 15)}, {0, 95}},
      {"relatively moved wholly above the sheet, brought to the body's top",
       {tagged(block(0, 10), 1), relative(tagged(block(-30, 10), 2), -40), tagged(block(20, 10), 3)}, {0, 0, 20}},
      {"out of flow, further down", {tagged(block(0, 10), 1), out_of_flow(tagged(block(60, 10), 2)),
                                     tagged(block(10, 10), 3)}, {0, 60, 10}},
      {"out of flow above the page, kept at its top and the flow not moved",
       {tagged(block(0, 10), 1), out_of_flow(tagged(block(-30, 10), 2)), tagged(block(10, 10), 3)}, {0, 0, 10}},
      {"out of flow across the foot, kept above it", {tagged(block(0, 10), 1), out_of_flow(tagged(block(95, 10), 2)),
                                                      tagged(block(10, 10), 3)}, {0, 90, 10}},
  };
  for (const auto& c : cases) {
    error::Diagnostics d;
    auto pages = walk_pass(c.flow, {}, d, 100);
    ASSERT_EQ(pages.size(), 1u) << c.name;
    EXPECT_EQ(tops(pages[0]), c.tops) << c.name;
  }
}

TEST(Walker, RelativeBlocksBreakAtTheirPlaceInTheFlow) {
  // Laid out 5 px below its place (80 to 110), the block does not fit there:
  // it moves to page 2 like a static block and keeps its offset, and what
  // follows keeps its distance from the block's place.
  Fragment moved = tagged(block(85, 30), 2);
  moved.positioned = true;
  moved.relative_dy = 5;
  std::vector<Fragment> flow{tagged(block(0, 80), 1), moved, tagged(block(110, 10), 3)};
  error::Diagnostics d;
  auto pages = walk_pass(flow, {}, d, 100);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(tops(pages[0]), (std::vector<float>{0}));
  EXPECT_EQ(tops(pages[1]), (std::vector<float>{5, 30}));

  // Split by its lines, each piece keeps the offset on its page.
  // Lines 65 to 185, placed from 60: four fit on page 1.
  Fragment paragraph_moved = tagged(paragraph(65, 12), 2);
  paragraph_moved.positioned = true;
  paragraph_moved.relative_dy = 5;
  std::vector<Fragment> split{tagged(block(0, 60), 1), paragraph_moved};
  auto split_pages = walk_pass(split, {}, d, 100);
  ASSERT_EQ(split_pages.size(), 2u);
  EXPECT_EQ(tops(split_pages[0]), (std::vector<float>{0, 65, 75, 85, 95}));
  EXPECT_EQ(tops(split_pages[1]), (std::vector<float>{5, 15, 25, 35, 45, 55, 65, 75}));
}

TEST(Walker, RowOverrunningTheFootByAFractionMovesWhole) {
  // The second row starts a hair above the first one's bottom (rounding in
  // the layout's sums) and overruns the foot by 0.3 px: it moves whole.
  Fragment first_row = block(0, 60.3f, {tagged(paragraph(0, 3), 1)});
  Fragment second_row = block(60.299f, 40, {tagged(paragraph(60.299f, 2), 2), tagged(paragraph(60.299f, 2), 3)});
  for (auto& c : second_row.children[1].children) c.rect.x = 50;
  std::vector<Fragment> flow{block(0, 100.3f, {first_row, second_row})};
  error::Diagnostics d;
  auto pages = walk_pass(flow, {}, d, 100);
  ASSERT_EQ(pages.size(), 2u);
  ASSERT_EQ(pages[1].size(), 1u);
  EXPECT_EQ(pages[1][0].rect.y, 0);
  EXPECT_EQ(pages[1][0].children.size(), 2u);
}

TEST(Walker, ParagraphBesideAFloatSplitsWhereItStands) {
  // The float fits at the foot of the page; the paragraph beside it would fit
  // on a page of its own, but keeps its first lines beside the float.
  std::vector<Fragment> flow{tagged(block(0, 60), 1), tagged(block(60, 30), 2), tagged(paragraph(60, 6), 3)};
  error::Diagnostics d;
  auto pages = walk_pass(flow, {}, d, 100);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(tops(pages[0]), (std::vector<float>{0, 60, 60, 70, 80, 90}));
  EXPECT_EQ(tops(pages[1]), (std::vector<float>{0, 10}));
}

TEST(Walker, ColumnBesideALongColumnStartsOnItsPage) {
  // Two paragraphs side by side (cells of a row): the first runs over three
  // pages, the second starts beside its first line and continues on page 2
  // beside the first one's continuation; what follows goes below both.
  Fragment left = tagged(paragraph(10, 25), 1);
  Fragment right = tagged(paragraph(10, 12), 2);
  for (auto& c : right.children) c.rect.x = 50;
  Fragment row = block(10, 250, {left, right});
  std::vector<Fragment> flow{tagged(block(0, 10), 9), row, tagged(block(260, 10), 3)};
  error::Diagnostics d;
  auto pages = walk_pass(flow, {}, d, 100);
  ASSERT_EQ(pages.size(), 3u);
  auto column = [](const std::vector<Fragment>& page, float x) {
    std::vector<float> out;
    for (const auto& f : page)
      if (f.text() && f.rect.x == x) out.push_back(f.rect.y);
    return out;
  };
  EXPECT_EQ(column(pages[0], 0), (std::vector<float>{10, 20, 30, 40, 50, 60, 70, 80, 90}));
  EXPECT_EQ(column(pages[0], 50), column(pages[0], 0));
  EXPECT_EQ(column(pages[1], 50), (std::vector<float>{0, 10, 20}));
  EXPECT_EQ(column(pages[1], 0).size(), 10u);
  EXPECT_EQ(ids(pages)[2].back(), 3u);
  EXPECT_EQ(pages[2].back().rect.y, 60);  // below the 6 left lines of page 3
}

TEST(Walker, CallsTakeTheRoomOfTheirNotes) {
  // Body 100. A block with two paragraphs fits the page, but not with the
  // 10 px note called on the last line: the first paragraph stays, the second
  // goes to page 2 with its call; without notes everything fits on page 1.
  Fragment second = tagged(paragraph(70, 3), 3);
  second.children.push_back(call(90, 0));
  Fragment wrapper = block(40, 60, {tagged(paragraph(40, 3), 2), second});
  std::vector<Fragment> flow{tagged(block(0, 40), 1), wrapper};
  paginate::footnotes::Note note;
  note.index = 0;
  note.height = 10;
  error::Diagnostics d;
  auto pages = walk_pass(flow, {}, d, 100, std::vector<paginate::footnotes::Note>{note});
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(ids(pages)[0], (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(pages[1].size(), 3u + 1u);  // three lines and the call
  EXPECT_EQ(walk_pass(flow, {}, d, 100).size(), 1u);
  EXPECT_TRUE(d.empty());
}

TEST(Walker, PiecesOfSplitFragmentsKnowTheFragmentsWithARoleTheyLieIn) {
  namespace role = layout::fragment::role;
  std::vector<Fragment> rows{row(0, 20, 0)};
  for (int i = 0; i < 5; ++i) rows.push_back(row(22 + 42.0f * i, 40));
  Fragment table = block(0, 232, std::move(rows));
  table.role = role::Table;
  Fragment wrapper = block(0, 232, {std::move(table)});  // no role: no enclosure of its own
  Fragment section = block(0, 232, {std::move(wrapper)});
  section.role = role::Group;
  const Fragment small = block(240, 10);
  error::Diagnostics d;
  paginate::walk::Walker walker(110, nullptr);
  walker.place_one(section, {}, d);
  walker.place_one(small, {}, d);
  ASSERT_EQ(walker.enclosures.size(), 2u);
  EXPECT_EQ(walker.enclosures[0].role, role::Group);
  EXPECT_EQ(walker.enclosures[0].parent, paginate::kNoEnclosure);
  EXPECT_EQ(walker.enclosures[1].role, role::Table);
  EXPECT_EQ(walker.enclosures[1].parent, 0u);

  const auto by_page = paginate::walk::enclosures_by_page(walker.pages, walker.enclosures);
  ASSERT_EQ(by_page.size(), 3u);
  for (size_t p = 0; p < by_page.size(); ++p) {
    // Every page lists the table and the section around it; every row,
    // the repeated header rows too, lies in the table.
    ASSERT_EQ(by_page[p].enclosures.size(), 2u) << p;
    EXPECT_EQ(by_page[p].enclosures[1].id, 1u);
    std::vector<uint32_t> expected(walker.pages[p].size(), 1u);
    if (p == 2) expected.back() = paginate::kNoEnclosure;  // the block placed whole after the section
    EXPECT_EQ(by_page[p].placed, expected) << p;
  }
  EXPECT_EQ(walker.pages[1].front().repeated, true);

  // A fragment placed whole lies in none.
  paginate::walk::Walker whole(1000, nullptr);
  whole.place_one(section, {}, d);
  EXPECT_TRUE(whole.enclosures.empty());
  const auto none = paginate::walk::enclosures_by_page(whole.pages, whole.enclosures);
  EXPECT_TRUE(none[0].enclosures.empty() && none[0].placed.empty());
}
