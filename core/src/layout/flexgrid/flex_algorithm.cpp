/*
 * Lays out the children of one flex container for the flexgrid engine. solve_flex resets the
 * container's boxes and runs a FlexLayout, which turns each in-flow leaf into a FlexItem expressed
 * in main and cross terms, gives it a base size and breaks the items into lines. It then resolves
 * flexible lengths per line, sizes lines and items across the flow, and positions them along both
 * axes before writing physical boxes. Absolutely positioned leaves skip all of this and are placed
 * last, once the container's used height is known. The steps in run depend on each other in order:
 * base sizes come before lines, main sizes before cross measurement, and line positions before
 * cross alignment.
 */
#include "layout/flexgrid/flex_algorithm.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zelvo::layout::flexgrid {

namespace {

// Item values in flow-relative terms: "main" along the flex direction,
// "cross" across it; start sides are the flow's start sides (the right
// edge in a row-reverse container, the bottom one under wrap-reverse).
struct FlexItem {
  // Index into c_.leaves and c_.boxes. Absolutely positioned leaves get no item, so this can
  // differ from the item's own index in items_.
  std::size_t leaf = 0;
  float margin_main_start = 0, margin_main_end = 0, margin_cross_start = 0, margin_cross_end = 0;
  bool auto_main_start = false, auto_main_end = false, auto_cross_start = false, auto_cross_end = false;
  std::optional<float> preferred_main, preferred_cross;
  // Limits in px along each axis; kNoLimit stands for no maximum.
  float min_main = 0, max_main = kNoLimit, min_cross = 0, max_cross = kNoLimit;
  // When set, determine_base_size replaces min_main with the automatic minimum worked out from the
  // item's content.
  bool min_main_is_auto = false;
  float edges_main = 0, edges_cross = 0;  // padding + border
  float grow = 0, shrink = 1;
  Align align = Align::Stretch;  // FlexStart, FlexEnd, Center, Baseline or Stretch
  // Cross size known before main sizing. It is passed as the known cross size when measuring
  // content, and it becomes hypothetical_cross without a further measurement.
  std::optional<float> definite_cross;

  // base is the flex base size and hypothetical_main is that size clamped to the main limits.
  // target is the working main size while flexing and the final main size afterwards.
  float base = 0, hypothetical_main = 0, target = 0;
  bool frozen = false;
  // cross is the final cross size: the line's cross size for stretched items, hypothetical_cross
  // otherwise.
  float hypothetical_cross = 0, cross = 0;
  // Offsets from the flow's start sides, with pos_cross including the line's offset; write_boxes
  // mirrors them for reversed directions.
  float pos_main = 0, pos_cross = 0;

  float margins_main() const { return margin_main_start + margin_main_end; }
  float margins_cross() const { return margin_cross_start + margin_cross_end; }
  // Only an auto cross size with no auto cross margins can stretch; such an item takes the line's
  // cross size less its margins.
  bool stretches() const {
    return align == Align::Stretch && !preferred_cross && !auto_cross_start && !auto_cross_end;
  }
};

// A line holds the items in [first, last). Even a container with no items ends up with one empty
// line.
struct FlexLine {
  std::size_t first = 0;  // index range into the items
  std::size_t last = 0;
  float cross = 0;
  float pos_cross = 0;
  // This ascent doubles as the line's baseline when baseline-aligned items are positioned.
  float max_ascent = 0;  // of the baseline-aligned items
};

class FlexLayout {
 public:
  explicit FlexLayout(Container& c) : c_(c), s_(*c.style) {}
  void run();

 private:
  FlexItem make_item(std::size_t leaf_index);
  Size<float> measure(const FlexItem& item, std::optional<float> known_main, std::optional<float> known_cross,
                      AvailableSpace main_space, AvailableSpace cross_space, bool cross_wanted = true) const;
  AvailableSpace cross_room(const FlexItem& item) const;
  float content_main(const FlexItem& item, AvailableSpace::Kind kind) const;
  void determine_base_size(FlexItem& item) const;
  void collect_lines();
  void resolve_flexible_lengths(const FlexLine& line, float inner_main);
  void determine_cross_sizes();
  void align_main(const FlexLine& line, float inner_main);
  void align_cross(FlexLine& line);
  void place_lines(float inner_cross);
  void write_boxes(float inner_main, float inner_cross);
  void place_out_of_flow(float inner_main, float inner_cross);

