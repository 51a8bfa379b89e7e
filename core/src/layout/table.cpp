#include "layout/table.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "layout/block.hpp"
#include "layout/box_model.hpp"
#include "layout/intrinsic.hpp"
#include "numeric.hpp"

namespace zelvo::layout::table {

using boxgen::LayoutBox;
using fragment::Fragment;
using numeric::finite_or;
using numeric::max_ignore_nan;
using numeric::min_ignore_nan;
using value::BoxStyle;
using box_model::kReferenceFontSize;
using box_model::measuring_style;
using box_model::non_negative;

namespace {

std::optional<std::string_view> first_attr(const LayoutBox& box, std::string_view name) {
  for (const auto& a : box.attrs)
    if (a.name == name) return std::string_view(a.value);
  return std::nullopt;
}

size_t span_attr(const LayoutBox& cell, std::string_view name) {
  auto v = first_attr(cell, name);
  return v ? parse_span(*v) : 1;
}

std::pair<float, float> spacing_of(const LayoutBox& table) {
  const value::LayoutStyle& props = table.layout_style();
  return {props.border_spacing_x, props.border_spacing_y};
}

// Prefix sums: sum of sizes [a, b) is p[b] - p[a].
std::vector<float> prefix_sums(const std::vector<float>& sizes) {
  std::vector<float> p(sizes.size() + 1, 0.0f);
  for (size_t i = 0; i < sizes.size(); ++i) p[i + 1] = p[i] + sizes[i];
  return p;
}

float sum_of(const std::vector<float>& v) {
  float total = 0;
  for (float x : v) total += x;
  return total;
}

// Fixed layout, separate borders: the first row's px widths set their
// columns; the other columns share what is left.
std::vector<float> fixed_columns(const Grid& grid, float available) {
  std::vector<std::optional<float>> set(grid.columns);
  for (const auto& p : grid.placed) {
    if (p.row != 0 || p.column_span != 1 || set[p.column]) continue;
    const BoxStyle& cs = measuring_style(*p.cell);
    if (cs.width.kind != value::LengthPct::Kind::Px) continue;
    // A border-box width already holds the cell's padding and borders.
    const float extras = box_model::horizontal_extras(cs);
    set[p.column] = std::max(cs.width.px + (cs.border_box ? 0.0f : extras), extras);
  }
  float total = 0;
  size_t unset = 0;
  for (const auto& w : set) w ? void(total += *w) : void(++unset);
  const float share = unset ? std::max((available - total) / float(unset), 0.0f) : 0.0f;
  std::vector<float> widths(grid.columns);
  for (size_t c = 0; c < grid.columns; ++c) widths[c] = set[c] ? *set[c] : share;
  return widths;
}

// A cell's width is a preferred width, not a limit: the narrowest a cell
// may be is its content's minimum (and its own px min-width), whatever
// width it sets.
float cell_minimum(const LayoutBox& cell, const text::registry::FontRegistry& fonts) {
  const BoxStyle& cs = measuring_style(cell);
  float width = flex::content_min_width(cell, fonts);
  if (cs.min_width.kind == value::LengthPct::Kind::Px)
    width = max_ignore_nan(width, cs.min_width.px + (cs.border_box ? 0.0f : box_model::horizontal_extras(cs)));
  return width;
}

// The width a cell asks for: its set width or its natural width, never
// below its minimum.
float cell_maximum(const LayoutBox& cell, const text::registry::FontRegistry& fonts) {
  return max_ignore_nan(flex::natural_width(cell, fonts), cell_minimum(cell, fonts));
}

// Per column, the greatest of `measure` over its cells; a spanning cell
// that does not fit its columns grows the last of them by the difference.
template <class Measure>
std::vector<float> column_widths(const Grid& grid, Measure measure) {
  std::vector<float> widths(grid.columns, 0.0f);
  for (const auto& p : grid.placed)
    if (p.column_span == 1) widths[p.column] = max_ignore_nan(widths[p.column], measure(*p.cell));
  for (const auto& p : grid.placed) {
    if (p.column_span < 2) continue;
    const size_t end = p.column + p.column_span;
    float spanned = 0;
    for (size_t c = p.column; c < end; ++c) spanned += widths[c];
    const float wanted = measure(*p.cell);
    if (wanted > spanned) widths[end - 1] += wanted - spanned;
  }
  return widths;
}

// The narrowest each column may be.
std::vector<float> minimum_columns(const Grid& grid, const text::registry::FontRegistry& fonts) {
  return column_widths(grid, [&](const LayoutBox& cell) { return cell_minimum(cell, fonts); });
}

// The natural width of each column, never below its minimum.
std::vector<float> natural_columns(const Grid& grid, const std::vector<float>& minimum,
                                   const text::registry::FontRegistry& fonts) {
  auto widths = column_widths(grid, [&](const LayoutBox& cell) { return cell_maximum(cell, fonts); });
  for (size_t c = 0; c < widths.size(); ++c) widths[c] = max_ignore_nan(widths[c], minimum[c]);
  return widths;
}

// Automatic layout: natural widths, grown for spanning cells, fitted to the
// target width between the columns' minimum widths. Where the minimums do
// not fit, the columns keep them and the table overflows.
std::vector<float> auto_columns(const LayoutBox& table, const Grid& grid, float available,
                                const text::registry::FontRegistry& fonts) {
  const size_t n = grid.columns;
  const std::vector<float> minimum = minimum_columns(grid, fonts);
  const std::vector<float> maximum = natural_columns(grid, minimum, fonts);
  const float total = sum_of(maximum);
  const bool has_width = !table.resolved(kReferenceFontSize, available).width.is_auto();
  const float target = has_width ? available : min_ignore_nan(total, available);
  const float diff = total - target;
  if (!(total > 0) || !(std::abs(diff) > 1.1920929e-7f)) return maximum;
  std::vector<float> widths(n);
  // Columns whose cells set a px width keep it while other columns can
  // take up or give up the difference.
  std::vector<bool> set_width(n, false);
  for (const auto& p : grid.placed)
    if (p.column_span == 1 && measuring_style(*p.cell).width.kind == value::LengthPct::Kind::Px)
      set_width[p.column] = true;
  if (total <= target) {
    // The room left over goes to the other columns in proportion to their
    // natural widths, evenly when they have none; only when every column
    // sets a width do they all grow.
    float others = 0;
    size_t count = 0;
    for (size_t c = 0; c < n; ++c)
      if (!set_width[c]) {
        others += maximum[c];
        ++count;
      }
    const float extra = target - total;
    for (size_t c = 0; c < n; ++c)
      widths[c] = count == 0    ? maximum[c] * (target / total)
                  : set_width[c] ? maximum[c]
                  : others > 0   ? maximum[c] + extra * (maximum[c] / others)
                                 : extra / float(count);
    return widths;
  }
  // Shrinking, the other columns go towards their minimums first; within
  // each group the columns shrink in proportion to the room they have
  // above their minimums.
  float lowest = 0, set_slack = 0, auto_slack = 0;
  for (size_t c = 0; c < n; ++c) {
    lowest += minimum[c];
    (set_width[c] ? set_slack : auto_slack) += std::max(maximum[c] - minimum[c], 0.0f);
  }
  // The room above the minimums, first for the columns with a set width.
  const float room = std::max(target - lowest, 0.0f);
  const float set_room = std::min(room, set_slack), auto_room = room - set_room;
  for (size_t c = 0; c < n; ++c) {
    const float slack = std::max(maximum[c] - minimum[c], 0.0f);
    const float group_slack = set_width[c] ? set_slack : auto_slack;
    const float share = group_slack > 0 ? (set_width[c] ? set_room : auto_room) * (slack / group_slack) : 0.0f;
    widths[c] = minimum[c] + std::min(share, slack);
  }
  return widths;
}

// Rows start at their specified heights and grow to fit their cells; a
// spanning cell that does not fit grows the last row of its span.
std::vector<float> grow_rows(const std::vector<RowRef>& rows, const std::vector<Placed>& placed,
                             const std::vector<float>& cell_heights) {
  std::vector<float> heights(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) heights[r] = rows[r].height;
  for (size_t i = 0; i < placed.size(); ++i)
    if (placed[i].row_span == 1) heights[placed[i].row] = max_ignore_nan(heights[placed[i].row], cell_heights[i]);
  for (size_t i = 0; i < placed.size(); ++i) {
    const auto& p = placed[i];
    if (p.row_span < 2) continue;
    const size_t end = p.row + p.row_span;
    float spanned = 0;
    for (size_t r = p.row; r < end; ++r) spanned += heights[r];
    if (cell_heights[i] > spanned) heights[end - 1] += cell_heights[i] - spanned;
  }
  return heights;
}

[[gnu::noinline]] float layout_table_separate(const LayoutBox& table, const BoxStyle& s, block::LayoutContext& ctx,
                                              const std::vector<RowRef>& rows, const Grid& grid, float x, float y,
                                              float width, std::vector<Fragment>& out) {
  const auto [hspace, vspace] = spacing_of(table);
  const size_t n = grid.columns;
  const float available = max_ignore_nan(width - float(n + 1) * hspace, 1.0f);
  const auto widths = table.layout_style().fixed_table_layout ? fixed_columns(grid, available)
                                             : auto_columns(table, grid, available, *ctx.fonts);
  auto laid = layout_cells(grid.placed, widths, s.font_size, ctx);
  std::vector<float> cell_heights(grid.placed.size());
  for (const auto& cell : laid) cell_heights[cell.placed] = cell.height;
  Tracks tracks;
  tracks.row_heights = grow_rows(rows, grid.placed, cell_heights);
  tracks.column_offsets = spaced_offsets(widths, hspace);
  tracks.row_offsets = spaced_offsets(tracks.row_heights, vspace);
  tracks.table_width = sum_of(widths) + float(n + 1) * hspace;
  for (auto& f : finalize(rows, std::move(laid), grid.placed, tracks, x, y, ctx)) out.push_back(std::move(f));
  return float(rows.size() + 1) * vspace + sum_of(tracks.row_heights);
}

[[gnu::noinline]] float layout_table_collapsed(const LayoutBox& table, const BoxStyle& s, block::LayoutContext& ctx,
                                               const std::vector<RowRef>& rows, const Grid& grid, float x, float y,
                                               float width, std::vector<Fragment>& out) {
  const auto vlines = vborders(grid.placed, grid.columns, table);
  const float available = max_ignore_nan(width - sum_of(vlines), 1.0f);
  const auto widths = fixed_collapse_columns(grid.placed, grid.columns, available);
  const auto column_centers = line_centers(widths, vlines);
  auto laid = layout_cells_collapsed(grid.placed, column_centers, vlines, s.font_size, ctx);

  const auto hlines = hborders(grid.placed, rows.size(), table);
  const auto heights = collapse_row_heights(laid, grid.placed, rows);
  const auto row_centers = line_centers(heights, hlines);
  Tracks tracks;
  tracks.column_offsets.assign(column_centers.begin(), column_centers.end() - 1);
  tracks.row_offsets.assign(row_centers.begin(), row_centers.end() - 1);
  tracks.row_heights.resize(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) tracks.row_heights[r] = row_centers[r + 1] - row_centers[r];
  tracks.table_width = sum_of(widths) + sum_of(vlines);
  for (auto& f : finalize(rows, std::move(laid), grid.placed, tracks, x, y, ctx)) out.push_back(std::move(f));
  return sum_of(heights) + sum_of(hlines);
}

}  // namespace

size_t parse_span(std::string_view text) {
  text = value::trim_white_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 1;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 1;
    const uint64_t digit = uint64_t(c - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10) return 1;
    v = v * 10 + digit;
  }
  if (v == 0) return 1;
  return v > std::numeric_limits<size_t>::max() ? std::numeric_limits<size_t>::max() : size_t(v);
}

