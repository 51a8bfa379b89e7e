/*
 * Turns a tree of layout boxes into positioned fragments. layout_tree_with_images sets up a
 * LayoutContext and calls layout_box. For each box, the style is resolved and a replaced image is
 * tried first; otherwise layout_box_sized_impl computes the content box, hands the children to
 * block, inline, table, flex or grid layout by box kind, settles the height, places deferred
 * absolute children and wraps it all in a box fragment. The context is shared through the whole
 * recursion: its floats, containing block and percent basis are saved and restored around each
 * box. Its frame counter and outer anchors let content laid out at a provisional origin be moved
 * later by move_from_frame.
 */
#include "layout/block.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "layout/box_model.hpp"
#include "layout/flex.hpp"
#include "layout/float.hpp"
#include "layout/grid.hpp"
#include "layout/imgsize.hpp"
#include "layout/inline.hpp"
#include "layout/intrinsic.hpp"
#include "layout/table.hpp"
#include "numeric.hpp"
#include "stack.hpp"

namespace zelvo::layout::block {

using boxgen::LayoutBox;
using fragment::Fragment;
using numeric::max_ignore_nan;
using numeric::min_ignore_nan;
using value::BoxStyle;
using value::LengthPct;
using namespace box_model;

namespace {

// A definite content height from `height`, percentages of `base` (only when
// it is known); 0 when not definite.
float definite_content_height(const BoxStyle& s, float base) {
  // With border_box set, the specified height includes what vertical_extras returns, so that
  // amount is subtracted. For example, height 50% of a base of 400 with extras of 20 gives 200 -
  // 20 = 180.
  const float adjust = s.border_box ? vertical_extras(s) : 0.0f;
  switch (s.height.kind) {
    case LengthPct::Kind::Px: return non_negative(s.height.px - adjust);
    case LengthPct::Kind::Pct:
    case LengthPct::Kind::Calc:
      // A base of 0 means the reference height is not definite, so a percentage or calc height is
      // not definite either.
      return base > 0 ? non_negative(resolve_against(s.height, base) - adjust) : 0.0f;
    case LengthPct::Kind::Auto: break;
  }
  return 0;
}

// What every fragment of a box takes from the box and its style record: its
// source, role and heading level, and the hints for page breaking.
void stamp_box_fields(Fragment& f, const LayoutBox& box, const BoxStyle& s) {
  // Shared by box fragments and replaced image fragments, so an image box carries the same break
  // hints and identity as any other box.
  f.source_id = box.id;
  f.role = box.role;
  f.heading_level = box.heading_level;
  f.avoid_break_inside = s.avoid_break_inside ? 1 : 0;
  f.break_before = uint8_t(s.break_before);
  f.break_after = uint8_t(s.break_after);
  f.orphans = s.orphans;
  f.widows = s.widows;
  f.z_index = s.z_index;
  f.positioned = s.position != value::Position::Static;
  // Only absolute and fixed leave the flow; any other non-static position is marked positioned but
  // stays in the flow.
  f.out_of_flow = s.position == value::Position::Absolute || s.position == value::Position::Fixed;
}

// Fills a box fragment from the box and its style record. Kept out of line,
// like the inline branch, so the frames of nested boxes stay small.
[[gnu::noinline]] Fragment box_fragment(const LayoutBox& box, const BoxStyle& s, fragment::Rect rect) {
  Fragment f;
  rect = finite_rect(rect);
  f.rect = rect;
  stamp_box_fields(f, box, s);
  f.xref.link = fragment::link_target(box.attrs);
  // A special box becomes a bare marker fragment and returns before any decoration, so it never
  // paints a background or border.
  if (auto* special = std::get_if<boxgen::Special>(&box.kind)) {
    f.content = fragment::Marker{special->kind};
    if (special->note) f.markers.push_back(*special->note);
    return f;
  }
  fragment::Decoration d;
  // A transparent background or border paints nothing.
  if (!box.mask_url && !s.background_gradient && s.background_color && s.background_color->a != 0)
    d.background = s.background_color;
  d.borders = s.border;
  // Only the copy used for painting is changed; the rect was sized with the original border
  // widths.
  for (auto& side : d.borders)
    if (side.color && side.color->a == 0) side.width = 0;
  d.gradient = s.background_gradient;
  d.shadow = s.box_shadow;
  const value::Edges padding = padding_of(s);
  d.padding_top = numeric::finite_or(padding.top, 0.0f);
  d.padding_bottom = numeric::finite_or(padding.bottom, 0.0f);
  // The radius resolves against the shorter side and is clamped to half of it. For a 100 x 40
  // rect, 50% gives 20 and 30px is clamped to 20; a NaN radius becomes 0.
  const float smaller = std::min(rect.width, rect.height);
  const float half = non_negative(smaller * 0.5f);
  float radius = s.border_radius.kind == LengthPct::Kind::Auto ? 0.0f : resolve_against(s.border_radius, smaller);
  d.radius = std::isnan(radius) ? 0.0f : std::clamp(radius, 0.0f, half);
  if (s.transform) {
    auto origin = [](const LengthPct& v, float size) {
      return v.is_auto() ? size * 0.5f : resolve_against(v, size);
    };
    const auto& t = *s.transform;
    // Eight values: four matrix entries, the translation resolved against width and height, and
    // the origin, which is the centre when auto (100 for a width of 200).
    d.transform = std::array<float, 8>{t.matrix[0],
                                       t.matrix[1],
                                       t.matrix[2],
                                       t.matrix[3],
                                       resolve_against(t.translate_x, rect.width),
                                       resolve_against(t.translate_y, rect.height),
                                       origin(s.transform_origin[0], rect.width),
                                       origin(s.transform_origin[1], rect.height)};
    // Non-finite entries become 0, so an unresolvable calc cannot put NaN into painting.
    for (auto& v : *d.transform) v = numeric::finite_or(v, 0.0f);
  }
  f.content = std::move(d);
  return f;
}

Fragment layout_box_impl(const LayoutBox& box, LayoutContext& ctx, float x, float y, float avail,
                         float parent_font_size, bool own_floats) {
  // The style is resolved against the parent's font size and the available width before anything
  // is measured.
  const BoxStyle s = box.resolved(parent_font_size, avail);
  if (auto image = replaced_image_box(box, s, ctx, x, y, avail)) return std::move(*image);
  // own_floats is only true for atomic inlines; it makes the box keep its floats to itself even
  // when it would not otherwise start a formatting context.
  return layout_box_sized_impl(box, s, ctx, own_floats, x, y, used_width(box, s, avail, *ctx.fonts));
}

// An absolutely positioned child whose parent's height is not known yet: its
// static position, kept until the parent's content height is.
struct DeferredChild {
  // Points into the parent's children vector, which outlives the placement at the end of
  // layout_box_sized_impl.
  const LayoutBox* box = nullptr;
  float static_x = 0, static_y = 0;
};

// What the block children of a box leave for the box to finish.
struct BlockChildren {
  float content_height = 0;
  std::vector<DeferredChild> deferred;
};

// Block children stacked with collapsing margins, with floats and
// positioned children placed beside the flow.
[[gnu::noinline]] BlockChildren layout_block_children(const std::vector<LayoutBox>& children, const BoxStyle& s,
                                                      LayoutContext& ctx, ContentBox content,
                                                      bool first_child_collapses, std::vector<Fragment>& out) {
  BlockChildren result;
  // cursor is the bottom edge of the last in-flow box; pending is the bottom margin not yet
  // committed, kept so it can collapse with the next top margin.
  float cursor = content.y;
  float pending = 0;
  // When the first child's top margin collapses into this box's, it was already counted in this
  // box's own leading margin, so it is taken as 0 here.
  bool first = first_child_collapses;
  const bool positioned = s.position != value::Position::Static;
  for (const auto& child : children) {
    const BoxStyle cs = child.resolved(s.font_size, content.width);
    if (cs.position == value::Position::Absolute || cs.position == value::Position::Fixed) {
      const float static_x = content.x + cs.margin.left;
      // The static position sits where the child would have started in the flow, including the
      // still-pending margin collapsed with its own top margin.
      const float static_y = cursor + collapse_margins(pending, cs.margin.top);
      // A positioned box with an indefinite height left the containing block height at 0; absolute
      // children of such a box wait until its height is known. Fixed children are placed at once.
      if (cs.position == value::Position::Absolute && positioned && ctx.containing_block.height == 0) {
        result.deferred.push_back({&child, static_x, static_y});
        continue;
      }
      out.push_back(place_out_of_flow(child, cs, ctx, content.width, static_x, static_y, s.font_size, true));
      continue;
    }
    if (cs.float_side != value::FloatSide::None) {
      // Floats are placed at the margin-adjusted cursor but never advance it.
      out.push_back(place_float(child, cs, ctx, content, cursor + pending, s.font_size));
      continue;
    }

    // leading_margin already includes margins that collapse through the child's own first
    // descendants.
    const float leading = first ? 0.0f : leading_margin(child, cs, content.width, s.font_size);
    // A cleared child drops the pending margin and starts at the clearance position.
    if (auto cleared = clearance(child, ctx.floats, cursor + pending)) {
      cursor = *cleared;
      pending = 0;
    }
    const auto [dx, dy] = relative_offsets(cs, content.width);
    // Example: pending 20 and leading 30 give 30; 20 and -10 give 10; -5 and -15 give -15.
    float collapsed = collapse_margins(pending, leading);
    float top = cursor + collapsed;
    float x0 = content.x, avail = content.width;
    // A box that starts its own formatting context, or an image box, cannot overlap floats, so it
    // goes into a band beside them or below them; moving down replaces the collapsed margin.
    if (establishes_bfc(child, cs.float_side, cs.position) || child.has_element_image()) {
      // Beside the floats where its border box fits, else below them.
      const auto border_width = [&](float frame) { return used_width(child, cs, frame, *ctx.fonts); };
      const BandPlacement placed = place_beside_floats(ctx.floats, top, content.x, content.width, cs.margin.left,
                                                       cs.margin.right, border_width);
      if (placed.top > top) {
        cursor = top = placed.top;
        collapsed = 0;
      }
      x0 = placed.left;
      avail = placed.width;
    }
    // Floats added after this count were placed inside the child and must move with it if it
    // shifts.
    const size_t floats_before = ctx.floats.size();
    // A child that may be centred or pushed right once its width is known is
    // laid out in a frame of its own, and moved out of it.
    const bool centred = child.layout_style().centred_by_auto_margins || s.text_align == value::TextAlign::Center;
    const bool may_shift = centred || s.text_align == value::TextAlign::Right;
    // Records where the outer anchors of this child will start; the end is read after layout.
    const AnchorRange anchors{ctx.outer_anchors.size(), 0};
    // Laying the child out in frame ctx.frame + 1 marks anything anchored to an outer containing
    // block, so it can be moved back after the shift.
    if (may_shift) ++ctx.frame;
    Fragment f = layout_box(child, ctx, x0 + cs.margin.left + dx, top + dy, avail, s.font_size);
    if (may_shift) --ctx.frame;
    f.relative_dy = dy;

    // Shifts only when the child is narrower by more than half a pixel. With avail 600, no margins
    // and width 400, centring shifts by (600 - 400) / 2 = 100 and right alignment by 200.
    if (may_shift && f.rect.width < std::max(0.0f, avail - cs.margin.left - cs.margin.right) - 0.5f) {
      const float shift = centred ? (avail - f.rect.width) / 2 - cs.margin.left
                                  : avail - f.rect.width - cs.margin.right - cs.margin.left;
      if (shift != 0 && std::isfinite(shift)) {
        move_from_frame(f, shift, 0, ctx, {anchors.begin, ctx.outer_anchors.size()}, ctx.frame + 1);
        // Floats placed inside the child move with it.
        for (size_t k = floats_before; k < ctx.floats.size(); ++k) {
          ctx.floats[k].left += shift;
          ctx.floats[k].right += shift;
        }
      }
    }
    // An empty child lets margins collapse through it: its top and bottom margins merge into
    // pending and the cursor stays put.
    if (f.rect.height == 0) {
      pending = collapse_margins(collapsed, cs.margin.bottom);
    } else {
      cursor += collapsed + f.rect.height;
      pending = cs.margin.bottom;
    }
    out.push_back(std::move(f));
    first = false;
  }
  // The last child's bottom margin is still pending and is not counted in the content height.
  result.content_height = cursor - content.y;
  return result;
}

float line_height_floor(const BoxStyle& s, const text::registry::FontRegistry& fonts) {
  if (s.line_height) return *s.line_height;
  if (const auto* face = fonts.select(s.font_family, s.font_weight, s.italic))
    return inline_::face_line_height(*face, s.font_size);
  return s.font_size * 1.2f;
}

// Moves each footnote call to the top left of the line that holds the text
// following it (its mark), or the last line when no text follows, so that
// pagination finds the call on the page where it is read.
void place_calls_on_lines(const std::vector<inline_::InlineLine>& lines, ContentBox content,
                          std::vector<Fragment>& markers) {
  if (lines.empty()) return;
  // The largest text id on each line and the lines above it: ids grow in
  // document order, so the first line whose value exceeds a call's id holds
  // the text after it.
  std::vector<uint32_t> reach(lines.size(), 0);
  // reach never decreases, which keeps the binary search below valid.
  uint32_t most = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    for (const auto& run : lines[i].runs) most = std::max(most, run.text_id);
    reach[i] = most;
  }
  for (Fragment& m : markers) {
    const auto* marker = m.marker();
    // Only markers of kind 0 are moved; the others keep the position they were given.
    if (!marker || marker->kind != 0) continue;
    // Example: reach [5, 9, 14] and a call with id 7 finds 9, so it goes on the second line; id 20
    // finds nothing and goes on the last line.
    const auto after = std::upper_bound(reach.begin(), reach.end(), m.source_id);
    const auto& line = after == reach.end() ? lines.back() : lines[size_t(after - reach.begin())];
    m.rect = finite_rect({content.x + line.x, content.y + line.y, 0, 0});
  }
}

// The inline content of a box: one paragraph of lines. Text that measuring
// already cut into words at the same font size is laid out from those words.
[[gnu::noinline]] float layout_inline_content(const LayoutBox& box, const std::vector<boxgen::InlineItem>& items,
                                              const BoxStyle& s, LayoutContext& ctx, ContentBox content,
                                              std::vector<Fragment>& out) {
  // The cut words are reused only when the font size matches bit for bit, so any differing float
  // value discards them and the text is measured again.
  std::shared_ptr<inline_::CutParagraph> measured = std::move(box.measured_words);
  if (measured && measured->font_size_bits != std::bit_cast<uint32_t>(s.font_size)) measured.reset();
  const auto& fonts = *ctx.fonts;
  // Only floats that reach the content top can narrow these lines.
  const std::vector<FloatRect> beside = floats_reaching(ctx.floats, content.y);
  // Measured lazily, because only atoms with an auto width and no image need it.
  std::optional<float> atom_room;  // measured for the first atom that needs it
  const uint32_t atom_frame = ctx.frame + 1;
  std::vector<inline_::Piece> pieces;
  std::vector<Fragment> atoms;
  std::vector<AnchorRange> atom_anchors;
  std::vector<Fragment> markers;
  for (const auto& item : items) {
    if (std::holds_alternative<boxgen::InlineText>(item.value)) {
      // The cut words already carry this text, so it is not measured a second time.
      if (measured) continue;
      if (auto run = text_run(item, fonts, s.font_size, content.width)) pieces.push_back({std::move(*run)});
    } else if (auto* inline_box = std::get_if<boxgen::InlineBox>(&item.value)) {
      const LayoutBox& child = inline_box->box;
      const BoxStyle cs = child.resolved(s.font_size, content.width);
      // An atomic inline box is a formatting context of its own, laid out at
      // the origin in a frame of its own and moved onto its line afterwards.
      ctx.frame = atom_frame;
      AnchorRange anchors{ctx.outer_anchors.size(), 0};
      Fragment f;
      if (child.has_element_image() || !cs.width.is_auto()) {
        // An image or an explicit width is laid out in full; otherwise the atom shrinks to fit the
        // narrowest line left beside the floats.
        f = layout_box_impl(child, ctx, 0, 0, content.width, s.font_size, true);
      } else {
        if (!atom_room) atom_room = narrowest_line(beside, content);
        f = layout_box_sized_impl(child, cs, ctx, true, 0, 0, shrink_to_fit_width(child, cs, fonts, *atom_room, content.width));
      }
      ctx.frame = atom_frame - 1;
      f.paint_kind = fragment::PaintKind::Atomic;
      // The anchors recorded while laying out this atom are kept so they can be moved back when
      // the atom reaches its line.
      anchors.end = ctx.outer_anchors.size();
      atom_anchors.push_back(anchors);
      inline_::AtomInfo atom;
      atom.index = atoms.size();
      atom.width = f.rect.width;
      atom.height = f.rect.height;
      atom.font_size = cs.font_size;
      atom.margin_top = cs.margin.top;
      atom.margin_bottom = cs.margin.bottom;
      atom.margin_left = cs.margin.left;
      atom.margin_right = cs.margin.right;
      atom.vertical_align = uint8_t(cs.vertical_align);
      pieces.push_back({atom});
      atoms.push_back(std::move(f));
    } else if (std::holds_alternative<boxgen::LineBreak>(item.value)) {
      pieces.push_back({inline_::Piece::Break{}});
    } else if (auto* marker = std::get_if<boxgen::InlineMarker>(&item.value)) {
      Fragment f;
      // Markers start at the content's top left with no size; place_calls_on_lines may move them
      // later.
      f.rect = finite_rect({content.x, content.y, 0, 0});
      f.content = fragment::Marker{marker->kind};
      f.xref.id = marker->name;
      f.source_id = marker->id;
      if (marker->note) f.markers.push_back(*marker->note);
      markers.push_back(std::move(f));
    }
  }

  inline_::ParagraphResult result;
  if (measured) {
    for (auto& lint : measured->lints) ctx.diagnostics->push(std::move(lint));
    result = inline_::layout_words(std::move(measured->words), uint8_t(s.text_align), line_height_floor(s, fonts),
                                   layout_lines(beside, content.x, content.width, content.y));
  } else {
    result = inline_::layout_paragraph_in(pieces, fonts, uint8_t(s.text_align), *ctx.diagnostics,
                                          line_height_floor(s, fonts),
                                          layout_lines(beside, content.x, content.width, content.y));
  }
  // One fragment for each run, atom and marker, reserved at once so the output grows only once.
  size_t count = out.size() + markers.size();
  for (const auto& line : result.lines) count += line.runs.size() + line.atoms.size();
  out.reserve(count);
  for (auto& line : result.lines) {
    // All runs on a line share the line's rect; each glyph carries its own position.
    const fragment::Rect rect =
        finite_rect({content.x + line.x, content.y + line.y, line.content_width, line.height});
    for (auto& run : line.runs) {
      Fragment f;
      f.rect = rect;
      fragment::Text text;
      text.glyphs.reserve(run.glyphs.size());
      for (const auto& g : run.glyphs)
        text.glyphs.push_back({numeric::finite_or(g.x, 0.0f), numeric::finite_or(g.y, 0.0f), g.glyph_id});
      // Each line's glyphs are released once copied, so a huge paragraph
      // never holds its glyphs twice.
      std::vector<inline_::PlacedGlyph>().swap(run.glyphs);
      text.shaped = std::move(run.shaped);
      text.face = run.face;
      text.size = run.font_size;
      text.color = run.color;
      f.content = std::move(text);
      f.source_id = run.text_id;
      out.push_back(std::move(f));
    }
  }
  // Atoms are emitted after all text runs, moved from their frame origin to their place on the
  // line.
  for (const auto& line : result.lines) {
    for (const auto& placed : line.atoms) {
      Fragment f = std::move(atoms[placed.index]);
      move_from_frame(f, numeric::finite_or(content.x + line.x + placed.x, 0.0f),
                      numeric::finite_or(content.y + line.y + placed.y, 0.0f), ctx, atom_anchors[placed.index],
                      atom_frame);
      out.push_back(std::move(f));
    }
  }
  // Outside any frame no outer anchor is still waiting, so the list can be emptied.
  if (ctx.frame == 0) ctx.outer_anchors.clear();
  place_calls_on_lines(result.lines, content, markers);
  for (auto& m : markers) out.push_back(std::move(m));
  // The lowest line bottom becomes the box's content height.
  return result.max_bottom;
}

}  // namespace