  Container& c_;
  const Style& s_;
  bool row_ = true;
  bool reverse_ = false;
  bool wrap_reverse_ = false;
  // Set for nowrap: every item then goes on one line whose cross size is the container's.
  bool single_line_ = true;
  float inner_width_ = 0;
  // Empty when the container's height is not definite.
  std::optional<float> inner_height_;
  // The content-box size along each flow axis, empty where the container does not fix it.
  std::optional<float> inner_main_, inner_cross_;  // definite content-box sizes
  // run sets only the limits on the height axis; the width axis keeps 0 and kNoLimit.
  float min_inner_main_ = 0, max_inner_main_ = kNoLimit, min_inner_cross_ = 0, max_inner_cross_ = kNoLimit;
  float gap_main_ = 0, gap_cross_ = 0;
  std::vector<FlexItem> items_;
  std::vector<FlexLine> lines_;
};

// justify-content in flow terms: FlexStart, FlexEnd, Center or a spacing.
AlignContent flow_content(std::optional<AlignContent> value, bool reversed) {
  const AlignContent mode = value.value_or(AlignContent::FlexStart);
  switch (mode) {
    case AlignContent::Start: return reversed ? AlignContent::FlexEnd : AlignContent::FlexStart;
    case AlignContent::End: return reversed ? AlignContent::FlexStart : AlignContent::FlexEnd;
    case AlignContent::Stretch: return AlignContent::FlexStart;
    default: return mode;
  }
}

// Share of the free space placed before a single item, used for the static position of absolute
// children. For example, Center, SpaceAround and SpaceEvenly give 0.5, and SpaceBetween falls to
// 0.
float static_fraction(AlignContent mode) {
  switch (mode) {
    case AlignContent::FlexEnd: return 1;
    case AlignContent::Center:
    case AlignContent::SpaceAround:
    case AlignContent::SpaceEvenly: return 0.5f;
    default: return 0;
  }
}

FlexItem FlexLayout::make_item(std::size_t leaf_index) {
  const Style& s = *c_.leaves[leaf_index].style;
  FlexItem item;
  item.leaf = leaf_index;
  // Percentage margins, padding and borders on both axes resolve against the container's inner
  // width.
  const Margins m = resolve_margins(s, inner_width_);
  const Size<float> edges = padding_border(s, inner_width_);
  // Physical start/end sides as seen from the flow.
  const bool main_flip = reverse_, cross_flip = wrap_reverse_;
  // When an axis is flipped the flow's start side is the physical end side; in row-reverse, for
  // example, margin_main_start is the right margin.
  auto pick = [](bool flip, float a, float b) { return flip ? b : a; };
  auto pick_auto = [](bool flip, bool a, bool b) { return flip ? b : a; };

  std::optional<float> width = resolve(s.size.width, inner_width_);
  // A percentage height resolves against the inner height, which may be unknown.
  std::optional<float> height = resolve(s.size.height, inner_height_);
  if (width) width = clean_size(*width);
  if (height) height = clean_size(*height);
  const float min_w = resolve_min(s.min_size.width, inner_width_);
  const float max_w = resolve_max(s.max_size.width, inner_width_);
  const float min_h = resolve_min(s.min_size.height, inner_height_);
  const float max_h = resolve_max(s.max_size.height, inner_height_);

  if (row_) {
    item.margin_main_start = pick(main_flip, m.px.left, m.px.right);
    item.margin_main_end = pick(main_flip, m.px.right, m.px.left);
    item.auto_main_start = pick_auto(main_flip, m.is_auto.left, m.is_auto.right);
    item.auto_main_end = pick_auto(main_flip, m.is_auto.right, m.is_auto.left);
    item.margin_cross_start = pick(cross_flip, m.px.top, m.px.bottom);
    item.margin_cross_end = pick(cross_flip, m.px.bottom, m.px.top);
    item.auto_cross_start = pick_auto(cross_flip, m.is_auto.top, m.is_auto.bottom);
    item.auto_cross_end = pick_auto(cross_flip, m.is_auto.bottom, m.is_auto.top);
    item.preferred_main = width;
    item.preferred_cross = height;
    item.min_main = min_w, item.max_main = max_w, item.min_cross = min_h, item.max_cross = max_h;
    item.min_main_is_auto = s.min_size.width.kind == Dimension::Kind::Auto;
    item.edges_main = edges.width, item.edges_cross = edges.height;
  } else {
    item.margin_main_start = pick(main_flip, m.px.top, m.px.bottom);
    item.margin_main_end = pick(main_flip, m.px.bottom, m.px.top);
    item.auto_main_start = pick_auto(main_flip, m.is_auto.top, m.is_auto.bottom);
    item.auto_main_end = pick_auto(main_flip, m.is_auto.bottom, m.is_auto.top);
    item.margin_cross_start = pick(cross_flip, m.px.left, m.px.right);
    item.margin_cross_end = pick(cross_flip, m.px.right, m.px.left);
    item.auto_cross_start = pick_auto(cross_flip, m.is_auto.left, m.is_auto.right);
    item.auto_cross_end = pick_auto(cross_flip, m.is_auto.right, m.is_auto.left);
    item.preferred_main = height;
    item.preferred_cross = width;
    item.min_main = min_h, item.max_main = max_h, item.min_cross = min_w, item.max_cross = max_w;
    item.min_main_is_auto = s.min_size.height.kind == Dimension::Kind::Auto;
    item.edges_main = edges.height, item.edges_cross = edges.width;
  }
  // Raising the cross minimum to the padding plus border keeps any cross size, stretched ones
  // included, from falling below them.
  item.min_cross = std::max(item.min_cross, item.edges_cross);
  item.grow = clean_factor(s.flex_grow);
  item.shrink = clean_factor(s.flex_shrink);

  // align-self overrides the container's align-items, and stretch applies when neither is set.
  Align align = s.align_self ? *s.align_self : s_.align_items.value_or(Align::Stretch);
  // Physical start and end are turned into flow sides so that the wrap-reverse mirroring in
  // write_boxes lands them on the physical side.
  if (align == Align::Start) align = wrap_reverse_ ? Align::FlexEnd : Align::FlexStart;
  else if (align == Align::End) align = wrap_reverse_ ? Align::FlexStart : Align::FlexEnd;
  // Baseline alignment is handled only for rows without wrap-reverse; otherwise the item aligns to
  // flex-start.
  if (align == Align::Baseline && (!row_ || wrap_reverse_)) align = Align::FlexStart;
  item.align = align;

  // A stretching item in a single-line container with a known cross size gets its final cross size
  // now. For example, an inner cross of 100 with margins of 10 and 10 gives 80, within the item's
  // limits.
  if (item.preferred_cross) {
    item.definite_cross = clamp_size(*item.preferred_cross, item.min_cross, item.max_cross);
  } else if (single_line_ && inner_cross_ && item.stretches()) {
    item.definite_cross = clamp_size(*inner_cross_ - item.margins_cross(), item.min_cross, item.max_cross);
  }
  return item;
}

// The width slot of the result always holds the main size. For a column the known sizes and spaces
// are swapped into width and height for measure_leaf, and the result is swapped back.
Size<float> FlexLayout::measure(const FlexItem& item, std::optional<float> known_main,
                                std::optional<float> known_cross, AvailableSpace main_space,
                                AvailableSpace cross_space, bool cross_wanted) const {
  const Leaf& leaf = c_.leaves[item.leaf];
  if (row_) {
    const auto size = measure_leaf(c_, leaf, known_main, known_cross, main_space, cross_space, cross_wanted);
    return {size.width, size.height};
  }
  const auto size = measure_leaf(c_, leaf, known_cross, known_main, cross_space, main_space);
  return {size.height, size.width};
}

// The space offered across the flow: the container's inner cross size less
// the item's margins, or max-content when that size is not known.
AvailableSpace FlexLayout::cross_room(const FlexItem& item) const {
  if (!inner_cross_) return AvailableSpace::max_content();
  // Clamped at 0 so that margins wider than the container never offer negative space.
  return AvailableSpace::definite(std::max(*inner_cross_ - item.margins_cross(), 0.0f));
}

// Min- or max-content size of an item along the main axis (returned in the
// width slot of measure()).
float FlexLayout::content_main(const FlexItem& item, AvailableSpace::Kind kind) const {
  const AvailableSpace space{kind, 0};
  // Along a row the min-content width is all that is read; a max-content
  // measurement is kept, as the item is often laid out at that width.
  const bool cross_wanted = kind != AvailableSpace::Kind::MinContent;
  // The known cross size is definite_cross, so a stretched single-line item is measured at the
  // cross size it will end with.
  return measure(item, std::nullopt, item.definite_cross, space, cross_room(item), cross_wanted).width;
}

void FlexLayout::determine_base_size(FlexItem& item) const {
  const Style& s = *c_.leaves[item.leaf].style;
  // A basis that does not resolve falls back to the max-content size below; an auto basis uses the
  // preferred main size instead.
  std::optional<float> basis = resolve(s.flex_basis, inner_main_);
  if (s.flex_basis.kind == Dimension::Kind::Auto) basis = item.preferred_main;
  float base = basis ? clean_size(*basis) : content_main(item, AvailableSpace::Kind::MaxContent);
  // The base is never below the padding plus border along the main axis.
  item.base = std::max(base, item.edges_main);

  // Automatic minimum size: no smaller than the content (or the preferred
  // size, when that is smaller), within the maximum.
  if (item.min_main_is_auto) {
    // For example, a min-content size of 120 with a maximum of 100 and a preferred size of 80
    // gives a minimum of 80.
    float minimum = std::min(content_main(item, AvailableSpace::Kind::MinContent), item.max_main);
    if (item.preferred_main) minimum = std::min(minimum, std::min(*item.preferred_main, item.max_main));
    item.min_main = minimum;
  }
  item.min_main = std::max(item.min_main, item.edges_main);
  // The hypothetical size is the base clamped by the possibly updated limits; collect_lines and
  // the flexing step start from it.
  item.hypothetical_main = clamp_size(item.base, item.min_main, item.max_main);
}

void FlexLayout::collect_lines() {
  // The breaking limit is the definite inner main size, else the container's main maximum, else no
  // limit.
  float limit = kNoLimit;
  if (inner_main_) limit = *inner_main_;
  else if (max_inner_main_ < kNoLimit) limit = max_inner_main_;
  FlexLine line;
  float used = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const float outer = items_[i].hypothetical_main + items_[i].margins_main();
    // Greedy breaking. With a limit of 300, a gap of 10 and two outer sizes of 150, the second
    // item would need 310, so it starts a new line. The i > line.first test keeps at least one
    // item per line, even an item wider than the limit.
    if (!single_line_ && i > line.first && used + gap_main_ + outer > limit) {
      line.last = i;
      lines_.push_back(line);
      line = FlexLine{};
      line.first = i;
      used = 0;
    }
    used += (i > line.first ? gap_main_ : 0) + outer;
  }
  line.last = items_.size();
  lines_.push_back(line);
}

