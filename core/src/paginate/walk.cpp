#include "paginate/walk.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include "numeric.hpp"

namespace zelvo::paginate::walk {

namespace {

using layout::fragment::Fragment;

// Overlaps with the flow placed before a fragment that are no larger than
// this (in px) come from rounding, not from the layout's design.
constexpr float kOverlapTolerance = 0.5f;

void lint(error::Diagnostics& diagnostics, const char* message) {
  diagnostics.push(error::Lint{message, error::Span{}, error::LintCode::RegionOverflow});
}

float bottom_of(const Fragment& f) { return f.rect.y + f.rect.height; }

bool paints(const layout::fragment::Decoration& d) {
  return d.background || std::any_of(d.borders.begin(), d.borders.end(), [](const auto& side) { return side.width != 0; });
}

// The border and padding above a box's content and below it.
float top_inset(const layout::fragment::Decoration& d) { return d.borders[0].width + d.padding_top; }
float bottom_inset(const layout::fragment::Decoration& d) { return d.borders[2].width + d.padding_bottom; }

// NaN sorts last so that it cannot break the ordering.
float sort_key(float top) { return std::isnan(top) ? std::numeric_limits<float>::infinity() : top; }

float heights(std::span<const Fragment* const> fragments) {
  float sum = 0;
  for (const Fragment* f : fragments) sum += f->rect.height;
  return sum;
}

// One line of a paragraph: fragments that move together by one offset.
struct LineUnit {
  float top = 0;
  float height = 0;
  std::vector<size_t> members;  // indices into the paragraph's children
};

// The space the layout left between two consecutive lines of a paragraph.
float line_gap(const LineUnit& above, const LineUnit& below) {
  return numeric::max_ignore_nan(0.0f, below.top - (above.top + above.height));
}

// Groups a paragraph's children into lines. Consecutive text fragments with
// the same top edge are one line (every run of a line carries the line box).
// Markers and inline boxes belong to the text line whose box holds their top
// edge; those outside every text line (a line of inline boxes only) form
// lines of their own, merged where they overlap.
std::vector<LineUnit> group_lines(const Fragment& paragraph) {
  const auto& children = paragraph.children;
  std::vector<LineUnit> text_lines;
  std::vector<size_t> others;
  for (size_t i = 0; i < children.size(); ++i) {
    const Fragment& c = children[i];
    if (!c.text()) {
      others.push_back(i);
      continue;
    }
    bool same_line = !text_lines.empty() && i > 0 && children[i - 1].text() && children[i - 1].rect.y == c.rect.y;
    if (same_line) {
      text_lines.back().members.push_back(i);
    } else {
      text_lines.push_back(LineUnit{c.rect.y, c.rect.height, {i}});
    }
  }

  std::vector<size_t> by_top(text_lines.size());
  for (size_t i = 0; i < by_top.size(); ++i) by_top[i] = i;
  std::stable_sort(by_top.begin(), by_top.end(),
                   [&](size_t a, size_t b) { return sort_key(text_lines[a].top) < sort_key(text_lines[b].top); });

  std::vector<LineUnit> own;  // children outside every text line
  for (size_t i : others) {
    const Fragment& c = children[i];
    const float top = c.rect.y;
    auto after = std::upper_bound(by_top.begin(), by_top.end(), sort_key(top),
                                  [&](float key, size_t line) { return key < sort_key(text_lines[line].top); });
    bool matched = false;
    if (after != by_top.begin()) {
      LineUnit& line = text_lines[*std::prev(after)];
      if (line.top <= top && (top < line.top + line.height || top == line.top)) {
        line.members.push_back(i);
        matched = true;
      }
    }
    if (!matched) own.push_back(LineUnit{top, c.rect.height, {i}});
  }

  std::stable_sort(own.begin(), own.end(),
                   [](const LineUnit& a, const LineUnit& b) { return sort_key(a.top) < sort_key(b.top); });
  std::vector<LineUnit> merged;
  for (auto& unit : own) {
    if (!merged.empty()) {
      LineUnit& last = merged.back();
      const float last_bottom = last.top + last.height;
      if (unit.top < last_bottom) {
        last.height = numeric::max_ignore_nan(last.height, unit.top + unit.height - last.top);
        last.members.insert(last.members.end(), unit.members.begin(), unit.members.end());
        continue;
      }
    }
    merged.push_back(std::move(unit));
  }

  std::vector<LineUnit> lines = std::move(text_lines);
  for (auto& unit : merged) lines.push_back(std::move(unit));
  std::stable_sort(lines.begin(), lines.end(),
                   [](const LineUnit& a, const LineUnit& b) { return sort_key(a.top) < sort_key(b.top); });
  return lines;
}

// Children that sit side by side in rows (inline boxes of a paragraph
// without text, where every line holds boxes next to each other) are placed
// row by row like lines, so that a row never turns into a column. Only when
// every row fits on a page: otherwise the children are split one by one.
bool side_by_side_rows(const Fragment& f, float body_h) {
  if (f.children.size() < 2) return false;
  const std::vector<LineUnit> rows = group_lines(f);
  if (rows.size() == f.children.size()) return false;
  for (const LineUnit& row : rows)
    if (!(row.height <= body_h)) return false;
  for (const Fragment& c : f.children)
    if (!(c.rect.height <= body_h) || c.row_group != 2) return false;
  return true;
}

// The height from the top of `f` to the foot of what is placed first when
// it is split: all of it when a page holds it, else its header rows and its
// first other child, taken the same way.
float leading_height(const Fragment& f, float body_h) {
  const Fragment* at = &f;
  float above = 0;
  for (;;) {
    const bool splits = !(at->rect.height <= body_h) && !at->children.empty() &&
                        std::none_of(at->children.begin(), at->children.end(),
                                     [](const Fragment& c) { return c.text() != nullptr; });
    const auto first = !splits ? at->children.end()
                               : std::find_if(at->children.begin(), at->children.end(),
                                              [](const Fragment& c) { return c.row_group != 0; });
    if (first == at->children.end()) return above + at->rect.height;
    above += std::max(first->rect.y - at->rect.y, 0.0f);
    at = &*first;
  }
}

}  // namespace

namespace {

// The top nearest `top` at which a box `height` tall lies within a body
// whose foot is `foot`.
float clamp_onto_body(float top, float height, float foot) {
  return numeric::max_ignore_nan(0.0f, numeric::min_ignore_nan(top, foot - height));
}

// Moves `f` to the body's nearest edge.
void move_onto_body(Fragment& f, float foot) {
  const float top = clamp_onto_body(f.rect.y, f.rect.height, foot);
  if (top != f.rect.y) f.translate(0, top - f.rect.y);
}

// Moves `f` back to the nearest edge of a body whose foot is `foot` when it
// lies wholly off the sheet (not when it is taller than the body).
void bring_onto_body(Fragment& f, float foot, SheetMargins sheet) {
  if (!(f.rect.height <= foot)) return;
  if (f.rect.y + f.rect.height > -sheet.above && f.rect.y < foot + sheet.below) return;
  move_onto_body(f, foot);
}

// A positioned box inside a fragment placed whole can be offset beyond the
// page, where nothing would show it. An absolutely positioned box is moved
// back to the body's nearest edge, like one of the flow; a relatively
// positioned one only when its offset carries it wholly off the sheet, since
// it would otherwise be pulled over the content beside it.
void keep_positioned_inside(Fragment& placed_fragment, float foot, SheetMargins sheet) {
  if (std::isnan(foot) || placed_fragment.children.empty()) return;
  std::vector<Fragment*> work;
  for (Fragment& c : placed_fragment.children) work.push_back(&c);
  while (!work.empty()) {
    Fragment& f = *work.back();
    work.pop_back();
    if (f.positioned && f.out_of_flow && f.rect.height <= foot) {
      move_onto_body(f, foot);
    } else if (f.positioned && f.relative_dy != 0) {
      bring_onto_body(f, foot, sheet);
    }
    for (Fragment& c : f.children) work.push_back(&c);
  }
}

Fragment placed_copy(Fragment f, const Placed& placed, SheetMargins sheet) {
  f.translate(0, placed.dy);
  if (placed.lift != 0 && !std::isnan(placed.foot)) bring_onto_body(f, placed.foot, sheet);
  keep_positioned_inside(f, placed.foot, sheet);
  return f;
}

}  // namespace

std::vector<std::vector<Fragment>> copy_pages(const PagePlacements& pages, SheetMargins sheet) {
  std::vector<std::vector<Fragment>> out(pages.size());
  for (size_t p = 0; p < pages.size(); ++p) {
    out[p].reserve(pages[p].size());
    for (const Placed& placed : pages[p]) out[p].push_back(placed_copy(*placed.source, placed, sheet));
  }
  return out;
}

std::vector<std::vector<Fragment>> take_pages(const PagePlacements& pages, std::span<Fragment> flow,
                                              SheetMargins sheet) {
  // Every fragment of the flow is placed once, or not at all, except the
  // rows repeated on the pages a table continues on: those are copied before
  // anything is moved out of the flow. The walker reads the flow through
  // const pointers; `flow` is the caller's to give up, so it is not const here.
  if (flow.empty()) return copy_pages(pages, sheet);
  std::vector<Fragment> repeated;
  for (const auto& page : pages)
    for (const Placed& placed : page)
      if (placed.repeated) repeated.push_back(placed_copy(*placed.source, placed, sheet));
  auto next_repeated = repeated.begin();
  std::vector<std::vector<Fragment>> out(pages.size());
  for (size_t p = 0; p < pages.size(); ++p) {
    out[p].reserve(pages[p].size());
    for (const Placed& placed : pages[p]) {
      if (placed.repeated)
        out[p].push_back(std::move(*next_repeated++));
      else
        out[p].push_back(placed_copy(std::move(*const_cast<Fragment*>(placed.source)), placed, sheet));
    }
  }
  return out;
}

std::vector<PageEnclosures> enclosures_by_page(const PagePlacements& pages, std::span<const Enclosure> table) {
  std::vector<PageEnclosures> out(pages.size());
  for (size_t p = 0; p < pages.size(); ++p) {
    const auto& page = pages[p];
    if (std::none_of(page.begin(), page.end(), [](const Placed& placed) { return placed.enclosure != kNoEnclosure; }))
      continue;
    std::vector<uint32_t> ids;
    out[p].placed.reserve(page.size());
    for (const Placed& placed : page) {
      out[p].placed.push_back(placed.enclosure);
      for (uint32_t id = placed.enclosure; id != kNoEnclosure; id = table[id].parent) {
        if (id >= table.size()) error::panic("enclosure out of the walker's table");
        ids.push_back(id);
      }
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    out[p].enclosures.reserve(ids.size());
    for (uint32_t id : ids) out[p].enclosures.push_back(table[id]);
  }
  return out;
}

namespace {

struct PageExtent {
  uint32_t page = 0;
  Extent extent;
};

// The part of the extent of the box around `box` that lies level with `box`
// in the layout, or nothing when none of it does.
std::optional<Extent> level_with(const Extent& around, const Fragment& box) {
  const float layout_top = around.top - around.top_dy;
  const float layout_bottom = around.bottom - around.bottom_dy;
  if (!(layout_bottom > box.rect.y + kOverlapTolerance && layout_top < bottom_of(box) - kOverlapTolerance))
    return std::nullopt;
  Extent part = around;
  if (layout_top < box.rect.y) part.top = box.rect.y + around.top_dy;
  if (layout_bottom > bottom_of(box)) part.bottom = bottom_of(box) + around.bottom_dy;
  return part;
}

// Counts the pieces made against the bound of a render of `pages` pages, and
// asks whether to stop every few thousand of them.
class PieceCount {
 public:
  PieceCount(size_t pages, const std::function<bool()>* interrupted)
      : interrupted_(interrupted && *interrupted ? interrupted : nullptr),
        limit_(kMaxPieces + std::min(pages, kMaxPages) * kPiecesPerPage) {}

  void add(size_t count) {
    made_ += count;
    if (made_ > limit_) throw error::TooLarge{kTooManyPiecesMessage};
    until_check_ = until_check_ > count ? until_check_ - count : 0;
    if (until_check_ == 0) check();
  }
  // Asks whether to stop after work that made no piece.
  void step() {
    if (--until_check_ == 0) check();
  }

 private:
  static constexpr size_t kPerCheck = 4096;
  void check() {
    until_check_ = kPerCheck;
    if (interrupted_ && (*interrupted_)()) throw error::Interrupted{};
  }

  const std::function<bool()>* interrupted_;
  size_t limit_;
  size_t made_ = 0;
  size_t until_check_ = kPerCheck;
};

}  // namespace

std::vector<std::vector<Piece>> pieces_by_page(const PagePlacements& pages, std::span<const SplitBox> boxes,
                                               float body_h, const std::function<bool()>* interrupted) {
  std::vector<std::vector<Piece>> out(pages.size());
  if (boxes.empty()) return out;
  PieceCount count(pages.size(), interrupted);
  const uint32_t box_count = static_cast<uint32_t>(boxes.size());
  // Only the boxes that paint and those around them need their extents; the
  // content of any other box counts for the nearest of those around it.
  // Inner boxes have higher ids than the boxes around them.
  std::vector<uint8_t> needed(box_count, 0);
  for (uint32_t id = box_count; id-- > 0;) {
    if (boxes[id].parent != kNoSplitBox && boxes[id].parent >= id) error::panic("split box inside a later one");
    if (boxes[id].painted) needed[id] = 1;
    if (needed[id] && boxes[id].parent != kNoSplitBox) needed[boxes[id].parent] = 1;
  }
  std::vector<uint32_t> counted_in(box_count, kNoSplitBox);
  for (uint32_t id = 0; id < box_count; ++id) {
    const uint32_t parent = boxes[id].parent;
    counted_in[id] = needed[id] ? id : parent == kNoSplitBox ? kNoSplitBox : counted_in[parent];
  }

  // The extent of every box on every page its content reaches: each
  // placement counts for its innermost box, and each box for the box around
  // it. Page by page, so that each box's list is in page order.
  std::vector<std::vector<PageExtent>> own(box_count);
  std::map<uint32_t, Extent> on_page;
  // A cell spanning rows reaches over them where they lie.
  std::vector<std::vector<std::pair<uint32_t, Extent>>> beside(pages.size());
  for (uint32_t id = 0; id < box_count; ++id)
    for (const RowsBeside& rows : boxes[id].rows_beside)
      if (rows.page < pages.size() && counted_in[id] != kNoSplitBox)
        beside[rows.page].emplace_back(counted_in[id], rows.extent);
  for (size_t p = 0; p < pages.size(); ++p) {
    on_page.clear();
    for (const auto& [id, extent] : beside[p]) {
      auto [it, fresh] = on_page.try_emplace(id, extent);
      if (!fresh) it->second.merge(extent);
    }
    for (size_t i = 0; i < pages[p].size(); ++i) {
      const Placed& placed = pages[p][i];
      if (placed.box == kNoSplitBox) continue;
      if (placed.box >= box_count) error::panic("split box out of the walker's table");
      const uint32_t id = counted_in[placed.box];
      if (id == kNoSplitBox) continue;
      const Fragment& f = *placed.source;
      // Out-of-flow boxes are placed where room is found, not in the flow.
      const bool in_flow = !f.out_of_flow;
      const float nan = std::numeric_limits<float>::quiet_NaN();
      const Extent extent{i, in_flow ? f.rect.y + placed.dy : nan, placed.dy,
                          in_flow ? bottom_of(f) + placed.dy : nan, placed.dy};
      auto [it, fresh] = on_page.try_emplace(id, extent);
      if (!fresh) it->second.merge(extent);
    }
    for (auto it = on_page.rbegin(); it != on_page.rend(); ++it) {
      const uint32_t parent = boxes[it->first].parent;
      if (parent == kNoSplitBox) continue;
      auto [outer, fresh] = on_page.try_emplace(parent, it->second);
      if (!fresh) outer->second.merge(it->second);
    }
    count.add(on_page.size());
    count.step();
    for (const auto& [id, extent] : on_page) own[id].push_back(PageExtent{static_cast<uint32_t>(p), extent});
  }

  // A box reaches, besides the pages of its own content, the pages on which
  // the box around it holds content level with it: a cell stretched over
  // its row or a flex or grid item over its line goes on down every page the
  // row takes, even where none of its own content lies (an item that runs
  // out early, content set in the middle of a tall cell), and stops where
  // the row ends, whatever follows it. Before its own content it reaches
  // back only when it starts where the content of the box around it does.
  // Outer boxes first, so that the box around has all its pages.
  std::vector<std::vector<PageExtent>> reach(box_count);
  auto page_before = [](const PageExtent& e, uint32_t page) { return e.page < page; };
  for (uint32_t id = 0; id < box_count; ++id) {
    if (!needed[id] || own[id].empty()) continue;
    std::vector<PageExtent> mine = std::move(own[id]);
    own[id] = {};
    const uint32_t parent = boxes[id].parent;
    if (parent == kNoSplitBox || reach[parent].empty()) {
      reach[id] = std::move(mine);
      continue;
    }
    const Fragment& box = *boxes[id].source;
    const Fragment& outer = *boxes[parent].source;
    const std::vector<PageExtent>& around = reach[parent];
    const size_t from = std::lower_bound(around.begin(), around.end(), mine.front().page, page_before) - around.begin();
    const size_t to = std::lower_bound(around.begin(), around.end(), mine.back().page + 1, page_before) - around.begin();
    std::vector<PageExtent> pages_of_box;
    auto take_level = [&](const PageExtent& e) {
      const std::optional<Extent> part = level_with(e.extent, box);
      if (part) pages_of_box.push_back(PageExtent{e.page, *part});
      count.step();
      return part.has_value();
    };
    if (box.rect.y - kOverlapTolerance <= outer.rect.y + top_inset(*outer.decoration())) {
      size_t start = from;
      while (start > 0 && level_with(around[start - 1].extent, box)) --start;
      for (size_t k = start; k < from; ++k) take_level(around[k]);
    }
    size_t next_own = 0;
    for (size_t k = from; k < to; ++k) {
      while (next_own < mine.size() && mine[next_own].page <= around[k].page) pages_of_box.push_back(mine[next_own++]);
      if (pages_of_box.empty() || pages_of_box.back().page != around[k].page) take_level(around[k]);
    }
    while (next_own < mine.size()) pages_of_box.push_back(mine[next_own++]);
    for (size_t k = to; k < around.size() && take_level(around[k]); ++k) {
    }
    count.add(pages_of_box.size() - mine.size());
    reach[id] = std::move(pages_of_box);
  }

  for (uint32_t id = 0; id < box_count; ++id) {
    if (!boxes[id].painted) continue;
    const Fragment& box = *boxes[id].source;
    const auto& decoration = *box.decoration();
    const std::vector<PageExtent>& reached = reach[id];
    for (size_t k = 0; k < reached.size(); ++k) {
      const Extent& extent = reached[k].extent;
      if (std::isnan(extent.top) || std::isnan(extent.bottom)) continue;
      const bool first = k == 0;
      const bool last = k + 1 == reached.size();
      // The first piece starts at the box's top edge, moved as its first
      // content was (the space above it dropped at a page top); a piece that
      // continues the box starts with what it holds on the page.
      const float top = first ? numeric::max_ignore_nan(0.0f, numeric::min_ignore_nan(extent.top, box.rect.y + extent.top_dy))
                              : extent.top;
      float bottom = extent.bottom;
      if (last) {
        // The last piece ends at the box's bottom edge, moved as its last
        // content was; one stretched below the body's foot (an item of a row
        // that runs on) ends there, or below its padding when that is lower.
        const float edge = bottom_of(box) + extent.bottom_dy;
        bottom = edge <= body_h ? edge
                                : numeric::max_ignore_nan(extent.bottom + bottom_inset(decoration),
                                                          numeric::min_ignore_nan(edge, body_h));
        bottom = numeric::max_ignore_nan(bottom, extent.bottom);
      }
      // A top border and padding dropped at the page top, where the content
      // they stood above had no room below them, are not drawn there.
      const bool inset_dropped = first && box.rect.y + extent.top_dy < -kOverlapTolerance;
      const layout::fragment::Rect rect{box.rect.x, top, box.rect.width, numeric::max_ignore_nan(0.0f, bottom - top)};
      out[reached[k].page].push_back(Piece{extent.first, rect, id, first && !inset_dropped, last, !last});
    }
    reach[id] = {};
  }
  // Outer boxes before the boxes inside them, each before its content.
  for (auto& page : out)
    std::stable_sort(page.begin(), page.end(), [](const Piece& a, const Piece& b) { return a.before < b.before; });
  return out;
}

Fragment piece_fragment(const Piece& piece, std::span<const SplitBox> boxes) {
  using layout::fragment::PaintKind;
  if (piece.box >= boxes.size()) error::panic("piece of a box out of the walker's table");
  const Fragment& box = *boxes[piece.box].source;
  Fragment fragment;
  fragment.rect = piece.rect;
  layout::fragment::Decoration d;
  const auto& source = *box.decoration();
  d.background = source.background;
  d.borders = source.borders;
  if (!piece.first) d.borders[0].width = 0;
  if (!piece.last) d.borders[2].width = 0;
  fragment.content = std::move(d);
  fragment.source_id = box.source_id;
  // Painted before the box's content on the page: with the floats when the
  // box is one, else among the backgrounds of the flow.
  const bool floats = box.paint_kind == PaintKind::Float || box.paint_kind == PaintKind::InFloat;
  fragment.paint_kind = floats ? PaintKind::Float : PaintKind::Flow;
  return fragment;
}

Within Walker::enclose(const Fragment& f) {
  Within within = enclosing;
  if (f.role != layout::fragment::kNoRole) {
    within.enclosure = static_cast<uint32_t>(enclosures.size());
    enclosures.push_back(Enclosure{within.enclosure, enclosing.enclosure, f.role, f.heading_level});
  }
  if (const auto* d = f.decoration()) {
    within.box = static_cast<uint32_t>(split_boxes.size());
    split_boxes.push_back(SplitBox{&f, enclosing.box, paints(*d)});
  }
  return within;
}

void Walker::hold_box_top(const Fragment& f, float lift, bool beside) {
  const auto* d = f.decoration();
  if (!d || !(top_inset(*d) > 0)) return;
  // A box placed beside flow on an earlier page starts where its top lies.
  if (beside) return;
  const float top = f.rect.y - lift;
  // An outer box whose content has not started yet begins higher.
  if (!unstarted) unstarted = top;
  if (!placed && !anchor) anchor = unstarted;
}

Walker::Walker(float body_height, std::function<float(size_t)> reservation)
    : reserve(std::move(reservation)), body_h(body_height) {}

NoteCalls count_calls(std::unordered_map<size_t, float> heights, std::span<const Fragment> flow) {
  NoteCalls calls;
  calls.heights = std::move(heights);
  if (calls.heights.empty()) return calls;
  // Post-order with an explicit stack: each fragment adds its own calls to
  // those of its children, which hand theirs up as they finish.
  struct Frame {
    const Fragment* fragment;
    size_t next_child = 0;
    NoteLoad load;
  };
  auto own_calls = [&](const Fragment& f) {
    NoteLoad load;
    for (size_t id : f.markers) {
      if (auto it = calls.heights.find(id); it != calls.heights.end()) {
        load.heights += it->second;
        ++load.count;
      }
    }
    return load;
  };
  std::vector<Frame> stack;
  for (const Fragment& top : flow) {
    stack.push_back({&top, 0, own_calls(top)});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const auto& children = frame.fragment->children;
      if (frame.next_child < children.size()) {
        const Fragment& child = children[frame.next_child++];
        stack.push_back({&child, 0, own_calls(child)});  // invalidates `frame`
        continue;
      }
      const Frame done = frame;
      stack.pop_back();
      if (done.load.count == 0) continue;
      calls.below.emplace(done.fragment, done.load);
      if (!stack.empty()) {
        stack.back().load.heights += done.load.heights;
        stack.back().load.count += done.load.count;
      }
    }
  }
  return calls;
}

uint8_t ForcedBreaks::of(const Fragment& f) const {
  if (flags.empty()) return 0;
  auto it = flags.find(&f);
  return it == flags.end() ? 0 : it->second;
}

namespace {

// Children that a break before or after can sit next to: markers, the
// background and mask images of a box and out-of-flow boxes take no room in
// the flow.
bool breaks_next_to(const Fragment& f) {
  return !f.marker() && !f.out_of_flow && !(f.image() && f.role == layout::fragment::kNoRole);
}

// A cell of a table row that reaches below the row: it spans rows after it.
bool reaches_below(const Fragment& cell, const Fragment& row) {
  return bottom_of(cell) > bottom_of(row) + kOverlapTolerance;
}

// The rows that the cells spanning down from row `first` cover, one past the
// last of them, and the lowest edge that the rows and their cells reach.
struct SpanGroup {
  size_t end = 0;
  float bottom = 0;
};
SpanGroup span_group(const std::vector<Fragment>& rows, size_t first) {
  SpanGroup group{first, bottom_of(rows[first])};
  do {
    const Fragment& row = rows[group.end++];
    group.bottom = numeric::max_ignore_nan(group.bottom, bottom_of(row));
    if (row.spans_rows)
      for (const Fragment& cell : row.children) group.bottom = numeric::max_ignore_nan(group.bottom, bottom_of(cell));
  } while (group.end < rows.size() && rows[group.end].row_group != 0 &&
           rows[group.end].rect.y < group.bottom - kOverlapTolerance);
  return group;
}

// The height from the top of `f` to the foot of what it starts with that
// cannot be split: its first line, or its first child that has no children.
float first_piece_height(const Fragment& f) {
  const Fragment* at = &f;
  float above = 0;
  for (;;) {
    const auto& children = at->children;
    if (std::any_of(children.begin(), children.end(), [](const Fragment& c) { return c.text() != nullptr; })) {
      const std::vector<LineUnit> lines = group_lines(*at);
      if (lines.empty()) return above + at->rect.height;
      return above + numeric::max_ignore_nan(0.0f, lines.front().top + lines.front().height - at->rect.y);
    }
    const auto first = std::find_if(children.begin(), children.end(), breaks_next_to);
    if (first == children.end()) return above + at->rect.height;
    above += numeric::max_ignore_nan(0.0f, first->rect.y - at->rect.y);
    at = &*first;
  }
}

}  // namespace

ForcedBreaks find_forced_breaks(std::span<const Fragment> flow) {
  ForcedBreaks found;
  // Post-order with an explicit stack: a fragment's flags follow from its
  // own rules and those of its children, known once they are done.
  struct Frame {
    const Fragment* fragment;
    size_t next_child = 0;
  };
  auto own_flags = [](const Fragment& f) {
    return uint8_t((f.break_before == 2 ? ForcedBreaks::kBefore : 0) | (f.break_after == 2 ? ForcedBreaks::kAfter : 0));
  };
  auto finish = [&](const Fragment& f) {
    uint8_t flags = own_flags(f);
    const auto& children = f.children;
    const bool paragraph = std::any_of(children.begin(), children.end(), [](const Fragment& c) { return c.text(); });
    if (!paragraph) {
      const Fragment* first = nullptr;
      const Fragment* last = nullptr;
      for (const Fragment& c : children) {
        if (!breaks_next_to(c)) continue;
        if (!first) first = &c;
        last = &c;
      }
      for (const Fragment& c : children) {
        const uint8_t child = found.of(c);
        if (child == 0) continue;
        if (&c == first && (child & ForcedBreaks::kBefore)) flags |= ForcedBreaks::kBefore;
        if (&c == last && (child & ForcedBreaks::kAfter)) flags |= ForcedBreaks::kAfter;
        if ((child & ForcedBreaks::kInside) || (&c != first && (child & ForcedBreaks::kBefore)) ||
            (&c != last && (child & ForcedBreaks::kAfter)))
          flags |= ForcedBreaks::kInside;
      }
    }
    if (flags != 0) found.flags.emplace(&f, flags);
  };
  std::vector<Frame> stack;
  for (const Fragment& top : flow) {
    stack.push_back({&top});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const auto& children = frame.fragment->children;
      if (frame.next_child < children.size()) {
        const Fragment& child = children[frame.next_child++];
        if (child.children.empty()) {
          if (const uint8_t flags = own_flags(child)) found.flags.emplace(&child, flags);
        } else {
          stack.push_back({&child});  // invalidates `frame`
        }
        continue;
      }
      const Fragment* done = frame.fragment;
      stack.pop_back();
      finish(*done);
    }
  }
  return found;
}

