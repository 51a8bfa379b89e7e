/*
 * Builds Fragment trees by hand for the pagination tests: blocks span x 0 to 100, runs carry empty
 * Text content, calls are zero-sized Marker fragments whose markers list one note index,
 * paragraphs stack one run per line, and rows set a row group.
 */
#pragma once
// Hand-built fragment trees for the pagination tests.
#include <initializer_list>
#include <vector>

#include "layout/fragment.hpp"

namespace zelvo::paginate::testing {

using layout::fragment::Fragment;

inline Fragment block(float y, float height, std::vector<Fragment> children = {}) {
  Fragment f;
  f.rect = {0, y, 100, height};
  f.children = std::move(children);
  return f;
}

inline Fragment run(float line_top, float height, float x = 0) {
  Fragment f;
  f.rect = {x, line_top, 100, height};
  f.content = layout::fragment::Text{};
  return f;
}

inline Fragment call(float y, size_t note) {
  Fragment f;
  f.rect = {0, y, 0, 0};
  f.content = layout::fragment::Marker{0};
  f.markers = {note};
  return f;
}

// A paragraph of `lines` lines of `line_h` px, one run each, from `top`.
inline Fragment paragraph(float top, size_t lines, float line_h = 10, uint8_t orphans = 2, uint8_t widows = 2) {
  std::vector<Fragment> runs;
  // Line i starts at top + i * line_h, so top 40 with 10 px lines gives runs at 40, 50, 60.
  for (size_t i = 0; i < lines; ++i) runs.push_back(run(top + i * line_h, line_h));
  Fragment p = block(top, lines * line_h, std::move(runs));
  p.orphans = orphans;
  p.widows = widows;
  return p;
}

// The tests pass group 0 for header rows and 1 for a footer row; the default 2 is a plain body
// row.
inline Fragment row(float y, float height, uint8_t group = 2) {
  Fragment r = block(y, height);
  r.row_group = group;
  return r;
}

}  // namespace zelvo::paginate::testing