std::vector<RowRef> collect_rows(const std::vector<LayoutBox>& children) {
  std::vector<RowRef> rows;
  size_t section = 0;
  bool in_group = false;
  auto add_row = [&rows, &section](const LayoutBox& row, uint8_t group) {
    RowRef r;
    if (const auto* blocks = std::get_if<boxgen::Blocks>(&row.kind))
      for (const auto& cell : blocks->children) r.cells.push_back(&cell);
    r.id = row.id;
    r.height = row.layout_style().row_height;
    r.role = row.role;
    r.heading_level = row.heading_level;
    const value::BoxStyle& style = box_model::measuring_style(row);
    r.break_before = uint8_t(style.break_before);
    r.break_after = uint8_t(style.break_after);
    r.group = group;
    r.section = section;
    rows.push_back(std::move(r));
  };
  // Consecutive cells outside a row (loose content, a cell directly in the
  // table or in a row group) share one anonymous row.
  std::optional<RowRef> anonymous;
  auto add_loose_cell = [&anonymous, &section](const LayoutBox& cell, uint8_t group) {
    if (!anonymous) {
      anonymous.emplace();
      anonymous->id = cell.id;
      anonymous->role = fragment::role::TableRow;
      anonymous->group = group;
      anonymous->section = section;
    }
    anonymous->cells.push_back(&cell);
  };
  auto end_anonymous = [&] {
    if (anonymous) rows.push_back(std::move(*anonymous));
    anonymous.reset();
  };
  // A box that stands for a cell wherever it is: a table cell, or content
  // that is neither a row nor a group of rows.
  auto is_loose_cell = [](const LayoutBox& box) {
    return box.display == value::Display::TableCell || !std::holds_alternative<boxgen::Blocks>(box.kind);
  };
  bool seen_header = false, seen_footer = false;
  // Rows outside any group after a group start a section of their own.
  auto leave_group = [&] {
    if (in_group) ++section;
    in_group = false;
  };
  for (const auto& child : children) {
    if (child.display == value::Display::TableCaption) continue;
    if (child.display == value::Display::TableRow) {
      end_anonymous();
      leave_group();
      add_row(child, 2);
      continue;
    }
    if (is_loose_cell(child)) {
      leave_group();
      add_loose_cell(child, 2);
      continue;
    }
    end_anonymous();
    ++section;
    in_group = true;
    // Only the first header group and the first footer group are the table's
    // header and footer; other such groups are body groups where they stand.
    uint8_t group = 2;
    if (child.display == value::Display::TableHeaderGroup && !seen_header) {
      group = 0;
      seen_header = true;
    } else if (child.display == value::Display::TableFooterGroup && !seen_footer) {
      group = 1;
      seen_footer = true;
    }
    for (const auto& row : std::get<boxgen::Blocks>(child.kind).children) {
      if (row.display != value::Display::TableRow && is_loose_cell(row)) {
        add_loose_cell(row, group);
        continue;
      }
      end_anonymous();
      add_row(row, group);
    }
    end_anonymous();
  }
  end_anonymous();
  // The header rows come first and the footer rows last, whatever the order
  // their groups were written in.
  auto rank = [](const RowRef& r) { return r.group == 0 ? 0 : r.group == 2 ? 1 : 2; };
  std::stable_sort(rows.begin(), rows.end(), [&](const RowRef& a, const RowRef& b) { return rank(a) < rank(b); });
  return rows;
}

