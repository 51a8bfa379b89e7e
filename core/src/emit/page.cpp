#include "emit/page.hpp"

#include <array>
#include <cmath>
#include <span>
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

void paint_marked(pdf::Content& content, const Fragment& f, const PaintContext& context, int32_t& counter,
                  bool artifact) {
  bool marked_artifact = false;
  bool marked_id = false;
  if (const auto* d = f.decoration()) {
    marked_artifact = paints_something(*d);
  } else if (f.text() || f.image()) {
    marked_artifact = artifact;
    marked_id = !artifact;
  }
  if (marked_artifact) ua::begin_artifact(content);
  if (marked_id) content.begin_marked_content_id("P", counter++);
  paint_content(content, f, context);
  if (marked_artifact || marked_id) content.end_marked_content();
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

void paint_fragment(pdf::Content& content, const Fragment& fragment, const PaintContext& context, int32_t* counter,
                    bool artifact) {
  std::vector<const Fragment*> stack{&fragment};
  while (!stack.empty()) {
    const Fragment* f = stack.back();
    stack.pop_back();
    if (counter) paint_marked(content, *f, context, *counter, artifact);
    else paint_content(content, *f, context);
    for (auto it = f->children.rbegin(); it != f->children.rend(); ++it) stack.push_back(&*it);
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
    const size_t font = context.fonts->find(text->face);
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