// The width is min(natural, max(room, min-content)), then clamped by min-width and max-width. With
// natural 300 and min-content 80, room 200 gives 200, room 50 gives 80 and room 500 gives 300.
float shrink_to_fit_width(const LayoutBox& child, const BoxStyle& cs, const text::registry::FontRegistry& fonts,
                          float room, float content_width) {
  const float natural = flex::natural_width(child, fonts);
  const float min_content = flex::min_content_width(child, fonts);
  float w = min_ignore_nan(natural, max_ignore_nan(room, min_content));
  if (!cs.min_width.is_auto()) w = max_ignore_nan(w, border_box_width(cs, cs.min_width, content_width));
  if (!cs.max_width.is_auto()) w = min_ignore_nan(w, border_box_width(cs, cs.max_width, content_width));
  return non_negative(w);
}

// The whole subtree moves first; then positioned fragments anchored to a containing block outside
// `frame` are moved back on each such axis. For example, after dx 100, a descendant anchored in x
// to an outer block gets -100 in x only.
void move_from_frame(Fragment& f, float dx, float dy, const LayoutContext& ctx, AnchorRange anchors,
                     uint32_t frame) {
  f.translate(dx, dy);
  std::vector<OuterAnchor> outside;
  for (size_t i = anchors.begin; i < anchors.end && i < ctx.outer_anchors.size(); ++i)
    if (std::min(ctx.outer_anchors[i].frame_x, ctx.outer_anchors[i].frame_y) < frame)
      outside.push_back(ctx.outer_anchors[i]);
  if (outside.empty()) return;
  auto by_id = [](const OuterAnchor& a, const OuterAnchor& b) { return a.box_id < b.box_id; };
  // Sorted by box id so each fragment's anchor is found by binary search.
  std::sort(outside.begin(), outside.end(), by_id);
  // Move back what was placed against an outer containing block, once per
  // axis: its descendants went back with it.
  struct Item {
    Fragment* fragment;
    bool back_x, back_y;  // already moved back with an ancestor
  };
  std::vector<Item> work{{&f, false, false}};
  while (!work.empty()) {
    Item item = work.back();
    work.pop_back();
    Fragment& g = *item.fragment;
    const auto a = std::lower_bound(outside.begin(), outside.end(), OuterAnchor{g.source_id, 0, 0}, by_id);
    if (g.positioned && a != outside.end() && a->box_id == g.source_id) {
      // A fragment whose ancestor was already moved back on an axis came back with it, so it is
      // not moved back twice.
      const bool x = a->frame_x < frame && !item.back_x;
      const bool y = a->frame_y < frame && !item.back_y;
      if (x || y) g.translate(x ? -dx : 0.0f, y ? -dy : 0.0f);
      item.back_x = item.back_x || x;
      item.back_y = item.back_y || y;
    }
    for (auto& c : g.children) work.push_back({&c, item.back_x, item.back_y});
  }
}