void Walker::use_breaks(const ForcedBreaks& found) { breaks = &found; }

void Walker::use_calls(const NoteCalls& calls, NoteRoomRule rule) {
  note_calls = calls.heights.empty() ? nullptr : &calls;
  note_room = rule;
}

NoteLoad Walker::calls_in(const Fragment& f) const {
  if (!note_calls || note_calls->below.empty()) return {};
  auto it = note_calls->below.find(&f);
  return it == note_calls->below.end() ? NoteLoad{} : it->second;
}

NoteLoad Walker::load_of(size_t page_index) const {
  if (page_index < note_loads.size()) return note_loads[page_index];
  // A page not started yet begins with what the last page spills.
  if (!note_room || note_loads.empty()) return {};
  return NoteLoad{note_room(note_loads.back(), body_h).spill, 0, 0};
}

void Walker::take_calls(const NoteLoad& calls) {
  if (calls.count == 0 || current >= note_loads.size()) return;
  note_loads[current].heights += calls.heights;
  note_loads[current].count += calls.count;
}

float Walker::available(size_t page_index, const NoteLoad& calls) const {
  // Past the page limit everything goes onto the last page as it comes.
  if (page_limit_reached) return std::numeric_limits<float>::infinity();
  float reserved = reserve ? reserve(page_index) : 0.0f;
  if (note_room) {
    NoteLoad load = load_of(page_index);
    load.heights += calls.heights;
    load.count += calls.count;
    if (load.count > 0 || load.carry > 0) reserved = numeric::max_ignore_nan(reserved, note_room(load, body_h).room);
  }
  return body_h - reserved;
}

