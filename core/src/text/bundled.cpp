/*
 * Exposes the font files linked into the library as rows that pair each file's bytes with the
 * family, weight and italic flag it is registered under, and turns those rows into parsed faces.
 * file() pairs each start symbol with its end symbol to form a span. table() builds its static
 * array on the first call and returns a span over it, so every caller sees the same rows in the
 * same order. bundled_faces() parses each row in that order and drops any row whose file fails to
 * parse.
 */
#include "text/bundled.hpp"

// Start and end of each embedded file (builtin_fonts.S), in table-row order.
extern "C" {
#pragma GCC visibility push(hidden)
// Each _end symbol marks one past the file's last byte. Symbol n must belong to row n of table().
// Hidden visibility keeps these symbols out of the exported symbol set.
extern const uint8_t zelvo_builtin_font_0[];
extern const uint8_t zelvo_builtin_font_0_end[];
extern const uint8_t zelvo_builtin_font_1[];
extern const uint8_t zelvo_builtin_font_1_end[];
extern const uint8_t zelvo_builtin_font_2[];
extern const uint8_t zelvo_builtin_font_2_end[];
extern const uint8_t zelvo_builtin_font_3[];
extern const uint8_t zelvo_builtin_font_3_end[];
extern const uint8_t zelvo_builtin_font_4[];
extern const uint8_t zelvo_builtin_font_4_end[];
extern const uint8_t zelvo_builtin_font_5[];
extern const uint8_t zelvo_builtin_font_5_end[];
extern const uint8_t zelvo_builtin_font_6[];
extern const uint8_t zelvo_builtin_font_6_end[];
extern const uint8_t zelvo_builtin_font_7[];
extern const uint8_t zelvo_builtin_font_7_end[];
extern const uint8_t zelvo_builtin_font_8[];
extern const uint8_t zelvo_builtin_font_8_end[];
extern const uint8_t zelvo_builtin_font_9[];
extern const uint8_t zelvo_builtin_font_9_end[];
extern const uint8_t zelvo_builtin_font_10[];
extern const uint8_t zelvo_builtin_font_10_end[];
extern const uint8_t zelvo_builtin_font_11[];
extern const uint8_t zelvo_builtin_font_11_end[];
extern const uint8_t zelvo_builtin_font_12[];
extern const uint8_t zelvo_builtin_font_12_end[];
extern const uint8_t zelvo_builtin_font_13[];
extern const uint8_t zelvo_builtin_font_13_end[];
extern const uint8_t zelvo_builtin_font_14[];
extern const uint8_t zelvo_builtin_font_14_end[];
extern const uint8_t zelvo_builtin_font_15[];
extern const uint8_t zelvo_builtin_font_15_end[];
extern const uint8_t zelvo_builtin_font_16[];
extern const uint8_t zelvo_builtin_font_16_end[];
extern const uint8_t zelvo_builtin_font_17[];
extern const uint8_t zelvo_builtin_font_17_end[];
extern const uint8_t zelvo_builtin_font_18[];
extern const uint8_t zelvo_builtin_font_18_end[];
extern const uint8_t zelvo_builtin_font_19[];
extern const uint8_t zelvo_builtin_font_19_end[];
extern const uint8_t zelvo_builtin_font_20[];
extern const uint8_t zelvo_builtin_font_20_end[];
extern const uint8_t zelvo_builtin_font_21[];
extern const uint8_t zelvo_builtin_font_21_end[];
#pragma GCC visibility pop
}

namespace zelvo::text::bundled {

namespace {

// The length is the byte distance between the two symbols. This requires end to lie at or after
// begin.
std::span<const uint8_t> file(const uint8_t* begin, const uint8_t* end) {
  return {begin, static_cast<size_t>(end - begin)};
}

}  // namespace

std::span<const Bundled> table() {
  // A function-local static is initialised once, even under concurrent first calls. The spans
  // point into the embedded data, and nothing is copied. Fira Code has no italic rows, which is
  // why there are 22 rows and not 24.
  static const Bundled rows[] = {
      {file(zelvo_builtin_font_0, zelvo_builtin_font_0_end), "Inter", 400, false},
      {file(zelvo_builtin_font_1, zelvo_builtin_font_1_end), "Inter", 700, false},
      {file(zelvo_builtin_font_2, zelvo_builtin_font_2_end), "Inter", 400, true},
      {file(zelvo_builtin_font_3, zelvo_builtin_font_3_end), "Inter", 700, true},
      {file(zelvo_builtin_font_4, zelvo_builtin_font_4_end), "Roboto", 400, false},
      {file(zelvo_builtin_font_5, zelvo_builtin_font_5_end), "Roboto", 700, false},
      {file(zelvo_builtin_font_6, zelvo_builtin_font_6_end), "Roboto", 400, true},
      {file(zelvo_builtin_font_7, zelvo_builtin_font_7_end), "Roboto", 700, true},
      {file(zelvo_builtin_font_8, zelvo_builtin_font_8_end), "Liberation Serif", 400, false},
      {file(zelvo_builtin_font_9, zelvo_builtin_font_9_end), "Liberation Serif", 700, false},
      {file(zelvo_builtin_font_10, zelvo_builtin_font_10_end), "Liberation Serif", 400, true},
      {file(zelvo_builtin_font_11, zelvo_builtin_font_11_end), "Liberation Serif", 700, true},
      {file(zelvo_builtin_font_12, zelvo_builtin_font_12_end), "PT Serif", 400, false},
      {file(zelvo_builtin_font_13, zelvo_builtin_font_13_end), "PT Serif", 700, false},
      {file(zelvo_builtin_font_14, zelvo_builtin_font_14_end), "PT Serif", 400, true},
      {file(zelvo_builtin_font_15, zelvo_builtin_font_15_end), "PT Serif", 700, true},
      {file(zelvo_builtin_font_16, zelvo_builtin_font_16_end), "Fira Code", 400, false},
      {file(zelvo_builtin_font_17, zelvo_builtin_font_17_end), "Fira Code", 700, false},
      {file(zelvo_builtin_font_18, zelvo_builtin_font_18_end), "IBM Plex Mono", 400, false},
      {file(zelvo_builtin_font_19, zelvo_builtin_font_19_end), "IBM Plex Mono", 700, false},
      {file(zelvo_builtin_font_20, zelvo_builtin_font_20_end), "IBM Plex Mono", 400, true},
      {file(zelvo_builtin_font_21, zelvo_builtin_font_21_end), "IBM Plex Mono", 700, true},
  };
  // The array converts to a span over all of its rows. Because the array is static, the span stays
  // valid for the life of the program.
  return rows;
}

std::vector<font::FontFace> bundled_faces() {
  std::vector<font::FontFace> faces;
  const auto rows = table();
  // This is an upper bound: rows whose file fails to parse add no face.
  faces.reserve(rows.size());
  for (const Bundled& row : rows) {
    // from_bytes copies the bytes into storage the face owns, and it needs an owned name, hence
    // the std::string. It returns nothing for an empty file or one whose tables fail its checks.
    if (auto face = font::FontFace::from_bytes(std::string(row.family), row.data, row.weight, row.italic)) {
      faces.push_back(std::move(*face));
    }
  }
  // Faces keep the table's order with failed rows removed, so ties still resolve as the table
  // intends.
  return faces;
}

}  // namespace zelvo::text::bundled