float collapse_margins(float a, float b) {
  // Adds the largest positive margin to the most negative one, with 0 standing in when either sign
  // is absent.
  return std::max({a, b, 0.0f}) + std::min({a, b, 0.0f});
}

bool establishes_bfc(const LayoutBox& box, value::FloatSide float_side, value::Position position) {
  // Floats, absolute or fixed boxes, flex, grid and table boxes, and boxes that clip overflow each
  // start a formatting context of their own.
  if (float_side != value::FloatSide::None) return true;
  if (position == value::Position::Absolute || position == value::Position::Fixed) return true;
  if (std::holds_alternative<boxgen::Flex>(box.kind) || std::holds_alternative<boxgen::Grid>(box.kind) ||
      std::holds_alternative<boxgen::Table>(box.kind))
    return true;
  return box.layout_style().clips_overflow;
}

float leading_margin(const LayoutBox& box, const BoxStyle& s, float width, float font_size) {
  const float m = s.margin.top;
  const auto* blocks = std::get_if<boxgen::Blocks>(&box.kind);
  // The margin stops at the root, at a box that is not a block container, at a top border or
  // padding, and at a box with its own formatting context.
  if (box.is_root() || !blocks || s.border[kTop].width != 0 || padding_of(s).top != 0 ||
      establishes_bfc(box, s.float_side, s.position))
    return m;
  // The first child in the flow: floats and absolutely or fixed positioned
  // children do not count.
  for (const LayoutBox& child : blocks->children) {
    const BoxStyle cs = child.resolved(font_size, width);
    if (cs.float_side != value::FloatSide::None || cs.position == value::Position::Absolute ||
        cs.position == value::Position::Fixed)
      continue;
    // Recurses through the first in-flow child, so the first in-flow descendants in a chain of
    // block containers add up into one collapsed margin.
    return collapse_margins(m, leading_margin(child, cs, width, font_size));
  }
  return m;
}