Walker::Placement Walker::place_at(float top) const {
  // Below the top edge of a split box that starts the page, what lies inside
  // it keeps its offset from that edge.
  if (!placed) {
    if (!anchor) return {cursor, false};
    // An offset that would leave no room on the page is dropped.
    const float below = cursor + numeric::max_ignore_nan(0.0f, top - *anchor);
    return {below < available(current) ? below : cursor, false};
  }
  const float gap = top - prev_bottom;
  if (!(gap < 0)) return {std::isnan(gap) ? cursor : cursor + gap, false};
  // Rounding in the layout's sums (a table row whose top lies a fraction of a
  // pixel above the row before it) is not an overlap: the fragment follows
  // the flow, and can move to the next page whole.
  if (gap > -kOverlapTolerance) return {cursor, false};
  // A fragment that starts above the bottom of the flow placed before it
  // (beside a float, pulled up by a negative margin) keeps its layout offset
  // from it. When that offset reaches back onto an earlier page and the
  // walker could not go back there (`rewind_to`), it goes below, as a
  // fragment without a gap.
  const float top_on_page = cursor + gap;
  if (top_on_page >= 0) return {top_on_page, true};
  return {cursor, false};
}

void Walker::advance(const Placement& placement, float layout_top, float bottom_on_page, float layout_bottom) {
  if (!placed) {
    starts[current] = FlowStart{layout_top, placement.top, prev_bottom};
    // Below the top edge of a split box, the page's flow starts at that edge.
    const float edge = anchor ? placement.top - (layout_top - *anchor) : -1.0f;
    if (anchor && *anchor <= layout_top && edge >= 0) starts[current] = FlowStart{*anchor, edge, prev_bottom};
  }
  anchor.reset();
  unstarted.reset();
  // An overlapping fragment shares the page offset of what it overlaps: the
  // cursor only moves down when it reaches lower.
  if (!placement.overlaps || bottom_on_page > cursor) {
    cursor = bottom_on_page;
    prev_bottom = layout_bottom;
  }
  placed = true;
}

