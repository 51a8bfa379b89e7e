/*
 * Lays out one grid container: every in-flow leaf gets a row and column range from its grid lines,
 * and the leaves left unplaced are auto-placed row by row into an implicit grid that may extend
 * before and after the explicit one. Tracks are then built from the templates and sized by
 * TrackSizer, columns first and rows second. The order is needed because each item's used width,
 * taken from its column area, is the width at which its height contributions are measured. Rows
 * fix the container's used height, tracks are positioned by content alignment, and each item is
 * sized and aligned in its area. Absolutely positioned leaves are placed last, against grid lines
 * or padding edges, because they read the used height.
 */
#include "layout/flexgrid/grid_algorithm.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

namespace zelvo::layout::flexgrid {

namespace {

// ---------------------------------------------------------------- placement

// An item's extent on one axis: definite (start line in explicit-grid
// coordinates, 0 = the first explicit line) or auto with only a span.
struct AxisSpan {
  bool definite = false;
  // May be negative when a line before the explicit grid is named, or when an end line minus a
  // span reaches before it.
  std::int32_t start = 0;
  std::int32_t span = 1;
};

// Line numbers beyond this are clamped before any arithmetic on them.
constexpr std::int32_t kLineLimit = 4 * kMaxTracks;

// Zero or negative spans become 1, and spans above kMaxTracks become kMaxTracks.
std::int32_t clamp_span(std::int32_t count) { return std::clamp(count, 1, kMaxTracks); }

// Turns a leaf's start and end placements on one axis into an AxisSpan. A named line makes the
// span definite, and a span alone leaves it auto.
AxisSpan resolve_axis(const GridLine& line, std::int32_t explicit_count) {
  // A line placement with value 0 counts as auto, not as a line.
  auto is_line = [](GridPlacement p) { return p.kind == GridPlacement::Kind::Line && p.value != 0; };
  auto is_span = [](GridPlacement p) { return p.kind == GridPlacement::Kind::Span; };
  // 1-based line n is index n - 1; -1 is the last explicit line.
  auto index = [&](GridPlacement p) {
    const std::int32_t n = std::clamp(p.value, -kLineLimit, kLineLimit);
    return n > 0 ? n - 1 : explicit_count + 1 + n;
  };
  const GridPlacement start = line.start, end = line.end;
  if (is_line(start) && is_line(end)) {
    std::int32_t a = index(start), b = index(end);
    // Reversed lines are swapped, and equal lines still give a span of 1 through the max below.
    if (a > b) std::swap(a, b);
    return {true, a, clamp_span(std::max(b - a, 1))};
  }
  // A start line with an auto end covers one track.
  if (is_line(start)) return {true, index(start), is_span(end) ? clamp_span(end.value) : 1};
  if (is_line(end)) {
    const std::int32_t span = is_span(start) ? clamp_span(start.value) : 1;
    return {true, index(end) - span, span};
  }
  // Without any line the span stays auto, and a start span wins over an end span.
  if (is_span(start)) return {false, 0, clamp_span(start.value)};
  if (is_span(end)) return {false, 0, clamp_span(end.value)};
  // Both auto: an auto span of 1.
  return {};
}

// Which cells of the grid are taken, for auto-placement. Rows are made as
// the cursor reaches them.
class Occupancy {
 public:
  // Each row is a bitset of ceil(columns / 64) words, so 65 columns need 2 words. Callers must
  // keep column indices below 64 times that word count.
  explicit Occupancy(std::int32_t columns) : words_((static_cast<std::size_t>(columns) + 63) / 64) {}

  // True when the area is free; otherwise `next_column` is one past the
  // last taken column within it.
  bool is_free(std::int32_t row0, std::int32_t row1, std::int32_t col0, std::int32_t col1,
               std::int32_t& next_column) const {
    std::int32_t last = -1;
    // Rows not yet made by mark count as free.
    for (std::int32_t r = row0; r < row1 && r < static_cast<std::int32_t>(rows_.size()); ++r) {
      const auto& bits = rows_[static_cast<std::size_t>(r)];
      // Scans each row from the right and stops at the rightmost taken column found so far. Only
      // the rightmost taken column over all rows is kept.
      for (std::int32_t c = col1 - 1; c >= col0 && c > last; --c) {
        if (bits[static_cast<std::size_t>(c) / 64] >> (c % 64) & 1u) {
          last = c;
          break;
        }
      }
    }
    // With columns 2..5 asked for and column 4 taken, next_column is 5, so a caller can jump
    // straight past the clash.
    next_column = last + 1;
    return last < 0;
  }

  void mark(std::int32_t row0, std::int32_t row1, std::int32_t col0, std::int32_t col1) {
    // New rows are added with every bit clear, so rows only ever grow.
    if (static_cast<std::int32_t>(rows_.size()) < row1) {
      rows_.resize(static_cast<std::size_t>(row1), std::vector<std::uint64_t>(words_, 0));
    }
    for (std::int32_t r = row0; r < row1; ++r) {
      auto& bits = rows_[static_cast<std::size_t>(r)];
      for (std::int32_t c = col0; c < col1; ++c) bits[static_cast<std::size_t>(c) / 64] |= std::uint64_t{1} << (c % 64);
    }
  }

 private:
  std::size_t words_;
  std::vector<std::vector<std::uint64_t>> rows_;
};

// One in-flow leaf: its resolved spans, then its final track range, resolved margins, alignment
// and used size.
struct GridItem {
  std::size_t leaf = 0;
  AxisSpan row_span, column_span;
  // Final track indices, end exclusive.
  std::int32_t row_start = 0, row_end = 1, column_start = 0, column_end = 1;

