/*
 * Reads a grid container's track, gap, area and alignment properties from raw style text and
 * builds a layout-engine tree from them: one leaf per child and a root that holds the tracks.
 * layout_grid builds that tree and hands it to the shared flex/grid solver, which lays out and
 * places the children. Track lists parse into TrackSize pairs through track_of, with repeat()
 * expanded and capped at the engine's track limit. Named areas from grid-template-areas turn into
 * line placements for the children that name them, and they also imply the track count when no
 * explicit tracks are given.
 */
#include "layout/grid.hpp"

#include <algorithm>
#include <cmath>

#include "error.hpp"
#include "layout/box_model.hpp"
#include "numeric.hpp"

namespace zelvo::layout::grid {

namespace fg = flexgrid;
using flex::item_style_with_width;
using flex::solve_and_place;

namespace {

using fg::TrackBreadth;
using fg::TrackSize;
using box_model::raw;
using value::trim_white_space;

// Lengths in grid container properties resolve em against this size.
constexpr float kGridFontSize = 16.0f;

// Turns the raw property pointer into an optional view; a missing property gives nullopt.
std::optional<std::string_view> raw_view(const style::cascade::ComputedStyle& style, std::string_view name) {
  if (const std::string* v = raw(style, name)) return std::string_view(*v);
  return std::nullopt;
}

// The number before `suffix` (trimmed), when the text ends with it.
std::optional<float> number_before(std::string_view text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return std::nullopt;
  // For example, "1.5fr" with suffix "fr" parses "1.5". Text without the suffix, or with an
  // unparsable number, gives nullopt.
  return numeric::parse_float(trim_white_space(text.substr(0, text.size() - suffix.size())));
}

// An optional "+" and ASCII digits only, at most `limit`.
std::optional<uint64_t> parse_count(std::string_view text, uint64_t limit) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = uint64_t(c - '0');
    // This check rejects a value before it can pass the limit. With limit 65535, "65536" fails at
    // the last digit, because 6553 is more than (65535-6)/10 = 6552.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

TrackBreadth minimum_breadth(std::string_view part) {
  if (auto n = number_before(part, "%")) return TrackBreadth::percent(*n / 100.0f);
  // An fr minimum becomes auto, so "minmax(1fr, 2fr)" gets an auto minimum and a 2fr maximum.
  if (part.ends_with("fr")) return TrackBreadth::auto_();  // a flexible minimum is not allowed
  if (auto px = value::parse_px(part, kGridFontSize)) return TrackBreadth::length(*px);
  return TrackBreadth::auto_();
}

TrackBreadth maximum_breadth(std::string_view part) {
  if (auto n = number_before(part, "fr")) return TrackBreadth::fr(*n);
  if (auto n = number_before(part, "%")) return TrackBreadth::percent(*n / 100.0f);
  if (auto px = value::parse_px(part, kGridFontSize)) return TrackBreadth::length(*px);
  return TrackBreadth::auto_();
}

// Drops every quoted string (both quotes included); a quote without a
// partner drops the rest.
std::string without_quoted_strings(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\'' && c != '"') {
      out.push_back(c);
      continue;
    }
    const std::size_t close = text.find(c, i + 1);
    if (close == std::string_view::npos) break;
    i = close;
  }
  return out;
}

fg::Align horizontal_keyword(std::string_view t) {
  if (t == "start" || t == "left" || t == "flex-start") return fg::Align::Start;
  if (t == "end" || t == "right" || t == "flex-end") return fg::Align::End;
  if (t == "center") return fg::Align::Center;
  // Any other keyword, such as "stretch" or "normal", stretches.
  return fg::Align::Stretch;
}

bool is_auto_keyword(std::string_view t) {
  if (t.size() != 4) return false;
  // This compares case-insensitively, so "AUTO" and "Auto" match.
  for (std::size_t i = 0; i < 4; ++i)
    if ((t[i] | 0x20) != "auto"[i]) return false;
  return true;
}

}  // namespace

