#include "emit/page.hpp"

#include <array>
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
    content.begin_text();
    content.set_font("F" + std::to_string(font), text->size * kPtPerPx);
    color::set_fill(content, text->color.word(), context.cmyk);
    for (const auto& g : text->glyphs) {
      content.set_text_matrix(1, 0, 0, 1, (r.x + g.x) * kPtPerPx, h - (r.y + g.y) * kPtPerPx);
      content.show_glyph(context.fonts->remap(font, g.glyph_id));
    }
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