void FlexLayout::resolve_flexible_lengths(const FlexLine& line, float inner_main) {
  const std::size_t count = line.last - line.first;
  const float gaps = count > 1 ? gap_main_ * static_cast<float>(count - 1) : 0;
  float hypothetical = gaps;
  for (std::size_t i = line.first; i < line.last; ++i) hypothetical += items_[i].hypothetical_main + items_[i].margins_main();
  // Exactly filled lines take the shrinking path, where the free space is 0.
  const bool growing = hypothetical < inner_main;

  for (std::size_t i = line.first; i < line.last; ++i) {
    FlexItem& item = items_[i];
    const float factor = growing ? item.grow : item.shrink;
    item.target = item.hypothetical_main;
    // Inflexible items are frozen at their hypothetical size. This covers a zero factor, a growing
    // item already cut down by its maximum, and a shrinking item already raised by its minimum.
    item.frozen = factor == 0 || (growing && item.base > item.hypothetical_main) ||
                  (!growing && item.base < item.hypothetical_main);
  }
  // Frozen items count at their target and unfrozen ones at their base.
  auto free_space = [&] {
    float used = gaps;
    for (std::size_t i = line.first; i < line.last; ++i) {
      const FlexItem& item = items_[i];
      used += (item.frozen ? item.target : item.base) + item.margins_main();
    }
    return inner_main - used;
  };
  const float initial_free = free_space();
  // Indexed from line.first and overwritten each round for the unfrozen items.
  std::vector<float> violation(count, 0);

  // Each round freezes at least one item, so count + 1 rounds suffice.
  for (std::size_t round = 0; round <= count; ++round) {
    float factors = 0, scaled_shrink = 0;
    bool any_flexible = false;
    for (std::size_t i = line.first; i < line.last; ++i) {
      const FlexItem& item = items_[i];
      if (item.frozen) continue;
      any_flexible = true;
      factors += growing ? item.grow : item.shrink;
      // The shrink weight ignores padding and border, so only the content part of the base
      // shrinks.
      scaled_shrink += std::max(item.base - item.edges_main, 0.0f) * item.shrink;
    }
    if (!any_flexible) break;
    float remaining = free_space();
    // When the factors sum to less than 1, only that fraction of the initial free space is shared
    // out. For example, with 100 initially free and a single grow factor of 0.5, at most 50 is
    // handed out.
    if (factors < 1) {
      const float scaled = initial_free * factors;
      if (std::fabs(scaled) < std::fabs(remaining)) remaining = scaled;
    }
    for (std::size_t i = line.first; i < line.last; ++i) {
      FlexItem& item = items_[i];
      if (item.frozen) continue;
      item.target = item.base;
      // Growth is shared in proportion to the grow factors; 90 free with factors 1 and 2 adds 30
      // and 60.
      if (growing && factors > 0) {
        item.target = item.base + remaining * (item.grow / factors);
      } else if (!growing && scaled_shrink > 0) {
        const float scaled = std::max(item.base - item.edges_main, 0.0f) * item.shrink;
        item.target = item.base + remaining * (scaled / scaled_shrink);
      }
      item.target = clean(item.target);
    }
    // Clamp to min/max and freeze the violators of the prevailing kind.
    float total_violation = 0;
    for (std::size_t i = line.first; i < line.last; ++i) {
      FlexItem& item = items_[i];
      if (item.frozen) continue;
      const float clamped = clamp_size(item.target, item.min_main, item.max_main);
      violation[i - line.first] = clamped - item.target;
      total_violation += clamped - item.target;
      item.target = clamped;
    }
    for (std::size_t i = line.first; i < line.last; ++i) {
      FlexItem& item = items_[i];
      if (item.frozen) continue;
      const float v = violation[i - line.first];
      // A zero total means nothing was clamped, so every item is frozen at its target. A positive
      // total freezes only the items raised to their minimum, and a negative one only those cut to
      // their maximum.
      if (total_violation == 0 || (total_violation > 0 && v > 0) || (total_violation < 0 && v < 0)) {
        item.frozen = true;
      }
    }
  }
  // Every target is final from here on, including items left unfrozen when the rounds ran out.
  for (std::size_t i = line.first; i < line.last; ++i) items_[i].frozen = true;
}