std::optional<Fragment> replaced_image_box(const LayoutBox& box, const BoxStyle& style, LayoutContext& ctx, float x,
                                           float y, float available_width) {
  if (!box.has_element_image() || !ctx.images) return std::nullopt;
  // Without image settings, or when the source cannot be probed, the box is laid out as an
  // ordinary box.
  const auto info = imgsize::probe_source(*ctx.images, box.image->url);
  if (!info) return std::nullopt;
  const bool positioned = style.position != value::Position::Static;
  // A positioned image takes percentage heights from its containing block, any other from the
  // percent basis; a basis of 0 marks the height as not definite.
  const float basis = positioned ? ctx.containing_block.height : ctx.percent_basis;
  const auto sized = imgsize::size_replaced(
      box.image->url, *info,
      {basis > 0, basis, ctx.images->page_body_height, style, available_width});
  // The image box is the image: no padding or border is added or drawn.
  Fragment f;
  f.rect = finite_rect({x, y, sized.used_width, sized.used_height});
  fragment::Image image;
  image.source = sized.source;
  image.width = sized.width;
  image.height = sized.height;
  image.has_alpha = sized.has_alpha;
  f.content = std::move(image);
  f.alt = box.alt.value_or(std::string());
  stamp_box_fields(f, box, style);
  return f;
}

