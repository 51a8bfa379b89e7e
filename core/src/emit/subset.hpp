#pragma once
// Font programs for embedding: subsets made with the OpenType subsetter and
// the few facts of a font file the font dictionaries need.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "text/font.hpp"

namespace zelvo::emit::subset {

struct Subset {
  std::string program;               // the subset font file
  std::vector<uint16_t> old_of_new;  // original glyph id of every subset glyph, by new id
};

// The subset of face `index` of `file` holding `glyphs` (and .notdef, and
// the components that composite glyphs need). Layout tables (GSUB, GPOS,
// GDEF) are dropped. Nothing when subsetting fails or its result does not
// parse back with the expected glyphs. With a `memo`, a face subset a second
// time is prepared once for subsetting and the preparation kept in the memo
// for every later subset (a font set shared by many renders).
std::optional<Subset> make_subset(std::span<const uint8_t> file, uint32_t index, std::span<const uint16_t> glyphs,
                                  text::font::SubsetMemo* memo = nullptr);

struct FontFacts {
  bool has_cff = false;                  // PostScript outlines in a CFF table
  std::array<int16_t, 4> bbox{0, 0, 0, 0};  // head: xMin, yMin, xMax, yMax (font units)
};

FontFacts font_facts(std::span<const uint8_t> file, uint32_t index);

}  // namespace zelvo::emit::subset
