#pragma once
// Page records shared by pagination, the running regions and the PDF writer.
#include <cstdint>
#include <vector>

#include "layout/fragment.hpp"

namespace zelvo::paginate {

namespace geometry {

// CSS px. The bands lie inside the top and bottom margins.
struct PageGeometry {
  float margin_top = 75.59055f;
  float margin_right = 75.59055f;
  float margin_bottom = 75.59055f;
  float margin_left = 75.59055f;
  float width = 793.7008f;
  float height = 1122.5198f;
  float header_height = 0;
  float footer_height = 0;

  float content_width() const { return width - margin_left - margin_right; }
  float body_height() const { return height - (margin_top + margin_bottom) - header_height - footer_height; }
};

}  // namespace geometry

enum class PageSide : uint8_t {
  First = 0,  // page 1
  Even = 1,   // pages 2, 4, ...
  Odd = 2,    // pages 3, 5, ...
};

inline constexpr uint32_t kNoEnclosure = UINT32_MAX;

// A fragment with a structure role that pagination split and placed through
// its pieces (a table by its rows, a list by its items, a paragraph by its
// lines): it is on no page itself, but the structure of its pieces, on every
// page it continues on, still hangs from it.
struct Enclosure {
  uint32_t id = 0;                 // the same on every page the fragment continues on
  uint32_t parent = kNoEnclosure;  // the split fragment it lies in
  uint8_t role = layout::fragment::kNoRole;
  uint8_t heading_level = 0;
};

struct Page {
  std::vector<layout::fragment::Fragment> body;
  std::vector<layout::fragment::Fragment> header;
  std::vector<layout::fragment::Fragment> footer;
  std::vector<layout::fragment::Fragment> footnotes;
  geometry::PageGeometry geometry;
  uint32_t number = 1;
  uint8_t side = 0;  // 0 first page, 1 pages 2, 4, ..., 2 pages 3, 5, ...
  // The split fragments that pieces of the body lie in, their ancestors
  // included, and the innermost one of each body fragment (kNoEnclosure for
  // one that lies in none); both empty when the body holds no such piece.
  std::vector<Enclosure> enclosures;
  std::vector<uint32_t> body_enclosures;
};

}  // namespace zelvo::paginate
