// Builders shared by the benchmarks: shaped text lines for the writer
// benchmarks and styled nodes for the layout benchmarks.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "layout/fragment.hpp"
#include "node.hpp"
#include "style/cascade.hpp"
#include "text/font.hpp"

namespace zelvo::bench {

// One line of `text` shaped in `face` at `size`, its box at (x, y).
inline layout::fragment::Fragment line(const text::font::FontFace& face, const std::string& text, float x, float y,
                                       float size) {
  layout::fragment::Fragment f;
  layout::fragment::Text run{{}, &face, size, layout::value::Rgba{20, 20, 20, 255}, {}};
  const float scale = size / face.metrics.units_per_em;
  float pen = 0;
  const auto shaped = face.shape_shared(text);
  for (const auto& g : *shaped) {
    run.glyphs.push_back({pen + g.x_offset * scale, size, g.glyph_id});
    pen += g.x_advance * scale;
  }
  run.shaped.push_back(shaped);
  f.rect = {x, y, pen, size * 1.3f};
  f.content = std::move(run);
  return f;
}

// An html element with its computed style and children.
inline style::cascade::StyledNode styled_element(std::string tag, style::cascade::ComputedStyle style,
                                                 std::vector<style::cascade::StyledNode> children) {
  style::cascade::StyledElement e;
  e.tag = node::ElementTag::html(std::move(tag));
  e.style = std::move(style);
  e.children = std::move(children);
  return style::cascade::StyledNode{std::move(e)};
}

inline style::cascade::StyledNode text(std::string s) {
  return style::cascade::StyledNode{style::cascade::StyledNode::Text{std::move(s)}};
}

}  // namespace zelvo::bench
