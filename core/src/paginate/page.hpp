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

struct Page {
  std::vector<layout::fragment::Fragment> body;
  std::vector<layout::fragment::Fragment> header;
  std::vector<layout::fragment::Fragment> footer;
  std::vector<layout::fragment::Fragment> footnotes;
  geometry::PageGeometry geometry;
  uint32_t number = 1;
  uint8_t side = 0;  // 0 first page, 1 pages 2, 4, ..., 2 pages 3, 5, ...
};

}  // namespace zelvo::paginate
