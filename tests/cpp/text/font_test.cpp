/*
 * Tests FontFace on fonts built by the test builder and on the bundled files. It covers which
 * bytes make an accepted face, vertical metrics drawn from hhea and OS/2, cmap subtable choice and
 * the reverse map, advances, and shaping with a per-face cache that copies share. Each bundled row
 * is also read directly with HarfBuzz, so glyph lookup and advances can be compared with it.
 * cluster_text ties a shaped glyph back to its source text through cluster_texts.
 */
#include "text/font.hpp"

#include <gtest/gtest.h>
#include <hb.h>

#include <atomic>
#include <thread>

#include "text/bundled.hpp"
#include "text/font_builder.hpp"

namespace {

using zelvo::text::font::FaceMetrics;
using zelvo::text::font::FontFace;
using zelvo::text::font::ShapedGlyph;
using zelvo::text::font::ShapedGlyphs;
using namespace zelvo::test;

// Every fixture face is weight 400 and upright. A rejected fixture fails the test but returns an
// empty face, so the test can continue.
FontFace make_face(const Bytes& bytes, std::string name = "fixture") {
  auto face = FontFace::from_bytes(std::move(name), bytes, 400, false);
  if (!face) ADD_FAILURE() << "fixture font rejected";
  return face ? *face : FontFace{};
}

// Builds a face from the bundled row that matches family, weight and style. If no row matches, the
// test fails and an empty face is returned.
FontFace builtin(std::string_view file_family, uint16_t weight, bool italic) {
  for (const auto& row : zelvo::text::bundled::table()) {
    if (row.family == file_family && row.weight == weight && row.italic == italic) {
      return *FontFace::from_bytes(std::string(row.family), row.data, row.weight, row.italic);
    }
  }
  ADD_FAILURE() << "no built-in row " << file_family;
  return {};
}

// The text cluster_texts gives glyph `index` of `text` shaped with `face`;
// empty when it lists none.
std::string cluster_text(const FontFace& face, std::string_view text, size_t index) {
  const ShapedGlyphs shaped = face.shape_shared(text);
  // An index past the shaped list gives "?", which cannot be mistaken for a glyph that has no
  // recorded text.
  if (index >= shaped->size()) return "?";
  // The match is by glyph id, so the first pair cluster_texts lists for that id decides.
  for (const auto& [glyph, source] : zelvo::text::font::cluster_texts(*shaped))
    if (glyph == (*shaped)[index].glyph_id) return source;
  return "";
}

// Encodes a code point in 1 to 4 bytes chosen by its range. For example, U+2236 takes the
// three-byte branch and becomes E2 88 B6.
std::string utf8(uint32_t c) {
  std::string out;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | c >> 6), out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | c >> 12), out += char(0x80 | (c >> 6 & 0x3F)), out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | c >> 18), out += char(0x80 | (c >> 12 & 0x3F)), out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
  return out;
}

// ---- the built-in files ----

TEST(BuiltinFaces, EveryRowParsesAndAgreesWithHarfBuzzReaders) {
  const auto rows = zelvo::text::bundled::table();
  ASSERT_EQ(rows.size(), 22u);
  const auto faces = zelvo::text::bundled::bundled_faces();
  ASSERT_EQ(faces.size(), 22u);
  // The samples cover a capital, a lower-case letter, a digit, space, a comma, an accented letter,
  // the euro sign, a Cyrillic letter and an em dash.
  const char32_t samples[] = {U'A', U'g', U'0', U' ', U',', U'\u00e9', U'\u20ac', U'\u0416', U'\u2014'};
  for (size_t i = 0; i < rows.size(); ++i) {
    const FontFace& face = faces[i];
    SCOPED_TRACE(face.name + " " + std::to_string(face.weight) + (face.italic ? " italic" : ""));
    EXPECT_EQ(face.name, rows[i].family);
    EXPECT_EQ(face.weight, rows[i].weight);
    EXPECT_EQ(face.italic, rows[i].italic);
    EXPECT_EQ(face.index, 0u);
    // A private copy of the embedded bytes.
    ASSERT_EQ(face.file().size(), rows[i].data.size());
    // The addresses differ while the contents are equal, which shows the face owns its bytes
    // instead of pointing into the embedded data.
    EXPECT_NE(face.file().data(), rows[i].data.data());
    EXPECT_TRUE(std::equal(face.file().begin(), face.file().end(), rows[i].data.begin()));

    // In read-only mode HarfBuzz reads rows[i].data in place. The blob, face and font are
    // destroyed at the end of each iteration.
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(rows[i].data.data()),
                                     static_cast<unsigned>(rows[i].data.size()), HB_MEMORY_MODE_READONLY, nullptr,
                                     nullptr);
    hb_face_t* hb_face = hb_face_create(blob, 0);
    hb_font_t* hb_font = hb_font_create(hb_face);
    EXPECT_EQ(face.glyph_count(), hb_face_get_glyph_count(hb_face));
    EXPECT_EQ(face.metrics.units_per_em, hb_face_get_upem(hb_face));
    for (char32_t c : samples) {
      hb_codepoint_t expected = 0;
      const bool has = hb_font_get_nominal_glyph(hb_font, c, &expected);
      const auto glyph = face.glyph_index(c);
      // The face and HarfBuzz must agree on which characters have a glyph, not only on which glyph
      // they get.
      EXPECT_EQ(glyph.has_value(), has) << "U+" << std::hex << uint32_t(c);
      if (glyph && has) {
        EXPECT_EQ(*glyph, expected);
        EXPECT_EQ(face.glyph_advance(*glyph), hb_font_get_glyph_h_advance(hb_font, *glyph));
      }
    }
    hb_font_destroy(hb_font);
    hb_face_destroy(hb_face);
    hb_blob_destroy(blob);
  }
}