  Margins margins;
  // Padding plus border, which serves as the floor for the item's min width and height.
  Size<float> edges;
  Align justify = Align::Stretch;  // Start, End, Center or Stretch
  Align align = Align::Stretch;
  // Set by resolve_widths and place_in_areas respectively.
  float width = 0, height = 0;
};

// Lowest line and the limit of lines on one axis after clamping every
// definite placement into a window of at most kMaxTracks tracks.
struct AxisWindow {
  std::int32_t low = 0;
  std::int32_t high = 0;  // one past the last allowed track
};

// Finds the lowest line among definite placements (never above 0) and clamps all of them into a
// window of kMaxTracks tracks from that line.
AxisWindow clamp_axis(std::vector<GridItem>& items, bool rows, std::int32_t explicit_count) {
  AxisWindow w;
  for (const GridItem& item : items) {
    const AxisSpan& a = rows ? item.row_span : item.column_span;
    if (a.definite) w.low = std::min(w.low, a.start);
  }
  // Keeps the window's end at or past the explicit grid's end, so every explicit track fits.
  w.low = std::max(w.low, explicit_count - kMaxTracks);
  w.high = w.low + kMaxTracks;
  for (GridItem& item : items) {
    AxisSpan& a = rows ? item.row_span : item.column_span;
    if (!a.definite) continue;
    // A start beyond the window lands on its last track, and the span is then cut to end at high.
    // Because start is at most high - 1, the span stays at least 1.
    a.start = std::clamp(a.start, w.low, w.high - 1);
    a.span = std::min(a.span, w.high - a.start);
  }
  return w;
}

// The implicit grid: track counts, and the explicit-grid line that track
// index 0 starts at (negative when items asked for lines before it).
struct GridShape {
  std::int32_t columns = 0, rows = 0;
  std::int32_t column_low = 0, row_low = 0;
};

// Places every item (row-major, sparse).
GridShape place_items(std::vector<GridItem>& items, std::int32_t explicit_columns,
                               std::int32_t explicit_rows) {
  // Both axes are clamped before any track index is computed, so every index below is
  // window-relative and at least 0.
  const AxisWindow cw = clamp_axis(items, false, explicit_columns);
  const AxisWindow rw = clamp_axis(items, true, explicit_rows);
  std::int32_t columns = explicit_columns - cw.low;
  std::int32_t rows = explicit_rows - rw.low;
  // Total column spans of items locked to a row with an auto column. This bounds how far they can
  // widen the grid, and int64 keeps the sum from overflowing.
  std::int64_t locked_spans = 0;
  bool any_auto = false;
  for (GridItem& item : items) {
    if (item.column_span.definite) {
      item.column_start = item.column_span.start - cw.low;
      item.column_end = item.column_start + item.column_span.span;
      columns = std::max(columns, item.column_end);
    } else {
      // An auto-column item widens the grid to its span, so later placement always has room for
      // it.
      columns = std::max(columns, item.column_span.span);
      if (item.row_span.definite) locked_spans += item.column_span.span;
    }
    if (item.row_span.definite) {
      item.row_start = item.row_span.start - rw.low;
      item.row_end = item.row_start + item.row_span.span;
      rows = std::max(rows, item.row_end);
    }
    any_auto = any_auto || !item.column_span.definite || !item.row_span.definite;
  }
  // With every item fully definite there is nothing to search, so no occupancy is built.
  if (!any_auto) return {columns, rows, cw.low, rw.low};

  // Items locked to a row may add columns; never beyond the window.
  const auto column_room =
      static_cast<std::int32_t>(std::min<std::int64_t>(kMaxTracks, columns + locked_spans));
  // The bitset is as wide as the grid can get in this call. Step-two items never exceed `columns`,
  // which never grows past this room.
  Occupancy taken(column_room);
  for (const GridItem& item : items) {
    if (item.column_span.definite && item.row_span.definite) {
      // Fully definite items are marked first so that both auto steps route around them.
      taken.mark(item.row_start, item.row_end, item.column_start, item.column_end);
    }
  }

  // Items with a definite row: leftmost free place, past earlier ones of
  // this step in the same row.
  std::vector<std::int32_t> row_cursor(static_cast<std::size_t>(rows), 0);
  for (GridItem& item : items) {
    if (!item.row_span.definite || item.column_span.definite) continue;
    // Span cut to the room, so the fallback below never gives a negative column.
    const std::int32_t span = std::min(item.column_span.span, column_room);
    std::int32_t col = row_cursor[static_cast<std::size_t>(item.row_start)];
    std::int32_t next = 0;
    while (true) {
      // When the item cannot fit before the room ends, it takes the last `span` columns whether
      // free or not, which ends the loop.
      if (col + span > column_room) {
        col = column_room - span;
        break;
      }
      if (taken.is_free(item.row_start, item.row_end, col, col + span, next)) break;
      // next is past the rightmost taken column in the tried area, so each retry moves strictly
      // right.
      col = next;
    }
    item.column_start = col;
    item.column_end = col + span;
    taken.mark(item.row_start, item.row_end, col, col + span);
    row_cursor[static_cast<std::size_t>(item.row_start)] = col + span;
    columns = std::max(columns, item.column_end);
  }

  // The rest, with the auto-placement cursor.
  std::int32_t cursor_row = 0, cursor_col = 0;
  for (GridItem& item : items) {
    // Row-definite items were placed above, whether their column was definite or not.
    if (item.row_span.definite) continue;
    const std::int32_t row_span = item.row_span.span;
    if (item.column_span.definite) {
      // A fixed column left of the cursor would go back in the row, so the cursor moves down one
      // row instead.
      if (item.column_start < cursor_col) ++cursor_row;
      cursor_col = item.column_start;
      std::int32_t next = 0;
      // Moves down until the area in the item's columns is free, without going past kMaxTracks
      // rows.
      while (cursor_row + row_span <= kMaxTracks &&
             !taken.is_free(cursor_row, cursor_row + row_span, item.column_start, item.column_end, next)) {
        ++cursor_row;
      }
      // Caps the end row at kMaxTracks, even if that area is taken.
      cursor_row = std::min(cursor_row, kMaxTracks - row_span);
    } else {
      // Columns here include those added in step one. The cut keeps a wide item inside the grid.
      const std::int32_t span = std::min(item.column_span.span, columns);
      std::int32_t next = 0;
      while (true) {
        // Out of rows: the item is pinned to the last rows at column 0, ending the search.
        if (cursor_row + row_span > kMaxTracks) {
          cursor_row = kMaxTracks - row_span;
          cursor_col = 0;
          break;
        }
        // Too wide for what is left of the row: wrap to the start of the next row.
        if (cursor_col + span > columns) {
          ++cursor_row;
          cursor_col = 0;
          continue;
        }
        if (taken.is_free(cursor_row, cursor_row + row_span, cursor_col, cursor_col + span, next)) break;
        // Jump past the rightmost taken column in the tried area.
        cursor_col = next;
      }
      item.column_start = cursor_col;
      item.column_end = cursor_col + span;
    }
    item.row_start = cursor_row;
    item.row_end = cursor_row + row_span;
    taken.mark(item.row_start, item.row_end, item.column_start, item.column_end);
    rows = std::max(rows, item.row_end);
    // A column-definite item leaves the cursor at its start column (set above), not after it.
    if (!item.column_span.definite) cursor_col = item.column_end;
  }
  return {columns, rows, cw.low, rw.low};
}

// ------------------------------------------------------------ track sizing

struct Track {
  TrackBreadth min;
  TrackBreadth max;
  // Used size, grown by each sizing step. After positioning, it is the track's breadth on screen.
  float base = 0;
  // Growth limit. Fr and intrinsic maxima start unknown, and all of them become at least base.
  float limit = kNoLimit;  // kNoLimit: not yet known
  // Growth pending in one distribution pass, applied only after every item of the group has been
  // seen.
  float planned = 0;
  // Marks a track whose planned value was reset in the current distribute_extra call.
  bool touched = false;
  // Start offset set by position_tracks, including alignment spacing.
  float position = 0;