Walker::Placement Walker::line_placement(float left, float right, float layout_top, float height) const {
  Placement at = place_at(layout_top);
  const float below = below_floats(left, right, layout_top, height, at.top);
  if (below > at.top) at = Placement{below, false, true};
  return at;
}

Walker::Placement Walker::placement_of(const Fragment& f, float lift) const {
  return line_placement(f.rect.x, f.rect.x + f.rect.width, f.rect.y - lift, f.rect.height);
}

float Walker::below_floats(float left, float right, float layout_top, float height, float top) const {
  if (current >= floats.size() || floats[current].empty()) return top;
  const auto& pieces = floats[current];
  // Each round moves the fragment below the floats it meets where it is; a
  // few rounds settle any page a reader would make.
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    bool moved = false;
    for (const FloatPiece& piece : pieces) {
      if (!(right > piece.left + kOverlapTolerance && left < piece.right - kOverlapTolerance)) continue;
      // Laid out starting above the float, where the float was not: it stays
      // above the float's piece, or goes below it.
      const float above = piece.layout_top - layout_top;
      if (above > kOverlapTolerance) {
        const float reach = numeric::min_ignore_nan(above, height);
        if (top + reach > piece.top + kOverlapTolerance && top < piece.bottom - kOverlapTolerance) {
          top = piece.bottom;
          moved = true;
        }
        continue;
      }
      // The part of the fragment laid out beside the float, above its bottom,
      // keeps its place; the part below must lie below the float's piece.
      const float beside = piece.layout_bottom - layout_top;
      if (!(height > beside + kOverlapTolerance)) continue;
      const float offset = numeric::max_ignore_nan(0.0f, beside);
      if (top + offset < piece.bottom - kOverlapTolerance && top + height > piece.top + kOverlapTolerance) {
        top = piece.bottom - offset;
        moved = true;
      }
    }
    if (!moved) break;
  }
  return top;
}

bool Walker::beside_float(float top, size_t depth) const {
  if (current >= floats.size()) return false;
  return std::any_of(floats[current].begin(), floats[current].end(), [&](const FloatPiece& piece) {
    return piece.depth >= depth && piece.layout_top - kOverlapTolerance <= top &&
           top < piece.layout_bottom - kOverlapTolerance;
  });
}

Walker::FloatMark Walker::mark_float(size_t depth) const {
  FloatMark mark{current, {}, cursor, prev_bottom, placed, depth};
  for (size_t p = current; p < pages.size(); ++p) mark.sizes.push_back(pages[p].size());
  return mark;
}