// ---- making a face ----

TEST(FromBytes, RejectsWhatIsNotAFont) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool accepted;
  };
  // Edits a single field of the default spec, so each case differs from the minimal accepted font
  // in exactly that field.
  const auto with = [](auto change) {
    FontSpec spec;
    change(spec);
    return build_font(spec);
  };
  const Case cases[] = {
      {"empty", {}, false},
      {"text", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'}, false},
      {"truncated header", Bytes{0, 1, 0, 0, 0, 9}, false},
      {"minimal font", with([](FontSpec&) {}), true},
      {"bad head magic", with([](FontSpec& s) { s.head_magic = 0x12345678; }), false},
      {"units per em 15", with([](FontSpec& s) { s.units_per_em = 15; }), false},
      {"units per em 16", with([](FontSpec& s) { s.units_per_em = 16; }), true},
      {"units per em 16384", with([](FontSpec& s) { s.units_per_em = 16384; }), true},
      {"units per em 16385", with([](FontSpec& s) { s.units_per_em = 16385; }), false},
      {"no head", with([](FontSpec& s) { s.with_head = false; }), false},
      {"no hhea", with([](FontSpec& s) { s.with_hhea = false; }), false},
      {"no maxp", with([](FontSpec& s) { s.with_maxp = false; }), false},
      {"no glyphs", with([](FontSpec& s) { s.glyph_count = 0; }), false},
      {"no hmtx", with([](FontSpec& s) { s.with_hmtx = false; }), true},
      {"no cmap", with([](FontSpec& s) { s.cmap.clear(); }), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FontFace::from_bytes("x", c.bytes, 400, false).has_value(), c.accepted) << c.what;
  }
}

TEST(FromBytes, CopiesTheBytesAndKeepsTheRequestedRecord) {
  Bytes bytes = build_font({});
  const auto face = FontFace::from_bytes("Mine", bytes, 700, true);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->name, "Mine");
  EXPECT_EQ(face->weight, 700);
  EXPECT_TRUE(face->italic);
  // B still maps to glyph 2 after the buffer is zeroed, because the face reads its own copy.
  std::fill(bytes.begin(), bytes.end(), 0);  // the caller's buffer is not shared
  EXPECT_EQ(face->glyph_index(U'B'), 2);
  EXPECT_EQ(face->glyph_count(), 8);
}

TEST(FromBytes, CollectionGivesItsFirstFace) {
  FontSpec first, second;
  first.glyph_count = 8;
  second.glyph_count = 20;
  // The second font maps A to 15 and has 20 glyphs. Getting glyph 1 and a count of 8 shows that
  // the first face was read, with its table offsets resolved from the start of the file.
  second.cmap = cmap_table({{3, 1, cmap_format4({{'A', 'A', int16_t(15 - 'A')}})}});
  const auto face = FontFace::from_bytes("ttc", collection({build_font(first), build_font(second)}), 400, false);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->index, 0u);
  EXPECT_EQ(face->glyph_count(), 8);
  EXPECT_EQ(face->glyph_index(U'A'), 1);
}