// An auto width fills the room less the margins: 500 with margins of 20 and 30 gives 450.
float used_width(const LayoutBox& box, const BoxStyle& s, float avail, const text::registry::FontRegistry& fonts) {
  float w = s.width.is_auto() ? std::max(0.0f, avail - s.margin.left - s.margin.right)
                              : border_box_width(s, s.width, avail);
  if (!s.min_width.is_auto()) w = max_ignore_nan(w, border_box_width(s, s.min_width, avail));
  if (!s.max_width.is_auto()) w = min_ignore_nan(w, border_box_width(s, s.max_width, avail));
  // A table is never narrower than its columns need.
  if (std::holds_alternative<boxgen::Table>(box.kind))
    w = max_ignore_nan(w, horizontal_extras(s) + table::minimum_width(box, fonts));
  // NaN from min or max widths is ignored, and the result is never negative.
  return non_negative(w);
}

Fragment layout_box(const LayoutBox& box, LayoutContext& ctx, float x, float y, float available_width,
                    float parent_font_size) {
  return layout_box_impl(box, ctx, x, y, available_width, parent_font_size, false);
}

Fragment layout_box_sized_impl(const LayoutBox& box, const BoxStyle& s, LayoutContext& ctx, bool own_floats,
                               float x, float y, float width) {
  // Deep nesting ends with a TooDeep error before the stack runs out.
  if (stack::running_low()) throw error::TooDeep{};
  // Also reached directly for atomic inlines, which skip layout_box_impl.
  if (auto image = replaced_image_box(box, s, ctx, x, y, width)) return std::move(*image);
  width = non_negative(width);
  // Unless this box's captions are already being laid out (its id is in captions_laid_for), a
  // table with captions is handed over whole to layout_with_captions.
  if (ctx.captions_laid_for != box.id && table::has_captions(box))
    return table::layout_with_captions(box, s, ctx, own_floats, x, y, width);
  const auto pad = padding_of(s);
  // The content box is inset by the left and top border and padding. A width of 300 with padding
  // 10 and 10 and borders 1 and 1 leaves 278.
  const ContentBox content{x + border_width(s, kLeft) + pad.left, y + border_width(s, kTop) + pad.top,
                           non_negative(width - pad.left - pad.right - border_width(s, kRight) -
                                        border_width(s, kLeft))};
  const bool positioned = s.position != value::Position::Static;

  // The containing block, its frame and the percent basis are restored once the children are done,
  // so siblings see the values this box saw.
  const fragment::Rect saved_containing_block = ctx.containing_block;
  const uint32_t saved_containing_block_frame = ctx.containing_block_frame;
  const float saved_percent_basis = ctx.percent_basis;
  // Absolutely positioned descendants are placed against the padding box.
  if (positioned) {
    // A height that is not definite leaves the containing block height at 0, which defers absolute
    // children until this box's height is known.
    const float definite_height = definite_content_height(s, saved_containing_block.height);
    ctx.containing_block = {content.x - pad.left, content.y - pad.top, content.width + pad.left + pad.right,
                            definite_height > 0 ? definite_height + pad.top + pad.bottom : 0.0f};
    ctx.containing_block_frame = ctx.frame;
  }
  // Children resolve percentage heights against this box's definite content height, or 0 when it
  // has none.
  ctx.percent_basis = definite_content_height(s, saved_percent_basis);

  const bool own_context = own_floats || establishes_bfc(box, s.float_side, s.position);
  std::vector<FloatRect> outer_floats;
  // A formatting context of its own starts with no floats from outside; the outer list is swapped
  // back afterwards.
  if (own_context) std::swap(outer_floats, ctx.floats);

  std::vector<Fragment> children;
  float content_height = 0;
  std::vector<DeferredChild> deferred;
  // The first child's top margin collapses into this box's own unless the
  // box is the root, has a top border or padding, or is a formatting
  // context of its own (then the margin stays inside).
  const bool first_child_collapses =
      !box.is_root() && s.border[kTop].width == 0 && pad.top == 0 && !own_context;
  std::visit(
      [&](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, boxgen::Blocks>) {
          auto laid = layout_block_children(kind.children, s, ctx, content, first_child_collapses, children);
          content_height = laid.content_height;
          deferred = std::move(laid.deferred);
        } else if constexpr (std::is_same_v<K, boxgen::Inline>) {
          content_height = layout_inline_content(box, kind.items, s, ctx, content, children);
        } else if constexpr (std::is_same_v<K, boxgen::Special>) {
          content_height = 0;
        } else if constexpr (std::is_same_v<K, boxgen::Table>) {
          content_height = table::layout_table(box, s, ctx, content.x, content.y, content.width, children);
        } else if constexpr (std::is_same_v<K, boxgen::Flex>) {
          content_height = flex::layout_flex(box, s, ctx, content.x, content.y, content.width, children);
          for (auto& item : children) item.paint_kind = fragment::PaintKind::Item;
        } else {
          content_height = grid::layout_grid(box, s, ctx, content.x, content.y, content.width, children);
          for (auto& item : children) item.paint_kind = fragment::PaintKind::Item;
        }
      },
      box.kind);

  if (own_context) {
    // Floats inside the box are contained: the content height grows to reach the lowest one.
    if (!ctx.floats.empty()) content_height = max_ignore_nan(content_height, lowest_float_bottom(ctx.floats) - content.y);
    std::swap(outer_floats, ctx.floats);
  }
  // The values the children used are kept for placing the deferred absolute children.
  const fragment::Rect children_containing_block = ctx.containing_block;
  const uint32_t children_containing_block_frame = ctx.containing_block_frame;
  const float children_percent_basis = ctx.percent_basis;
  ctx.containing_block = saved_containing_block;
  ctx.containing_block_frame = saved_containing_block_frame;
  ctx.percent_basis = saved_percent_basis;

  const float adjust = s.border_box ? vertical_extras(s) : 0.0f;
  float h = content_height;
  switch (s.height.kind) {
    // A px height replaces the content height; percentages and calc resolve only for positioned
    // boxes with a definite containing block.
    case LengthPct::Kind::Px: h = non_negative(s.height.px - adjust); break;
    case LengthPct::Kind::Pct:
    case LengthPct::Kind::Calc:
      if (positioned && saved_containing_block.height > 0)
        h = non_negative(resolve_against(s.height, saved_containing_block.height) - adjust);
      break;
    case LengthPct::Kind::Auto:
      // With an aspect ratio, the height is at least width divided by ratio: 400 at 16/9 gives
      // 225.
      if (s.aspect_ratio) h = max_ignore_nan(h, content.width / *s.aspect_ratio);
      break;
  }
  // Only px limits apply; a NaN limit is ignored.
  if (s.min_height.kind == LengthPct::Kind::Px) h = max_ignore_nan(h, non_negative(s.min_height.px - adjust));
  if (s.max_height.kind == LengthPct::Kind::Px) h = min_ignore_nan(h, non_negative(s.max_height.px - adjust));
  // Any non-finite or negative height ends as 0.
  h = non_negative(numeric::finite_or(h, 0.0f));

  // Absolutely positioned children that waited for this box's height are
  // placed now, against the finished padding box.
  if (!deferred.empty()) {
    ctx.containing_block = children_containing_block;
    // The padding box height is now known, so the deferred children are placed against it.
    ctx.containing_block.height = h + pad.top + pad.bottom;
    ctx.containing_block_frame = children_containing_block_frame;
    ctx.percent_basis = children_percent_basis;
    for (const auto& d : deferred) {
      const BoxStyle cs = d.box->resolved(s.font_size, content.width);
      children.push_back(
          place_out_of_flow(*d.box, cs, ctx, content.width, d.static_x, d.static_y, s.font_size, false));
    }
    ctx.containing_block = saved_containing_block;
    ctx.containing_block_frame = saved_containing_block_frame;
    ctx.percent_basis = saved_percent_basis;
  }

  // The background and mask images, stretched over the content box, are
  // painted before the children.
  if (ctx.images && (box.image || box.mask_url)) {
    auto images = imgsize::box_images(box, s, *ctx.images, {content.x, content.y, content.width, h});
    // Inserted at the front so they paint before the children.
    children.insert(children.begin(), std::make_move_iterator(images.begin()), std::make_move_iterator(images.end()));
  }

  // The border box height adds the vertical extras to the content height.
  const fragment::Rect rect{x, y, numeric::finite_or(width, 0.0f), vertical_extras(s) + h};
  Fragment f = box_fragment(box, s, rect);
  f.children = std::move(children);
  return f;
}

Fragment layout_tree_with_images(LayoutBox& root, const text::registry::FontRegistry& fonts,
                                 const ImageSettings& images, error::Diagnostics& diagnostics,
                                 float available_width) {
  // A width that is not a finite, positive number lays out as 0.
  available_width = std::isfinite(available_width) ? std::max(available_width, 0.0f) : 0.0f;
  // Intrinsic widths are stamped onto the tree before any layout reads them.
  stamp_intrinsic_widths(root, images);
  LayoutContext ctx;
  ctx.fonts = &fonts;
  ctx.images = &images;
  ctx.diagnostics = &diagnostics;
  ctx.containing_block = {0, 0, available_width, 0};
  ctx.percent_basis = 0;
  ctx.page_width = available_width;
  // The root is laid out at the origin with a parent font size of 16.
  Fragment f = layout_box(root, ctx, 0, 0, available_width, 16.0f);
  if (!ctx.floats.empty())
    f.rect.height = max_ignore_nan(f.rect.height, numeric::finite_or(lowest_float_bottom(ctx.floats), 0.0f));
  return f;
}

}  // namespace zelvo::layout::block