Grid build_grid(const std::vector<RowRef>& rows) {
  // For each column, the first row below every cell placed so far that
  // covers it: rows are filled in order, so slot (j, c) is taken exactly
  // when that row is greater than j.
  std::vector<size_t> busy_until;
  Grid grid;
  // A row span ends with its row group.
  std::vector<size_t> section_end(rows.size(), rows.size());
  for (size_t j = rows.size(); j-- > 1;)
    section_end[j - 1] = rows[j].section == rows[j - 1].section ? section_end[j] : j;
  for (size_t j = 0; j < rows.size(); ++j) {
    size_t cursor = 0;
    for (const LayoutBox* cell : rows[j].cells) {
      while (cursor < busy_until.size() && busy_until[cursor] > j) ++cursor;
      if (cursor >= kMaxColumns) break;
      const size_t column_span = std::min({span_attr(*cell, "colspan"), kMaxColumnSpan, kMaxColumns - cursor});
      const size_t row_span = std::min({span_attr(*cell, "rowspan"), kMaxRowSpan, section_end[j] - j});
      const size_t end = cursor + column_span;
      if (busy_until.size() < end) busy_until.resize(end, 0);
      for (size_t c = cursor; c < end; ++c) busy_until[c] = std::max(busy_until[c], j + row_span);
      grid.placed.push_back({cell, j, cursor, column_span, row_span});
      grid.columns = std::max(grid.columns, end);
      cursor = end;
    }
  }
  return grid;
}