  bool is_flexible() const { return max.kind == TrackBreadth::Kind::Fr; }
  bool has_intrinsic_min() const {
    return min.kind == TrackBreadth::Kind::Auto || min.kind == TrackBreadth::Kind::MinContent ||
           min.kind == TrackBreadth::Kind::MaxContent;
  }
  bool has_intrinsic_max() const {
    return max.kind == TrackBreadth::Kind::Auto || max.kind == TrackBreadth::Kind::MinContent ||
           max.kind == TrackBreadth::Kind::MaxContent;
  }
  // The growth limit, or the base size while the limit is unknown.
  float limit_or_base() const { return limit < kNoLimit ? limit : base; }
};

// One item's span and content contributions on the axis being sized
// (outer sizes: margins included).
struct Contribution {
  std::int32_t start = 0, end = 1;
  float min_content = 0;
  float max_content = 0;
  // Minimum contribution: the floor that intrinsic minimum tracks must reach.
  float minimum = 0;
  // True when any spanned track has an fr maximum. Such items are sized only by
  // size_items_crossing_flexible_tracks and expand_flexible.
  bool crosses_flexible = false;
};

// Turns a template entry into a track with a fixed base for length or percent minimums and a fixed
// limit for length or percent maximums. Percentages are multiplied by the available size.
Track make_track(TrackSize size, std::optional<float> available) {
  Track t;
  auto clean_breadth = [](TrackBreadth b) {
    // Non-finite breadths become auto, and negative values become 0.
    if (!std::isfinite(b.value)) return TrackBreadth::auto_();
    b.value = std::max(b.value, 0.0f);
    return b;
  };
  t.min = clean_breadth(size.min);
  t.max = clean_breadth(size.max);
  // An fr minimum has no meaning and is treated as auto.
  if (t.min.kind == TrackBreadth::Kind::Fr) t.min = TrackBreadth::auto_();
  // Percentages need a definite available size; without one, they act as auto.
  if (t.min.kind == TrackBreadth::Kind::Percent && !available) t.min = TrackBreadth::auto_();
  if (t.max.kind == TrackBreadth::Kind::Percent && !available) t.max = TrackBreadth::auto_();
  if (t.min.kind == TrackBreadth::Kind::Length) t.base = clean_size(t.min.value);
  // Factor capped at kMaxFactor before multiplying: value 0.5 with 400 available gives a base of
  // 200.
  if (t.min.kind == TrackBreadth::Kind::Percent) t.base = clean_size(std::min(t.min.value, kMaxFactor) * *available);
  if (t.max.kind == TrackBreadth::Kind::Length) t.limit = clean_size(t.max.value);
  if (t.max.kind == TrackBreadth::Kind::Percent) t.limit = clean_size(std::min(t.max.value, kMaxFactor) * *available);
  if (t.max.kind == TrackBreadth::Kind::Fr) t.max.value = clean_factor(t.max.value);
  // Keeps limit at least base, for example min 100px with max 50px gives limit 100.
  if (t.limit < t.base) t.limit = t.base;
  return t;
}

// Sizes one axis in place through the references it holds. The tracks and contributions must
// outlive it, and run is its only entry point.
class TrackSizer {
 public:
  TrackSizer(std::vector<Track>& tracks, const std::vector<Contribution>& items, float gap)
      : tracks_(tracks), items_(items), gap_(gap) {}

  // Sizes the tracks against the available space (nothing: indefinite,
  // sized to their content) within the container's inner min and max.
  void run(std::optional<float> available, float min_inner, float max_inner, bool stretch_auto_tracks);

 private:
  enum class Target { Base, Limit };
  void size_single_span_items();
  void size_spanning_items();
  template <typename Affects, typename SizeOf>
  void distribute_extra(const std::vector<std::size_t>& group, Affects affects, SizeOf size_of, Target target);
  void size_items_crossing_flexible_tracks();
  void maximize(std::optional<float> available);
  void expand_flexible(std::optional<float> available, float min_inner, float max_inner);
  float find_fr_size(std::int32_t start, std::int32_t end, float space) const;
  // A span of 3 tracks with gap 10 has 2 gaps, 20 in all. A span of 0 or 1 has none.
  float gaps(std::int32_t span) const { return gap_ * static_cast<float>(std::max(span - 1, 0)); }
  float total() const;