// ---- metrics ----

TEST(Metrics, TypographicRuleAndFallbacks) {
  struct Case {
    const char* what;
    int16_t hhea_ascender, hhea_descender, hhea_line_gap;
    std::optional<Os2Spec> os2;
    FaceMetrics expected;
  };
  // Bit 7 of fsSelection, the flag the case names call USE_TYPO_METRICS.
  constexpr uint16_t kUseTypo = 1 << 7;
  // Expected metrics list units per em, ascender, descender and line gap. The typo values are used
  // whole only with OS/2 version 4 and the bit set. Otherwise hhea stands, except that a zero hhea
  // ascender or descender falls back to the typo value and then to win ascent or minus win
  // descent. After such a fallback the gap becomes the typo gap, or 0 when both typo values are
  // zero.
  const Case cases[] = {
      {"no OS/2: hhea as it stands", 0, -200, 30, std::nullopt, {1000, 0, -200, 30}},
      {"OS/2 4 with USE_TYPO_METRICS", 800, -200, 30, Os2Spec{4, kUseTypo, 700, -300, 50, 900, 400}, {1000, 700, -300, 50}},
      {"OS/2 3 ignores USE_TYPO_METRICS", 800, -200, 30, Os2Spec{3, kUseTypo, 700, -300, 50, 900, 400}, {1000, 800, -200, 30}},
      {"OS/2 4 without the bit", 800, -200, 30, Os2Spec{4, 0, 700, -300, 50, 900, 400}, {1000, 800, -200, 30}},
      {"hhea ascender 0 takes the typo ascender and gap", 0, -200, 30, Os2Spec{4, 0, 700, -300, 50, 900, 400}, {1000, 700, -200, 50}},
      {"typo 0 too: win ascent", 0, -200, 30, Os2Spec{4, 0, 0, -300, 50, 900, 400}, {1000, 900, -200, 50}},
      {"hhea descender 0: typo descender", 800, 0, 30, Os2Spec{2, 0, 700, -300, 50, 900, 400}, {1000, 800, -300, 50}},
      {"typo descender 0 too: minus win descent", 800, 0, 30, Os2Spec{2, 0, 700, 0, 50, 900, 400}, {1000, 800, -400, 50}},
      {"no typo values: gap 0", 0, 0, 30, Os2Spec{4, 0, 0, 0, 50, 900, 400}, {1000, 900, -400, 0}},
      {"win values beyond 16 bits saturate", 0, 0, 0, Os2Spec{4, 0, 0, 0, 0, 40000, 40000}, {1000, 32767, -32768, 0}},
  };
  for (const Case& c : cases) {
    FontSpec spec;
    spec.ascender = c.hhea_ascender;
    spec.descender = c.hhea_descender;
    spec.line_gap = c.hhea_line_gap;
    spec.os2 = c.os2;
    EXPECT_EQ(make_face(build_font(spec)).metrics, c.expected) << c.what;
  }
}

TEST(Metrics, LineHeightSumsIn32Bits) {
  // 30000 + 30000 + 10000 = 70000 exceeds the 16-bit range, so line_height must add ascender,
  // minus descender and gap in a wider type.
  const FaceMetrics m{2048, 30000, -30000, 10000};
  EXPECT_EQ(m.line_height(), 70000);
  FontSpec spec;
  spec.ascender = 32767;
  spec.descender = -32768;
  spec.line_gap = 32767;
  EXPECT_EQ(make_face(build_font(spec)).metrics.line_height(), 32767 + 32768 + 32767);
}

// ---- glyph lookup and the reverse map ----

struct CmapCase {
  const char* what;
  Bytes cmap;
  // Each lookup pairs a character with its expected glyph, nullopt meaning none. reverse is the
  // whole glyph-to-code-point map the face should report.
  std::vector<std::pair<char32_t, std::optional<uint16_t>>> lookups;
  std::map<uint16_t, uint32_t> reverse;
};