std::pair<float, float> border_spacing(const style::cascade::ComputedStyle& table_style) {
  const value::LayoutStyle props = value::resolve_layout_style(table_style);
  return {props.border_spacing_x, props.border_spacing_y};
}

std::optional<float> explicit_cp(const LayoutBox& cell) {
  const BoxStyle& cs = measuring_style(cell);
  if (cs.width.kind != value::LengthPct::Kind::Px) return std::nullopt;
  return cs.width.px + non_negative(cs.padding.left) + non_negative(cs.padding.right);
}

std::array<float, 4> cell_border(const LayoutBox& cell) {
  const BoxStyle& cs = measuring_style(cell);
  return {float(cs.border[0].width), float(cs.border[1].width), float(cs.border[2].width),
          float(cs.border[3].width)};
}

std::vector<float> spaced_offsets(const std::vector<float>& sizes, float spacing) {
  std::vector<float> offsets;
  offsets.reserve(sizes.size());
  float at = spacing;
  for (float size : sizes) {
    offsets.push_back(at);
    at += size + spacing;
  }
  return offsets;
}

std::vector<LaidCell> layout_cells(const std::vector<Placed>& placed, const std::vector<float>& column_widths,
                                   float font_size, block::LayoutContext& ctx) {
  const auto starts = prefix_sums(column_widths);
  std::vector<LaidCell> laid;
  laid.reserve(placed.size());
  for (size_t i = 0; i < placed.size(); ++i) {
    const auto& p = placed[i];
    const float w = starts[p.column + p.column_span] - starts[p.column];
    const BoxStyle cs = p.cell->resolved(font_size, w);
    LaidCell cell;
    cell.anchors.begin = ctx.outer_anchors.size();
    ++ctx.frame;
    cell.fragment = block::layout_box_sized_impl(*p.cell, cs, ctx, true, 0, 0, w);
    --ctx.frame;
    cell.anchors.end = ctx.outer_anchors.size();
    cell.placed = i;
    cell.height = cell.fragment.rect.height;
    cell.vertical_align = uint8_t(cs.vertical_align);
    laid.push_back(std::move(cell));
  }
  return laid;
}