  std::vector<Track>& tracks_;
  const std::vector<Contribution>& items_;
  float gap_;
};

// Sum of bases plus the gaps between all tracks: the grid's current extent on this axis.
float TrackSizer::total() const {
  float sum = gaps(static_cast<std::int32_t>(tracks_.size()));
  for (const Track& t : tracks_) sum += t.base;
  return sum;
}

// First pass: items in one non-flexible track raise that track's base by its minimum kind and its
// limit by its maximum kind.
void TrackSizer::size_single_span_items() {
  for (const Contribution& item : items_) {
    if (item.end - item.start != 1 || item.crosses_flexible) continue;
    Track& t = tracks_[static_cast<std::size_t>(item.start)];
    // Length and percent minimums keep the base fixed by make_track, and only intrinsic minimums
    // grow it here.
    switch (t.min.kind) {
      case TrackBreadth::Kind::MinContent: t.base = std::max(t.base, item.min_content); break;
      case TrackBreadth::Kind::MaxContent: t.base = std::max(t.base, item.max_content); break;
      case TrackBreadth::Kind::Auto: t.base = std::max(t.base, item.minimum); break;
      default: break;
    }
    if (t.has_intrinsic_max()) {
      // An auto maximum uses the max-content size.
      const float want = t.max.kind == TrackBreadth::Kind::MinContent ? item.min_content : item.max_content;
      // The first item replaces the unknown limit, and later items can only raise it.
      t.limit = t.limit < kNoLimit ? std::max(t.limit, want) : want;
    }
  }
  for (Track& t : tracks_) {
    if (t.limit < t.base) t.limit = t.base;
  }
}

// Shares `extra` equally among slots, none beyond its room (kNoLimit: no
// bound), adding to `given`; returns what could not be placed. Sorting by
// room keeps it at k log k for any number of slots.
float fill_equally(const std::vector<float>& room, std::vector<float>& given, float extra) {
  std::vector<std::size_t> order(room.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return room[a] < room[b]; });
  std::size_t left = order.size();
  for (const std::size_t k : order) {
    // Also stops on NaN, since such a value fails the comparison.
    if (!(extra > 0)) break;
    // Negative room counts as 0.
    const float take = std::min(extra / static_cast<float>(left), std::max(room[k], 0.0f));
    given[k] += take;
    extra -= take;
    --left;
  }
  return std::max(extra, 0.0f);
}

// Shares each item's size beyond what its tracks already give out among
// the affected tracks, equally and up to their growth limits; each track
// then grows by the largest share any item planned for it.
template <typename Affects, typename SizeOf>
void TrackSizer::distribute_extra(const std::vector<std::size_t>& group, Affects affects, SizeOf size_of,
                                  Target target) {
  // Indices of tracks planned in this call, so only they are committed and cleared at the end.
  std::vector<std::size_t> touched;
  std::vector<std::size_t> affected;
  std::vector<float> room, incurred;
  for (const std::size_t index : group) {
    const Contribution& item = items_[index];
    affected.clear();
    // Space the item already gets: its tracks plus the gaps between them.
    float used = gaps(item.end - item.start);
    for (std::int32_t i = item.start; i < item.end; ++i) {
      const Track& t = tracks_[static_cast<std::size_t>(i)];
      // For limits, a track without a known limit counts at its base.
      used += target == Target::Base ? t.base : t.limit_or_base();
      if (affects(t)) affected.push_back(static_cast<std::size_t>(i));
    }
    for (const std::size_t i : affected) {
      // planned is reset at a track's first sighting in this call, even if the item turns out to
      // need nothing.
      if (!tracks_[i].touched) tracks_[i].touched = true, tracks_[i].planned = 0, touched.push_back(i);
    }
    // Example: an item of 150 over two tracks of base 40 with gap 10 has extra 150 - 90 = 60.
    float extra = size_of(item) - used;
    if (affected.empty() || !(extra > 0)) continue;
    room.clear();
    for (const std::size_t i : affected) {
      const Track& t = tracks_[i];
      // When raising bases, a track may grow only up to its known limit. When raising limits,
      // there is no bound.
      room.push_back(target == Target::Base && t.limit < kNoLimit ? t.limit - t.base : kNoLimit);
    }
    incurred.assign(affected.size(), 0);
    extra = fill_equally(room, incurred, extra);
    // Beyond the limits: to the tracks whose maximum is intrinsic, or else
    // to all affected tracks.
    if (extra > 0) {
      std::size_t growable = 0;
      for (const std::size_t i : affected) growable += tracks_[i].has_intrinsic_max() ? 1 : 0;
      for (std::size_t k = 0; k < affected.size(); ++k) {
        if (growable == 0 || tracks_[affected[k]].has_intrinsic_max()) {
          // Example: 30 left over two affected tracks with one intrinsic max gives that one track
          // all 30. With none intrinsic, each gets 15.
          incurred[k] += extra / static_cast<float>(growable == 0 ? affected.size() : growable);
        }
      }
    }
    for (std::size_t k = 0; k < affected.size(); ++k) {
      Track& t = tracks_[affected[k]];
      // Tracks take the largest share any item of the group asked for, not the sum, so equal-span
      // items do not add up.
      t.planned = std::max(t.planned, incurred[k]);
    }
  }
  for (const std::size_t i : touched) {
    Track& t = tracks_[i];
    // Applied only now, so every item of the group measured its space against the same sizes.
    if (target == Target::Base) t.base = clean_size(t.base + t.planned);
    else t.limit = clean_size(t.limit_or_base() + t.planned);
    // Cleared so the next call resets planned again.
    t.touched = false;
  }
}

// Items spanning several non-flexible tracks, in groups of equal span taken from smallest to
// largest, so wider items see the growth made for narrower ones. The stable sort keeps document
// order within a group.
void TrackSizer::size_spanning_items() {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].end - items_[i].start > 1 && !items_[i].crosses_flexible) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return items_[a].end - items_[a].start < items_[b].end - items_[b].start;
  });
  using K = TrackBreadth::Kind;
  std::size_t first = 0;
  std::vector<std::size_t> group;
  while (first < order.size()) {
    const std::int32_t span = items_[order[first]].end - items_[order[first]].start;
    group.clear();
    while (first < order.size() && items_[order[first]].end - items_[order[first]].start == span) {
      group.push_back(order[first++]);
    }
    // Bases first: all intrinsic minimums take the minimum contribution, then min-content and
    // max-content minimums are raised to their own contributions.
    distribute_extra(group, [](const Track& t) { return t.has_intrinsic_min(); },
                     [](const Contribution& c) { return c.minimum; }, Target::Base);
    distribute_extra(group, [](const Track& t) { return t.min.kind == K::MinContent || t.min.kind == K::MaxContent; },
                     [](const Contribution& c) { return c.min_content; }, Target::Base);
    distribute_extra(group, [](const Track& t) { return t.min.kind == K::MaxContent; },
                     [](const Contribution& c) { return c.max_content; }, Target::Base);
    // Limits must be at least bases before they grow, or a limit pass could start below the base.
    for (Track& t : tracks_) {
      if (t.limit < t.base) t.limit = t.base;
    }
    // Limits next: intrinsic maximums to min-content, then max-content and auto maximums to
    // max-content.
    distribute_extra(group, [](const Track& t) { return t.has_intrinsic_max(); },
                     [](const Contribution& c) { return c.min_content; }, Target::Limit);
    distribute_extra(group, [](const Track& t) { return t.max.kind == K::MaxContent || t.max.kind == K::Auto; },
                     [](const Contribution& c) { return c.max_content; }, Target::Limit);
  }
}

// Items in flexible tracks give their minimum contribution to the flexible
// tracks with an intrinsic minimum, in proportion to their factors.
void TrackSizer::size_items_crossing_flexible_tracks() {
  // Items here are not grouped, so planned is reset once for all tracks and items combine by max.
  for (Track& t : tracks_) t.planned = 0;
  for (const Contribution& item : items_) {
    if (!item.crosses_flexible) continue;
    float used = gaps(item.end - item.start), factors = 0;
    std::size_t count = 0;
    for (std::int32_t i = item.start; i < item.end; ++i) {
      const Track& t = tracks_[static_cast<std::size_t>(i)];
      used += t.base;
      // Only flexible tracks with an intrinsic minimum can absorb the item's minimum.
      if (t.is_flexible() && t.has_intrinsic_min()) factors += t.max.value, ++count;
    }
    const float extra = item.minimum - used;
    if (count == 0 || !(extra > 0)) continue;
    for (std::int32_t i = item.start; i < item.end; ++i) {
      Track& t = tracks_[static_cast<std::size_t>(i)];
      if (!t.is_flexible() || !t.has_intrinsic_min()) continue;
      // Example: extra 30 over 1fr and 2fr tracks gives 10 and 20. If the factors sum to 0, the
      // extra is split equally.
      const float share = factors > 0 ? extra * t.max.value / factors : extra / static_cast<float>(count);
      t.planned = std::max(t.planned, share);
    }
  }
  for (Track& t : tracks_) {
    t.base = clean_size(t.base + t.planned);
    if (t.limit < t.base) t.limit = t.base;
  }
}