void FlexLayout::determine_cross_sizes() {
  for (FlexItem& item : items_) {
    if (item.definite_cross) {
      item.hypothetical_cross = *item.definite_cross;
      continue;
    }
    // Items whose cross size is not yet known are measured at their final main size, given both as
    // the known main size and as a definite available space.
    const float measured = measure(item, item.target, std::nullopt, AvailableSpace::definite(item.target),
                                   cross_room(item)).height;
    item.hypothetical_cross = clamp_size(measured, item.min_cross, item.max_cross);
  }
  for (FlexLine& line : lines_) {
    float tallest = 0, descent = 0;
    line.max_ascent = 0;
    for (std::size_t i = line.first; i < line.last; ++i) {
      const FlexItem& item = items_[i];
      // A baseline item with an auto cross margin is treated like any other item for the line's
      // size.
      const bool on_baseline = item.align == Align::Baseline && !item.auto_cross_start && !item.auto_cross_end;
      if (on_baseline) {
        // Without a baseline of its own an item's baseline is its bottom edge.
        line.max_ascent = std::max(line.max_ascent, item.margin_cross_start + item.hypothetical_cross);
        // For example, baseline items of cross 20 with no margins and of cross 30 with margins 5
        // and 2 give an ascent of 35 and a descent of 2, so the line needs 37.
        descent = std::max(descent, item.margin_cross_end);
      } else {
        tallest = std::max(tallest, item.hypothetical_cross + item.margins_cross());
      }
    }
    line.cross = std::max(tallest, line.max_ascent + descent);
    // A single line always spans the container: its inner cross size if known, else the content
    // size clamped to the container's cross limits.
    if (single_line_) {
      line.cross = inner_cross_ ? *inner_cross_ : clamp_size(line.cross, min_inner_cross_, max_inner_cross_);
    }
  }
  // align-content: stretch (also its "normal") shares leftover cross space.
  const AlignContent content = s_.align_content.value_or(AlignContent::Stretch);
  if (!single_line_ && inner_cross_ && content == AlignContent::Stretch) {
    // The leftover is shared equally. With an inner cross of 300, two lines of 100 and a gap of
    // 20, 80 is left, so each line grows to 140.
    float used = gap_cross_ * static_cast<float>(lines_.size() - 1);
    for (const FlexLine& line : lines_) used += line.cross;
    const float free = *inner_cross_ - used;
    if (free > 0) {
      for (FlexLine& line : lines_) line.cross += free / static_cast<float>(lines_.size());
    }
  }
  for (const FlexLine& line : lines_) {
    for (std::size_t i = line.first; i < line.last; ++i) {
      FlexItem& item = items_[i];
      // A stretched item fills its line less its margins and is clamped to its limits; any other
      // item keeps its hypothetical size.
      item.cross = item.stretches()
                       ? clamp_size(line.cross - item.margins_cross(), item.min_cross, item.max_cross)
                       : item.hypothetical_cross;
    }
  }
}