std::vector<Fragment> finalize(const std::vector<RowRef>& rows, std::vector<LaidCell> laid,
                               const std::vector<Placed>& placed, const Tracks& tracks, float x, float y,
                               block::LayoutContext& ctx) {
  const uint32_t cell_frame = ctx.frame + 1;
  std::vector<Fragment> out(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    Fragment& row = out[r];
    row.rect = {finite_or(x, 0.0f), finite_or(y + tracks.row_offsets[r], 0.0f), finite_or(tracks.table_width, 0.0f),
                finite_or(tracks.row_heights[r], 0.0f)};
    row.content = fragment::Decoration{};
    row.row_group = rows[r].group;
    row.role = rows[r].role;
    row.heading_level = rows[r].heading_level;
    row.source_id = rows[r].id;
    row.break_before = rows[r].break_before;
    row.break_after = rows[r].break_after;
  }
  const auto row_starts = prefix_sums(tracks.row_heights);
  for (auto& cell : laid) {
    const Placed& p = placed[cell.placed];
    const float spanned = row_starts[p.row + p.row_span] - row_starts[p.row];
    const float slack = max_ignore_nan(spanned - cell.height, 0.0f);
    const uint8_t va = cell.vertical_align;
    const float shift = va == 0 || va == 3 ? slack * 0.5f : va == 5 ? slack : 0.0f;
    Fragment& f = cell.fragment;
    block::move_from_frame(f, finite_or(x + tracks.column_offsets[p.column], 0.0f),
                           finite_or(y + tracks.row_offsets[p.row], 0.0f), ctx, cell.anchors, cell_frame);
    if (shift > 0 && std::isfinite(shift))
      for (auto& child : f.children) block::move_from_frame(child, 0, shift, ctx, cell.anchors, cell_frame);
    f.rect.height = finite_or(spanned, f.rect.height);
    if (p.row_span > 1) out[p.row].spans_rows = true;
    out[p.row].children.push_back(std::move(f));
  }
  if (ctx.frame == 0) ctx.outer_anchors.clear();
  return out;
}

