#pragma once
// Grid containers. The track lists, named areas, placements, gaps and
// horizontal alignments of a container are read from its raw style and
// handed to the flexbox and grid engine; the leaves, measuring, solving and
// placing are those of flex containers (flex.hpp).
//
// Every length read here resolves em against 16 px, whatever the
// container's font size.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "layout/flex.hpp"

namespace zelvo::layout::grid {

namespace fg = flexgrid;

// One track sizing function: a length, percentage, fr, min-content,
// max-content, auto, or a minmax() pair of them.
fg::TrackSize track_of(std::string_view text);
// A track list with repeat() expanded; at most fg::kMaxTracks tracks.
std::vector<fg::TrackSize> grid_tracks(std::optional<std::string_view> text);
// The tracks of one axis ("grid-template-columns" or "grid-template-rows"),
// else from the "grid-template" or "grid" shorthand.
std::vector<fg::TrackSize> axis_tracks(const style::cascade::ComputedStyle& style, std::string_view property,
                                       bool columns);
// An empty explicit list becomes `count` auto tracks.
std::vector<fg::TrackSize> fill_tracks(std::vector<fg::TrackSize> explicit_tracks, std::size_t count);

// One end of a placement: a line number, "span" and a count, or auto.
fg::GridPlacement grid_placement(std::string_view text);
// A "start / end" pair; nothing for an absent, empty or auto value.
std::optional<fg::GridLine> grid_line(std::optional<std::string_view> text);
// "column-gap" or "row-gap", else "gap", as px; 0 when not a length.
float gap_axis(const style::cascade::ComputedStyle& style, std::string_view property);

// The rows and columns (0-based, inclusive) an area name covers.
struct AreaBounds {
  int16_t first_row = 0, last_row = 0, first_column = 0, last_column = 0;
  bool operator==(const AreaBounds&) const = default;
};
// The named areas of "grid-template-areas"; empty when absent.
std::unordered_map<std::string, AreaBounds> named_areas(const style::cascade::ComputedStyle& style);

// The raw "justify-self": nothing for absent or auto.
std::optional<fg::Align> justify_self_of(const style::cascade::ComputedStyle& style);
// The raw "justify-items", stretch by default.
fg::Align justify_items_of(const style::cascade::ComputedStyle& style);

// The content of a grid container whose content box is at (x, y) with width
// `width`: the child fragments are appended to `out`; returns the content
// height (the height of its rows; the block layout applies the container's
// own height afterwards).
float layout_grid(const boxgen::LayoutBox& box, const value::BoxStyle& style, block::LayoutContext& ctx, float x,
                  float y, float width, std::vector<fragment::Fragment>& out);

}  // namespace zelvo::layout::grid
