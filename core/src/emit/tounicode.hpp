#pragma once
// ToUnicode CMaps: the text each character code of an embedded font stands
// for, so that readers can extract and copy the text.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/font.hpp"

namespace zelvo::emit::tounicode {

struct Mapping {
  uint16_t code = 0;      // the glyph's id in the embedded font (its CID)
  std::u32string text;    // one code point, or several for a ligature
  bool operator==(const Mapping&) const = default;
};

// Longest text one code maps to, in UTF-16 code units (a CMap destination
// holds at most 512 bytes).
inline constexpr size_t kMaxUnits = 256;

// The text each glyph of a face stands for in one document, from the
// shaped texts the document drew it from (UTF-8).
using GlyphTexts = std::unordered_map<uint16_t, std::string>;

// The mappings of `glyphs` (original ids, ascending) of `face`, whose codes
// in the embedded font are `codes` (same order): the glyph's text in
// `texts` when it has one, otherwise the first code point the character map
// reaches it from; glyphs with neither are left out. Sorted by code, one
// mapping per code.
std::vector<Mapping> mappings(const text::font::FontFace& face, std::span<const uint16_t> glyphs,
                              std::span<const uint16_t> codes, const GlyphTexts& texts);

// The CMap stream text: the fixed head, blocks of at most 100 bfchar lines,
// the fixed tail.
std::string cmap_text(std::span<const Mapping> mappings);

// UTF-8 to code points; invalid sequences become U+FFFD.
std::u32string decode_utf8(std::string_view text);

}  // namespace zelvo::emit::tounicode