namespace {

// The widest border on each grid line of one axis: the lines between
// columns (sides left and right) or between rows (top and bottom); the
// table's own border meets the outer lines.
std::vector<float> border_lines(const std::vector<Placed>& placed, size_t count, const LayoutBox& table,
                                bool across_rows) {
  const size_t before = across_rows ? 0 : 3, after = across_rows ? 2 : 1;
  const BoxStyle& ts = measuring_style(table);
  std::vector<float> lines(count + 1, 0.0f);
  lines[0] = float(ts.border[before].width);
  lines[count] = std::max(lines[count], float(ts.border[after].width));
  for (const auto& p : placed) {
    const auto b = cell_border(*p.cell);
    const size_t first = across_rows ? p.row : p.column;
    const size_t span = across_rows ? p.row_span : p.column_span;
    lines[first] = max_ignore_nan(lines[first], b[before]);
    lines[first + span] = max_ignore_nan(lines[first + span], b[after]);
  }
  return lines;
}

}  // namespace

std::vector<float> vborders(const std::vector<Placed>& placed, size_t columns, const LayoutBox& table) {
  return border_lines(placed, columns, table, false);
}

std::vector<float> hborders(const std::vector<Placed>& placed, size_t rows, const LayoutBox& table) {
  return border_lines(placed, rows, table, true);
}

std::vector<float> fixed_collapse_columns(const std::vector<Placed>& placed, size_t columns, float available_width) {
  std::vector<std::optional<float>> set(columns);
  for (const auto& p : placed) {
    if (p.row != 0) continue;
    const auto width = explicit_cp(*p.cell);
    if (!width) continue;
    const float share = *width / float(p.column_span);
    for (size_t c = p.column; c < p.column + p.column_span && c < columns; ++c)
      if (!set[c]) set[c] = share;
  }
  float total = 0;
  size_t unset = 0;
  for (const auto& w : set) w ? void(total += *w) : void(++unset);
  std::vector<float> widths(columns);
  if (unset > 0) {
    const float share = std::max((available_width - total) / float(unset), 0.0f);
    for (size_t c = 0; c < columns; ++c) widths[c] = set[c] ? *set[c] : share;
  } else {
    // Every column is explicit: scale them to fill the room exactly.
    const float scale = total > 0 ? available_width / total : 0.0f;
    for (size_t c = 0; c < columns; ++c) widths[c] = total > 0 ? *set[c] * scale : 0.0f;
  }
  return widths;
}

std::vector<float> line_centers(const std::vector<float>& sizes, const std::vector<float>& lines) {
  std::vector<float> centers;
  centers.reserve(sizes.size() + 1);
  float at = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    centers.push_back(at + lines[i] * 0.5f);
    at += lines[i] + sizes[i];
  }
  centers.push_back(at + lines[sizes.size()] * 0.5f);
  return centers;
}