void FlexLayout::align_main(const FlexLine& line, float inner_main) {
  const std::size_t count = line.last - line.first;
  float used = count > 1 ? gap_main_ * static_cast<float>(count - 1) : 0;
  int auto_margins = 0;
  for (std::size_t i = line.first; i < line.last; ++i) {
    const FlexItem& item = items_[i];
    used += item.target + item.margins_main();
    auto_margins += int(item.auto_main_start) + int(item.auto_main_end);
  }
  float free = inner_main - used;
  float per_auto_margin = 0;
  Spacing spacing;
  // Positive free space goes to auto margins first, split equally, and justify-content then has no
  // effect. For example, 60 free with two auto margins gives 30 each. Otherwise distribute returns
  // the space before the first item and between items.
  if (free > 0 && auto_margins > 0) {
    per_auto_margin = free / static_cast<float>(auto_margins);
  } else {
    spacing = distribute(flow_content(s_.justify_content, reverse_), free, count, reverse_);
  }
  float cursor = spacing.leading;
  for (std::size_t i = line.first; i < line.last; ++i) {
    FlexItem& item = items_[i];
    if (item.auto_main_start) item.margin_main_start = per_auto_margin;
    if (item.auto_main_end) item.margin_main_end = per_auto_margin;
    // Offsets are measured from the flow's start side; write_boxes mirrors them for reverse
    // directions.
    cursor += item.margin_main_start;
    item.pos_main = cursor;
    cursor += item.target + item.margin_main_end + gap_main_ + spacing.between;
  }
}