TrackSize track_of(std::string_view text) {
  const auto t = trim_white_space(text);
  // For example, "minmax(100px, 1fr)" gives a 100px minimum and a 1fr maximum. Text without a
  // comma falls through to the single-value cases below.
  if (t.starts_with("minmax(") && t.size() > 7 && t.ends_with(")")) {
    const auto inner = t.substr(7, t.size() - 8);
    const std::size_t comma = inner.find(',');
    if (comma != std::string_view::npos)
      return {minimum_breadth(trim_white_space(inner.substr(0, comma))),
              maximum_breadth(trim_white_space(inner.substr(comma + 1)))};
  }
  if (t == "min-content") return {TrackBreadth::min_content(), TrackBreadth::min_content()};
  if (t == "max-content") return {TrackBreadth::max_content(), TrackBreadth::max_content()};
  // A bare fr track gets an auto minimum, so "2fr" is {auto, 2fr}.
  if (auto n = number_before(t, "fr")) return {TrackBreadth::auto_(), TrackBreadth::fr(*n)};
  if (auto n = number_before(t, "%")) return {TrackBreadth::percent(*n / 100.0f), TrackBreadth::percent(*n / 100.0f)};
  if (auto px = value::parse_px(t, kGridFontSize)) return {TrackBreadth::length(*px), TrackBreadth::length(*px)};
  // Unrecognized text gets a default TrackSize.
  return {};
}

std::vector<TrackSize> grid_tracks(std::optional<std::string_view> text) {
  std::vector<TrackSize> out;
  if (!text) return out;
  const auto t = trim_white_space(*text);
  if (t.empty() || t == "none") return out;
  // The engine takes at most kMaxTracks tracks; a repeat() count is capped
  // before it is expanded, so a huge count cannot exhaust memory.
  const std::size_t limit = std::size_t(fg::kMaxTracks);
  for (auto token : value::css_value_tokens(t)) {
    // Tokens after the limit are ignored.
    if (out.size() >= limit) break;
    const auto tt = trim_white_space(token);
    if (tt.starts_with("repeat(") && tt.size() >= 8 && tt.ends_with(")")) {
      const auto inner = tt.substr(7, tt.size() - 8);
      const std::size_t comma = inner.find(',');
      if (comma != std::string_view::npos) {
        // For example, "repeat(3, 1fr 2fr)" gives six tracks: 1fr 2fr repeated three times. A
        // count that is not plain digits, such as auto-fill, falls through and the whole token
        // goes to track_of.
        if (auto count = parse_count(trim_white_space(inner.substr(0, comma)), UINT64_MAX)) {
          std::vector<TrackSize> pattern;
          for (auto p : value::css_value_tokens(inner.substr(comma + 1))) pattern.push_back(track_of(p));
          // A repeat() with nothing after the comma adds no tracks.
          if (pattern.empty()) continue;
          // Capping first keeps the loop short, even for a count near UINT64_MAX.
          const uint64_t repeats = std::min<uint64_t>(*count, limit);
          for (uint64_t r = 0; r < repeats && out.size() < limit; ++r)
            for (const auto& track : pattern) {
              if (out.size() >= limit) break;
              out.push_back(track);
            }
          continue;
        }
      }
    }
    out.push_back(track_of(token));
  }
  return out;
}

std::vector<TrackSize> axis_tracks(const style::cascade::ComputedStyle& style, std::string_view property,
                                   bool columns) {
  // The longhand wins when it gives any tracks; only then are grid-template and grid consulted.
  auto tracks = grid_tracks(raw_view(style, property));
  if (!tracks.empty()) return tracks;
  const std::string* shorthand = raw(style, "grid-template");
  if (!shorthand) shorthand = raw(style, "grid");
  if (!shorthand) return {};
  const std::size_t slash = shorthand->find('/');
  if (slash == std::string::npos) return {};
  const std::string_view whole(*shorthand);
  // Rows come before the first slash and columns after it, with area strings dropped. For example,
  // "'a b' 100px / 1fr 2fr" gives the row "100px" and the columns "1fr 2fr".
  const std::string rest = without_quoted_strings(columns ? whole.substr(slash + 1) : whole.substr(0, slash));
  const auto trimmed = trim_white_space(rest);
  if (trimmed.empty()) return {};
  return grid_tracks(trimmed);
}

// When there are no explicit tracks, `count` default tracks are used, taken from the named areas.
// For example, areas two columns wide give two default column tracks.
std::vector<TrackSize> fill_tracks(std::vector<TrackSize> explicit_tracks, std::size_t count) {
  if (!explicit_tracks.empty()) return explicit_tracks;
  return std::vector<TrackSize>(std::min(count, std::size_t(fg::kMaxTracks)), TrackSize{});
}