TEST(CharacterMap, SubtableChoiceAndFormats) {
  // a_to_5 maps A to 5 and C to 6; b_to_2 maps A and B to 1 and 2.
  const Bytes a_to_1 = cmap_format4({{'A', 'A', int16_t(1 - 'A')}});
  const Bytes a_to_5 = cmap_format4({{'A', 'A', int16_t(5 - 'A')}, {'C', 'C', int16_t(6 - 'C')}});
  const Bytes b_to_2 = cmap_format4({{'A', 'B', int16_t(1 - 'A')}});
  const CmapCase cases[] = {
      {"symbol subtable only", cmap_table({{3, 0, a_to_1}}), {{U'A', std::nullopt}}, {}},
      {"Macintosh subtable only", cmap_table({{1, 0, cmap_format0({{'A', 1}})}}), {{U'A', std::nullopt}}, {}},
      {"platform 0 any encoding", cmap_table({{0, 4, a_to_1}}), {{U'A', 1}}, {{1, 'A'}}},
      {"3/10 in format 4 is skipped", cmap_table({{3, 10, a_to_1}}), {{U'A', std::nullopt}}, {}},
      {"3/10 in format 12 is used",
       cmap_table({{3, 10, cmap_groups(12, {{'A', 'C', 1}, {0x1F600, 0x1F600, 7}})}}),
       {{U'A', 1}, {U'C', 3}, {U'D', std::nullopt}, {U'\U0001F600', 7}},
       {{1, 'A'}, {2, 'B'}, {3, 'C'}, {7, 0x1F600}}},
      {"format 13 maps a whole group to one glyph",
       cmap_table({{3, 10, cmap_groups(13, {{0x4E00, 0x4E10, 3}})}}),
       {{U'\u4E00', 3}, {U'\u4E10', 3}, {U'\u4E11', std::nullopt}},
       {{3, 0x4E00}}},
      {"first Unicode subtable with a glyph decides, in cmap order",
       cmap_table({{1, 0, cmap_format0({{'A', 4}})}, {3, 1, a_to_5}, {0, 3, b_to_2}}),
       {{U'A', 5}, {U'B', 2}, {U'C', 6}},
       {{5, 'A'}, {6, 'C'}, {1, 'A'}, {2, 'B'}}},
      {"format 0 entry 0 is unmapped", cmap_table({{0, 0, cmap_format0({{'A', 3}})}}),
       {{U'A', 3}, {U'B', std::nullopt}, {U'\u0100', std::nullopt}}, {{3, 'A'}}},
      {"first code point of a glyph wins",
       cmap_table({{3, 1, cmap_format4({{'a', 'a', int16_t(2 - 'a')}, {0xFF41, 0xFF41, int16_t(2 - 0xFF41)}})}}),
       {{U'a', 2}, {U'\uFF41', 2}},
       {{2, 'a'}}},
      {"glyph ids beyond 16 bits map nothing",
       cmap_table({{3, 10, cmap_groups(12, {{'A', 'B', 0xFFFF}})}}),
       {{U'A', 0xFFFF}, {U'B', std::nullopt}},
       {{0xFFFF, 'A'}}},
      {"glyph ids never wrap around 32 bits",
       cmap_table({{3, 10, cmap_groups(12, {{'A', 'C', 0xFFFFFFFF}})}}),
       {{U'A', std::nullopt}, {U'C', std::nullopt}},
       {}},
  };
  for (const CmapCase& c : cases) {
    SCOPED_TRACE(c.what);
    FontSpec spec;
    spec.cmap = c.cmap;
    const FontFace face = make_face(build_font(spec));
    for (auto [character, glyph] : c.lookups) EXPECT_EQ(face.glyph_index(character), glyph) << uint32_t(character);
    EXPECT_EQ(face.reverse_cmap(), c.reverse);
  }
}

TEST(CharacterMap, HugeGroupsStayBounded) {
  // Thousands of groups each claiming every code point: the reverse walk
  // must neither hang nor allocate per code point.
  std::vector<Group> groups(4000, Group{0, 0xFFFFFFFF, 1});
  FontSpec spec;
  spec.glyph_count = 0xFFFF;
  spec.cmap = cmap_table({{3, 10, cmap_groups(12, groups)}, {3, 10, cmap_groups(13, groups)}});
  const FontFace face = make_face(build_font(spec));
  const auto reverse = face.reverse_cmap();
  EXPECT_EQ(reverse.size(), 0xFFFFu);  // glyphs 1..0xFFFF, each from its first code
  // In format 12, code c gets glyph 1 + c, so glyph 1 comes from code 0 and glyph 0xFFFF from code
  // 0xFFFE.
  EXPECT_EQ(reverse.at(1), 0u);
  EXPECT_EQ(reverse.at(0xFFFF), 0xFFFEu);
  // 1 + 0x10FFFF is beyond 16 bits in the first subtable; the second maps it.
  EXPECT_EQ(face.glyph_index(U'\U0010FFFF'), 1);
  // A is in range in the first subtable, giving glyph 1 + 65 = 66.
  EXPECT_EQ(face.glyph_index(U'A'), 1 + 'A');
}

