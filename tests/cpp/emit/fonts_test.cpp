/*
 * Checks how fonts reach the PDF: faces are collected from text fragments into a store, subset
 * with renumbered glyphs and written with widths, or embedded whole when no subset can be made. It
 * also checks the ToUnicode CMap text, and the per-face memo that prepares a face for repeated
 * subsetting and keeps its last embedding. A store is filled by collect_fragment, prepare builds
 * the embeddings, and only then are remap and write used.
 */
#include <gtest/gtest.h>

#include "checkers.hpp"
#include "emit/document.hpp"
#include "emit/fonts.hpp"
#include "emit/pdf/writer.hpp"
#include "emit/subset.hpp"
#include "emit/tounicode.hpp"
#include "error.hpp"
#include "fixtures.hpp"

using namespace zelvo;
using emit::fonts::FontStore;
using emit::tounicode::Mapping;
using test::face;

namespace {

// Places each glyph 10 units right of the last, starting at x 10, at size 12 and baseline 12; only
// the face and the glyph ids matter to the store.
layout::fragment::Fragment glyph_run(const text::font::FontFace& f, std::vector<uint16_t> glyphs) {
  layout::fragment::Fragment frag;
  layout::fragment::Text run{{}, &f, 12, {}, {}};
  float x = 0;
  for (uint16_t g : glyphs) run.glyphs.push_back({x += 10, 12, g});
  frag.content = std::move(run);
  return frag;
}

// Writes the store's font objects, numbered from 3, and returns the whole file text so tests can
// search the written dictionaries.
std::string written(const FontStore& store) {
  emit::pdf::Writer w;
  store.write(w, 3);
  return std::move(w).finish(1, std::nullopt);
}

}  // namespace

// The six prefix letters count the number in base 26, least significant letter first: 30 is 4 + 1
// × 26, which gives E, then B, then A's. Spaces and parentheses are dropped from the family name.
TEST(FontNames, SubsetPrefix) {
  EXPECT_EQ(emit::fonts::base_font_name("Liberation Serif", 30), "EBAAAA+LiberationSerif");
  EXPECT_EQ(emit::fonts::base_font_name("font 0 (caller)", 0), "AAAAAA+font0caller");
  EXPECT_EQ(emit::fonts::base_font_name("x", 26u * 26 * 26 * 26 * 26 * 25), "AAAAAZ+x");
}

TEST(FontStore, SameFaceSharesAnEntry) {
  const auto& inter = face("Inter");
  auto copy = inter;  // a copy views the same bytes
  FontStore store;
  store.collect_fragment(glyph_run(inter, {5}));
  store.collect_fragment(glyph_run(copy, {9}));
  store.collect_fragment(glyph_run(face("Inter", 700), {5}));
  // The copy joins the first face's entry and the bold face makes a second one; the entry's glyphs
  // are merged and kept in ascending order.
  ASSERT_EQ(store.fonts.size(), 2u);
  EXPECT_EQ(store.fonts[0].glyphs.ascending(), (std::vector<uint16_t>{5, 9}));
}

TEST(FontStore, SubsetRenumbersInAscendingOrder) {
  const auto& serif = face("Liberation Serif");
  FontStore store;
  store.collect_fragment(glyph_run(serif, {3, 7, 5}));
  store.prepare();
  // New ids follow the old ones in ascending order starting at 1, whatever order they were
  // collected in.
  EXPECT_EQ(store.remap(0, 3), 1);
  EXPECT_EQ(store.remap(0, 5), 2);
  EXPECT_EQ(store.remap(0, 7), 3);
  // The /W array starts at new id 0 and lists the advances of old glyphs 0, 3, 5 and 7, scaled to
  // 1000 units per em; at 2048 units per em the factor is about 0.488.
  const float s = 1000.0f / serif.metrics.units_per_em;
  std::string w = "/W [ 0 [";
  for (uint16_t g : {0, 3, 5, 7}) w += " " + emit::pdf::format_real(serif.glyph_advance(g) * s);
  EXPECT_NE(written(store).find(w + " ] ]"), std::string::npos) << w;
}

TEST(FontStore, BrokenInvariantsStop) {
  FontStore store;
  store.collect_fragment(glyph_run(face("Inter"), {5}));
  store.prepare();
  try {
    store.remap(0, 6);
    FAIL();
  } catch (const error::Panic& p) {
    EXPECT_EQ(p.message, "glyph was collected for this face");
  }
  try {
    store.find(face("Roboto"));
    FAIL();
  } catch (const error::Panic& p) {
    EXPECT_EQ(p.message, "face was collected before emission");
  }
}