fg::GridPlacement grid_placement(std::string_view text) {
  // "span 2" gives a span of 2. "span" alone fails the count and then fails the digit parse below,
  // so it falls back to the default.
  if (text.size() >= 4 && text.starts_with("span"))
    if (auto count = parse_count(trim_white_space(text.substr(4)), 65535))
      return fg::GridPlacement::span(int32_t(*count));
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return {};
  int32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return {};
    value = value * 10 + (c - '0');
    // Stopping at 32768 allows "-32768" once the sign is applied, while the check after the loop
    // rejects "+32768". Lines stay within -32768 to 32767.
    if (value > 32768) return {};
  }
  if (negative) value = -value;
  if (value > 32767) return {};
  return fg::GridPlacement::line(value);
}

std::optional<fg::GridLine> grid_line(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const auto t = trim_white_space(*text);
  // Empty or "auto" gives nullopt, so the leaf keeps its default placement.
  if (t.empty() || is_auto_keyword(t)) return std::nullopt;
  const std::size_t slash = t.find('/');
  if (slash == std::string_view::npos) return fg::GridLine{grid_placement(t), fg::GridPlacement::auto_()};
  return fg::GridLine{grid_placement(trim_white_space(t.substr(0, slash))),
                      grid_placement(trim_white_space(t.substr(slash + 1)))};
}

float gap_axis(const style::cascade::ComputedStyle& style, std::string_view property) {
  const std::string* v = raw(style, property);
  // When the longhand is missing, the whole "gap" text is read instead. Text that parse_px cannot
  // read gives 0.
  if (!v) v = raw(style, "gap");
  if (!v) return 0;
  return value::parse_px(*v, kGridFontSize).value_or(0.0f);
}