// Grows tracks toward their limits. Run has made every limit finite by now, so each track's room
// is finite.
void TrackSizer::maximize(std::optional<float> available) {
  // With indefinite space, every track takes its limit.
  if (!available) {
    for (Track& t : tracks_) t.base = t.limit;
    return;
  }
  // Only the space not yet used by bases and gaps is shared out, equally and capped at each
  // track's room.
  const float free = *available - total();
  if (!(free > 0)) return;
  std::vector<float> room, given(tracks_.size(), 0);
  for (const Track& t : tracks_) room.push_back(t.limit - t.base);
  fill_equally(room, given, free);
  for (std::size_t i = 0; i < tracks_.size(); ++i) tracks_[i].base = clean_size(tracks_[i].base + given[i]);
}

// The size of one fr over tracks [start, end) filling `space`. A flexible
// track whose base size is more than its share counts as inflexible; the
// tracks with the largest base per factor are the first to drop out.
float TrackSizer::find_fr_size(std::int32_t start, std::int32_t end, float space) const {
  float leftover = space, factors = 0;
  std::vector<std::pair<float, std::size_t>> flexible;  // (base per factor, track)
  for (std::int32_t i = start; i < end; ++i) {
    const Track& t = tracks_[static_cast<std::size_t>(i)];
    if (!t.is_flexible()) {
      leftover -= t.base;
      continue;
    }
    factors += t.max.value;
    // A 0fr track with content ranks first and always drops out, and its base is subtracted from
    // the leftover.
    const float ratio = t.max.value > 0 ? t.base / t.max.value : (t.base > 0 ? kNoLimit : 0);
    flexible.emplace_back(ratio, static_cast<std::size_t>(i));
  }
  std::sort(flexible.begin(), flexible.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // A factor sum below 1 divides by 1: a lone 0.5fr track over 100 gets fr 100, so it takes only
  // 50.
  float fr = leftover / std::max(factors, 1.0f);
  for (const auto& [ratio, i] : flexible) {
    const Track& t = tracks_[i];
    if (!(fr * t.max.value < t.base)) break;
    leftover -= t.base;
    factors -= t.max.value;
    fr = leftover / std::max(factors, 1.0f);
  }
  return clean_size(fr);
}

// Sets flexible bases to fr times factor, never lowering a base. With definite space, fr fills the
// space. Otherwise it comes from the tracks' own bases and the items they hold, kept within the
// inner limits.
void TrackSizer::expand_flexible(std::optional<float> available, float min_inner, float max_inner) {
  const auto count = static_cast<std::int32_t>(tracks_.size());
  bool any = false;
  for (const Track& t : tracks_) any = any || t.is_flexible();
  if (!any) return;
  float fr = 0;
  if (available) {
    // No free space left: flexible tracks keep their current bases.
    if (!(*available - total() > 0)) return;
    fr = find_fr_size(0, count, *available - gaps(count));
  } else {
    for (const Track& t : tracks_) {
      // A track's own fr need is base / factor. A factor of 1 or less uses the base itself, in
      // line with the divide-by-1 rule of find_fr_size.
      if (t.is_flexible()) fr = std::max(fr, t.max.value > 1 ? t.base / t.max.value : t.base);
    }
    for (const Contribution& item : items_) {
      if (item.crosses_flexible) {
        // Each item crossing flexible tracks asks for the fr that would fit its max-content size
        // in its tracks.
        fr = std::max(fr, find_fr_size(item.start, item.end, item.max_content - gaps(item.end - item.start)));
      }
    }
    // Within the container's own limits the fr size follows them.
    float grid = gaps(count);
    for (const Track& t : tracks_) grid += t.is_flexible() ? std::max(t.base, fr * t.max.value) : t.base;
    // If the grid would fall outside the container's inner min or max, fr is recomputed to fill
    // exactly that limit.
    if (grid < min_inner) fr = find_fr_size(0, count, min_inner - gaps(count));
    else if (grid > max_inner) fr = find_fr_size(0, count, max_inner - gaps(count));
  }
  for (Track& t : tracks_) {
    if (t.is_flexible()) t.base = std::max(t.base, clean_size(fr * t.max.value));
  }
}

// The step order matters: base sizes from content, limits made finite, growth to limits, then
// flexible expansion and auto stretching, each reading the sizes left by the one before.
void TrackSizer::run(std::optional<float> available, float min_inner, float max_inner, bool stretch_auto_tracks) {
  size_single_span_items();
  size_spanning_items();
  size_items_crossing_flexible_tracks();
  for (Track& t : tracks_) {
    // Tracks still without a limit (fr maximums, or intrinsic ones no item reached) are capped at
    // their base, so maximize does not grow them.
    if (t.limit >= kNoLimit) t.limit = t.base;
  }
  maximize(available);
  expand_flexible(available, min_inner, max_inner);
  // With an indefinite size, a minimum size still gives room to stretch.
  const float room = available ? *available : (min_inner < kNoLimit ? min_inner : 0);
  if (stretch_auto_tracks) {
    const float free = room - total();
    std::size_t autos = 0;
    for (const Track& t : tracks_) autos += t.max.kind == TrackBreadth::Kind::Auto ? 1 : 0;
    // Free space is split equally among tracks with an auto maximum, and each base grows by free /
    // autos.
    if (free > 0 && autos > 0) {
      for (Track& t : tracks_) {
        if (t.max.kind == TrackBreadth::Kind::Auto) t.base += free / static_cast<float>(autos);
      }
    }
  }
}

// ------------------------------------------------------------------ layout

class GridLayout {
 public:
  // Holds the per-run state: resolved items, both track lists and the inner sizes. Run fills them
  // in order, and each later step reads what earlier steps wrote.
  explicit GridLayout(Container& c) : c_(c), s_(*c.style) {}
  void run();

 private:
  std::vector<Track> make_tracks(const std::vector<TrackSize>& explicit_tracks, std::int32_t count,
                                 std::int32_t low, std::optional<float> available) const;
  std::vector<Contribution> column_contributions() const;
  void resolve_widths();
  std::vector<Contribution> row_contributions() const;
  void position_tracks(std::vector<Track>& tracks, float start, float space, float gap,
                       std::optional<AlignContent> mode) const;
  void place_in_areas();
  void place_out_of_flow();

  Container& c_;
  const Style& s_;
  // Set first by run; percentages of items resolve against it.
  float inner_width_ = 0;
  std::optional<float> inner_height_;
  float column_gap_ = 0, row_gap_ = 0;
  std::int32_t column_low_ = 0, row_low_ = 0;  // explicit line 0 sits at track index -low
  std::vector<GridItem> items_;
  std::vector<Track> columns_, rows_;
};

// Track i corresponds to explicit entry i + low. Example: with low -2, tracks 0 and 1 are implicit
// and get a default TrackSize, and track 2 is explicit entry 0.
std::vector<Track> GridLayout::make_tracks(const std::vector<TrackSize>& explicit_tracks, std::int32_t count,
                                           std::int32_t low, std::optional<float> available) const {
  std::vector<Track> tracks;
  tracks.reserve(static_cast<std::size_t>(count));
  // Entries past kMaxTracks are ignored, matching the explicit counts used in placement.
  const auto explicit_count = static_cast<std::int32_t>(std::min<std::size_t>(explicit_tracks.size(), kMaxTracks));
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t j = i + low;
    const TrackSize size = j >= 0 && j < explicit_count ? explicit_tracks[static_cast<std::size_t>(j)] : TrackSize{};
    tracks.push_back(make_track(size, available));
  }
  return tracks;
}