TEST(CharacterMap, GlyphToUnicodeKeepsInputOrderAndDropsUnmapped) {
  const FontFace face = make_face(build_font({}));  // A..D -> 1..4
  // 99 and 0 have no code point and are dropped; the repeated 4 stays, in its place.
  const std::vector<uint16_t> glyphs{4, 99, 1, 0, 4};
  const std::vector<std::pair<uint16_t, uint32_t>> expected{{4, 'D'}, {1, 'A'}, {4, 'D'}};
  EXPECT_EQ(face.glyph_to_unicode(glyphs), expected);
}

// ---- advances ----

TEST(Advances, LongMetricsAndLimits) {
  FontSpec spec;  // 8 glyphs, long metrics 500, 510, 520, 530
  const FontFace face = make_face(build_font(spec));
  EXPECT_EQ(face.glyph_advance(0), 500);
  EXPECT_EQ(face.glyph_advance(2), 520);
  EXPECT_EQ(face.glyph_advance(6), 530);    // beyond the long metrics: the last one
  EXPECT_EQ(face.glyph_advance(8), 0);      // beyond the glyph count
  EXPECT_EQ(face.glyph_advance(0xFFFF), 0);
  spec.with_hmtx = false;
  // Without hmtx every advance is 0.
  EXPECT_EQ(make_face(build_font(spec)).glyph_advance(2), 0);
}

// ---- shaping ----

TEST(Shaping, GlyphsInFontUnitsWithByteClusters) {
  const FontFace face = make_face(build_font({}));
  // B is glyph 2 with advance 520 at byte 0. é has no glyph, so it becomes glyph 0 with .notdef's
  // advance 500 at byte 1. A is glyph 1 with advance 510 at byte 3, after é's two bytes.
  const std::vector<ShapedGlyph> expected{{520, 0, 0, 0, 2}, {500, 0, 0, 1, 0}, {510, 0, 0, 3, 1}};
  EXPECT_EQ(face.shape("B\xC3\xA9" "A"), expected);  // é has no glyph: .notdef at byte 1
  EXPECT_TRUE(face.shape("").empty());
  EXPECT_TRUE(face.shape("").empty());  // the cached empty text
  EXPECT_EQ(face.shape("\xFF\xFE" "A").size(), 3u);  // malformed UTF-8 still shapes
}

TEST(Shaping, CacheBelongsToTheFaceAndItsCopies) {
  const FontFace inter = builtin("Inter", 400, false);
  // A copy shares the original's cache, while a face built again from the same bytes starts its
  // own.
  const FontFace copy = inter;
  const FontFace other = *FontFace::from_bytes("Inter", inter.file(), 400, false);
  EXPECT_TRUE(copy.same_face(inter));
  EXPECT_FALSE(other.same_face(inter));
  EXPECT_EQ(copy.shape_cache, inter.shape_cache);
  EXPECT_NE(other.shape_cache, inter.shape_cache);

  const auto first = inter.shape("12:30");
  EXPECT_EQ(inter.shape("12:30"), first);
  EXPECT_EQ(copy.shape("12:30"), first);
  // Copies hand back the very same cached list object, not merely an equal one.
  EXPECT_EQ(copy.shape_shared("12:30").get(), inter.shape_shared("12:30").get());
  EXPECT_NE(other.shape_shared("12:30").get(), inter.shape_shared("12:30").get());
  EXPECT_EQ(other.shape("12:30"), first);  // same result, own cache
}

