#pragma once
// The built-in font table: 22 font files embedded in the library, each with
// the family, weight and style it is registered under.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "text/font.hpp"

namespace zelvo::text::bundled {

struct Bundled {
  std::span<const uint8_t> data;  // the embedded font file, read-only
  std::string_view family;
  uint16_t weight = 400;
  bool italic = false;
};

// The rows of the built-in table in order; the order decides ties.
std::span<const Bundled> table();

// A face per row, each parsed from its own copy of the file; a row whose
// file does not parse is left out.
std::vector<font::FontFace> bundled_faces();

}  // namespace zelvo::text::bundled