void FlexLayout::align_cross(FlexLine& line) {
  for (std::size_t i = line.first; i < line.last; ++i) {
    FlexItem& item = items_[i];
    // This free space may be negative, in which case the item overflows past the line's end side.
    const float free = line.cross - item.cross - item.margins_cross();
    float offset = item.margin_cross_start;
    // Auto cross margins take priority over alignment. With both margins auto the item is centred,
    // with only the start margin auto it is pushed to the end, and negative free space leaves it
    // at the start.
    if (item.auto_cross_start || item.auto_cross_end) {
      if (free > 0) {
        const bool both = item.auto_cross_start && item.auto_cross_end;
        if (item.auto_cross_start) offset += both ? free / 2 : free;
      }
    } else {
      switch (item.align) {
        case Align::FlexEnd: offset += free; break;
        case Align::Center: offset += free / 2; break;
        // Places the item's bottom edge on the line baseline; max_ascent already includes the
        // start margin. With an ascent of 35 and an item cross of 20, the offset is 15.
        case Align::Baseline: offset = line.max_ascent - item.cross; break;
        default: break;
      }
    }
    item.pos_cross = line.pos_cross + offset;
  }
}

void FlexLayout::place_lines(float inner_cross) {
  // There is always at least one line, so this count never underflows.
  float used = gap_cross_ * static_cast<float>(lines_.size() - 1);
  for (const FlexLine& line : lines_) used += line.cross;
  Spacing spacing;
  // A single line already has the container's cross size, so it sits at 0 with no spacing. With
  // align-content stretch, flow_content gives FlexStart here because the lines have already
  // absorbed the leftover space.
  if (!single_line_) {
    spacing = distribute(flow_content(s_.align_content, wrap_reverse_), inner_cross - used, lines_.size(),
                         wrap_reverse_);
  }
  float cursor = spacing.leading;
  for (FlexLine& line : lines_) {
    line.pos_cross = cursor;
    cursor += line.cross + gap_cross_ + spacing.between;
  }
}