// From the start of the first track to the end of the last, so gaps and alignment spacing inside
// the area count. Requires end > start and positioned tracks.
float area_size(const std::vector<Track>& tracks, std::int32_t start, std::int32_t end) {
  const Track& last = tracks[static_cast<std::size_t>(end - 1)];
  return last.position + last.base - tracks[static_cast<std::size_t>(start)].position;
}

bool spans_flexible(const std::vector<Track>& tracks, std::int32_t start, std::int32_t end) {
  for (std::int32_t i = start; i < end; ++i) {
    if (tracks[static_cast<std::size_t>(i)].is_flexible()) return true;
  }
  return false;
}

bool spans_auto_min(const std::vector<Track>& tracks, std::int32_t start, std::int32_t end) {
  for (std::int32_t i = start; i < end; ++i) {
    if (tracks[static_cast<std::size_t>(i)].min.kind == TrackBreadth::Kind::Auto) return true;
  }
  return false;
}

// The outer contributions of one item on one axis given its measured
// min- and max-content sizes and its size limits.
Contribution contribution(const std::vector<Track>& tracks, std::int32_t start, std::int32_t end,
                          std::optional<float> preferred, Dimension min_size, float min, float max,
                          float margins, float min_content, float max_content) {
  Contribution c;
  c.start = start;
  c.end = end;
  c.crosses_flexible = spans_flexible(tracks, start, end);
  c.min_content = clamp_size(preferred.value_or(min_content), min, max) + margins;
  c.max_content = clamp_size(preferred.value_or(max_content), min, max) + margins;
  // Minimum contribution: a preferred size gives the min-content size, and an explicit min-size
  // gives that min.
  if (preferred) {
    c.minimum = c.min_content;
  } else if (min_size.kind != Dimension::Kind::Auto) {
    c.minimum = min + margins;
  } else if (spans_auto_min(tracks, start, end) && (end - start == 1 || !c.crosses_flexible)) {
    c.minimum = c.min_content;  // the automatic minimum: the content
  } else {
    // Otherwise only the floor: with no min-size, 20 of padding and border plus 10 of margins
    // gives 30.
    c.minimum = min + margins;
  }
  return c;
}

// Columns are not sized yet, so percentage widths resolve against nothing and the item is measured
// at min-content and max-content widths.
std::vector<Contribution> GridLayout::column_contributions() const {
  std::vector<Contribution> out;
  out.reserve(items_.size());
  for (const GridItem& item : items_) {
    const Leaf& leaf = c_.leaves[item.leaf];
    const Style& s = *leaf.style;
    std::optional<float> preferred = resolve(s.size.width, std::nullopt);
    std::optional<float> known_height = resolve(s.size.height, std::nullopt);
    if (preferred) preferred = clean_size(*preferred);
    if (known_height) known_height = clean_size(*known_height);
    float min_content = 0, max_content = 0;
    if (!preferred) {
      min_content = measure_leaf(c_, leaf, std::nullopt, known_height, AvailableSpace::min_content(),
                                 AvailableSpace::max_content(), false).width;
      max_content = measure_leaf(c_, leaf, std::nullopt, known_height, AvailableSpace::max_content(),
                                 AvailableSpace::max_content(), false).width;
    }
    // The min width never falls below the item's own padding and border.
    const float min = std::max(resolve_min(s.min_size.width, std::nullopt), item.edges.width);
    out.push_back(contribution(columns_, item.column_start, item.column_end, preferred, s.min_size.width, min,
                               resolve_max(s.max_size.width, std::nullopt),
                               item.margins.px.left + item.margins.px.right, min_content, max_content));
  }
  return out;
}

// Each item's used width in its column area.
void GridLayout::resolve_widths() {
  for (GridItem& item : items_) {
    const Leaf& leaf = c_.leaves[item.leaf];
    const Style& s = *leaf.style;
    const float area = area_size(columns_, item.column_start, item.column_end);
    const float margins = item.margins.px.left + item.margins.px.right;
    const float min = std::max(resolve_min(s.min_size.width, area), item.edges.width);
    const float max = resolve_max(s.max_size.width, area);
    float width = 0;
    // Now that the area is known, percentage widths resolve against it.
    if (const auto preferred = resolve(s.size.width, area)) {
      width = clean_size(*preferred);
    } else if (item.justify == Align::Stretch && !item.margins.is_auto.left && !item.margins.is_auto.right) {
      width = area - margins;
    } else {
      auto known_height = resolve(s.size.height, std::nullopt);
      if (known_height) known_height = clean_size(*known_height);
      // Otherwise the item is measured to fit in the area minus margins, floored at 0.
      width = measure_leaf(c_, leaf, std::nullopt, known_height, AvailableSpace::definite(std::max(area - margins, 0.0f)),
                           AvailableSpace::max_content()).width;
    }
    item.width = clamp_size(clean_size(width), min, max);
  }
}