TEST(Shaping, CacheSharesHitsAndStaysWithinItsBudget) {
  const FontFace face = *FontFace::from_bytes("x", builtin("Inter", 400, false).file(), 400, false);
  const ShapedGlyphs first = face.shape_shared("Invoice");
  EXPECT_EQ(face.shape_shared("Invoice").get(), first.get());  // a hit is the cached list itself

  // From here the cache must stay within 8000 as shape_cache_bytes measures it, checked after
  // every call.
  face.set_shape_cache_budget(8000);
  for (int i = 0; i < 2000; ++i) {
    face.shape_shared("line " + std::to_string(i));
    face.shape_shared("Invoice");  // kept warm: never the least recently used
    EXPECT_LE(face.shape_cache_bytes(), 8000u);
  }
  EXPECT_EQ(face.shape_shared("Invoice").get(), first.get());
  const ShapedGlyphs old = face.shape_shared("line 0");  // long gone: shaped again
  EXPECT_TRUE(*old == face.shape("line 0"));

  // A text costing more than a quarter of the budget is shaped but not kept.
  const std::string big(2000, 'a');
  const size_t before = face.shape_cache_bytes();
  EXPECT_EQ(face.shape_shared(big)->size(), 2000u);
  EXPECT_EQ(face.shape_cache_bytes(), before);
  // Because the big text is not kept, each call shapes it afresh and returns a new list.
  EXPECT_NE(face.shape_shared(big).get(), face.shape_shared(big).get());

  face.set_shape_cache_budget(0);  // shrinking drops everything at once
  EXPECT_EQ(face.shape_cache_bytes(), 0u);
}

TEST(Shaping, CacheKeepsTextsUsedAgainThroughLongRunsOfNewOnes) {
  const FontFace face = *FontFace::from_bytes("x", builtin("Inter", 400, false).file(), 400, false);
  face.set_shape_cache_budget(20000);
  const std::vector<std::string> common{"Total", "Amount", "Region", "Period"};
  std::vector<ShapedGlyphs> first;
  for (const auto& word : common) first.push_back(face.shape_shared(word));
  for (const auto& word : common) face.shape_shared(word);  // used twice: kept
  // A cycle of once-used texts far beyond the budget, the kind that flushes a
  // plain least-recently-used cache, each round touching the common words once.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 3000; ++i) {
      face.shape_shared("figure " + std::to_string(i));
      // Each round touches common words six times among 3000 new texts: the first two words twice,
      // the other two once.
      if (i % 500 == 0) face.shape_shared(common[(i / 500) % common.size()]);
      ASSERT_LE(face.shape_cache_bytes(), 20000u);
    }
  }
  // Each of the four still returns its original list object, so none was evicted by the flood.
  for (size_t i = 0; i < common.size(); ++i) EXPECT_EQ(face.shape_shared(common[i]).get(), first[i].get()) << common[i];
  // A text used twice is kept, but only while the kept texts fit their share:
  // more than the budget of texts used twice still stays within it.
  for (int i = 0; i < 400; ++i) {
    const std::string text = "twice " + std::to_string(i);
    face.shape_shared(text);
    face.shape_shared(text);
    ASSERT_LE(face.shape_cache_bytes(), 20000u);
  }
  // The most recent twice-used text is still cached, while the earliest has been evicted and
  // shapes again to an equal list.
  const ShapedGlyphs recent = face.shape_shared("twice 399");
  EXPECT_EQ(face.shape_shared("twice 399").get(), recent.get());
  EXPECT_TRUE(*face.shape_shared("twice 0") == face.shape("twice 0"));  // gone, shaped again alike
}