void Walker::finish_float(const Fragment& f, float lift, const FloatMark& mark, bool give_back) {
  // Where the float's placements lie on each page they reached.
  struct Reach {
    size_t page;
    float top, bottom, top_dy, bottom_dy;
  };
  std::vector<Reach> reach;
  for (size_t p = mark.page; p < pages.size(); ++p) {
    const size_t from = p - mark.page < mark.sizes.size() ? mark.sizes[p - mark.page] : 0;
    std::optional<Reach> here;
    for (size_t i = from; i < pages[p].size(); ++i) {
      const Placed& piece = pages[p][i];
      if (piece.repeated || piece.source->out_of_flow) continue;
      const float top = piece.source->rect.y + piece.dy;
      const float bottom = bottom_of(*piece.source) + piece.dy;
      if (!here) here = Reach{p, top, bottom, piece.dy, piece.dy};
      if (top < here->top) {
        here->top = top;
        here->top_dy = piece.dy;
      }
      if (bottom > here->bottom) {
        here->bottom = bottom;
        here->bottom_dy = piece.dy;
      }
    }
    if (here) reach.push_back(*here);
  }
  if (reach.empty()) return;
  if (floats.size() < pages.size()) floats.resize(pages.size());
  for (size_t k = 0; k < reach.size(); ++k) {
    const Reach& r = reach[k];
    FloatPiece piece{f.rect.x, f.rect.x + f.rect.width, r.top, r.bottom, f.rect.y - lift, bottom_of(f) - lift,
                     mark.depth};
    // From its top edge on its first page, and down to its bottom edge on its
    // last; a piece that goes on takes the page down to its foot.
    if (k == 0) piece.top = numeric::max_ignore_nan(0.0f, numeric::min_ignore_nan(r.top, f.rect.y + r.top_dy));
    if (k + 1 < reach.size())
      piece.bottom = numeric::max_ignore_nan(r.bottom, available(r.page));
    else
      piece.bottom = numeric::max_ignore_nan(r.bottom, numeric::min_ignore_nan(bottom_of(f) + r.bottom_dy, available(r.page)));
    floats[r.page].push_back(piece);
  }
  if (!give_back) return;
  // The flow goes on beside the float from where it stood, or from the
  // float's top edge when the float starts the page it was placed on. When
  // the float moved on to a later page, what lies beside floats above it stays
  // here, and the flow moves there from the float's top on.
  const Reach& first = reach.front();
  const float top_on_page = numeric::max_ignore_nan(0.0f, f.rect.y - lift + first.top_dy);
  current = mark.page;
  cursor = mark.cursor;
  prev_bottom = mark.prev_bottom;
  placed = mark.placed;
  if (first.page > mark.page) {
    if (!float_floor || float_floor->page < first.page)
      float_floor = FloatFloor{first.page, f.rect.y - lift, top_on_page};
  } else if (!mark.placed) {
    cursor = top_on_page;
    prev_bottom = f.rect.y - lift;
    placed = true;
  }
}

void Walker::follow_float_floor(float top) {
  if (!float_floor) return;
  if (current >= float_floor->page) {
    float_floor.reset();
    return;
  }
  if (!(top >= float_floor->layout_top - kOverlapTolerance)) return;
  current = float_floor->page;
  cursor = float_floor->page_top;
  prev_bottom = float_floor->layout_top;
  placed = true;
  anchor.reset();
  float_floor.reset();
}

void Walker::drop_inset_unless_fits(float top, float height) {
  if (placed || !anchor) return;
  if (place_at(top).top + height <= available(current)) return;
  // Dropped for the box and the boxes around it: the content goes on
  // without them, here or on a page after this one.
  anchor.reset();
  unstarted.reset();
}

void Walker::emit(const Fragment& f, bool repeated, float lift) {
  if (pages.empty()) error::panic("always one page in progress");
  // Placed by its place in the flow; the copy keeps the offset from it.
  const float top = f.rect.y - lift;
  const Placement at = repeated ? place_at(top) : placement_of(f, lift);
  advance(at, top, at.top + f.rect.height, top + f.rect.height);
  take_calls(calls_in(f));
  const Within within = repeated ? carry_enclosing : enclosing;
  pages[current].push_back(Placed{&f, at.top - top, available(current), repeated, lift, within.enclosure, within.box});
}

bool Walker::place_positioned(const Fragment& f, float lift, error::Diagnostics& diagnostics) {
  if (pages.empty()) return false;
  // Its offset from the flow placed before it, which it neither pushes down
  // nor follows: an out-of-flow box takes no room at all.
  const NoteLoad calls = calls_in(f);
  const float height = f.rect.height;
  const float layout_top = f.rect.y - lift;
  float top = cursor + (layout_top - prev_bottom);
  if (!std::isfinite(top) || !(height <= available(current, calls))) return false;
  const Resume flow{current, cursor, prev_bottom, placed};
  // An offset past the foot of the page reaches onto the pages after it,
  // adding at most one page: a huge offset makes no run of empty pages.
  const size_t last_page = pages.size();
  while (!page_limit_reached && current < last_page) {
    const float room = available(current, calls);
    if (!(room > 0) || top < room) break;
    top -= room;
    start_page({}, diagnostics);
  }
  // An offset above the body's top or across its foot is cut back to the
  // body's edge, so that the box stays whole on the page.
  top = clamp_onto_body(top, height, available(current, calls));
  take_calls(calls);
  pages[current].push_back(
      Placed{&f, top - layout_top, available(current), false, lift, enclosing.enclosure, enclosing.box});
  // First on the flow's page, the box fixes where the flow goes on: what
  // follows keeps its layout offset from the flow before the box, as the box
  // did, instead of starting at the top of the page over it.
  if (!flow.placed && current == flow.page) starts[current] = FlowStart{flow.prev_bottom, flow.cursor, flow.prev_bottom};
  placed = flow.placed || current == flow.page;
  current = flow.page;
  cursor = flow.cursor;
  prev_bottom = flow.prev_bottom;
  return true;
}

void Walker::start_page(std::span<const Fragment* const> carry, error::Diagnostics& diagnostics) {
  if (current + 1 < pages.size()) {
    // Back on a page that the flow already filled, beside it: continue where
    // the flow starts there, below its carried rows.
    ++current;
    cursor = starts[current] ? starts[current]->page_top : 0.0f;
    placed = false;
    anchor.reset();
    return;
  }
  if (pages.size() >= max_pages) {
    if (!page_limit_reached) lint(diagnostics, "page limit reached: the rest of the content was placed on the last page");
    page_limit_reached = true;
    placed = false;
    anchor.reset();
    return;
  }
  note_loads.push_back(load_of(pages.size()));
  pages.emplace_back();
  starts.emplace_back();
  current = pages.size() - 1;
  cursor = 0;
  placed = false;
  anchor.reset();
  const float flow_bottom = prev_bottom;
  // A box of which nothing is placed yet starts this page with its top edge.
  const std::optional<float> box_top = unstarted;
  for (const Fragment* c : carry) emit(*c, true, inherited_lift);
  unstarted = box_top;
  anchor = box_top;
  // Carried rows are not the flow predecessor of what follows them, and a
  // page holding only them still counts as empty for the leaf and line rules.
  placed = false;
  prev_bottom = flow_bottom;
  starts[current].reset();
}

std::optional<Walker::Resume> Walker::rewind_to(float top) {
  if (!placed || !(top < prev_bottom - kOverlapTolerance)) return std::nullopt;
  // The last page whose flow starts at or above `top`, counting the gap
  // dropped at its top, or the first page with flow when `top` lies above
  // all of it.
  std::optional<size_t> page;
  for (size_t p = current + 1; p-- > 0;) {
    if (!starts[p]) continue;
    page = p;
    if (numeric::min_ignore_nan(starts[p]->collapsed_from, starts[p]->layout_top) <= top) break;
  }
  if (!page) return std::nullopt;
  const FlowStart& start = *starts[*page];
  // Below the start of the page in progress, its layout offset from the flow
  // places it (beside a float, pulled up by a negative margin).
  if (*page == current && top >= start.layout_top && cursor + (top - prev_bottom) >= 0) return std::nullopt;
  const float top_on_page = numeric::max_ignore_nan(start.page_top, start.page_top + (top - start.layout_top));
  Resume resume{current, cursor, prev_bottom, placed};
  current = *page;
  cursor = top_on_page;
  prev_bottom = top;
  placed = true;
  return resume;
}

void Walker::resume(const Resume& saved) {
  // Carry on below whichever went further: the flow before the rewind or the
  // fragment placed beside it.
  if (current < saved.page || (current == saved.page && !(cursor > saved.cursor))) {
    current = saved.page;
    cursor = saved.cursor;
    prev_bottom = saved.prev_bottom;
    placed = saved.placed;
  }
}

void Walker::place_one(const Fragment& f, std::span<const Fragment> carry, error::Diagnostics& diagnostics) {
  std::vector<const Fragment*> rows;
  rows.reserve(carry.size());
  for (const Fragment& c : carry) rows.push_back(&c);
  if (!breaks) own_breaks = find_forced_breaks({&f, 1});
  place_impl(f, std::move(rows), diagnostics);
}