// Heights are measured at each item's used width, so resolve_widths must run before this.
std::vector<Contribution> GridLayout::row_contributions() const {
  std::vector<Contribution> out;
  out.reserve(items_.size());
  for (const GridItem& item : items_) {
    const Leaf& leaf = c_.leaves[item.leaf];
    const Style& s = *leaf.style;
    std::optional<float> preferred = resolve(s.size.height, std::nullopt);
    if (preferred) preferred = clean_size(*preferred);
    float min_content = 0, max_content = 0;
    if (!preferred) {
      min_content = measure_leaf(c_, leaf, item.width, std::nullopt, AvailableSpace::definite(item.width),
                                 AvailableSpace::min_content()).height;
      max_content = measure_leaf(c_, leaf, item.width, std::nullopt, AvailableSpace::definite(item.width),
                                 AvailableSpace::max_content()).height;
    }
    const float min = std::max(resolve_min(s.min_size.height, std::nullopt), item.edges.height);
    out.push_back(contribution(rows_, item.row_start, item.row_end, preferred, s.min_size.height, min,
                               resolve_max(s.max_size.height, std::nullopt),
                               item.margins.px.top + item.margins.px.bottom, min_content, max_content));
  }
  return out;
}

// Lays tracks out from `start`, with free space spread by the alignment mode. Start and stretch
// align to the start, since stretching was already done by the sizer.
void GridLayout::position_tracks(std::vector<Track>& tracks, float start, float space, float gap,
                                 std::optional<AlignContent> mode) const {
  float used = gap * static_cast<float>(tracks.empty() ? 0 : tracks.size() - 1);
  for (const Track& t : tracks) used += t.base;
  AlignContent m = mode.value_or(AlignContent::Start);
  if (m == AlignContent::Start || m == AlignContent::Stretch) m = AlignContent::FlexStart;
  if (m == AlignContent::End) m = AlignContent::FlexEnd;
  // Leading and between spacing come from the space left after the tracks and gaps.
  const Spacing spacing = distribute(m, space - used, tracks.size());
  float cursor = start + spacing.leading;
  for (Track& t : tracks) {
    t.position = cursor;
    // Spacing between tracks adds to the gap.
    cursor += t.base + gap + spacing.between;
  }
}

// Offset of a box of `size` (plus margins) within an area of `area`.
float align_in_area(Align align, bool auto_start, bool auto_end, float area, float outer) {
  const float free = area - outer;
  if (auto_start || auto_end) {
    if (free <= 0 || !auto_start) return 0;
    return auto_end ? free / 2 : free;
  }
  switch (align) {
    case Align::End: return free;
    case Align::Center: return free / 2;
    default: return 0;
  }
}

// Heights are resolved here, the same way widths were, against the final row areas. The box is
// then placed at its area's origin plus margin and alignment offset.
void GridLayout::place_in_areas() {
  for (GridItem& item : items_) {
    const Leaf& leaf = c_.leaves[item.leaf];
    const Style& s = *leaf.style;
    const Track& column = columns_[static_cast<std::size_t>(item.column_start)];
    const Track& row = rows_[static_cast<std::size_t>(item.row_start)];
    const float area_w = area_size(columns_, item.column_start, item.column_end);
    const float area_h = area_size(rows_, item.row_start, item.row_end);
    const Margins& m = item.margins;
    const float min = std::max(resolve_min(s.min_size.height, area_h), item.edges.height);
    const float max = resolve_max(s.max_size.height, area_h);
    float height = 0;
    if (const auto preferred = resolve(s.size.height, area_h)) {
      height = clean_size(*preferred);
    } else if (item.align == Align::Stretch && !m.is_auto.top && !m.is_auto.bottom) {
      height = area_h - m.px.top - m.px.bottom;
    } else {
      height = measure_leaf(c_, leaf, item.width, std::nullopt, AvailableSpace::definite(item.width),
                            AvailableSpace::max_content()).height;
    }
    item.height = clamp_size(clean_size(height), min, max);

    // Relative offsets are applied last, after alignment within the area.
    Layout& box = c_.boxes[item.leaf];
    box.width = item.width;
    box.height = item.height;
    box.x = column.position + m.px.left +
            align_in_area(item.justify, m.is_auto.left, m.is_auto.right, area_w, item.width + m.px.left + m.px.right);
    box.y = row.position + m.px.top +
            align_in_area(item.align, m.is_auto.top, m.is_auto.bottom, area_h, item.height + m.px.top + m.px.bottom);
    apply_relative_offset(box, s, area_w, area_h);
  }
}

// An out-of-flow leaf's edges on one axis: the grid lines it names, or the
// padding edges where a line is auto, unknown or outside the grid.
// `from_lines` is clear when neither edge came from a line.
struct Edge {
  float start = 0, end = 0;
  bool from_lines = false;
};
// Same line numbering as resolve_axis, shifted by -low to track indices. Index count names the
// grid's last line, and lines outside the grid count as auto.
Edge line_edges(const GridLine& line, const std::vector<Track>& tracks, std::int32_t explicit_count,
                std::int32_t low, float padding_start, float padding_end) {
  const auto count = static_cast<std::int32_t>(tracks.size());
  auto index = [&](GridPlacement p) -> std::optional<std::int32_t> {
    if (p.kind != GridPlacement::Kind::Line || p.value == 0) return std::nullopt;
    const std::int32_t n = std::clamp(p.value, -kLineLimit, kLineLimit);
    const std::int32_t i = (n > 0 ? n - 1 : explicit_count + 1 + n) - low;
    if (i < 0 || i > count) return std::nullopt;
    return i;
  };
  std::optional<std::int32_t> a = index(line.start), b = index(line.end);
  // Reversed lines are swapped, and a repeated line keeps only the start.
  if (a && b && *a > *b) std::swap(a, b);
  if (a && b && *a == *b) b.reset();
  // A span extends from the known line only if the result stays inside the grid; otherwise that
  // edge stays auto.
  if (a && !b && line.end.kind == GridPlacement::Kind::Span) {
    const std::int32_t e = *a + clamp_span(line.end.value);
    if (e <= count) b = e;
  }
  if (b && !a && line.start.kind == GridPlacement::Kind::Span) {
    const std::int32_t s = *b - clamp_span(line.start.value);
    if (s >= 0) a = s;
  }
  Edge edge{padding_start, padding_end};
  // With no tracks, both edges stay on the padding edges.
  if (count == 0) return edge;
  auto start_of = [&](std::int32_t i) {
    // Line count sits at the end of the last track.
    if (i < count) return tracks[static_cast<std::size_t>(i)].position;
    const Track& last = tracks.back();
    return last.position + last.base;
  };
  auto end_of = [&](std::int32_t i) {
    if (i == 0) return tracks.front().position;
    const Track& t = tracks[static_cast<std::size_t>(i - 1)];
    return t.position + t.base;
  };
  if (a) edge.start = start_of(*a);
  if (b) edge.end = end_of(*b);
  edge.from_lines = a || b;
  return edge;
}

