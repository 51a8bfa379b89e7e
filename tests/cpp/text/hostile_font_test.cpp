#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "text/bundled.hpp"
#include "text/font.hpp"
#include "text/font_builder.hpp"

namespace {

using zelvo::text::font::FontFace;
using namespace zelvo::test;

// Every query on a face made from damaged bytes must stay within the file:
// random bytes overwritten in a small synthetic font (all of whose tables our
// readers parse) and in a real one. Run under the sanitizers to be useful.
TEST(HostileFonts, DamagedFilesNeverReadOutOfBounds) {
  FontSpec spec;
  spec.os2 = Os2Spec{};
  spec.cmap = cmap_table({{0, 3, cmap_format4({{'A', 'D', int16_t(1 - 'A')}, {0x100, 0x2FF, 3}})},
                          {3, 10, cmap_groups(12, {{0x10000, 0x10100, 2}})},
                          {3, 10, cmap_groups(13, {{0x20000, 0x20100, 5}})},
                          {1, 0, cmap_format0({{'A', 1}})}});
  const Bytes synthetic = build_font(spec);
  const auto roboto = zelvo::text::bundled::table()[4].data;
  const Bytes real(roboto.begin(), roboto.end());
  std::mt19937 random(12345);
  const char32_t probes[] = {0, U'A', U'D', U'\u0150', U'\uFFFF', U'\U00010080', U'\U00020050', U'\U0010FFFF'};
  for (const Bytes* original : {&synthetic, &real}) {
    for (int round = 0; round < 300; ++round) {
      Bytes bytes = *original;
      const int edits = 1 + static_cast<int>(random() % 16);
      for (int e = 0; e < edits; ++e) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
      if (round % 7 == 0) bytes.resize(random() % bytes.size());
      const auto face = FontFace::from_bytes("x", bytes, 400, false);
      if (!face) continue;
      for (char32_t c : probes) (void)face->glyph_index(c);
      for (uint16_t g : {0, 1, 3, 7, 300, 0xFFFF}) (void)face->glyph_advance(g);
      (void)face->reverse_cmap();
      (void)face->shape("ABC \xC5\x90 \xF0\x90\x82\x80");
      (void)face->metrics.line_height();
    }
  }
}

// A cmap may list one subtable under thousands of records: the face reads
// it once, as if it were listed once.
TEST(HostileFonts, SubtableListedManyTimesCountsOnce) {
  const Bytes groups = cmap_groups(12, {{0x40, 0x10FFFF, 1}});
  const auto cmap_with_records = [&](uint32_t records) {
    Bytes cmap;
    put16(cmap, 0);
    put16(cmap, records);
    for (uint32_t i = 0; i < records; ++i) {
      put16(cmap, 0);
      put16(cmap, 4);
      put32(cmap, 4 + 8 * records);
    }
    cmap.insert(cmap.end(), groups.begin(), groups.end());
    return cmap;
  };
  FontSpec once, repeated;
  once.cmap = cmap_with_records(1);
  repeated.cmap = cmap_with_records(20000);
  const auto expected = FontFace::from_bytes("x", build_font(once), 400, false);
  const auto face = FontFace::from_bytes("x", build_font(repeated), 400, false);
  ASSERT_TRUE(expected && face);
  EXPECT_EQ(face->glyph_index(U'A'), std::optional<uint16_t>(2));
  const auto map = face->reverse_cmap();
  EXPECT_EQ(map.size(), 0xFFFFu);
  EXPECT_EQ(map, expected->reverse_cmap());
}

// The bytes of the built-in file of `family` (regular weight, upright).
Bytes builtin_file(std::string_view family) {
  for (const auto& row : zelvo::text::bundled::table())
    if (row.family == family && row.weight == 400 && !row.italic) return Bytes(row.data.begin(), row.data.end());
  ADD_FAILURE() << "no built-in row " << family;
  return {};
}

// Sets the length recorded for table `tag` in the directory.
Bytes with_table_length(Bytes bytes, const char (&tag)[5], uint32_t length) {
  const size_t tables = size_t{bytes[4]} << 8 | bytes[5];
  for (size_t i = 0; i < tables; ++i) {
    uint8_t* record = bytes.data() + 12 + i * 16;
    if (std::equal(record, record + 4, tag)) {
      for (int b = 0; b < 4; ++b) record[12 + b] = static_cast<uint8_t>(length >> (24 - 8 * b));
      return bytes;
    }
  }
  ADD_FAILURE() << "no table " << tag;
  return bytes;
}

// Files whose outline tables are cut short would be embedded broken: they
// are refused at load, whole or subset alike.
TEST(HostileFonts, CutOutlineTablesAreRefused) {
  const Bytes cff = builtin_file("Inter");
  const Bytes truetype = builtin_file("Roboto");
  ASSERT_TRUE(FontFace::from_bytes("x", cff, 400, false));
  ASSERT_TRUE(FontFace::from_bytes("x", truetype, 400, false));
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"CFF file cut in its charstrings", Bytes(cff.begin(), cff.begin() + 200000)},
      {"CFF file missing its last byte", Bytes(cff.begin(), cff.end() - 1)},
      {"CFF table shortened in the directory", with_table_length(cff, "CFF ", 200000)},
      {"CFF table of its header only", with_table_length(cff, "CFF ", 4)},
      {"TrueType file cut in half", Bytes(truetype.begin(), truetype.begin() + truetype.size() / 2)},
      {"glyf shorter than loca says", with_table_length(truetype, "glyf", 1000)},
      {"loca without an entry per glyph", with_table_length(truetype, "loca", 10)},
  };
  for (const Case& c : cases) EXPECT_FALSE(FontFace::from_bytes("x", c.bytes, 400, false)) << c.what;
}

}  // namespace
