#include "layout/float.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "layout/block.hpp"
#include "layout/box_model.hpp"
#include "layout/intrinsic.hpp"
#include "numeric.hpp"

namespace zelvo::layout::block {

using boxgen::LayoutBox;
using fragment::Fragment;
using numeric::max_ignore_nan;
using numeric::min_ignore_nan;
using value::BoxStyle;
using value::LengthPct;
using namespace box_model;

namespace {

// The room the floats leave at height y inside (cx, cw), its edges not yet
// clamped, and the highest bottom of the floats that narrow it (infinity
// when none does).
struct Room {
  float left = 0, right = 0;
  float narrowed_until = std::numeric_limits<float>::infinity();
};

Room room_at(const std::vector<FloatRect>& floats, float y, float cx, float cw) {
  Room room{cx, cx + cw};
  for (const auto& f : floats) {
    if (!(f.top <= y + 0.5f && f.bottom - 0.5f >= y)) continue;
    if (f.side == 1) room.left = max_ignore_nan(room.left, f.right);
    if (f.side == 2) room.right = min_ignore_nan(room.right, f.left);
    const bool narrows = f.side == 1 ? f.right > cx : f.left < cx + cw;
    if (narrows) room.narrowed_until = min_ignore_nan(room.narrowed_until, f.bottom);
  }
  return room;
}

}  // namespace

Band float_band(const std::vector<FloatRect>& floats, float y, float cx, float cw) {
  const Room room = room_at(floats, y, cx, cw);
  return {room.left, max_ignore_nan(room.right - room.left, 1.0f)};
}

namespace {

// The box between the floats of `room`, or nothing when its border box does
// not fit there. Each margin reaches into the room by what lies past the
// float on its side, or by all of it (when positive) where no float is.
std::optional<BandPlacement> beside(const Room& room, float y, float cx, float cw, float margin_left,
                                    float margin_right, const std::function<float(float)>& border_width,
                                    bool must_fit) {
  const bool float_left = room.left > cx, float_right = room.right < cx + cw;
  const float into_left = non_negative(float_left ? margin_left - (room.left - cx) : margin_left);
  const float into_right = non_negative(float_right ? margin_right - (cx + cw - room.right) : margin_right);
  const float between = room.right - room.left;
  const float offered = non_negative(between - into_left - into_right);
  const float frame_width = offered + margin_left + margin_right;
  const float width = border_width(frame_width);
  // Only the margins on the floats' sides must stay within the room.
  const float needs_left = float_left ? into_left : 0.0f, needs_right = float_right ? into_right : 0.0f;
  if (must_fit && !(between > 0 && width + needs_left + needs_right <= between + 0.5f)) return std::nullopt;
  float left = room.left + into_left;
  // A box wider than the room its margins leave gives up the margin on the
  // side without floats, which then sticks out of the container.
  if (left + width > room.right - needs_right)
    left = std::max(room.right - needs_right - width, room.left + needs_left);
  return BandPlacement{y, left - margin_left, frame_width};
}

}  // namespace

BandPlacement place_beside_floats(const std::vector<FloatRect>& floats, float top, float cx, float cw,
                                  float margin_left, float margin_right,
                                  const std::function<float(float)>& border_width) {
  float y = top;
  // Every step moves down to a float bottom, so this ends after at most one
  // step per float.
  for (size_t step = 0; step <= floats.size(); ++step) {
    const Room room = room_at(floats, y, cx, cw);
    if (!std::isfinite(room.narrowed_until)) return {y, cx, cw};
    if (auto placed = beside(room, y, cx, cw, margin_left, margin_right, border_width, true)) return *placed;
    y = room.narrowed_until;
  }
  const Room room = room_at(floats, y, cx, cw);
  if (!std::isfinite(room.narrowed_until)) return {y, cx, cw};
  return *beside(room, y, cx, cw, margin_left, margin_right, border_width, false);
}

float lowest_float_bottom(const std::vector<FloatRect>& floats) {
  float bottom = 0;
  bool any = false;
  for (const auto& f : floats) {
    if (std::isnan(f.bottom)) continue;
    bottom = any ? std::max(bottom, f.bottom) : f.bottom;
    any = true;
  }
  return any ? bottom : 0.0f;
}

std::vector<FloatRect> floats_reaching(const std::vector<FloatRect>& floats, float top) {
  std::vector<FloatRect> out;
  for (const auto& f : floats)
    if (f.bottom - 0.5f >= top) out.push_back(f);
  return out;
}

float narrowest_line(const std::vector<FloatRect>& floats, ContentBox content) {
  // The band is narrowest where a float begins. Beyond a few dozen floats the
  // room left beside all of them at once is taken instead, a lower bound
  // that keeps the work linear.
  constexpr size_t kFloatsMeasuredOneByOne = 64;
  if (floats.size() > kFloatsMeasuredOneByOne) {
    float left = content.x, right = content.x + content.width;
    for (const auto& f : floats) {
      if (f.side == 1) left = max_ignore_nan(left, f.right);
      if (f.side == 2) right = min_ignore_nan(right, f.left);
    }
    return min_ignore_nan(content.width, max_ignore_nan(right - left, 1.0f));
  }
  // Where the floats leave no room at all, no line stays: it moves below.
  float narrowest = content.width;
  for (const auto& f : floats) {
    const Room room = room_at(floats, std::max(f.top, content.y), content.x, content.width);
    if (room.right > room.left) narrowest = min_ignore_nan(narrowest, max_ignore_nan(room.right - room.left, 1.0f));
  }
  return narrowest;
}

inline_::LineCallback layout_lines(std::vector<FloatRect> floats, float content_left, float content_width,
                                   float content_top) {
  if (floats.empty()) return [content_width](float) { return inline_::LineRoom{0.0f, std::max(content_width, 1.0f)}; };
  return [floats = std::move(floats), content_left, content_width, content_top](float y) {
    const Room room = room_at(floats, y + content_top, content_left, content_width);
    return inline_::LineRoom{room.left - content_left, max_ignore_nan(room.right - room.left, 1.0f),
                             room.narrowed_until - content_top};
  };
}

std::optional<float> clearance(const LayoutBox& child, const std::vector<FloatRect>& floats, float float_line) {
  const value::Clear clear = child.layout_style().clear;
  const bool left = clear == value::Clear::Left || clear == value::Clear::Both;
  const bool right = clear == value::Clear::Right || clear == value::Clear::Both;
  if (!left && !right) return std::nullopt;
  float y_clear = float_line;
  for (const auto& f : floats)
    if ((f.side == 1 && left) || (f.side == 2 && right)) y_clear = max_ignore_nan(y_clear, f.bottom);
  if (y_clear > float_line) return y_clear;
  return std::nullopt;
}

namespace {

// Marks the float and the flow inside it, so that the pieces of a float
// split over pages still paint as a float.
void mark_float(Fragment& f) {
  f.paint_kind = fragment::PaintKind::Float;
  std::vector<Fragment*> work;
  for (auto& c : f.children) work.push_back(&c);
  while (!work.empty()) {
    Fragment& g = *work.back();
    work.pop_back();
    if (g.paint_kind == fragment::PaintKind::Float) continue;  // marked when it was placed
    if (g.paint_kind == fragment::PaintKind::Flow) g.paint_kind = fragment::PaintKind::InFloat;
    for (auto& c : g.children) work.push_back(&c);
  }
}

}  // namespace

Fragment place_float(const LayoutBox& child, const BoxStyle& cs, LayoutContext& ctx, ContentBox content,
                     float float_line, float font_size) {
  const bool sized = child.has_element_image() || !cs.width.is_auto();
  const float w = sized ? used_width(child, cs, content.width, *ctx.fonts)
                        : min_ignore_nan(flex::natural_width(child, *ctx.fonts), content.width);

  // A float never rises above an earlier float of its formatting context:
  // floats keep their document order, and the search below stays short.
  float y = float_line;
  Band room{content.x, std::max(content.width, 1.0f)};
  float t = y + cs.margin.top;
  if (!ctx.floats.empty()) {
    y = max_ignore_nan(y, ctx.floats.back().top);
    // Only floats reaching below y can narrow a band at y or below.
    std::vector<FloatRect> live;
    for (const auto& f : ctx.floats)
      if (f.bottom - 0.5f >= y) live.push_back(f);
    // Every step moves down to a float bottom, so this ends after at most
    // one step per float.
    for (size_t step = 0; step <= live.size(); ++step) {
      if (float_band(live, y, content.x, content.width).width >= w - 0.5f) break;
      float next = std::numeric_limits<float>::infinity();
      for (const auto& f : live)
        if (f.bottom > y + 0.5f) next = std::min(next, f.bottom);
      if (!std::isfinite(next)) break;
      y = next;
    }
    t = y + cs.margin.top;
    // A negative top margin can reach up beside floats that end above y.
    room = float_band(cs.margin.top >= 0 ? live : ctx.floats, t, content.x, content.width);
  }
  const bool right = cs.float_side == value::FloatSide::Right;
  const float x = right ? room.left + room.width - w - cs.margin.right : room.left + cs.margin.left;

  // A right float is laid out in a frame of its own: it moves sideways when
  // it comes out wider or narrower than estimated.
  const AnchorRange anchors{ctx.outer_anchors.size(), 0};
  if (right) ++ctx.frame;
  Fragment f = sized ? layout_box(child, ctx, x, t, content.width, font_size)
                     : layout_box_sized_impl(child, cs, ctx, false, x, t, w);
  if (right) --ctx.frame;
  mark_float(f);
  if (right && std::abs(f.rect.width - w) > 0.5f) {
    const float dx = room.left + room.width - f.rect.width - cs.margin.right - f.rect.x;
    if (std::isfinite(dx)) move_from_frame(f, dx, 0, ctx, {anchors.begin, ctx.outer_anchors.size()}, ctx.frame + 1);
  }
  ctx.floats.push_back({f.rect.x - cs.margin.left, f.rect.x + f.rect.width + cs.margin.right, t - cs.margin.top,
                        t + f.rect.height + cs.margin.bottom, uint8_t(right ? 2 : 1)});
  return f;
}

std::pair<float, float> relative_offsets(const BoxStyle& cs, float cw) {
  if (cs.position != value::Position::Relative && cs.position != value::Position::Sticky) return {0, 0};
  const auto& in = cs.inset;
  const float dx = !in[kLeft].is_auto()    ? resolve_against(in[kLeft], cw)
                   : !in[kRight].is_auto() ? -resolve_against(in[kRight], cw)
                                           : 0.0f;
  const float dy = !in[kTop].is_auto()      ? resolve_against(in[kTop], cw)
                   : !in[kBottom].is_auto() ? -resolve_against(in[kBottom], cw)
                                            : 0.0f;
  return {numeric::finite_or(dx, 0.0f), numeric::finite_or(dy, 0.0f)};
}

namespace {

fragment::Rect containing_block_of(const BoxStyle& cs, const LayoutContext& ctx) {
  return cs.position == value::Position::Fixed ? fragment::Rect{0, 0, ctx.page_width, ctx.containing_block.height}
                                               : ctx.containing_block;
}

// The border-box width of an out-of-flow child of auto width: the room
// between its insets when both are set, else shrunk to fit the room that its
// set inset leaves in the containing block.
float auto_out_of_flow_width(const LayoutBox& child, const BoxStyle& cs, const LayoutContext& ctx, float cw) {
  const fragment::Rect cb = containing_block_of(cs, ctx);
  const float cb_width = std::isnan(cb.width) ? cw : cb.width;
  const auto& in = cs.inset;
  const float left = in[kLeft].is_auto() ? 0.0f : numeric::finite_or(resolve_against(in[kLeft], cb_width), 0.0f);
  const float right = in[kRight].is_auto() ? 0.0f : numeric::finite_or(resolve_against(in[kRight], cb_width), 0.0f);
  const float room = non_negative(cb_width - left - right - cs.margin.left - cs.margin.right);
  if (!in[kLeft].is_auto() && !in[kRight].is_auto()) {
    float w = room;
    if (!cs.min_width.is_auto()) w = max_ignore_nan(w, border_box_width(cs, cs.min_width, cb_width));
    if (!cs.max_width.is_auto()) w = min_ignore_nan(w, border_box_width(cs, cs.max_width, cb_width));
    return non_negative(numeric::finite_or(w, 0.0f));
  }
  return numeric::finite_or(shrink_to_fit_width(child, cs, *ctx.fonts, room, cb_width), 0.0f);
}

}  // namespace

std::pair<float, float> out_of_flow_origin(const BoxStyle& cs, const LayoutContext& ctx, float cw, float static_x,
                                           float static_y, std::optional<float> width) {
  const fragment::Rect cb = containing_block_of(cs, ctx);
  const float basis = std::isnan(cw) ? cb.width : std::max(cw, cb.width);
  float w = 0;
  if (width) {
    w = *width;
  } else {
    w = cs.width.is_auto() ? std::max(0.0f, basis - cs.margin.left - cs.margin.right)
                           : border_box_width(cs, cs.width, basis);
    if (!cs.min_width.is_auto()) w = max_ignore_nan(w, border_box_width(cs, cs.min_width, basis));
    if (!cs.max_width.is_auto()) w = min_ignore_nan(w, border_box_width(cs, cs.max_width, basis));
  }
  const auto& in = cs.inset;
  float x = static_x;
  if (!in[kLeft].is_auto())
    x = cb.x + resolve_against(in[kLeft], cb.width) + cs.margin.left;
  else if (!in[kRight].is_auto())
    x = cb.x + cb.width - resolve_against(in[kRight], cb.width) - w - cs.margin.right;
  float y = static_y;
  if (!in[kTop].is_auto()) y = cb.y + resolve_against(in[kTop], cb.height) + cs.margin.top;
  return {numeric::finite_or(x, static_x), numeric::finite_or(y, static_y)};
}

Fragment place_out_of_flow(const LayoutBox& child, const BoxStyle& cs, LayoutContext& ctx, float cw,
                           float static_x, float static_y, float font_size, bool placed_at_once) {
  // A box of auto width is as wide as its content needs, up to the room in
  // its containing block; one sized by an image or a width resolves it itself.
  const bool sized = child.has_element_image() || !cs.width.is_auto();
  const std::optional<float> width =
      sized ? std::nullopt : std::optional<float>(auto_out_of_flow_width(child, cs, ctx, cw));
  const auto [x, y] = out_of_flow_origin(cs, ctx, cw, static_x, static_y, width);
  // Its own width is resolved against the width it was placed with.
  const fragment::Rect cb = containing_block_of(cs, ctx);
  const float basis = std::isnan(cw) ? cb.width : std::max(cw, cb.width);
  Fragment f = sized ? layout_box(child, ctx, x, y, basis, font_size)
                     : layout_box_sized_impl(child, cs, ctx, false, x, y, *width);
  const bool fixed = cs.position == value::Position::Fixed;
  const LengthPct& top = cs.inset[kTop];
  const LengthPct& bottom = cs.inset[kBottom];
  bool y_from_insets = !top.is_auto();
  if (top.is_auto() && !bottom.is_auto() && (!placed_at_once || cb.height > 0)) {
    const float target = cb.y + cb.height - resolve_against(bottom, cb.height) - f.rect.height - cs.margin.bottom;
    const float dy = target - f.rect.y;
    if (std::isfinite(dy)) f.translate(0, dy);
    y_from_insets = true;
  }
  // An axis placed by insets is in the containing block's frame, one at the
  // static position in the current frame.
  const uint32_t cb_frame = fixed ? 0 : ctx.containing_block_frame;
  const bool x_from_insets = !cs.inset[kLeft].is_auto() || !cs.inset[kRight].is_auto();
  const OuterAnchor anchor{child.id, x_from_insets ? cb_frame : ctx.frame, y_from_insets ? cb_frame : ctx.frame};
  if (std::min(anchor.frame_x, anchor.frame_y) < ctx.frame) ctx.outer_anchors.push_back(anchor);
  return f;
}

}  // namespace zelvo::layout::block
