/*
 * Tests table layout from markup to fragments. The builder helpers give styled elements table
 * displays. box_of builds a layout box without laying it out, so span parsing, row collection and
 * grid placement can be checked on their own. lay_out runs full layout, and the tests measure the
 * resulting fragment rects. Grid tests call collect_rows before build_grid, and the
 * collapsed-border tests pass that grid to vborders, hborders and fixed_collapse_columns. Most
 * layout tests set border-spacing to 0, so the expected rects are plain sums of column widths.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "helpers.hpp"
#include "layout/boxgen.hpp"
#include "layout/table.hpp"

using namespace layout_test;
namespace table = zelvo::layout::table;
namespace boxgen = zelvo::layout::boxgen;
using zelvo::layout::fragment::Rect;

namespace {

// Adds the table display each builder below needs to the caller's style, so that box generation
// sees a table, row or cell.
ComputedStyle with(ComputedStyle style, const char* display) {
  style.emplace("display", display);
  return style;
}

StyledNode td(ComputedStyle style = {}, std::vector<StyledNode> children = {},
              std::vector<zelvo::node::Attr> attrs = {}) {
  return el("td", with(std::move(style), "table-cell"), std::move(children), std::move(attrs));
}

StyledNode tr(std::vector<StyledNode> cells, ComputedStyle style = {}) {
  return el("tr", with(std::move(style), "table-row"), std::move(cells));
}

StyledNode table_el(std::vector<StyledNode> rows, ComputedStyle style = {}) {
  return el("table", with(std::move(style), "table"), std::move(rows));
}

StyledNode sized_block(const char* w, const char* h) { return el("div", {{"width", w}, {"height", h}}); }

// Several of these in one cell sit on a line, so their sum is the cell's natural width and the
// widest one is its minimum width.
StyledNode inline_block(const char* w) { return el("span", {{"display", "inline-block"}, {"width", w}}); }

// Builds the box tree only, with no layout; the id counter starts at 1 on every call.
boxgen::LayoutBox box_of(const StyledNode& node) {
  uint32_t counter = 1;
  return boxgen::build_block_box(node.as_element(), counter);
}

// The table's fragment is the root's first child, so the table must be the first node passed to
// lay_out.
const Fragment& table_of(const Laid& laid) { return laid.root.children.at(0); }

}  // namespace

// Anything but a whole positive number, with optional surrounding white space and a leading plus,
// falls back to 1. A value too large for size_t also gives 1, while the largest 64-bit value
// passes through unchanged.
TEST(Table, SpanValues) {
  struct Case {
    const char* text;
    size_t span;
  } cases[] = {{"0", 1}, {"-2", 1}, {"abc", 1}, {"", 1}, {"+", 1}, {" +3 ", 3}, {"2x", 1},
               {"99999999999999999999999", 1}, {"18446744073709551615", 18446744073709551615u}};
  for (const auto& c : cases) EXPECT_EQ(table::parse_span(c.text), c.span) << c.text;
}

TEST(Table, GridPlacementFollowsSpans) {
  // Row 0 puts the rowspan cell in column 0 and the colspan cell over columns 1 and 2. Row 1 then
  // fills columns 1 and 2, and row 2's rowspan of 9 is the fifth placed cell.
  auto box = box_of(table_el({tr({td({}, {}, {{"rowspan", "2"}}), td({}, {}, {{"colspan", "2"}})}),
                           tr({td(), td()}), tr({td({}, {}, {{"rowspan", "9"}})})}));
  const auto rows = table::collect_rows(std::get<boxgen::Table>(box.kind).children);
  ASSERT_EQ(rows.size(), 3u);
  const auto grid = table::build_grid(rows);
  ASSERT_EQ(grid.placed.size(), 5u);
  EXPECT_EQ(grid.columns, 3u);
  // Row 1 starts after the slot the rowspan keeps.
  EXPECT_EQ(grid.placed[2].row, 1u);
  EXPECT_EQ(grid.placed[2].column, 1u);
  EXPECT_EQ(grid.placed[3].column, 2u);
  // A row span past the last row ends with the table.
  EXPECT_EQ(grid.placed[4].row_span, 1u);
}

TEST(Table, HugeSpansAreCapped) {
  std::vector<StyledNode> cells;
  // Fifteen cells asking for 100000 columns each go past the column limit. Each span is capped,
  // and placement stops once a cell would start past the last column. The 4000000000 rowspan in
  // the final row ends with the table.
  for (int i = 0; i < 15; ++i) cells.push_back(td({}, {}, {{"colspan", "100000"}}));
  auto box = box_of(table_el({tr(std::move(cells)), tr({td({}, {}, {{"rowspan", "4000000000"}})})}));
  const auto grid = table::build_grid(table::collect_rows(std::get<boxgen::Table>(box.kind).children));
  EXPECT_EQ(grid.columns, table::kMaxColumns);
  ASSERT_EQ(grid.placed.size(), 11u);  // cells that would start past the last column are not placed
  EXPECT_EQ(grid.placed[0].column_span, table::kMaxColumnSpan);
  EXPECT_EQ(grid.placed[10].row_span, 1u);
}

TEST(Table, BorderSpacingValues) {
  struct Case {
    ComputedStyle style;
    float h, v;
  } cases[] = {
      {{}, 2, 2},
      {{{"border-spacing", "6px"}}, 6, 6},
      {{{"border-spacing", "6px nonsense"}}, 6, 6},
      {{{"border-spacing", "4px 10px"}}, 4, 10},
      {{{"border-spacing", "1em 0.5em"}, {"font-size", "30px"}}, 16, 8},
      {{{"border-spacing", "auto"}}, 2, 2},
      {{{"border-spacing", "4px"}, {"border-collapse", " collapse "}}, 0, 0},
  };
  for (const auto& c : cases) {
    // With no value, each direction defaults to 2 px. One length applies to both directions, and
    // an unparsable second token is ignored. auto falls back to the default, and collapse, even
    // with spaces around it, zeroes both.
    const auto [h, v] = table::border_spacing(c.style);
    EXPECT_FLOAT_EQ(h, c.h);
    EXPECT_FLOAT_EQ(v, c.v);
  }
}

TEST(Table, SeparateBordersWithFixedColumns) {
  // Border 1, spacing 4 by 10: row 0 starts at y 1 + 10 = 11 and is 3 × 50 + 4 × 4 = 166 wide. Its
  // cells are empty, so its height is 0. The cells start at 1 + 4 = 5, 5 + 50 + 4 = 59 and 113.
  // Row 1 starts at 11 + 0 + 10 = 21.
  auto laid = lay_out({table_el({tr({td({{"width", "50px"}}), td({{"width", "50px"}}), td({{"width", "50px"}})}),
                              tr({td({}, {sized_block("10px", "30px")})})},
                             {{"table-layout", "fixed"}, {"border-spacing", "4px 10px"}, {"border", "1px solid"}})});
  const auto& t = table_of(laid);
  EXPECT_EQ(t.role, 6);
  ASSERT_EQ(t.children.size(), 2u);
  const auto& row0 = t.children[0];
  EXPECT_EQ(row0.rect, (Rect{1, 11, 166, 0}));
  ASSERT_EQ(row0.children.size(), 3u);
  EXPECT_FLOAT_EQ(row0.children[0].rect.x, 5);
  EXPECT_FLOAT_EQ(row0.children[1].rect.x, 59);
  EXPECT_FLOAT_EQ(row0.children[2].rect.x, 113);
  const auto& row1 = t.children[1];
  EXPECT_FLOAT_EQ(row1.rect.y, 21);
  EXPECT_FLOAT_EQ(row1.rect.height, 30);
  // Two borders, three vertical gaps (above, between and below the rows) and the 30 px row.
  EXPECT_FLOAT_EQ(t.rect.height, 2 + 3 * 10 + 30);
  EXPECT_EQ(row1.role, 7);
  EXPECT_EQ(row1.children.at(0).role, 9);
}

TEST(Table, FixedColumnsIncludeCellPaddingAndShareTheRest) {
  // The fixed width counts the border box: 50 + 2 × 5 padding + 2 × 2 border = 64. The other 236
  // px are split evenly, 118 each, so the third cell starts at 64 + 118 = 182.
  auto laid = lay_out({table_el({tr({td({{"width", "50px"}, {"padding", "5px"}, {"border", "2px solid"}}), td(), td()})},
                             {{"table-layout", "fixed"}, {"border-spacing", "0"}, {"width", "300px"}})});
  const auto& cells = table_of(laid).children.at(0).children;
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_FLOAT_EQ(cells[0].rect.width, 64);
  EXPECT_FLOAT_EQ(cells[1].rect.width, 118);
  EXPECT_FLOAT_EQ(cells[2].rect.x, 182);
}

TEST(Table, AutomaticColumnsShrinkBetweenMinimumAndNatural) {
  // Natural widths 100 and 300, minimum widths 80 and 50, 200 px of room.
  auto laid = lay_out({table_el({tr({td({}, {inline_block("80px"), inline_block("20px")}),
                                  td({}, {inline_block("50px"), inline_block("50px"), inline_block("50px"),
                                          inline_block("50px"), inline_block("50px"), inline_block("50px")})})},
                             {{"border-spacing", "0"}})},
                      200);
  const auto& cells = table_of(laid).children.at(0).children;
  ASSERT_EQ(cells.size(), 2u);
  // The natural widths total 400, which is 200 px too many. Each column gives up a share of the
  // excess in proportion to its natural minus minimum width, 20 and 250 of 270. That gives 100 −
  // 14.81 ≈ 85.19 and 300 − 185.19 ≈ 114.81.
  EXPECT_NEAR(cells[0].rect.width, 100 - 200.0f * 20 / 270, 1e-3);
  EXPECT_NEAR(cells[1].rect.width, 300 - 200.0f * 250 / 270, 1e-3);
}

TEST(Table, AutomaticColumnsKeepNaturalWidthsWhenThereIsRoom) {
  auto laid = lay_out({table_el({tr({td({{"width", "50px"}}), td({{"width", "70px"}})}),
                              tr({td({}, {}, {{"colspan", "2"}})})},
                             {{"border-spacing", "0"}})});
  // The table box keeps the full 600 px, while its rows and the spanning cell take only 50 + 70 =
  // 120.
  const auto& t = table_of(laid);
  EXPECT_FLOAT_EQ(t.rect.width, 600);
  EXPECT_FLOAT_EQ(t.children.at(0).rect.width, 120);  // rows are narrower than the table box
  EXPECT_FLOAT_EQ(t.children.at(1).children.at(0).rect.width, 120);

  // A table with a width stretches its columns to fill it.
  auto wide = lay_out({table_el({tr({td({{"width", "50px"}}), td({{"width", "150px"}})})},
                             {{"border-spacing", "0"}, {"width", "400px"}})});
  // 50 and 150 scale by 400 / 200 = 2, to 100 and 300.
  const auto& cells = table_of(wide).children.at(0).children;
  EXPECT_FLOAT_EQ(cells.at(0).rect.width, 100);
  EXPECT_FLOAT_EQ(cells.at(1).rect.width, 300);
  // Columns without a set width take the room first, evenly when empty.
  for (bool empty : {false, true}) {
    auto cell = [&](const char* w) { return empty ? td() : td({}, {sized_block(w, "5px")}); };
    auto mixed = lay_out({table_el({tr({td({{"width", "50px"}}), cell("10px"), cell("30px")})},
                                   {{"border-spacing", "0"}, {"width", "400px"}})});
    const auto& row = table_of(mixed).children.at(0).children;
    EXPECT_FLOAT_EQ(row.at(0).rect.width, 50);
    EXPECT_FLOAT_EQ(row.at(1).rect.width, empty ? 175 : 87.5);
    EXPECT_FLOAT_EQ(row.at(2).rect.width, empty ? 175 : 262.5);
  }

  // A spanning cell wider than its columns grows the last one.
  auto spanning = lay_out({table_el({tr({td({{"width", "50px"}}), td({{"width", "70px"}})}),
                                  tr({td({{"width", "200px"}}, {}, {{"colspan", "2"}})})},
                                 {{"border-spacing", "0"}})});
  // The 200 px span over columns of 50 and 70 leaves 80 px, all added to the second column: 70 +
  // 80 = 150.
  EXPECT_FLOAT_EQ(table_of(spanning).children.at(0).children.at(1).rect.width, 150);
}

TEST(Table, RowHeightsAndVerticalAlignment) {
  // A 20 px block in a 40 px row leaves 20 px: top puts it at 0, bottom at 20 and middle at 10,
  // and baseline is expected at 10 as well. The cell fills the row height in every case.
  struct Case {
    const char* align;
    float offset;
  } cases[] = {{"baseline", 10}, {"middle", 10}, {"top", 0}, {"bottom", 20}};
  for (const auto& c : cases) {
    auto laid = lay_out({table_el({tr({td({{"vertical-align", c.align}}, {sized_block("10px", "20px")})}, {{"height", "40px"}})},
                               {{"border-spacing", "0"}})});
    const auto& row = table_of(laid).children.at(0);
    EXPECT_FLOAT_EQ(row.rect.height, 40);
    const auto& cell = row.children.at(0);
    EXPECT_FLOAT_EQ(cell.rect.height, 40);
    EXPECT_FLOAT_EQ(cell.children.at(0).rect.y - cell.rect.y, c.offset) << c.align;
  }
}

TEST(Table, RowSpansGrowTheLastRow) {
  // The spanning cell needs 100 px, but its rows give 20 + 30. The missing 50 px go to the last
  // spanned row, making it 80. Row 1's only cell starts at x 10, after the column the span holds.
  auto laid = lay_out({table_el({tr({td({}, {sized_block("10px", "100px")}, {{"rowspan", "2"}}), td({}, {sized_block("10px", "20px")})}),
                              tr({td({}, {sized_block("10px", "30px")})})},
                             {{"border-spacing", "0"}})});
  const auto& rows = table_of(laid).children;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FLOAT_EQ(rows[0].rect.height, 20);
  EXPECT_FLOAT_EQ(rows[1].rect.height, 80);
  EXPECT_FLOAT_EQ(rows[0].children.at(0).rect.height, 100);  // the spanning cell sits in its first row
  ASSERT_EQ(rows[1].children.size(), 1u);
  EXPECT_FLOAT_EQ(rows[1].children[0].rect.x, 10);
}

TEST(Table, HeaderRowsComeFirstAndFooterRowsLast) {
  auto group = [](const char* tag, const char* display, const char* word) {
    return el(tag, {{"display", display}}, {tr({td({}, {text(word)})})});
  };
  auto laid = lay_out({table_el({group("tfoot", "table-footer-group", "foot"), tr({td({}, {text("loose")})}),
                                 group("thead", "table-header-group", "head"), el("tbody", {}, {tr({td({}, {text("body")})})}),
                                 group("thead", "table-header-group", "second head"),
                                 group("tfoot", "table-footer-group", "second foot")})});
  const auto& rows = table_of(laid).children;
  ASSERT_EQ(rows.size(), 6u);
  // Only the first header and footer groups are the table's; later ones are
  // body groups where they stand.
  const uint8_t groups[] = {0, 2, 2, 2, 2, 1};
  // Rows must come out in strictly increasing y, in header, body and footer order.
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].row_group, groups[i]) << i;
    if (i > 0) EXPECT_GT(rows[i].rect.y, rows[i - 1].rect.y) << i;
  }
  // Source order of the body rows: loose, body, second head, second foot.
  std::vector<uint32_t> ids;
  for (const auto& row : rows) ids.push_back(row.source_id);
  EXPECT_LT(ids[1], ids[2]);
  EXPECT_LT(ids[2], ids[3]);
  EXPECT_LT(ids[3], ids[4]);
  EXPECT_LT(ids[5], ids[0]);  // the footer, written first, comes last
  EXPECT_EQ(rows[0].children.at(0).row_group, 2);
  // The dump must show a row starting at x 0, y 2, which is below the default 2 px spacing, and a
  // line ending in a row-group field.
  EXPECT_NE(zelvo::layout::dump::to_text(laid.root).find(" role=7 rect=(0,2 "), std::string::npos);
  EXPECT_NE(zelvo::layout::dump::to_text(laid.root).find(") row-group=1\n"), std::string::npos)
      << zelvo::layout::dump::to_text(laid.root);
}

TEST(Table, RowSpansEndWithTheirRowGroup) {
  auto box = box_of(table_el({el("tfoot", {{"display", "table-footer-group"}}, {tr({td(), td()})}),
                              el("tbody", {}, {tr({td({}, {}, {{"rowspan", "3"}}), td()}), tr({td()})}),
                              tr({td({}, {}, {{"rowspan", "5"}})}), tr({td()})}));
  // collect_rows moves the footer's row to the end, after the two body rows and the two loose
  // rows.
  const auto rows = table::collect_rows(std::get<boxgen::Table>(box.kind).children);
  ASSERT_EQ(rows.size(), 5u);
  const auto grid = table::build_grid(rows);
  ASSERT_EQ(grid.placed.size(), 7u);
  EXPECT_EQ(grid.placed[0].row_span, 2u);  // the body's two rows, not the footer moved below them
  // Column 0 of the second body row is still held by the span.
  EXPECT_EQ(grid.placed[2].column, 1u);
  EXPECT_EQ(grid.placed[3].row_span, 2u);  // the rows after the group form one section
  EXPECT_EQ(grid.placed[5].row, 4u);       // the footer row comes last
  EXPECT_EQ(grid.placed[5].column, 0u);
}

TEST(Table, EmptyTablesAndLooseContentInTables) {
  auto laid = lay_out({table_el({}, {{"border", "3px solid"}}), table_el({tr({})}),
                       table_el({text("stray"), tr({td({}, {text("a")})}), td({}, {text("b")}), td({}, {text("c")})})});
  // An empty bordered table fills the 600 px room and is as tall as its two 3 px borders.
  EXPECT_EQ(laid.root.children.at(0).rect, (Rect{0, 0, 600, 6}));
  EXPECT_TRUE(laid.root.children.at(0).children.empty());
  EXPECT_TRUE(laid.root.children.at(1).children.empty());  // a row without cells gives no column
  // Loose text gets a row and a cell of its own; cells directly in the
  // table share one anonymous row.
  const auto& rows = laid.root.children.at(2).children;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].children.size(), 1u);
  EXPECT_EQ(rows[0].role, zelvo::layout::fragment::role::TableRow);
  EXPECT_EQ(rows[0].children[0].role, zelvo::layout::fragment::role::DataCell);
  EXPECT_EQ(rows[2].children.size(), 2u);
}

TEST(Table, MinimumWidthWidensTheTable) {
  auto laid = lay_out({el("div", {{"width", "100px"}},
                          {table_el({tr({td({{"width", "30px"}}, {inline_block("80px")}), td({}, {text("x")}),
                                            td({}, {inline_block("60px")})})},
                                 {{"padding", "3px"}})})});
  const auto& t = laid.root.children.at(0).children.at(0);
  // The first cell's 30 px width cannot go below its 80 px inline-block, so the table grows past
  // its 100 px container. Its width is the 3 px padding on each side, the three minimum widths and
  // four default 2 px spacings.
  EXPECT_FLOAT_EQ(t.rect.width, 6 + 80 + text_width("x") + 60 + 4 * 2);
}

TEST(Table, CollapsedAutomaticTablesAbutWithoutMerging) {
  auto laid = lay_out({table_el({tr({td({{"width", "50px"}, {"border", "1px solid"}}), td({{"width", "50px"}, {"border", "3px solid"}})})},
                             {{"border-collapse", "collapse"}, {"border-spacing", "9px"}})});
  const auto& cells = table_of(laid).children.at(0).children;
  ASSERT_EQ(cells.size(), 2u);
  // With automatic layout, collapse still draws each cell's own borders. The cells touch despite
  // the 9 px spacing and are 50 + 2 × 1 = 52 and 50 + 2 × 3 = 56 wide. Both are 6 tall, the height
  // of the thicker cell's two borders.
  EXPECT_EQ(cells[0].rect, (Rect{0, 0, 52, 6}));
  EXPECT_EQ(cells[1].rect, (Rect{52, 0, 56, 6}));
  EXPECT_EQ(cells[0].decoration()->borders[1].width, 1);
}

TEST(CollapsedTable, GridLines) {
  auto box = box_of(table_el({tr({td({{"border", "1px solid"}}), td({{"border", "1px solid"}, {"border-left", "3px solid"}})})},
                          {{"border-left", "2px solid"}, {"border-right", "2px solid"}}));
  const auto grid = table::build_grid(table::collect_rows(std::get<boxgen::Table>(box.kind).children));
  // Each vertical line takes the widest border that touches it: the table's 2 on the left, max(1,
  // 3) = 3 between the cells and max(1, 2) = 2 on the right. With one row, both horizontal lines
  // are the cells' 1 px.
  EXPECT_EQ(table::vborders(grid.placed, grid.columns, box), (std::vector<float>{2, 3, 2}));
  EXPECT_EQ(table::hborders(grid.placed, 1, box), (std::vector<float>{1, 1}));
  // Centres run along the grid: 2 / 2 = 1, then 2 + 100 + 4 / 2 = 104, then 106 + 50 + 2 / 2 =
  // 157.
  EXPECT_EQ(table::line_centers({100, 50}, {2, 4, 2}), (std::vector<float>{1, 104, 157}));
}

TEST(CollapsedTable, FixedColumns) {
  auto widths = [](std::vector<StyledNode> first_row, std::vector<StyledNode> second_row = {}) {
    std::vector<StyledNode> rows{tr(std::move(first_row))};
    if (!second_row.empty()) rows.push_back(tr(std::move(second_row)));
    auto box = box_of(table_el(std::move(rows)));
    const auto grid = table::build_grid(table::collect_rows(std::get<boxgen::Table>(box.kind).children));
    return table::fixed_collapse_columns(grid.placed, grid.columns, 300);
  };
  // Unset columns take what is left, 300 − 120 = 180. When every column is set, their 200 px scale
  // by 1.5 to fill 300.
  EXPECT_EQ(widths({td({{"width", "50px"}}), td({{"width", "70px"}}), td()}), (std::vector<float>{50, 70, 180}));
  EXPECT_EQ(widths({td({{"width", "50px"}}), td({{"width", "70px"}}), td({{"width", "80px"}})}),
            (std::vector<float>{75, 105, 120}));
  // A spanning cell offers an even share to each column; the first offer wins.
  const float scale = 300.0f / 110;
  // The 100 px colspan offers 50 to each of its columns, so the second row's 90 for column 0 is
  // ignored. The total of 50 + 50 + 10 = 110 then scales up to 300.
  EXPECT_EQ(widths({td({{"width", "100px"}}, {}, {{"colspan", "2"}}), td({{"width", "10px"}})},
                   {td({{"width", "90px"}}), td(), td()}),
            (std::vector<float>{50 * scale, 50 * scale, 10 * scale}));
}

TEST(CollapsedTable, CellsReachFromLineCentreToLineCentre) {
  // Columns 100 and 50 between lines 2, 4 and 2.
  auto laid = lay_out(
      {table_el({tr({td({{"width", "100px"}, {"border-right", "4px solid"}}, {sized_block("10px", "30px")}), td({{"width", "50px"}})}),
              tr({td({{"border-top", "1px solid"}, {"border-bottom", "1px solid"}}, {sized_block("10px", "28px")},
                     {{"colspan", "2"}})})},
             {{"table-layout", "fixed"}, {"border-collapse", "collapse"}, {"border-left", "2px solid"},
              {"border-right", "2px solid"}, {"width", "158px"}})});
  const auto& t = table_of(laid);
  ASSERT_EQ(t.children.size(), 2u);
  const auto& first = t.children[0].children;
  ASSERT_EQ(first.size(), 2u);
  // A cell reaches from one line centre to the next: 1 to 104 gives 103, and the spanning cell's 1
  // to 157 gives 156. Both positions are shifted by 2.
  EXPECT_FLOAT_EQ(first[0].rect.x, 2 + 1);
  EXPECT_FLOAT_EQ(first[0].rect.width, 103);
  EXPECT_FLOAT_EQ(first[1].rect.x, 2 + 104);
  const auto& spanning = t.children[1].children.at(0);
  EXPECT_FLOAT_EQ(spanning.rect.width, 156);
  // Laid out 154 px wide inside its lines: its content box is that wide.
  EXPECT_FLOAT_EQ(spanning.children.at(0).rect.x, spanning.rect.x);
  // Rows: 30 for the first, and 28 for the second (30 minus its borders);
  // the table adds the grid lines 0, 1 and 1.
  EXPECT_FLOAT_EQ(t.rect.height, 30 + 28 + 0 + 1 + 1);
  // The second row starts half of the 1 px middle line below the first row's 30 px.
  EXPECT_FLOAT_EQ(t.children[1].rect.y - t.children[0].rect.y, 30 + 0.5f);
}

TEST(CollapsedTable, MinimumWidth) {
  auto laid = lay_out({el("div", {{"width", "50px"}},
                          {table_el({tr({td({{"width", "40px"}, {"padding", "0 5px"}}), td({}, {inline_block("30px")})})},
                                 {{"table-layout", "fixed"}, {"border-collapse", "collapse"}, {"border-left", "2px solid"},
                                  {"border-right", "2px solid"}})})});
  // The first cell's 40 px width plus 10 px padding and the second cell's 30 px inline-block make
  // the table wider than its 50 px container.
  EXPECT_FLOAT_EQ(laid.root.children.at(0).children.at(0).rect.width, 2 + 50 + 30 + 2 + 4);
}

TEST(Table, HugeTablesFinish) {
  // Layout must finish for a 10000-column span and a 100000-row span beside 20000 rows of 1 px.
  std::vector<StyledNode> rows;
  rows.push_back(tr({td({}, {text("a")}, {{"colspan", "10000"}}), td({}, {}, {{"rowspan", "100000"}})}));
  for (int i = 0; i < 20000; ++i) rows.push_back(tr({td({{"height", "1px"}})}));
  auto laid = lay_out({table_el(std::move(rows), {{"border-spacing", "0"}})});
  const auto& t = table_of(laid);
  EXPECT_EQ(t.children.size(), 20001u);
  EXPECT_GE(t.rect.height, 20000);
}

TEST(Table, DeeplyNestedTablesStayWithinTheStack) {
  // Three elements per level: as deep as the markup stage lets a tree be.
  StyledNode node = text("core");
  // Each level wraps the node in a table, a row and a cell and adds 1 px of left padding. The 2000
  // px room is wider than the 171 px of padding in total.
  for (int i = 0; i < 171; ++i) node = table_el({tr({td({{"padding-left", "1px"}}, {std::move(node)})})});
  auto laid = lay_out({node}, 2000);
  EXPECT_EQ(text_fragments(laid.root).size(), 1u);
  EXPECT_GT(laid.root.rect.height, 0);
}

TEST(Table, HostileSizesStayFinite) {
  // Close to the largest float, so sums and scaled values of it overflow.
  const std::string huge = "300000000000000000000000000000000000000px";
  std::vector<StyledNode> doc{
      table_el({tr({td({{"width", huge.c_str()}, {"padding", huge.c_str()}}, {text("a")}), td({}, {text("b")})},
                   {{"height", huge.c_str()}})},
               {{"border-spacing", (huge + " " + huge).c_str()}}),
      table_el({tr({td({{"width", huge.c_str()}}), td()})},
               {{"table-layout", "fixed"}, {"border-collapse", "collapse"}, {"border", "1px solid"}}),
      el("div", {{"float", "left"}, {"width", huge.c_str()}, {"margin", huge.c_str()}}, {text("f")}),
      el("div", {{"position", "absolute"}, {"left", huge.c_str()}, {"bottom", huge.c_str()}}, {text("p")}),
      el("div", {{"position", "relative"}, {"top", "1e30%"}}, {text("r")}),
  };
  auto laid = lay_out(doc);
  // Walks every fragment with an explicit stack and requires every rect value to be finite.
  std::vector<const Fragment*> work{&laid.root};
  while (!work.empty()) {
    const Fragment* f = work.back();
    work.pop_back();
    for (float v : {f->rect.x, f->rect.y, f->rect.width, f->rect.height})
      ASSERT_TRUE(std::isfinite(v)) << "fragment #" << f->source_id;
    for (const auto& c : f->children) work.push_back(&c);
  }
}

// A cell's text is cut into words once, when the columns are measured, and
// laid out from those words: its lints are raised once, neither lost nor
// repeated, and its lines are those of the same text laid out in a block.
TEST(Table, CellTextCutOnceForMeasureAndLayout) {
  const std::string words = "\u3042 lorem ipsum dolor";
  // For an absolute size and an em-based size, the text is laid out in a cell, then again in a
  // block exactly as wide as that cell.
  for (const char* size : {"16px", "1.5em"}) {
    ComputedStyle style{{"font-size", size}};
    auto laid = lay_out({table_el({tr({td(style, {text(words)}), td(style, {text("b")})})})});
    EXPECT_EQ(laid.diagnostics.size(), 1u) << size;
    const float cell_width = table_of(laid).children.at(0).children.at(0).rect.width;
    auto block = lay_out({el("div", style, {text(words)})}, cell_width);
    const auto in_cell = text_fragments(laid.root), in_block = text_fragments(block.root);
    // The cell layout has one extra text fragment, the b cell's. The shared fragments must match
    // in width and in each glyph's offset from the fragment's first glyph.
    ASSERT_EQ(in_cell.size(), in_block.size() + 1) << size;
    for (size_t i = 0; i < in_block.size(); ++i) {
      EXPECT_FLOAT_EQ(in_cell[i]->rect.width, in_block[i]->rect.width);
      ASSERT_EQ(in_cell[i]->text()->glyphs.size(), in_block[i]->text()->glyphs.size());
      for (size_t k = 0; k < in_block[i]->text()->glyphs.size(); ++k)
        EXPECT_FLOAT_EQ(in_cell[i]->text()->glyphs[k].x - in_cell[i]->text()->glyphs[0].x,
                        in_block[i]->text()->glyphs[k].x - in_block[i]->text()->glyphs[0].x);
    }
  }
}

TEST(Table, CaptionsGoAboveTheTableAsWideAsIt) {
  auto laid = lay_out({el("div", {{"height", "10px"}}),
                       table_el({el("caption", {{"padding", "4px"}}, {text("First caption")}),
                                 tr({td({}, {text("cell")})}),
                                 el("div", {{"display", "table-caption"}, {"margin", "2px 0"}}, {text("Second")})},
                                {{"width", "300px"}, {"border", "3px solid"}, {"margin-top", "5px"}})});
  const Fragment& wrapper = laid.root.children.at(1);
  EXPECT_EQ(wrapper.role, zelvo::layout::fragment::role::Table);
  ASSERT_EQ(wrapper.children.size(), 3u);
  const Fragment& first = wrapper.children[0];
  const Fragment& second = wrapper.children[1];
  const Fragment& own = wrapper.children[2];
  EXPECT_EQ(first.role, zelvo::layout::fragment::role::Caption);
  // The wrapper and the first caption start at 10 + 5 = 15, after the spacer and the table's top
  // margin. Captions are as wide as the border box, 300 + 2 × 3 = 306, and stack in order, with
  // the second caption's 2 px margins above and below it. The table box comes last and keeps the
  // border.
  EXPECT_FLOAT_EQ(wrapper.rect.y, 15);
  EXPECT_FLOAT_EQ(first.rect.y, 15);
  EXPECT_FLOAT_EQ(first.rect.width, 306);  // the table's border box
  EXPECT_FLOAT_EQ(second.rect.y, first.rect.y + first.rect.height + 2);
  EXPECT_FLOAT_EQ(own.rect.y, second.rect.y + second.rect.height + 2);
  EXPECT_FLOAT_EQ(own.rect.width, 306);
  EXPECT_EQ(own.role, zelvo::layout::fragment::kNoRole);
  EXPECT_EQ(own.decoration()->borders[0].width, 3);
  EXPECT_FLOAT_EQ(wrapper.rect.y + wrapper.rect.height, own.rect.y + own.rect.height);
  ASSERT_EQ(own.children.size(), 1u);  // one row: the captions are not rows
  EXPECT_EQ(own.children[0].role, zelvo::layout::fragment::role::TableRow);
}
