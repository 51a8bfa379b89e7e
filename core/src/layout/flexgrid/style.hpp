#pragma once
// Style of one node of the flexbox and grid engine: plain CSS values in px,
// already resolved from text by the caller. Sizes are border-box sizes.
// Non-finite numbers are read as auto (or 0 where auto is not allowed);
// negative sizes, paddings, borders, gaps, factors and track sizes as 0.
#include <cstdint>
#include <optional>
#include <vector>

namespace zelvo::layout::flexgrid {

// width / height, also used for the two gaps (width = column gap).
template <typename T>
struct Size {
  T width{};
  T height{};
  bool operator==(const Size&) const = default;
};

template <typename T>
struct Edges {
  T left{};
  T right{};
  T top{};
  T bottom{};
  bool operator==(const Edges&) const = default;
};

// auto, a length in px, or a percentage as a fraction (0.5 for 50%) plus a
// length in px (the form of calc(50% - 8px)).
struct Dimension {
  enum class Kind : std::uint8_t { Auto, Length, Percent };
  Kind kind = Kind::Auto;
  float value = 0;
  float offset = 0;  // px added to a percentage

  static constexpr Dimension auto_() { return {}; }
  static constexpr Dimension length(float px) { return {Kind::Length, px}; }
  static constexpr Dimension percent(float fraction) { return {Kind::Percent, fraction}; }
  static constexpr Dimension percent_plus(float fraction, float px) { return {Kind::Percent, fraction, px}; }
  bool operator==(const Dimension&) const = default;
};

// A length or a percentage; never auto.
struct LengthPercentage {
  enum class Kind : std::uint8_t { Length, Percent };
  Kind kind = Kind::Length;
  float value = 0;

  static constexpr LengthPercentage length(float px) { return {Kind::Length, px}; }
  static constexpr LengthPercentage percent(float fraction) { return {Kind::Percent, fraction}; }
  bool operator==(const LengthPercentage&) const = default;
};

enum class Display : std::uint8_t { Flex, Grid };
enum class Position : std::uint8_t { Relative, Absolute };
enum class FlexDirection : std::uint8_t { Row, Column, RowReverse, ColumnReverse };
enum class FlexWrap : std::uint8_t { NoWrap, Wrap, WrapReverse };

// align-items / align-self / justify-items / justify-self. In a flex
// container Start and End follow the physical top-left, FlexStart and
// FlexEnd the flex line; in a grid both pairs mean the area's start and end.
// Leaves have no baseline of their own: in a flex row, Baseline lines up
// their bottom edges; elsewhere it acts as FlexStart (Start in a grid).
enum class Align : std::uint8_t { Start, End, FlexStart, FlexEnd, Center, Baseline, Stretch };

// justify-content / align-content.
enum class AlignContent : std::uint8_t {
  Start, End, FlexStart, FlexEnd, Center, Stretch, SpaceBetween, SpaceAround, SpaceEvenly,
};

// One side of a grid track sizing function. Fr is only meaningful as the
// maximum; as a minimum it is read as Auto.
struct TrackBreadth {
  enum class Kind : std::uint8_t { Auto, Length, Percent, MinContent, MaxContent, Fr };
  Kind kind = Kind::Auto;
  float value = 0;  // px, fraction or flex factor

  static constexpr TrackBreadth auto_() { return {}; }
  static constexpr TrackBreadth length(float px) { return {Kind::Length, px}; }
  static constexpr TrackBreadth percent(float fraction) { return {Kind::Percent, fraction}; }
  static constexpr TrackBreadth min_content() { return {Kind::MinContent, 0}; }
  static constexpr TrackBreadth max_content() { return {Kind::MaxContent, 0}; }
  static constexpr TrackBreadth fr(float factor) { return {Kind::Fr, factor}; }
  bool operator==(const TrackBreadth&) const = default;
};

// minmax(min, max) of one explicit track.
struct TrackSize {
  TrackBreadth min;
  TrackBreadth max;
  bool operator==(const TrackSize&) const = default;
};

// One end of an item's placement on one axis: auto, a line number (1-based,
// negative counts back from the end of the explicit grid) or a span. Line 0
// is read as auto and span 0 as span 1.
struct GridPlacement {
  enum class Kind : std::uint8_t { Auto, Line, Span };
  Kind kind = Kind::Auto;
  std::int32_t value = 0;

  static constexpr GridPlacement auto_() { return {}; }
  static constexpr GridPlacement line(std::int32_t index) { return {Kind::Line, index}; }
  static constexpr GridPlacement span(std::int32_t count) { return {Kind::Span, count}; }
  bool operator==(const GridPlacement&) const = default;
};

struct GridLine {
  GridPlacement start;
  GridPlacement end;
  bool operator==(const GridLine&) const = default;
};

struct Style {
  Display display = Display::Flex;
  Position position = Position::Relative;
  // auto where the Dimension is auto; percentages of the containing block.
  Edges<Dimension> inset{Dimension::auto_(), Dimension::auto_(), Dimension::auto_(), Dimension::auto_()};
  Size<Dimension> size;
  Size<Dimension> min_size;
  Size<Dimension> max_size;  // auto: no maximum
  // auto margins are Dimension auto; margin percentages resolve against
  // the width of the containing block, as in CSS.
  Edges<Dimension> margin{Dimension::length(0), Dimension::length(0), Dimension::length(0),
                          Dimension::length(0)};
  Edges<LengthPercentage> padding;
  Edges<LengthPercentage> border;
  Size<LengthPercentage> gap;  // width: column gap, height: row gap

  // Flex container and item.
  FlexDirection flex_direction = FlexDirection::Row;
  FlexWrap flex_wrap = FlexWrap::NoWrap;
  Dimension flex_basis;
  float flex_grow = 0;
  float flex_shrink = 1;

  // Alignment; absent is CSS "normal" (or "auto" for the self values).
  std::optional<AlignContent> justify_content;
  std::optional<AlignContent> align_content;
  std::optional<Align> align_items;
  std::optional<Align> align_self;
  std::optional<Align> justify_items;
  std::optional<Align> justify_self;

  // Grid container: explicit tracks (implicit ones are auto).
  std::vector<TrackSize> grid_template_columns;
  std::vector<TrackSize> grid_template_rows;
  // Grid container: rows are sized and aligned as if its height were auto;
  // its height and limits then give only its used height, the padding box
  // its out-of-flow children are placed against.
  bool rows_ignore_height = false;
  // Grid item.
  GridLine grid_row;
  GridLine grid_column;
};

}  // namespace zelvo::layout::flexgrid
