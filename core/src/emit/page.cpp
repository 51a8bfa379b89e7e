#include "emit/page.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "emit/color.hpp"
#include "emit/graphics.hpp"
#include "emit/ua.hpp"

namespace zelvo::emit::page {

namespace {

using layout::fragment::Fragment;

constexpr float kPtPerPx = 0.75f;
constexpr uint32_t kOpaqueBlack = 0xFF000000;

bool paints_something(const layout::fragment::Decoration& d) {
  if (d.background) return true;
  for (const auto& side : d.borders)
    if (side.width != 0) return true;
  return false;
}

// Paints one fragment's own content; with a counter, marked as the page's
// tagged content wants it (`mcid` is the number of a text or image fragment
// outside artifacts).
void paint_marked(pdf::Content& content, const Fragment& f, const PaintContext& context, bool tagged, int32_t mcid,
                  bool artifact) {
  if (!tagged) {
    paint_content(content, f, context);
    return;
  }
  bool marked_artifact = false;
  bool marked_id = false;
  if (const auto* d = f.decoration()) {
    marked_artifact = paints_something(*d);
  } else if (f.text() || f.image()) {
    marked_artifact = artifact;
    marked_id = !artifact;
  }
  if (marked_artifact) ua::begin_artifact(content);
  if (marked_id) content.begin_marked_content_id("P", mcid);
  paint_content(content, f, context);
  if (marked_artifact || marked_id) content.end_marked_content();
}

// The painting order of a stacking level. A layer is a stacking context
// (the list itself, or a positioned box or flex or grid item with a
// z-index) or a box painted whole as if it were one (a float, an
// inline-block, a flex or grid item, a positioned box without z-index): its
// own content, then the layers stacked below 0, the backgrounds of its
// boxes in the flow, its floats, its lines, then the layers stacked at 0 or
// above. Positioned boxes and the stacking contexts inside a box painted
// whole are stacked in the nearest stacking context around it. A piece of a
// float that pagination placed without the float paints as a float.
struct Entry {
  const Fragment* fragment = nullptr;  // its own content; none: `layer` whole
  size_t layer = 0;
  int32_t mcid = 0;
};

struct Layer {
  const Fragment* root = nullptr;  // none for a list
  int32_t root_mcid = 0;
  std::vector<Entry> blocks;  // backgrounds and borders of the boxes in the flow
  std::vector<size_t> floats;
  std::vector<Entry> lines;  // text, images and boxes painted whole among them
  // Layers stacked in this one, by z-index (none counts as 0) and then in
  // the order of the tree.
  std::vector<std::pair<int32_t, size_t>> stacked;
};

std::vector<Layer> plan_layers(std::span<const Fragment> fragments, int32_t* counter, bool artifact) {
  std::vector<Layer> layers(1);
  struct Visit {
    const Fragment* fragment;
    size_t owner;    // the layer it is painted in
    size_t context;  // the stacking context its positioned boxes stack in
    bool in_float;   // inside a float painted whole
  };
  std::vector<Visit> stack;
  for (auto it = fragments.rbegin(); it != fragments.rend(); ++it) stack.push_back({&*it, 0, 0, false});
  // Text and images are numbered in pre-order, as the structure tree does.
  const bool numbered = counter && !artifact;
  int32_t next_mcid = counter ? *counter : 0;
  while (!stack.empty()) {
    const Visit v = stack.back();
    stack.pop_back();
    const Fragment& f = *v.fragment;
    const int32_t mcid = numbered && (f.text() || f.image()) ? next_mcid++ : 0;
    using layout::fragment::PaintKind;
    const bool stacks = f.positioned || (f.paint_kind == PaintKind::Item && f.z_index);
    // A piece of a float that pagination placed without the float.
    const bool floats = f.paint_kind == PaintKind::Float || (f.paint_kind == PaintKind::InFloat && !v.in_float);
    const bool whole = f.paint_kind == PaintKind::Atomic || f.paint_kind == PaintKind::Item;
    size_t owner = v.owner;
    size_t context = v.context;
    const bool in_float = v.in_float || f.paint_kind == PaintKind::Float || f.paint_kind == PaintKind::InFloat;
    if (stacks || floats || whole) {
      owner = layers.size();
      layers.push_back(Layer{&f, mcid, {}, {}, {}, {}});
      if (stacks) {
        layers[v.context].stacked.emplace_back(f.z_index.value_or(0), owner);
        if (f.z_index) context = owner;
      } else if (floats) {
        layers[v.owner].floats.push_back(owner);
      } else {
        layers[v.owner].lines.push_back({nullptr, owner, 0});
      }
    } else if (f.decoration()) {
      layers[v.owner].blocks.push_back({&f, 0, 0});
    } else if (f.text() || f.image()) {
      layers[v.owner].lines.push_back({&f, 0, mcid});
    }
    for (auto it = f.children.rbegin(); it != f.children.rend(); ++it)
      stack.push_back({&*it, owner, context, in_float});
  }
  for (auto& layer : layers)
    std::stable_sort(layer.stacked.begin(), layer.stacked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  if (counter) *counter = next_mcid;
  return layers;
}

// The pen error a glyph may keep, in points: adjustments are rounded to a
// grid this fine (short numbers compress well), and the pen is tracked as
// the reader moves it, so errors never add up.
constexpr double kPenTolerance = 0.0002;

// The coarsest power of ten, in thousandths of an em, whose half-step at
// `size` points stays within kPenTolerance.
double adjustment_step(float size) {
  double step = 1;
  while (step * 0.5 * size / 1000.0 > kPenTolerance && step > 1e-6) step /= 10;
  return step;
}

// The glyphs of a text fragment as glyph runs: one Tm at a run's first glyph
// and one TJ array whose adjustments move the reader's pen (the glyph
// widths of /W times the font size) to every glyph's own position. A glyph
// on another baseline starts a new run.
void paint_glyphs(pdf::Content& content, const layout::fragment::Text& text, const layout::fragment::Rect& r,
                  const PaintContext& context, size_t font, float size) {
  const float h = context.page_height;
  const bool adjustable = std::isfinite(size) && size > 0;
  const double step = adjustable ? adjustment_step(size) : 1;
  bool open = false;
  float baseline = 0;
  double pen = 0;  // where the reader's pen stands, in points
  // Codes of glyphs that follow each other with no adjustment, written at once.
  std::array<uint16_t, 64> pending{};
  size_t pending_count = 0;
  auto flush = [&] {
    content.run_glyphs(std::span<const uint16_t>(pending.data(), pending_count));
    pending_count = 0;
  };
  for (const auto& g : text.glyphs) {
    const float x = (r.x + g.x) * kPtPerPx;
    const float y = h - (r.y + g.y) * kPtPerPx;
    const fonts::PaintedGlyph painted = context.fonts->painted(font, g.glyph_id);
    if (open && y == baseline && std::isfinite(x)) {
      const double shift = pen - static_cast<double>(x);
      const auto thousandths = static_cast<float>(std::round(shift * 1000.0 / size / step) * step);
      if (thousandths != 0) {
        flush();
        content.run_adjustment(thousandths);
        pen -= static_cast<double>(thousandths) * size / 1000.0;
      }
    } else {
      flush();
      if (open) content.end_glyph_run();
      content.set_text_matrix(1, 0, 0, 1, x, y);
      content.begin_glyph_run();
      // Without a usable size the pen cannot be steered: every glyph then
      // starts its own run.
      open = adjustable && std::isfinite(x) && std::isfinite(y);
      baseline = y;
      pen = x;
    }
    pending[pending_count++] = painted.code;
    if (pending_count == pending.size()) flush();
    if (open) {
      pen += static_cast<double>(painted.width) * size / 1000.0;
    } else {
      flush();
      content.end_glyph_run();
    }
  }
  flush();
  if (open) content.end_glyph_run();
}

}  // namespace

void paint_fragments(pdf::Content& content, std::span<const Fragment> fragments, const PaintContext& context,
                     int32_t* counter, bool artifact) {
  const std::vector<Layer> layers = plan_layers(fragments, counter, artifact);
  const bool tagged = counter != nullptr;
  auto paint = [&](const Fragment& f, int32_t mcid) { paint_marked(content, f, context, tagged, mcid, artifact); };
  enum class Step : uint8_t { Root, Below, Blocks, Floats, Lines, Above, Done };
  struct Cursor {
    size_t layer;
    Step step = Step::Root;
    size_t next = 0;
  };
  // Layers nest as deep as boxes do: an explicit stack.
  std::vector<Cursor> work{{0}};
  while (!work.empty()) {
    Cursor& at = work.back();
    const Layer& layer = layers[at.layer];
    switch (at.step) {
      case Step::Root:
        if (layer.root) paint(*layer.root, layer.root_mcid);
        at.step = Step::Below;
        break;
      case Step::Below:
        if (at.next < layer.stacked.size() && layer.stacked[at.next].first < 0) {
          work.push_back({layer.stacked[at.next++].second});
        } else {
          at.step = Step::Blocks;
        }
        break;
      case Step::Blocks:
        for (const Entry& e : layer.blocks) paint(*e.fragment, e.mcid);
        at.step = Step::Floats;
        at.next = 0;
        break;
      case Step::Floats:
        if (at.next < layer.floats.size()) {
          work.push_back({layer.floats[at.next++]});
        } else {
          at.step = Step::Lines;
          at.next = 0;
        }
        break;
      case Step::Lines:
        // Lines up to the next box painted whole, then that box.
        while (at.next < layer.lines.size() && layer.lines[at.next].fragment) {
          const Entry& e = layer.lines[at.next++];
          paint(*e.fragment, e.mcid);
        }
        if (at.next < layer.lines.size()) {
          work.push_back({layer.lines[at.next++].layer});
        } else {
          at.step = Step::Above;
          at.next = 0;
          while (at.next < layer.stacked.size() && layer.stacked[at.next].first < 0) ++at.next;
        }
        break;
      case Step::Above:
        if (at.next < layer.stacked.size()) {
          work.push_back({layer.stacked[at.next++].second});
        } else {
          at.step = Step::Done;
        }
        break;
      case Step::Done: work.pop_back(); break;
    }
  }
}

void paint_content(pdf::Content& content, const Fragment& fragment, const PaintContext& context) {
  const float h = context.page_height;
  const auto& r = fragment.rect;
  if (const auto* d = fragment.decoration()) {
    const float x = r.x * kPtPerPx;
    const float y = h - (r.y + r.height) * kPtPerPx;
    const float w = r.width * kPtPerPx;
    const float hh = r.height * kPtPerPx;
    if (d->background) graphics::fill_rect(content, {x, y, w, hh}, d->background->word(), context.cmyk);
    const auto& [top, right, bottom, left] = d->borders;
    auto band = [&](const layout::value::BorderSide& side, std::array<float, 4> rect) {
      if (side.width == 0) return;
      graphics::fill_rect(content, rect, side.color ? side.color->word() : kOpaqueBlack, context.cmyk);
    };
    const float t = top.width * kPtPerPx, rt = right.width * kPtPerPx;
    const float b = bottom.width * kPtPerPx, l = left.width * kPtPerPx;
    band(top, {x, y + hh - t, w, t});
    band(right, {x + w - rt, y, rt, hh});
    band(bottom, {x, y, w, b});
    band(left, {x, y, l, hh});
  } else if (const auto* text = fragment.text()) {
    const size_t font = context.fonts->find(*text->face);
    const float size = text->size * kPtPerPx;
    content.begin_text();
    content.set_font("F" + std::to_string(font), size);
    color::set_fill(content, text->color.word(), context.cmyk);
    paint_glyphs(content, *text, r, context, font, size);
    content.end_text();
  } else if (const auto* image = fragment.image()) {
    // An image that was not stored (unresolved or undecodable) is not drawn.
    const auto index = context.images ? context.images->find(image->source) : std::nullopt;
    if (!index) return;
    content.save_state();
    content.concat_matrix(r.width * kPtPerPx, 0, 0, r.height * kPtPerPx, r.x * kPtPerPx,
                          h - (r.y + r.height) * kPtPerPx);
    content.draw_xobject("Im" + std::to_string(*index));
    content.restore_state();
  }
  // Markers paint nothing.
}

}  // namespace zelvo::emit::page
