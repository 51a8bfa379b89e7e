#pragma once
// The faces one render can use: caller faces first, then the built-in ones.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/font.hpp"

namespace zelvo::text::registry {

// The names to try for one requested family (generic names expand).
std::vector<std::string> expand_family(std::string_view family);

class FontRegistry {
 public:
  std::vector<font::FontFace> user;
  std::vector<font::FontFace> builtin;

  // No caller faces; the built-in faces parsed anew.
  static FontRegistry new_();
  // The built-in faces plus one caller face per file that parses, named
  // "font" + the file's position in `files` (weight 400, upright); a file
  // that is not a font is skipped and its position is not reused.
  static FontRegistry load(std::span<const std::span<const uint8_t>> files);
  static FontRegistry load(const std::vector<std::vector<uint8_t>>& files);

  // The face for a text run; nullptr only when the registry has no faces.
  const font::FontFace* select(std::span<const std::string> families, uint16_t weight, bool italic) const;
  // A face that has a glyph for `character`, or nullptr.
  const font::FontFace* resolve_glyph(std::span<const std::string> families, uint16_t weight, bool italic,
                                      char32_t character) const;
};

}  // namespace zelvo::text::registry