// Iterative over the fragment tree: a frame is a fragment being split by its
// block children.
void Walker::place_impl(const Fragment& root, std::vector<const Fragment*> root_carry,
                        error::Diagnostics& diagnostics) {
  const ForcedBreaks& forced = breaks ? *breaks : own_breaks;
  // A spanning cell held back, with what its row encloses; `leads` when it
  // is its row's first cell.
  struct Held {
    const Fragment* cell = nullptr;
    size_t row = 0;  // its row's position among the table's rows
    Within within;
    bool leads = false;
  };
  // A position in the placements: a page and a count of placements on it.
  using Mark = std::pair<size_t, size_t>;
  struct Frame {
    const Fragment* fragment;
    std::vector<const Fragment*> incoming;  // carry list of this fragment
    std::vector<const Fragment*> children_carry;
    size_t next_child = 0;
    std::optional<Resume> resume;  // the flow to return to once this fragment is placed
    std::optional<FloatMark> float_mark;  // where the flow stood before this float
    float lift = 0;                // relative offsets of the fragment and its ancestors
    // The children a forced break before or after stands next to: the break
    // before the first was taken before the fragment, and the one after the
    // last is taken after it.
    const Fragment* first = nullptr;
    const Fragment* last = nullptr;
    Within enclosing;        // that of its children
    Within carry_enclosing;  // that of its children's carry list
    // The rows of a table that a spanning cell covers are broken as one
    // group: one past the group's last row while its rows are placed, and
    // whether the group is split over pages.
    size_t group_end = 0;
    bool group_split = false;
    // The cells of a split group that reach below their rows, held back
    // until the group's rows are placed.
    std::vector<Held> held{};
    size_t next_held = 0;
    // Where the rows of the split group start (a page and the count of its
    // placements before them), the first of its held cells, and where its
    // rows lie on each page, measured once they are placed.
    size_t group_page = 0;
    size_t group_mark = 0;
    size_t group_last_page = 0;  // the last page its rows took
    size_t group_held_from = 0;
    std::vector<RowsBeside> group_rows{};
    // The group's first row, and where each of its rows started among the
    // placements, with where the last one ended.
    size_t group_first = 0;
    std::vector<Mark> row_marks{};
    // While a split group is placed: the sizes of the pages its rows took
    // when each of its held cells started, and once they are all placed.
    bool group_open = false;
    std::vector<std::vector<size_t>> held_marks{};
    // A row of a split group, whose cells that reach below it are held.
    bool holds_spanning = false;
  };
  std::vector<Frame> frames;
  // The fragments placed and the rows carried are those of the innermost
  // fragment being split.
  auto follow_frames = [&] {
    enclosing = frames.empty() ? Within{} : frames.back().enclosing;
    carry_enclosing = frames.empty() ? Within{} : frames.back().carry_enclosing;
  };
  // A paragraph split by lines encloses its lines.
  auto split_lines = [&](const Fragment& f, float lift, std::span<const Fragment* const> incoming, bool keep_lines,
                         bool beside) {
    const Within outer = enclosing;
    enclosing = enclose(f);
    hold_box_top(f, lift, beside);
    place_lines(f, lift, incoming, diagnostics, keep_lines);
    enclosing = outer;
  };

  auto break_after = [&](const Fragment& f, const std::vector<const Fragment*>& incoming) {
    if (forced.of(f) & ForcedBreaks::kAfter) start_page(incoming, diagnostics);
  };
  // A float with a break after it leaves the flow on the page that break
  // started; any other gives the flow back to where it stood beside it.
  auto end_float = [&](const Fragment& f, float lift, const FloatMark& mark) {
    finish_float(f, lift, mark, !(forced.of(f) & ForcedBreaks::kAfter));
  };

  // Steps 1 to 4 for one fragment; pushes a frame when it splits by children.
  // `lift`: the relative offsets of its ancestors; `broken_before`: the
  // break before it was taken before an ancestor.
  auto place = [&](const Fragment& f, std::vector<const Fragment*> incoming, float lift, bool beside,
                   bool broken_before) {
    const uint8_t breaks_here = forced.of(f);
    if ((breaks_here & ForcedBreaks::kBefore) && !broken_before) start_page(incoming, diagnostics);
    lift += f.relative_dy;
    if (f.out_of_flow && place_positioned(f, lift, diagnostics)) {
      break_after(f, incoming);
      return;
    }
    const float height = f.rect.height;
    const float top = f.rect.y - lift;
    Placement at = placement_of(f, lift);
    // A fragment with a forced break inside it is placed through its
    // children, so that the break is taken where it is written.
    const bool break_inside = (breaks_here & ForcedBreaks::kInside) && !f.children.empty();
    // A box starting the page keeps its top border and padding above what it
    // starts with only when that fits below them; else they are dropped here.
    bool keep_inset = false;
    if (!break_inside && !placed && anchor && !(at.top + height <= available(current))) {
      if (!f.children.empty() && at.top + first_piece_height(f) <= available(current)) {
        keep_inset = true;
      } else {
        drop_inset_unless_fits(top, height);
        at = placement_of(f, lift);
      }
    }
    // On a page it moves to: past the pages where a float's piece leaves it
    // no room below, and without a kept inset that it does not fit below,
    // unless it is split there below the inset (true).
    auto settle = [&] {
      for (;;) {
        const Placement there = placement_of(f, lift);
        if (page_limit_reached || !there.below_float || there.top + height <= available(current)) break;
        start_page(incoming, diagnostics);
      }
      if (placed || !anchor || placement_of(f, lift).top + height <= available(current)) return false;
      if (!f.children.empty() && placement_of(f, lift).top + first_piece_height(f) <= available(current)) return true;
      drop_inset_unless_fits(top, height);
      return false;
    };
    // It fits with the notes it calls; on an empty page it may leave them
    // to spill over, as they would on any page.
    const bool fits_without_notes = at.top + height <= available(current);
    if (!break_inside &&
        (at.top + height <= available(current, calls_in(f)) || (!placed && fits_without_notes))) {
      emit(f, false, lift);
      break_after(f, incoming);
      return;
    }
    // A fragment beside what is placed (a paragraph beside a float, the
    // second column of a row) is split where it stands rather than moved away
    // from it, and so is one that only its notes keep from fitting: what
    // comes before its calls stays here.
    const bool split_in_place =
        (at.overlaps || beside || beside_float(top, frames.size()) || keep_inset || fits_without_notes || break_inside) &&
        !f.children.empty();
    if (!split_in_place && height + heights(incoming) <= available(current + 1)) {
      start_page(incoming, diagnostics);
      if (!settle()) {
        emit(f, false, lift);
        break_after(f, incoming);
        return;
      }
    } else if (f.children.empty()) {
      // A float's piece that takes the rest of the page leaves it none here.
      if (placed || at.below_float) start_page(incoming, diagnostics);
      settle();
      emit(f, false, lift);
      // Room kept for notes does not clip: the notes move on instead.
      if (!(height <= body_h) || page_limit_reached)
        lint(diagnostics, "content taller than the page body was clipped");
      break_after(f, incoming);
      return;
    }
    const bool inline_content = std::any_of(f.children.begin(), f.children.end(),
                                            [](const Fragment& c) { return c.text() != nullptr; });
    if (inline_content) {
      split_lines(f, lift, incoming, true, beside);
      break_after(f, incoming);
      return;
    }
    if (!break_inside && side_by_side_rows(f, body_h)) {
      split_lines(f, lift, incoming, false, beside);
      break_after(f, incoming);
      return;
    }
    std::vector<const Fragment*> header_rows;
    for (const Fragment& c : f.children)
      if (c.row_group == 0) header_rows.push_back(&c);
    // Header rows start where they and the first body row fit (that row only
    // when a page can hold it, with the rows its cells span): emitted at the
    // foot of a full page they would overflow the body or stand there alone.
    if (!header_rows.empty() && placed) {
      float needed = bottom_of(*header_rows.back()) - header_rows.front()->rect.y;
      const auto first_row = std::find_if(f.children.begin(), f.children.end(),
                                          [](const Fragment& c) { return c.row_group != 0; });
      if (first_row != f.children.end()) {
        const float row_bottom = first_row->spans_rows
                                     ? span_group(f.children, size_t(first_row - f.children.begin())).bottom
                                     : bottom_of(*first_row);
        if (row_bottom - first_row->rect.y + heights(header_rows) <= body_h)
          needed = row_bottom - header_rows.front()->rect.y;
      }
      if (!(place_at(header_rows.front()->rect.y - lift).top + needed <= available(current)))
        start_page(incoming, diagnostics);
    }
    const Within incoming_enclosing = carry_enclosing;
    enclosing = enclose(f);
    hold_box_top(f, lift, beside);
    for (const Fragment* row : header_rows) emit(*row, false, lift + row->relative_dy);
    Frame frame{&f, std::move(incoming), {}, 0, std::nullopt, std::nullopt, lift, nullptr, nullptr, enclosing, {}};
    for (const Fragment& c : f.children) {
      if (!breaks_next_to(c)) continue;
      if (!frame.first) frame.first = &c;
      frame.last = &c;
    }
    // Header rows taller than a whole page are shown once and not repeated:
    // repeating them would leave no room for anything else.
    if (!header_rows.empty() && heights(header_rows) <= body_h) {
      frame.children_carry = std::move(header_rows);
      frame.carry_enclosing = frame.enclosing;
    } else {
      frame.children_carry = frame.incoming;
      frame.carry_enclosing = incoming_enclosing;
    }
    frames.push_back(std::move(frame));
  };

  // A fragment that sits beside flow already placed (the second cell of a
  // row whose first cell ran over several pages, a column beside a long one)
  // is placed from where its top lies.
  auto enter = [&](const Fragment& f, std::vector<const Fragment*> incoming, bool broken_before) {
    const float lift = frames.empty() ? 0.0f : frames.back().lift;
    inherited_lift = lift;
    const bool breaks_before = (forced.of(f) & ForcedBreaks::kBefore) && !broken_before;
    follow_float_floor(f.rect.y - lift - f.relative_dy);
    std::optional<Resume> resume = breaks_before ? std::nullopt : rewind_to(f.rect.y - lift - f.relative_dy);
    const size_t depth = frames.size();
    std::optional<FloatMark> float_mark;
    if (f.paint_kind == layout::fragment::PaintKind::Float && !f.out_of_flow) float_mark = mark_float(depth);
    place(f, std::move(incoming), lift, resume.has_value(), broken_before);
    follow_frames();
    if (frames.size() > depth) {
      frames.back().resume = resume;
      frames.back().float_mark = std::move(float_mark);
      return;
    }
    if (float_mark) end_float(f, lift + f.relative_dy, *float_mark);
    if (resume) this->resume(*resume);
  };

  // A table's captions are never left at the foot of a page without the
  // start of their table: when the two do not fit here together but do on
  // a new page, the captions move there.
  auto keep_captions_with_table = [&](const std::vector<Fragment>& siblings, size_t index,
                                      const std::vector<const Fragment*>& carry) {
    size_t table = index;
    while (table < siblings.size() && siblings[table].role == layout::fragment::role::Caption) ++table;
    if (!placed || table == siblings.size()) return;
    const float needed = siblings[table].rect.y + leading_height(siblings[table], body_h) - siblings[index].rect.y;
    if (place_at(siblings[index].rect.y).top + needed <= available(current)) return;
    if (needed + heights(carry) <= available(current + 1)) start_page(carry, diagnostics);
  };

  // The rows that the spanning cells of the frame's next row cover are
  // broken as one group: they stay on this page when they fit here, or move
  // to the next page together when they fit there; a group taller than that
  // is split over pages, its spanning cells continuing beside their rows.
  // Returns whether a break before the group's first row has been taken.
  auto begin_span_group = [&](Frame& frame, bool broken_before) {
    const auto& rows = frame.fragment->children;
    const Fragment& row = rows[frame.next_child];
    const SpanGroup group = span_group(rows, frame.next_child);
    frame.group_end = group.end;
    frame.group_split = false;
    if ((forced.of(row) & ForcedBreaks::kBefore) && !broken_before) {
      start_page(frame.children_carry, diagnostics);
      broken_before = true;
    }
    NoteLoad calls;
    bool break_inside = false;
    for (size_t k = frame.next_child; k < group.end; ++k) {
      const NoteLoad load = calls_in(rows[k]);
      calls.heights += load.heights;
      calls.count += load.count;
      const uint8_t breaks_here = forced.of(rows[k]);
      if ((breaks_here & ForcedBreaks::kInside) || (k > frame.next_child && (breaks_here & ForcedBreaks::kBefore)) ||
          (k + 1 < group.end && (breaks_here & ForcedBreaks::kAfter)))
        break_inside = true;
    }
    const float lift = frame.lift + row.relative_dy;
    const float height = group.bottom - row.rect.y;
    const Placement at = place_at(row.rect.y - lift);
    if (!break_inside && at.top + height <= available(current, calls)) return broken_before;
    if (!break_inside && placed && !at.overlaps && height + heights(frame.children_carry) <= available(current + 1)) {
      start_page(frame.children_carry, diagnostics);
      return true;
    }
    frame.group_split = true;
    frame.group_page = current;
    frame.group_mark = pages[current].size();
    frame.group_held_from = frame.held.size();
    frame.group_open = true;
    frame.held_marks.clear();
    frame.group_first = frame.next_child;
    frame.row_marks.clear();
    return broken_before;
  };

  // The sizes of the pages that the rows of a split group took.
  auto group_page_sizes = [&](const Frame& frame) {
    std::vector<size_t> sizes;
    for (size_t p = frame.group_page; p <= frame.group_last_page && p < pages.size(); ++p)
      sizes.push_back(pages[p].size());
    return sizes;
  };

  // The held cells of a split group were placed after its rows; on every
  // page of the rows, those that are the first cells of their rows are
  // moved before the rows, so that each row reads in the order of its
  // cells, the others stay after them.
  auto order_held_cells = [&](Frame& frame) {
    const size_t count = frame.held_marks.size();
    if (count == 0) return;
    frame.held_marks.push_back(group_page_sizes(frame));
    for (const RowsBeside& rows : frame.group_rows) {
      const size_t i = rows.page - frame.group_page;
      auto& page = pages[rows.page];
      if (i >= frame.held_marks.front().size() || i >= frame.held_marks.back().size()) continue;
      const size_t start = rows.extent.first, rows_end = frame.held_marks.front()[i], end = frame.held_marks.back()[i];
      if (!(start <= rows_end && rows_end <= end && end <= page.size())) continue;
      std::vector<Placed> order;
      order.reserve(end - start);
      auto take_held = [&](bool leads) {
        for (size_t k = 0; k < count; ++k) {
          if (frame.held[frame.group_held_from + k].leads != leads) continue;
          const size_t from = std::max(frame.held_marks[k][i], rows_end), to = frame.held_marks[k + 1][i];
          if (from < to) order.insert(order.end(), page.begin() + from, page.begin() + to);
        }
      };
      take_held(true);
      order.insert(order.end(), page.begin() + start, page.begin() + rows_end);
      take_held(false);
      if (order.size() == end - start) std::move(order.begin(), order.end(), page.begin() + start);
    }
  };

  // Where the placements of a split group's rows from `from` to `to` lie on
  // each page, without the carried rows. Pages in between end where they
  // ended when the rows were done, before the held cells came.
  auto measure_rows = [&](const Frame& frame, Mark from, Mark to) {
    std::vector<RowsBeside> out;
    const std::vector<size_t>& done = frame.held_marks.front();
    for (size_t p = from.first; p <= to.first && p < pages.size(); ++p) {
      size_t end = p == to.first ? to.second : pages[p].size();
      if (p >= frame.group_page && p - frame.group_page < done.size()) end = std::min(end, done[p - frame.group_page]);
      end = std::min(end, pages[p].size());
      std::optional<Extent> extent;
      for (size_t i = p == from.first ? from.second : 0; i < end; ++i) {
        const Placed& placed_here = pages[p][i];
        if (placed_here.repeated || placed_here.source->out_of_flow) continue;
        const Fragment& f = *placed_here.source;
        const Extent one{i, f.rect.y + placed_here.dy, placed_here.dy, bottom_of(f) + placed_here.dy, placed_here.dy};
        if (extent)
          extent->merge(one);
        else
          extent = one;
      }
      if (extent) out.push_back(RowsBeside{p, *extent});
    }
    return out;
  };

  // Where the rows that a held cell spans lie on each page.
  auto rows_of_cell = [&](const Frame& frame, const Held& held) {
    const auto& rows = frame.fragment->children;
    size_t last = held.row;
    while (last + 1 < frame.group_end && rows[last + 1].rect.y < bottom_of(*held.cell) - kOverlapTolerance) ++last;
    const size_t from = held.row - frame.group_first, to = last + 1 - frame.group_first;
    if (to >= frame.row_marks.size()) return std::vector<RowsBeside>{};
    return measure_rows(frame, frame.row_marks[from], frame.row_marks[to]);
  };

  // A row of a split group is placed through its cells, except those that
  // reach below it: they are held until the group's rows are placed. The
  // row's own cells move on with it when they do not fit here but do there.
  auto place_group_row = [&](const Fragment& row, size_t index, std::vector<const Fragment*> incoming,
                             bool broken_before) {
    Frame& table = frames.back();
    const float lift = table.lift + row.relative_dy;
    inherited_lift = table.lift;
    if ((forced.of(row) & ForcedBreaks::kBefore) && !broken_before) start_page(incoming, diagnostics);
    const Placement at = place_at(row.rect.y - lift);
    if (placed && !(at.top + row.rect.height <= available(current, calls_in(row))) &&
        row.rect.height + heights(incoming) <= available(current + 1))
      start_page(incoming, diagnostics);
    const Within incoming_enclosing = carry_enclosing;
    enclosing = enclose(row);
    Frame frame{&row, std::move(incoming), {}, 0, std::nullopt, std::nullopt, lift, nullptr, nullptr, enclosing, {}};
    auto held_here = [&](const Fragment& c) { return reaches_below(c, row); };
    float first_x = std::numeric_limits<float>::infinity();
    for (const Fragment& c : row.children)
      if (breaks_next_to(c) && !held_here(c)) first_x = numeric::min_ignore_nan(first_x, c.rect.x);
    for (const Fragment& c : row.children) {
      if (held_here(c)) {
        table.held.push_back(Held{&c, index, enclosing, c.rect.x < first_x});
        continue;
      }
      if (!breaks_next_to(c)) continue;
      if (!frame.first) frame.first = &c;
      frame.last = &c;
    }
    if (!frame.first) {
      // Nothing of the row is placed but its held cells: the flow passes
      // over it all the same, so that they are placed where it lies.
      const float top = row.rect.y - lift;
      const Placement here = place_at(top);
      advance(here, top, here.top + row.rect.height, top + row.rect.height);
      follow_frames();
      if (forced.of(row) & ForcedBreaks::kAfter) start_page(frame.incoming, diagnostics);
      return;
    }
    frame.children_carry = frame.incoming;
    frame.carry_enclosing = incoming_enclosing;
    frame.holds_spanning = true;
    frames.push_back(std::move(frame));  // invalidates `table`
    follow_frames();
  };

  inherited_lift = 0;
  follow_frames();
  enter(root, std::move(root_carry), false);
  while (!frames.empty()) {
    Frame& top = frames.back();
    const auto& children = top.fragment->children;
    auto skipped = [&](const Fragment& c) {
      return c.row_group == 0 || (top.holds_spanning && reaches_below(c, *top.fragment));
    };
    while (top.next_child < children.size() && skipped(children[top.next_child])) ++top.next_child;
    if (top.group_open && top.next_child >= top.group_end && top.next_held == top.held.size()) {
      order_held_cells(top);
      top.group_open = false;
    }
    // Once the rows of a split group are placed, the cells held back are
    // placed beside them from where their tops lie, continuing on the pages
    // the rows took.
    if (top.next_held < top.held.size() && top.next_child >= top.group_end) {
      if (top.next_held == top.group_held_from) {
        top.row_marks.emplace_back(current, pages[current].size());
        top.group_last_page = current;
        top.held_marks.push_back(group_page_sizes(top));
        top.group_rows = measure_rows(top, {top.group_page, top.group_mark}, top.row_marks.back());
      } else {
        top.held_marks.push_back(group_page_sizes(top));
      }
      const Held held = top.held[top.next_held++];
      std::vector<RowsBeside> rows = rows_of_cell(top, held);
      const Fragment* cell = held.cell;
      // An empty cell has nothing to place: its background and borders are
      // painted over its rows.
      if (cell->children.empty() && cell->decoration()) {
        split_boxes.push_back(SplitBox{cell, held.within.box, paints(*cell->decoration()), std::move(rows)});
        continue;
      }
      enclosing = held.within;
      const size_t boxes_before = split_boxes.size();
      enter(*cell, top.children_carry, true);  // may push, invalidating `top`
      // Split, the cell is painted beside its rows on every page they take.
      if (split_boxes.size() > boxes_before && split_boxes[boxes_before].source == cell &&
          split_boxes[boxes_before].painted)
        split_boxes[boxes_before].rows_beside = std::move(rows);
      continue;
    }
    if (top.next_child < children.size()) {
      if (children[top.next_child].role == layout::fragment::role::Caption)
        keep_captions_with_table(children, top.next_child, top.children_carry);
      const Fragment& child = children[top.next_child];
      // The break before a first child was taken before its parent.
      bool broken_before = &child == top.first && (forced.of(*top.fragment) & ForcedBreaks::kBefore);
      if (child.spans_rows && top.next_child >= top.group_end) broken_before = begin_span_group(top, broken_before);
      ++top.next_child;
      if (top.group_split && top.next_child <= top.group_end) {
        top.row_marks.emplace_back(current, pages[current].size());
        if (child.spans_rows) {
          place_group_row(child, top.next_child - 1, top.children_carry, broken_before);
          continue;
        }
      }
      enter(child, top.children_carry, broken_before);  // may push, invalidating `top`
      continue;
    }
    Frame done = std::move(frames.back());
    frames.pop_back();
    // A box that ends with nothing of it placed starts no page.
    if (unstarted && *unstarted == done.fragment->rect.y - done.lift) {
      unstarted.reset();
      if (!placed) anchor.reset();
    }
    follow_frames();
    inherited_lift = frames.empty() ? 0.0f : frames.back().lift;
    // The break after its last child, when there is one, was that one's.
    const bool last_broke_after = done.last && (forced.of(*done.last) & ForcedBreaks::kAfter);
    if (done.float_mark) end_float(*done.fragment, done.lift, *done.float_mark);
    if ((forced.of(*done.fragment) & ForcedBreaks::kAfter) && !last_broke_after)
      start_page(done.incoming, diagnostics);
    if (done.resume) resume(*done.resume);
  }
}

