#pragma once
// Table layout: rows gathered from the table's children and row groups,
// cells placed into grid slots by their column and row spans, column widths
// by the fixed or the automatic algorithm, cells laid out as blocks of their
// column widths and rows grown to fit them. Two border models: separate
// borders with border spacing, and collapsed borders for fixed-layout
// tables (neighbouring cells share one grid line).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "layout/boxgen.hpp"
#include "layout/context.hpp"
#include "layout/fragment.hpp"
#include "layout/style_record.hpp"
#include "text/registry.hpp"

namespace zelvo::layout::table {

// Spans are capped so that hostile markup cannot make the grid huge: a
// column span at 1000 and a row span at 65534 (and always to the rows that
// are left), and a cell that would start at column 10000 or beyond is not
// placed.
inline constexpr size_t kMaxColumnSpan = 1000;
inline constexpr size_t kMaxRowSpan = 65534;
inline constexpr size_t kMaxColumns = 10000;

// One table row.
struct RowRef {
  std::vector<const boxgen::LayoutBox*> cells;
  uint32_t id = 0;
  float height = 0;  // specified height in px; 0 when none
  uint8_t role = fragment::kNoRole;
  uint8_t heading_level = 0;
  uint8_t group = 2;  // 0 header group, 1 footer group, 2 any other row
  // The row's own page-break rules, as fragments carry them.
  uint8_t break_before = 0, break_after = 0;
  // The row group the row belongs to (consecutive rows outside any group
  // share one): a row span ends with it.
  size_t section = 0;
};

// One cell placed in the grid.
struct Placed {
  const boxgen::LayoutBox* cell = nullptr;
  size_t row = 0, column = 0;
  size_t column_span = 1, row_span = 1;
};

struct Grid {
  std::vector<Placed> placed;
  size_t columns = 0;
};

// One laid-out cell, laid out at x 0, y 0 in a frame of its own
// (block::LayoutContext::frame).
struct LaidCell {
  fragment::Fragment fragment;
  size_t placed = 0;  // index into the placed cells
  float height = 0;
  uint8_t vertical_align = 0;
  block::AnchorRange anchors;  // recorded while the cell was laid out
};

// Where rows and columns go, relative to the table's content box.
struct Tracks {
  std::vector<float> column_offsets;
  std::vector<float> row_offsets;
  std::vector<float> row_heights;
  float table_width = 0;
};

std::vector<RowRef> collect_rows(const std::vector<boxgen::LayoutBox>& children);
Grid build_grid(const std::vector<RowRef>& rows);
// A "colspan" or "rowspan" value: optional "+", then digits only; anything
// else, and 0, gives 1. Not capped.
size_t parse_span(std::string_view text);
// Horizontal and vertical spacing; 0 and 0 for collapsed borders.
std::pair<float, float> border_spacing(const style::cascade::ComputedStyle& table_style);
// The cell's px width plus its left and right padding; nothing when its
// width is not a px length.
std::optional<float> explicit_cp(const boxgen::LayoutBox& cell);
// The cell's border widths: top, right, bottom, left.
std::array<float, 4> cell_border(const boxgen::LayoutBox& cell);
// The first offset is the spacing; each next one adds the previous size
// and the spacing.
std::vector<float> spaced_offsets(const std::vector<float>& sizes, float spacing);

std::vector<LaidCell> layout_cells(const std::vector<Placed>& placed, const std::vector<float>& column_widths,
                                   float font_size, block::LayoutContext& ctx);
// One row fragment per row holding the cells that start in it, each cell
// moved from the frame it was laid out in (block::move_from_frame).
std::vector<fragment::Fragment> finalize(const std::vector<RowRef>& rows, std::vector<LaidCell> laid,
                                         const std::vector<Placed>& placed, const Tracks& tracks, float x, float y,
                                         block::LayoutContext& ctx);

// Collapsed borders.
std::vector<float> vborders(const std::vector<Placed>& placed, size_t columns,
                            const boxgen::LayoutBox& table);
std::vector<float> hborders(const std::vector<Placed>& placed, size_t rows, const boxgen::LayoutBox& table);
std::vector<float> fixed_collapse_columns(const std::vector<Placed>& placed, size_t columns, float available_width);
std::vector<float> line_centers(const std::vector<float>& sizes, const std::vector<float>& lines);
std::vector<LaidCell> layout_cells_collapsed(const std::vector<Placed>& placed, const std::vector<float>& centers,
                                             const std::vector<float>& lines, float font_size,
                                             block::LayoutContext& ctx);
std::vector<float> collapse_row_heights(const std::vector<LaidCell>& laid, const std::vector<Placed>& placed,
                                        const std::vector<RowRef>& rows);

// Whether the table lays out in the collapsed-border model: fixed layout
// and collapsed borders.
bool is_fixed_collapsed(const boxgen::LayoutBox& table);

// The table branch of block layout: appends the row fragments to `out` and
// returns the content height.
float layout_table(const boxgen::LayoutBox& table, const value::BoxStyle& style, block::LayoutContext& ctx,
                   float x, float y, float width, std::vector<fragment::Fragment>& out);

// Captions. A table's captions are laid out as blocks above the table's own
// box, as wide as it, and held with it in one fragment.
bool has_captions(const boxgen::LayoutBox& table);
// The fragment of a table with captions laid out at (x, y), `width` its
// border-box width: the captions one below the other, then the table's own
// box. It takes over the table's structure role and page-breaking hints,
// so that the captions are part of the table and move with it; the table's
// own fragment keeps its painting.
fragment::Fragment layout_with_captions(const boxgen::LayoutBox& table, const value::BoxStyle& style,
                                        block::LayoutContext& ctx, bool own_floats, float x, float y, float width);

// The narrowest content width the table's columns allow.
float minimum_width(const boxgen::LayoutBox& table, const text::registry::FontRegistry& fonts);
// The natural (max-content) width of the table's content: the natural
// widths of its columns plus the spacing or the grid lines between them,
// and never less than the minimum width.
float natural_width(const boxgen::LayoutBox& table, const text::registry::FontRegistry& fonts);

}  // namespace zelvo::layout::table