std::vector<LaidCell> layout_cells_collapsed(const std::vector<Placed>& placed, const std::vector<float>& centers,
                                             const std::vector<float>& lines, float font_size,
                                             block::LayoutContext& ctx) {
  std::vector<LaidCell> laid;
  laid.reserve(placed.size());
  for (size_t i = 0; i < placed.size(); ++i) {
    const auto& p = placed[i];
    const size_t end = p.column + p.column_span;
    const float span = centers[end] - centers[p.column];
    const BoxStyle cs = p.cell->resolved(font_size, span);
    // The room between the inner edges of the two grid lines, plus the
    // cell's own side borders.
    const float width = std::max(span - (lines[end] * 0.5f + lines[p.column] * 0.5f) + float(cs.border[3].width) +
                                     float(cs.border[1].width),
                                 0.0f);
    LaidCell cell;
    cell.anchors.begin = ctx.outer_anchors.size();
    ++ctx.frame;
    cell.fragment = block::layout_box_sized_impl(*p.cell, cs, ctx, true, 0, 0, width);
    --ctx.frame;
    cell.anchors.end = ctx.outer_anchors.size();
    cell.fragment.rect.width = finite_or(span, 0.0f);
    cell.placed = i;
    cell.height = cell.fragment.rect.height;
    cell.vertical_align = uint8_t(cs.vertical_align);
    laid.push_back(std::move(cell));
  }
  return laid;
}

std::vector<float> collapse_row_heights(const std::vector<LaidCell>& laid, const std::vector<Placed>& placed,
                                        const std::vector<RowRef>& rows) {
  // A cell's height between its grid lines: its borders belong to them.
  std::vector<float> inner(placed.size(), 0.0f);
  for (const auto& cell : laid) {
    const auto b = cell_border(*placed[cell.placed].cell);
    inner[cell.placed] = std::max(cell.height - b[0] - b[2], 0.0f);
  }
  return grow_rows(rows, placed, inner);
}

bool is_fixed_collapsed(const LayoutBox& table) {
  return table.layout_style().fixed_table_layout && table.layout_style().collapse_borders;
}

float layout_table(const LayoutBox& table, const BoxStyle& style, block::LayoutContext& ctx, float x, float y,
                   float width, std::vector<Fragment>& out) {
  const auto* content = std::get_if<boxgen::Table>(&table.kind);
  if (!content) return 0;
  const auto rows = collect_rows(content->children);
  const Grid grid = build_grid(rows);
  if (grid.columns == 0) return 0;
  if (is_fixed_collapsed(table)) return layout_table_collapsed(table, style, ctx, rows, grid, x, y, width, out);
  return layout_table_separate(table, style, ctx, rows, grid, x, y, width, out);
}

bool has_captions(const LayoutBox& table) {
  const auto* content = std::get_if<boxgen::Table>(&table.kind);
  if (!content) return false;
  return std::any_of(content->children.begin(), content->children.end(),
                     [](const LayoutBox& child) { return child.display == value::Display::TableCaption; });
}

namespace {

// The captions one below the other from (x, y), `width` wide; returns the
// height they take.
float layout_captions(const LayoutBox& table, const BoxStyle& style, block::LayoutContext& ctx, float x, float y,
                      float width, std::vector<Fragment>& out) {
  float cursor = y;
  for (const LayoutBox& caption : std::get<boxgen::Table>(table.kind).children) {
    if (caption.display != value::Display::TableCaption) continue;
    const BoxStyle cs = caption.resolved(style.font_size, width);
    const float w = block::used_width(caption, cs, width, *ctx.fonts);
    cursor = max_ignore_nan(cursor + cs.margin.top, y);
    // A formatting context of its own: floats inside a caption stay in it.
    Fragment f = block::layout_box_sized_impl(caption, cs, ctx, true, finite_or(x + cs.margin.left, x), cursor, w);
    cursor = max_ignore_nan(cursor + f.rect.height + cs.margin.bottom, y);
    out.push_back(std::move(f));
  }
  return non_negative(finite_or(cursor - y, 0.0f));
}

}  // namespace