TEST(Shaping, GlyphSourceTextFollowsSubstitutions) {
  struct Case {
    const char* family;
    uint16_t weight;
    const char* text;
    size_t glyph;     // index of the glyph checked
    const char* source;
    bool differs_from_cmap;  // the reversed character map gives other text
  };
  // Each case picks a glyph that came from an alternate, a ligature or a composition. Its cluster
  // text must be the characters it came from, while the reversed cmap gives some other character
  // for it. Liberation Serif's b is the control case where the two agree.
  const Case cases[] = {
      {"Inter", 400, "12:30", 2, ":", true},     // colon alternate between digits (U+2236's glyph)
      {"Inter", 700, "3-4", 1, "-", true},       // hyphen alternate between digits
      {"Inter", 400, "a->b", 1, "->", true},     // arrow ligature (U+2192's glyph)
      {"Roboto", 400, "office", 1, "ffi", true},  // ligature of three letters
      {"PT Serif", 400, "fit", 0, "fi", true},
      {"Inter", 400, "e\xCC\x81", 0, "e\xCC\x81", true},  // composed into the glyph of U+00E9
      {"Liberation Serif", 400, "Ab", 1, "b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.family) + " " + c.text);
    const FontFace face = builtin(c.family, c.weight, false);
    const auto glyphs = face.shape(c.text);
    ASSERT_GT(glyphs.size(), c.glyph);
    const uint16_t glyph = glyphs[c.glyph].glyph_id;
    EXPECT_EQ(cluster_text(face, c.text, c.glyph), c.source);
    const auto pairs = face.glyph_to_unicode(std::vector<uint16_t>{glyph});
    // An unmapped glyph gives empty cmap text, which differs from any non-empty source.
    const std::string from_cmap = pairs.empty() ? "" : utf8(pairs[0].second);
    EXPECT_EQ(from_cmap != c.source, c.differs_from_cmap) << from_cmap;
  }
}

TEST(Shaping, SharedClustersAndNotdefAreNotRecorded) {
  const FontFace inter = builtin("Inter", 400, false);
  // x with a combining acute has no precomposed glyph: two glyphs, one cluster.
  const auto glyphs = inter.shape("x\xCC\x81");
  ASSERT_EQ(glyphs.size(), 2u);
  // Neither glyph of a shared cluster gets an entry, so cluster_text returns empty for both.
  EXPECT_EQ(glyphs[0].cluster, glyphs[1].cluster);
  EXPECT_EQ(cluster_text(inter, "x\xCC\x81", 0), "");
  EXPECT_EQ(cluster_text(inter, "x\xCC\x81", 1), "");
  const auto missing = inter.shape("\xCD\xB8");  // U+0378: unassigned
  ASSERT_EQ(missing.size(), 1u);
  // The unassigned code point shapes to .notdef, glyph 0, and no source text is recorded for it.
  EXPECT_EQ(missing[0].glyph_id, 0);
  EXPECT_EQ(cluster_text(inter, "\xCD\xB8", 0), "");
}

// Default-ignorable characters leave no glyph, and their bytes are no part
// of the text of the glyph beside them.
TEST(Shaping, IgnorableCharactersTakeNoGlyph) {
  const FontFace inter = builtin("Inter", 400, false);
  struct Case {
    const char* text;
    const char* visible;  // the same text without its ignorable characters
    size_t glyph;         // a glyph next to an ignorable character
    const char* source;
  } cases[] = {
      {"zero\u200Bwidth", "zerowidth", 3, "o"},
      {"\uFEFFTotal", "Total", 0, "T"},
      {"co\u00ADop", "coop", 1, "o"},
      {"a\u2060b\u200Dc\u200C", "abc", 2, "c"},
      {"x\uFE0F", "x", 0, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto glyphs = inter.shape(c.text);
    const auto visible = inter.shape(c.visible);
    // The glyph sequence must match the visible text's glyph for glyph, so the ignorable
    // characters add nothing.
    ASSERT_EQ(glyphs.size(), visible.size());
    for (size_t k = 0; k < glyphs.size(); ++k) EXPECT_EQ(glyphs[k].glyph_id, visible[k].glyph_id);
    EXPECT_EQ(cluster_text(inter, c.text, c.glyph), c.source);
  }
  // A text made only of ignorable characters shapes to an empty list.
  EXPECT_TRUE(inter.shape("\u200B\uFEFF").empty());
}

TEST(Shaping, ConcurrentCallersGetEqualLists) {
  const FontFace face = builtin("Liberation Serif", 400, false);
  const std::vector<std::string> texts{"Invoice", "total", "12:30", "office", "", "Zelvo", "\xD0\x96"};
  std::vector<std::vector<ShapedGlyph>> expected;
  {
    // The expected lists come from a separate face, so the cache under test plays no part in
    // producing them.
    const FontFace fresh = *FontFace::from_bytes("x", face.file(), 400, false);
    for (const auto& t : texts) expected.push_back(fresh.shape(t));
  }
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 8; ++t) {
    // Eight threads share one face and its cache. Any list that differs from the expected one is
    // counted, and cluster_texts runs on the shared lists while other threads shape.
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        for (size_t i = 0; i < texts.size(); ++i) {
          if (face.shape(texts[i]) != expected[i]) ++mismatches;
          (void)zelvo::text::font::cluster_texts(*face.shape_shared(texts[i]));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(Shaping, EmptyFaceAnswersNothing) {
  // A default-constructed face has no file, and every query on it answers empty, nullopt or 0.
  const FontFace none;
  EXPECT_TRUE(none.shape("abc").empty());
  EXPECT_EQ(none.glyph_index(U'a'), std::nullopt);
  EXPECT_EQ(none.glyph_advance(1), 0);
  EXPECT_TRUE(none.file().empty());
  EXPECT_EQ(none.glyph_count(), 0);
}

}  // namespace