void FlexLayout::write_boxes(float inner_main, float inner_cross) {
  for (const FlexItem& item : items_) {
    // Reversed axes mirror the flow offset back to physical coordinates. For example, an inner
    // size of 300, a position of 10 and a size of 50 give 240.
    const float main = reverse_ ? inner_main - item.pos_main - item.target : item.pos_main;
    const float cross = wrap_reverse_ ? inner_cross - item.pos_cross - item.cross : item.pos_cross;
    Layout& box = c_.boxes[item.leaf];
    if (row_) box = {c_.content_x() + main, c_.content_y() + cross, item.target, item.cross};
    else box = {c_.content_x() + cross, c_.content_y() + main, item.cross, item.target};
    // Relative positioning shifts the finished box without affecting any other item.
    apply_relative_offset(box, *c_.leaves[item.leaf].style, inner_width_, inner_height_);
  }
}

void FlexLayout::place_out_of_flow(float inner_main, float inner_cross) {
  // The containing block is the padding box, taken from used_height, so run has to set the used
  // height before this step.
  const Area block{c_.border.left, c_.border.top, c_.padding_box_width(),
                   std::max(c_.used_height - c_.border.top - c_.border.bottom, 0.0f)};
  const Area content{c_.content_x(), c_.content_y(), row_ ? inner_main : inner_cross,
                     row_ ? inner_cross : inner_main};
  // The justify-content share is flipped under reverse so that it is measured from the physical
  // start side. FlexEnd in row-reverse, for example, becomes 0.
  float main_fraction = static_fraction(flow_content(s_.justify_content, reverse_));
  if (reverse_) main_fraction = 1 - main_fraction;
  for (std::size_t i = 0; i < c_.leaves.size(); ++i) {
    const Style& s = *c_.leaves[i].style;
    if (s.position != Position::Absolute) continue;
    const Align align = s.align_self ? *s.align_self : s_.align_items.value_or(Align::Stretch);
    float cross_fraction = 0;
    bool follows_flow = true;  // Start and End are physical, the others follow wrap-reverse
    switch (align) {
      case Align::Start: follows_flow = false; break;
      case Align::End: cross_fraction = 1, follows_flow = false; break;
      case Align::FlexEnd: cross_fraction = 1; break;
      case Align::Center: cross_fraction = 0.5f; break;
      default: break;
    }
    if (follows_flow && wrap_reverse_) cross_fraction = 1 - cross_fraction;
    // place_absolute takes its fractions in physical x, y order, so a column passes the cross
    // fraction first.
    c_.boxes[i] = row_ ? place_absolute(c_, c_.leaves[i], block, content, main_fraction, cross_fraction)
                       : place_absolute(c_, c_.leaves[i], block, content, cross_fraction, main_fraction);
  }
}