std::unordered_map<std::string, AreaBounds> named_areas(const style::cascade::ComputedStyle& style) {
  std::unordered_map<std::string, AreaBounds> areas;
  const std::string* v = raw(style, "grid-template-areas");
  if (!v) return areas;
  const std::string_view text(*v);
  // Rows and columns beyond the engine's track limit are ignored, which
  // also keeps every index within 16 bits.
  const std::size_t limit = std::size_t(fg::kMaxTracks);
  std::size_t row = 0, pos = 0;
  while (row < limit) {
    const std::size_t open = text.find_first_of("'\"", pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find(text[open], open + 1);
    if (close == std::string_view::npos) break;
    // Each quoted string is one row, with tokens split on white space. For example, "'a a' 'b c'"
    // gives area a on row 0, columns 0 to 1, and areas b and c on row 1.
    const auto tokens = value::split_white_space(text.substr(open + 1, close - open - 1));
    for (std::size_t column = 0; column < tokens.size() && column < limit; ++column) {
      // A "." token is an empty cell and makes no area.
      if (tokens[column] == ".") continue;
      const auto r = int16_t(row), c = int16_t(column);
      // A repeated name widens the first bounds it made to the smallest rectangle that covers
      // every cell carrying that name.
      auto [it, inserted] = areas.try_emplace(std::string(tokens[column]), AreaBounds{r, r, c, c});
      if (inserted) continue;
      AreaBounds& a = it->second;
      a.first_row = std::min(a.first_row, r);
      a.last_row = std::max(a.last_row, r);
      a.first_column = std::min(a.first_column, c);
      a.last_column = std::max(a.last_column, c);
    }
    ++row;
    pos = close + 1;
  }
  return areas;
}

std::optional<fg::Align> justify_self_of(const style::cascade::ComputedStyle& style) {
  const std::string* v = raw(style, "justify-self");
  if (!v) return std::nullopt;
  const auto t = trim_white_space(*v);
  // Returning nullopt leaves the leaf's justify_self unset.
  if (t == "auto") return std::nullopt;
  return horizontal_keyword(t);
}

fg::Align justify_items_of(const style::cascade::ComputedStyle& style) {
  const std::string* v = raw(style, "justify-items");
  // Without the property, items stretch.
  return v ? horizontal_keyword(trim_white_space(*v)) : fg::Align::Stretch;
}

namespace {

// The engine tree of a grid container of content width `width`: a leaf per
// child, in child order, under the root it returns. With the container's
// resolved style the root is its padding box (flex::root_box) and the
// out-of-flow children it does not place get their static position only;
// without, the root is the bare content box (for intrinsic widths).
fg::NodeId build_tree(const boxgen::LayoutBox& box, const std::vector<boxgen::LayoutBox>& children,
                      float font_size, float width, fg::Tree& tree, std::vector<fg::NodeId>& leaves,
                      const value::BoxStyle* container = nullptr) {
  // This flag only matters when the container's resolved style is given.
  const bool positioned = container && container->position != value::Position::Static;
  const auto areas = named_areas(box.style);
  leaves.reserve(children.size());
  for (std::size_t i = 0; i < children.size(); ++i) {
    const auto& child = children[i];
    // A grid item keeps its own width: the basis means nothing in a grid.
    fg::Style leaf = item_style_with_width(child, font_size);
    flex::keep_content_size(child, leaf);
    if (container) flex::static_position_only(child, positioned, leaf);
    leaf.justify_self = justify_self_of(child.style);
    bool in_area = false;
    if (!areas.empty())
      if (const std::string* name = raw(child.style, "grid-area"))
        if (auto it = areas.find(std::string(trim_white_space(*name))); it != areas.end()) {
          const AreaBounds& a = it->second;
          leaf.grid_row = {fg::GridPlacement::line(a.first_row + 1), fg::GridPlacement::line(a.last_row + 2)};
          leaf.grid_column = {fg::GridPlacement::line(a.first_column + 1),
                              fg::GridPlacement::line(a.last_column + 2)};
          in_area = true;
        }
    // A matched grid-area takes the place of grid-column and grid-row.
    if (!in_area) {
      if (auto line = grid_line(raw_view(child.style, "grid-column"))) leaf.grid_column = *line;
      if (auto line = grid_line(raw_view(child.style, "grid-row"))) leaf.grid_row = *line;
    }
    // Each leaf records its child index i, which ties the leaf back to children[i].
    const auto id = tree.new_leaf(leaf, i);
    if (!id) error::panic("grid leaf");
    leaves.push_back(*id);
  }

  std::size_t implied_columns = 0, implied_rows = 0;
  for (const auto& [name, a] : areas) {
    // The area farthest right and farthest down set the number of implied tracks. With no areas,
    // both stay 0.
    implied_columns = std::max(implied_columns, std::size_t(a.last_column) + 1);
    implied_rows = std::max(implied_rows, std::size_t(a.last_row) + 1);
  }

  fg::Style root;
  root.display = fg::Display::Grid;
  root.position = fg::Position::Relative;
  // The container's height gives the root's used height only: the rows
  // keep their content's sizes and the block layout applies that height
  // afterwards, as it does for any box.
  if (container) flex::root_box(*container, width, root);
  else root.size.width = fg::Dimension::length(width);
  root.rows_ignore_height = true;
  root.grid_template_columns =
      fill_tracks(axis_tracks(box.style, "grid-template-columns", true), implied_columns);
  root.grid_template_rows = fill_tracks(axis_tracks(box.style, "grid-template-rows", false), implied_rows);
  root.gap = {fg::LengthPercentage::length(gap_axis(box.style, "column-gap")),
              fg::LengthPercentage::length(gap_axis(box.style, "row-gap"))};
  const value::LayoutStyle& props = box.layout_style();
  if (props.justify_content) root.justify_content = flex::engine_justify(*props.justify_content);
  root.justify_items = justify_items_of(box.style);
  root.align_items = flex::engine_align(props.align_items);
  const auto root_id = tree.new_root(root, leaves);
  if (!root_id) error::panic("grid root");
  return *root_id;
}

}  // namespace

float layout_grid(const boxgen::LayoutBox& box, const value::BoxStyle& s, block::LayoutContext& ctx, float x,
                  float y, float width, std::vector<fragment::Fragment>& out) {
  const auto* children = box.child_boxes();
  // A grid without child boxes adds no height and no fragments.
  if (!children || children->empty()) return 0;
  fg::Tree tree;
  // Items are laid out at the exact widths they were measured at: a width
  // rounded down can wrap a line that exactly filled its column, making the
  // cell taller than its row.
  tree.set_rounding(false);
  std::vector<fg::NodeId> leaves;
  const fg::NodeId root = build_tree(box, *children, s.font_size, width, tree, leaves, &s);
  // The leaves are in the same order as *children, which the solver needs to match each leaf with
  // its box.
  return solve_and_place(tree, root, leaves, *children, ctx, s, x, y, width, out);
}

}  // namespace zelvo::layout::grid