Fragment layout_with_captions(const LayoutBox& table, const BoxStyle& style, block::LayoutContext& ctx,
                              bool own_floats, float x, float y, float width) {
  std::vector<Fragment> captions;
  const float below = y + layout_captions(table, style, ctx, x, y, width, captions);
  const uint32_t saved = std::exchange(ctx.captions_laid_for, table.id);
  Fragment own = block::layout_box_sized_impl(table, style, ctx, own_floats, x, below, width);
  ctx.captions_laid_for = saved;

  Fragment wrapper;
  wrapper.rect = {own.rect.x, y, own.rect.width, non_negative(own.rect.y + own.rect.height - y)};
  wrapper.source_id = own.source_id;
  wrapper.role = std::exchange(own.role, fragment::kNoRole);
  wrapper.heading_level = own.heading_level;
  wrapper.avoid_break_inside = std::exchange(own.avoid_break_inside, 0);
  wrapper.break_before = std::exchange(own.break_before, 0);
  wrapper.break_after = std::exchange(own.break_after, 0);
  wrapper.orphans = own.orphans;
  wrapper.widows = own.widows;
  wrapper.z_index = std::exchange(own.z_index, std::nullopt);
  wrapper.positioned = std::exchange(own.positioned, false);
  wrapper.children = std::move(captions);
  wrapper.children.push_back(std::move(own));
  return wrapper;
}

namespace {

// The narrowest content width the table's captions allow: their widest
// min-content width less the table's own padding and borders, since a
// caption spans the table's border box.
float captions_minimum(const LayoutBox& table, const text::registry::FontRegistry& fonts) {
  float widest = 0;
  for (const LayoutBox& child : std::get<boxgen::Table>(table.kind).children)
    if (child.display == value::Display::TableCaption)
      widest = max_ignore_nan(widest, flex::min_content_width(child, fonts));
  return widest > 0 ? non_negative(widest - box_model::horizontal_extras(measuring_style(table))) : 0.0f;
}

// The narrowest content width the table's columns allow.
float columns_minimum(const LayoutBox& table, const text::registry::FontRegistry& fonts) {
  const auto* content = std::get_if<boxgen::Table>(&table.kind);
  if (!content) return 0;
  const auto rows = collect_rows(content->children);
  const Grid grid = build_grid(rows);
  const size_t n = grid.columns;
  if (n == 0) return 0;
  std::vector<float> columns(n, 0.0f);
  if (is_fixed_collapsed(table)) {
    std::vector<bool> set(n, false);
    for (const auto& p : grid.placed) {
      if (p.row != 0) continue;
      const size_t end = p.column + p.column_span;
      const float span = float(p.column_span);
      if (const auto width = explicit_cp(*p.cell)) {
        for (size_t c = p.column; c < end; ++c)
          if (!set[c]) {
            columns[c] = *width / span;
            set[c] = true;
          }
      } else {
        const auto b = cell_border(*p.cell);
        const float share = non_negative(flex::min_content_width(*p.cell, fonts) - b[3] - b[1]) / span;
        for (size_t c = p.column; c < end; ++c)
          if (!set[c]) columns[c] = max_ignore_nan(columns[c], share);
      }
    }
    return sum_of(vborders(grid.placed, n, table)) + sum_of(columns);
  }
  const float hspace = spacing_of(table).first;
  return float(n + 1) * hspace + sum_of(minimum_columns(grid, fonts));
}

}  // namespace

float minimum_width(const LayoutBox& table, const text::registry::FontRegistry& fonts) {
  if (!std::holds_alternative<boxgen::Table>(table.kind)) return 0;
  const float columns = columns_minimum(table, fonts);
  return has_captions(table) ? max_ignore_nan(columns, captions_minimum(table, fonts)) : columns;
}

float natural_width(const LayoutBox& table, const text::registry::FontRegistry& fonts) {
  const auto* content = std::get_if<boxgen::Table>(&table.kind);
  if (!content) return 0;
  const Grid grid = build_grid(collect_rows(content->children));
  const size_t n = grid.columns;
  if (n == 0) return 0;
  const float columns =
      is_fixed_collapsed(table)
          ? sum_of(column_widths(grid, [&](const LayoutBox& cell) { return flex::natural_width(cell, fonts); }))
          : sum_of(natural_columns(grid, minimum_columns(grid, fonts), fonts));
  const float between = is_fixed_collapsed(table) ? sum_of(vborders(grid.placed, n, table))
                                                  : float(n + 1) * spacing_of(table).first;
  return max_ignore_nan(columns + between, minimum_width(table, fonts));
}

}  // namespace zelvo::layout::table