void FlexLayout::run() {
  row_ = s_.flex_direction == FlexDirection::Row || s_.flex_direction == FlexDirection::RowReverse;
  reverse_ = s_.flex_direction == FlexDirection::RowReverse || s_.flex_direction == FlexDirection::ColumnReverse;
  wrap_reverse_ = s_.flex_wrap == FlexWrap::WrapReverse;
  single_line_ = s_.flex_wrap == FlexWrap::NoWrap;
  inner_width_ = c_.inner_width();
  inner_height_ = c_.inner_height();
  // Vertical padding plus border, used to turn the container's height limits into content-box
  // limits.
  const float edges_y = c_.padding.top + c_.padding.bottom + c_.border.top + c_.border.bottom;
  const float min_inner_h = std::max(c_.min_height - edges_y, 0.0f);
  const float max_inner_h = c_.max_height < kNoLimit ? std::max(c_.max_height - edges_y, 0.0f) : kNoLimit;
  const float column_gap = std::max(resolve(s_.gap.width, inner_width_), 0.0f);
  // A percentage row gap resolves against 0 when the inner height is unknown. Both gaps are
  // floored at 0.
  const float row_gap = std::max(resolve(s_.gap.height, inner_height_.value_or(0)), 0.0f);
  if (row_) {
    inner_main_ = inner_width_;
    inner_cross_ = inner_height_;
    min_inner_cross_ = min_inner_h, max_inner_cross_ = max_inner_h;
    gap_main_ = column_gap, gap_cross_ = row_gap;
  } else {
    inner_main_ = inner_height_;
    inner_cross_ = inner_width_;
    min_inner_main_ = min_inner_h, max_inner_main_ = max_inner_h;
    gap_main_ = row_gap, gap_cross_ = column_gap;
  }

  // Each base size is set as soon as its item is made; absolutely positioned leaves are left for
  // place_out_of_flow.
  for (std::size_t i = 0; i < c_.leaves.size(); ++i) {
    if (c_.leaves[i].style->position == Position::Absolute) continue;
    items_.push_back(make_item(i));
    determine_base_size(items_.back());
  }
  collect_lines();

  // An indefinite main size (a column without a height) is the longest
  // line's hypothetical size within the container's limits.
  float inner_main = 0;
  if (inner_main_) {
    inner_main = *inner_main_;
  } else {
    for (const FlexLine& line : lines_) {
      // For example, hypothetical outer sizes of 40 and 60 with a gap of 10 give 110, which is
      // then clamped to the main limits.
      float used = line.last > line.first ? gap_main_ * static_cast<float>(line.last - line.first - 1) : 0;
      for (std::size_t i = line.first; i < line.last; ++i) used += items_[i].hypothetical_main + items_[i].margins_main();
      inner_main = std::max(inner_main, used);
    }
    inner_main = clamp_size(inner_main, min_inner_main_, max_inner_main_);
  }
  // Cross measurement needs the final main sizes, and main alignment needs the auto margins left
  // as they were during cross sizing.
  for (const FlexLine& line : lines_) resolve_flexible_lengths(line, inner_main);
  determine_cross_sizes();
  for (const FlexLine& line : lines_) align_main(line, inner_main);

  float inner_cross = 0;
  if (inner_cross_) {
    inner_cross = *inner_cross_;
  } else {
    // An indefinite cross size is the sum of the line sizes and gaps, clamped to the container's
    // limits.
    inner_cross = gap_cross_ * static_cast<float>(lines_.size() - 1);
    for (const FlexLine& line : lines_) inner_cross += line.cross;
    inner_cross = clamp_size(inner_cross, min_inner_cross_, max_inner_cross_);
  }
  place_lines(inner_cross);
  for (FlexLine& line : lines_) align_cross(line);
  write_boxes(inner_main, inner_cross);

  const float inner_h = row_ ? inner_cross : inner_main;
  // An explicit container height wins; otherwise it is the content height plus edges, clamped by
  // the container's height limits.
  c_.used_height = c_.height ? *c_.height : clamp_size(inner_h + edges_y, c_.min_height, c_.max_height);
  place_out_of_flow(inner_main, inner_cross);
}

}  // namespace

void solve_flex(Container& container) {
  // One box per leaf, reset each time, so no box keeps a size from an earlier layout of the
  // container.
  container.boxes.assign(container.leaves.size(), Layout{});
  FlexLayout(container).run();
}

}  // namespace zelvo::layout::flexgrid