// Reads used_height for the bottom padding edge, so run calls this only after the rows are sized.
void GridLayout::place_out_of_flow() {
  const auto explicit_columns =
      static_cast<std::int32_t>(std::min<std::size_t>(s_.grid_template_columns.size(), kMaxTracks));
  const auto explicit_rows = static_cast<std::int32_t>(std::min<std::size_t>(s_.grid_template_rows.size(), kMaxTracks));
  const float left = c_.border.left, right = c_.width - c_.border.right;
  const float top = c_.border.top, bottom = c_.used_height - c_.border.bottom;
  for (std::size_t i = 0; i < c_.leaves.size(); ++i) {
    const Style& s = *c_.leaves[i].style;
    if (s.position != Position::Absolute) continue;
    const Edge x = line_edges(s.grid_column, columns_, explicit_columns, column_low_, left, right);
    const Edge y = line_edges(s.grid_row, rows_, explicit_rows, row_low_, top, bottom);
    // Reversed edges give a zero extent, not a negative one.
    const Area block{x.start, y.start, std::max(x.end - x.start, 0.0f), std::max(y.end - y.start, 0.0f)};
    // Without lines on an axis, the static position is the content edge,
    // as for the sole item of an area covering the content box.
    Area static_area = block;
    // Without lines on an axis, the static area spans the content box on that axis.
    if (!x.from_lines) static_area.x = c_.content_x(), static_area.width = inner_width_;
    if (!y.from_lines) {
      static_area.y = c_.content_y();
      static_area.height = std::max(bottom - c_.padding.bottom - static_area.y, 0.0f);
    }
    c_.boxes[i] = place_absolute(c_, c_.leaves[i], block, static_area, 0, 0);
  }
}

// The item's own value wins, then the container's items value, then stretch. FlexEnd maps to End,
// and any value not listed maps to Start.
Align self_alignment(std::optional<Align> self, std::optional<Align> items) {
  switch (self ? *self : items.value_or(Align::Stretch)) {
    case Align::End:
    case Align::FlexEnd: return Align::End;
    case Align::Center: return Align::Center;
    case Align::Stretch: return Align::Stretch;
    default: return Align::Start;
  }
}

// Fills the layout in a fixed order: placement, column sizing, widths, row sizing and used height,
// in-flow placement, then out-of-flow placement.
void GridLayout::run() {
  inner_width_ = c_.inner_width();
  inner_height_ = c_.inner_height();
  column_gap_ = std::max(resolve(s_.gap.width, inner_width_), 0.0f);
  // Percentage row gaps resolve against 0 when rows ignore the height, or when the inner height is
  // unknown.
  row_gap_ = std::max(resolve(s_.gap.height, s_.rows_ignore_height ? 0.0f : inner_height_.value_or(0)), 0.0f);
  const auto explicit_columns =
      static_cast<std::int32_t>(std::min<std::size_t>(s_.grid_template_columns.size(), kMaxTracks));
  const auto explicit_rows = static_cast<std::int32_t>(std::min<std::size_t>(s_.grid_template_rows.size(), kMaxTracks));

  for (std::size_t i = 0; i < c_.leaves.size(); ++i) {
    const Style& s = *c_.leaves[i].style;
    // Absolute leaves take no cells. They are placed by place_out_of_flow.
    if (s.position == Position::Absolute) continue;
    GridItem item;
    item.leaf = i;
    item.row_span = resolve_axis(s.grid_row, explicit_rows);
    item.column_span = resolve_axis(s.grid_column, explicit_columns);
    item.margins = resolve_margins(s, inner_width_);
    item.edges = padding_border(s, inner_width_);
    item.justify = self_alignment(s.justify_self, s_.justify_items);
    item.align = self_alignment(s.align_self, s_.align_items);
    items_.push_back(item);
  }
  const GridShape shape = place_items(items_, explicit_columns, explicit_rows);
  column_low_ = shape.column_low;
  row_low_ = shape.row_low;
  // Column percentages resolve against the inner width. Row percentages resolve against the inner
  // height, unless rows ignore it.
  columns_ = make_tracks(s_.grid_template_columns, shape.columns, column_low_, inner_width_);
  rows_ = make_tracks(s_.grid_template_rows, shape.rows, row_low_,
                      s_.rows_ignore_height ? std::nullopt : inner_height_);

  const float edges_y = c_.padding.top + c_.padding.bottom + c_.border.top + c_.border.bottom;
  float min_inner_h = std::max(c_.min_height - edges_y, 0.0f);
  float max_inner_h = c_.max_height < kNoLimit ? std::max(c_.max_height - edges_y, 0.0f) : kNoLimit;
  // The rows' own view of the height: none when they ignore it.
  const std::optional<float> rows_height = s_.rows_ignore_height ? std::nullopt : inner_height_;
  // Rows that ignore the height also ignore the min and max height.
  if (s_.rows_ignore_height) min_inner_h = 0, max_inner_h = kNoLimit;
  const auto stretches = [](std::optional<AlignContent> mode) {
    return !mode || *mode == AlignContent::Stretch;
  };

  const std::vector<Contribution> by_column = column_contributions();
  // Columns get the inner width as available space, minimum and maximum at once.
  TrackSizer(columns_, by_column, column_gap_).run(inner_width_, inner_width_, inner_width_,
                                                   stretches(s_.justify_content));
  // Columns are positioned before resolve_widths, which measures areas from track positions.
  position_tracks(columns_, c_.content_x(), inner_width_, column_gap_, s_.justify_content);
  resolve_widths();

  const std::vector<Contribution> by_row = row_contributions();
  TrackSizer(rows_, by_row, row_gap_).run(rows_height, min_inner_h, max_inner_h, stretches(s_.align_content));
  float rows_total = row_gap_ * static_cast<float>(rows_.empty() ? 0 : rows_.size() - 1);
  for (const Track& t : rows_) rows_total += t.base;
  // A definite height is used as is. Otherwise the rows' extent, clamped to the inner min and max,
  // becomes the inner height.
  const float inner_h = rows_height ? *rows_height : clamp_size(rows_total, min_inner_h, max_inner_h);
  // A set height wins; otherwise the inner height plus padding and border, clamped to min and max
  // height.
  c_.used_height = c_.height ? *c_.height : clamp_size(inner_h + edges_y, c_.min_height, c_.max_height);
  position_tracks(rows_, c_.content_y(), inner_h, row_gap_, s_.align_content);

  place_in_areas();
  place_out_of_flow();
}

}  // namespace

// Boxes are reset to one default layout per leaf, then each in-flow and absolute leaf is filled in
// by the layout run.
void solve_grid(Container& container) {
  container.boxes.assign(container.leaves.size(), Layout{});
  GridLayout(container).run();
}

}  // namespace zelvo::layout::flexgrid