TEST(FontStore, UnsubsettableFontIsEmbeddedWhole) {
  // A glyph id beyond the face's glyphs makes the subset impossible.
  const auto& inter = face("Inter");
  const uint16_t beyond = static_cast<uint16_t>(inter.glyph_count() + 10);
  FontStore store;
  store.collect_fragment(glyph_run(inter, {7, beyond}));
  store.prepare();
  // With the whole font embedded, remap leaves ids unchanged, and the widths array still opens at
  // 0 and has an entry that starts at 7.
  EXPECT_TRUE(store.fonts[0].embedding->whole_font);
  EXPECT_EQ(store.fonts[0].embedding->program.size(), inter.file().size());
  EXPECT_EQ(store.remap(0, 7), 7);
  EXPECT_EQ(store.remap(0, beyond), beyond);
  std::string pdf = written(store);
  EXPECT_NE(pdf.find("/W [ 0 [ "), std::string::npos);
  EXPECT_NE(pdf.find(" 7 [ "), std::string::npos);

  REQUIRE_TOOL("/usr/bin/qpdf");
  std::vector<paginate::Page> pages{test::page_of({glyph_run(inter, {7, beyond})})};
  auto doc = emit::document::build(pages, {}, image::NoImages{});
  auto r = test::run("/usr/bin/qpdf --check " + test::write_temp("whole", doc));
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(ToUnicode, CmapText) {
  std::vector<Mapping> pairs;
  // This makes 250 mappings, each glyph g to 'A' + g mod 26, so glyph 1 maps to B, code 0042.
  for (uint16_t g = 1; g <= 250; ++g) pairs.push_back({g, std::u32string(1, U'A' + g % 26)});
  std::string text = emit::tounicode::cmap_text(pairs);
  EXPECT_EQ(text.rfind("/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n", 0), 0u);
  size_t blocks = 0, at = 0;
  std::vector<std::string> sizes;
  // Reads the count written before each beginbfchar: 250 entries come out in blocks of 100, 100
  // and 50.
  while ((at = text.find(" beginbfchar\n", at)) != std::string::npos) {
    sizes.push_back(text.substr(text.rfind('\n', at) + 1, at - text.rfind('\n', at) - 1));
    ++blocks, ++at;
  }
  EXPECT_EQ(sizes, (std::vector<std::string>{"100", "100", "50"}));
  EXPECT_NE(text.find("<0001> <0042>\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("endbfchar\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n"));

  // A character past U+FFFF becomes a UTF-16 surrogate pair, a lone surrogate is replaced by FFFD,
  // and a two-character text is written as both code units.
  std::vector<Mapping> special{{0x41, U"\U0001F600"}, {0x42, std::u32string(1, char32_t(0xD800))}, {0x43, U"fi"}};
  text = emit::tounicode::cmap_text(special);
  EXPECT_NE(text.find("3 beginbfchar\n<0041> <D83DDE00>\n<0042> <FFFD>\n<0043> <00660069>\nendbfchar\n"),
            std::string::npos);
  EXPECT_NE(emit::tounicode::cmap_text({}).find("endcodespacerange\nendcmap\n"), std::string::npos);
}

TEST(ToUnicode, ClusterTextWinsOverTheCharacterMap) {
  const auto& inter = face("Inter");
  const auto shaped = inter.shape_shared("fi 1:2");
  std::vector<uint16_t> glyphs;
  for (const auto& g : *shaped) glyphs.push_back(g.glyph_id);
  // The list is sorted and deduplicated, and the same list serves as both the face's glyph ids and
  // the written ids.
  std::sort(glyphs.begin(), glyphs.end());
  glyphs.erase(std::unique(glyphs.begin(), glyphs.end()), glyphs.end());
  emit::tounicode::GlyphTexts texts;
  // Each shaped glyph's cluster text, keyed by glyph id, takes precedence over what the character
  // map would give.
  for (auto& [glyph, text] : text::font::cluster_texts(*shaped)) texts.emplace(glyph, text);
  auto maps = emit::tounicode::mappings(inter, glyphs, glyphs, texts);
  std::u32string all;
  for (const auto& m : maps) all += m.text + U'|';
  for (const auto* expected : {U"1|", U":|", U"2|", U" |"}) EXPECT_NE(all.find(expected), std::u32string::npos);
  // A glyph never shaped falls back to the character map.
  const uint16_t z = *inter.glyph_index(U'Z');
  // Z was never shaped, so its text comes from the character map, and the mapping is keyed by the
  // written id 1, not by Z's glyph id.
  auto fallback = emit::tounicode::mappings(inter, std::vector<uint16_t>{z}, std::vector<uint16_t>{1}, texts);
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0], (Mapping{1, U"Z"}));
}

// A face subset again and again (a font set shared by renders) is prepared
// once; the prepared subsets are the same bytes as the first, for both
// outline formats.
TEST(Subset, PreparedFaceGivesTheSameSubsets) {
  for (const char* family : {"Inter", "Liberation Serif"}) {
    const auto copy = *text::font::FontFace::from_bytes(family, face(family).file(), 400, false);
    std::vector<uint16_t> glyphs;
    for (char32_t c : std::u32string(U"Quarterly figures 0123456789 é")) glyphs.push_back(*copy.glyph_index(c));
    std::sort(glyphs.begin(), glyphs.end());
    glyphs.erase(std::unique(glyphs.begin(), glyphs.end()), glyphs.end());
    auto* memo = copy.subset_memo();
    ASSERT_NE(memo, nullptr);
    const auto first = emit::subset::make_subset(copy.file(), 0, glyphs, memo);
    EXPECT_EQ(memo->prepared, nullptr) << "one subset does not pay for a preparation";
    // The first call subsets directly; later calls go through the prepared face and must give
    // byte-identical programs and the same old-id table.
    for (int round = 0; round < 2; ++round) {
      const auto again = emit::subset::make_subset(copy.file(), 0, glyphs, memo);
      ASSERT_TRUE(first && again) << family;
      EXPECT_NE(memo->prepared, nullptr) << family;
      EXPECT_EQ(again->program, first->program) << family;
      EXPECT_EQ(again->old_of_new, first->old_of_new) << family;
    }
    // A smaller set from the same preparation holds only its own glyphs.
    const std::vector<uint16_t> two{glyphs[1], glyphs[3]};
    const auto fewer = emit::subset::make_subset(copy.file(), 0, two, memo);
    ASSERT_TRUE(fewer) << family;
    // Old id 0 leads the table, followed by the requested glyphs in order.
    EXPECT_EQ(fewer->old_of_new, (std::vector<uint16_t>{0, two[0], two[1]})) << family;
  }
}

// Documents that draw the same glyphs of a shared face reuse its last
// embedding; other glyphs make a new one, and each document's font objects
// are what a fresh face gives.
TEST(FontStore, SharedFaceReusesItsLastEmbedding) {
  // One face is shared by every document below; fresh builds each document from a new face, so no
  // memo can affect its output.
  const auto shared = *text::font::FontFace::from_bytes("Inter", face("Inter").file(), 400, false);
  auto document = [](const text::font::FontFace& f, std::vector<uint16_t> glyphs) {
    FontStore store;
    store.collect_fragment(glyph_run(f, std::move(glyphs)));
    store.prepare();
    return store;
  };
  auto fresh = [&](std::vector<uint16_t> glyphs) {
    return written(document(*text::font::FontFace::from_bytes("Inter", face("Inter").file(), 400, false), glyphs));
  };
  const FontStore first = document(shared, {5, 9, 40});
  // The memo's last embedding is compared by address: the same glyph set in another order keeps
  // the same object, while a different set replaces it.
  const void* kept = shared.subset_memo()->last_embedding.get();
  ASSERT_NE(kept, nullptr);
  const FontStore again = document(shared, {40, 9, 5});
  EXPECT_EQ(shared.subset_memo()->last_embedding.get(), kept) << "same glyphs: reused";
  EXPECT_EQ(written(again), written(first));
  EXPECT_EQ(written(first), fresh({5, 9, 40}));
  const FontStore other = document(shared, {5, 11});
  EXPECT_NE(shared.subset_memo()->last_embedding.get(), kept);
  // With glyphs 5 and 11 the new ids are 1 and 2, so 11 maps to 2.
  EXPECT_EQ(other.remap(0, 11), 2);
  EXPECT_EQ(written(other), fresh({5, 11}));
}