void Walker::place_lines(const Fragment& paragraph, float lift, std::span<const Fragment* const> carry,
                         error::Diagnostics& diagnostics, bool keep_lines) {
  const std::vector<LineUnit> lines = group_lines(paragraph);
  const size_t n = lines.size();
  auto line_calls = [&](const LineUnit& line) {
    NoteLoad load;
    if (!note_calls) return load;
    for (size_t member : line.members) {
      const NoteLoad c = calls_in(paragraph.children[member]);
      load.heights += c.heights;
      load.count += c.count;
    }
    return load;
  };
  const size_t orphans = keep_lines ? paragraph.orphans : 1;
  const size_t widows = keep_lines ? paragraph.widows : 1;
  size_t next = 0;  // first line not yet placed

  // Where each line spans across the page, for the floats it keeps clear of.
  std::vector<std::pair<float, float>> spans(n, {0.0f, 0.0f});
  for (size_t k = 0; k < n; ++k) {
    auto& [left, right] = spans[k];
    left = std::numeric_limits<float>::infinity();
    right = -std::numeric_limits<float>::infinity();
    for (size_t member : lines[k].members) {
      const auto& rect = paragraph.children[member].rect;
      left = numeric::min_ignore_nan(left, rect.x);
      right = numeric::max_ignore_nan(right, rect.x + rect.width);
    }
  }
  auto placement_of_line = [&](size_t k) {
    return line_placement(spans[k].first, spans[k].second, lines[k].top - lift, lines[k].height);
  };
  std::vector<float> tops;  // on the page, of the lines that fit there

  while (next < n) {
    // A line fits with the notes called on it and on the lines above it.
    Placement first = placement_of_line(next);
    NoteLoad calls = line_calls(lines[next]);
    // A box starting the page keeps its top border and padding only when
    // its first line fits below them.
    if (!placed && anchor && !(first.top + lines[next].height <= available(current, calls))) {
      drop_inset_unless_fits(lines[next].top - lift, lines[next].height);
      first = placement_of_line(next);
    }
    size_t fit = 0;
    float bottom = first.top + lines[next].height;
    tops.assign(1, first.top);
    if (bottom <= available(current, calls)) {
      fit = 1;
      for (size_t k = next + 1; k < n; ++k) {
        // A line laid out below a float stays below its piece on the page.
        const float top = below_floats(spans[k].first, spans[k].second, lines[k].top - lift, lines[k].height,
                                       bottom + line_gap(lines[k - 1], lines[k]));
        const float candidate = top + lines[k].height;
        const NoteLoad more = line_calls(lines[k]);
        const NoteLoad with{0, calls.heights + more.heights, calls.count + more.count};
        if (!(candidate <= available(current, with))) break;
        bottom = candidate;
        tops.push_back(top);
        calls = with;
        ++fit;
      }
    } else if (first.below_float && !page_limit_reached) {
      // A float's piece takes the rest of the page: the line goes on below
      // it on the page where it ends.
      start_page(carry, diagnostics);
      continue;
    } else if (!placed) {
      // The first line of an empty page goes there in any case; its notes
      // spill over when they do not fit.
      // Room kept for notes does not clip: the notes move on instead.
      if (!(bottom <= body_h)) lint(diagnostics, "a single line is taller than the page body");
      fit = 1;
    }

    size_t take;
    if (next + fit >= n) {
      take = fit;
    } else {
      const size_t left = n - next - fit;
      size_t adjusted = fit;
      if (widows > left) adjusted = fit >= widows - left ? fit - (widows - left) : 0;
      if (adjusted >= orphans)
        take = adjusted;
      else
        take = placed ? 0 : fit;
    }
    if (take == 0 && !placed) take = fit;

    if (take == 0) {
      start_page(carry, diagnostics);
      continue;
    }

    // Every fragment of a line moves by the line's offset; the page keeps the
    // paragraph's own order of fragments (runs, then boxes, then markers).
    std::vector<std::pair<size_t, float>> moves;  // child index, offset
    float line_top = first.top;
    for (size_t k = next; k < next + take; ++k) {
      const LineUnit& line = lines[k];
      line_top = tops[k - next];
      for (size_t member : line.members) moves.emplace_back(member, line_top + lift - line.top);
    }
    const LineUnit& last = lines[next + take - 1];
    advance(first, lines[next].top - lift, line_top + last.height, last.top + last.height - lift);
    for (size_t k = next; k < next + take; ++k) take_calls(line_calls(lines[k]));
    std::sort(moves.begin(), moves.end());
    if (pages.empty()) error::panic("always one page in progress");
    // Lines keep their boxes as laid out, unless relative offsets would
    // carry them wholly off the body.
    const float foot = lift != 0 ? available(current) : std::numeric_limits<float>::quiet_NaN();
    for (const auto& [member, offset] : moves)
      pages[current].push_back(
          Placed{&paragraph.children[member], offset, foot, false, lift, enclosing.enclosure, enclosing.box});
    next += take;
    if (next < n) start_page(carry, diagnostics);
  }
}

}  // namespace zelvo::paginate::walk
