/*
 * Builds pages for the writer tests out of fragments: shaped text lines, decorated boxes, and a
 * numbered page that holds them. Faces come from one registry made on first use and kept for the
 * whole run, so the face pointers and shaped runs that fragments hold stay alive.
 */
#pragma once
// Pages for writer tests: decorations and text runs shaped with the
// built-in faces.
#include <string>
#include <string_view>
#include <vector>

#include "layout/fragment.hpp"
#include "paginate/page.hpp"
#include "text/registry.hpp"

namespace zelvo::test {

using layout::fragment::Fragment;
using layout::value::Rgba;

inline const text::registry::FontRegistry& registry() {
  static const auto r = text::registry::FontRegistry::new_();
  return r;
}

inline const text::font::FontFace& face(const std::string& family, uint16_t weight = 400, bool italic = false) {
  const std::vector<std::string> families{family};
  return *registry().select(families, weight, italic);
}

// One line of `text` with its top-left corner at (x, y) in px.
inline Fragment text_line(const text::font::FontFace& face, std::string_view text, float x, float y, float size = 16,
                          Rgba color = {0, 0, 0, 255}) {
  Fragment f;
  layout::fragment::Text run{{}, &face, size, color, {}};
  // Converts font units to px: at size 16 and 2048 units per em, an advance of 1229 units gives
  // about 9.6 px.
  const float scale = size / face.metrics.units_per_em;
  float pen = 0;
  const auto shaped = face.shape_shared(text);
  for (const auto& g : *shaped) {
    // The y is the baseline, size px below the top, raised by the glyph's offset.
    run.glyphs.push_back({pen + g.x_offset * scale, size - g.y_offset * scale, g.glyph_id});
    pen += g.x_advance * scale;
  }
  run.shaped.push_back(shaped);
  // The width is the whole pen advance, and the height is 1.25 times the size, which is 20 px at
  // 16.
  f.rect = {x, y, pen, size * 1.25f};
  f.content = std::move(run);
  return f;
}

inline Fragment box(float x, float y, float w, float h, std::optional<Rgba> background,
                    std::array<layout::value::BorderSide, 4> borders = {}) {
  Fragment f;
  f.rect = {x, y, w, h};
  layout::fragment::Decoration d;
  d.background = background;
  d.borders = borders;
  f.content = d;
  return f;
}

inline paginate::Page page_of(std::vector<Fragment> body, uint32_t number = 1) {
  paginate::Page p;
  p.body = std::move(body);
  p.number = number;
  return p;
}

}  // namespace zelvo::test
