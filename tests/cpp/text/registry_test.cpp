/*
 * Tests for the font registry, which parses the bundled fonts into a builtin list and
 * caller-supplied files into a user list, then picks faces by family list, weight and style. One
 * shared registry built from the bundled table serves the read-only cases, while tests that add or
 * load faces build their own. The tests cover family-name expansion, name matching, tie-breaking
 * between faces, and per-character glyph fallback across both lists.
 */
#include "text/registry.hpp"

#include <gtest/gtest.h>

#include "text/bundled.hpp"
#include "text/font_builder.hpp"

namespace {

using zelvo::text::font::FontFace;
using zelvo::text::registry::expand_family;
using zelvo::text::registry::FontRegistry;

// Built once: every test reads it only.
const FontRegistry& builtin_registry() {
  // A function-local static is initialised once, on first call, so the costly parse of all bundled
  // fonts happens once per test run; since no test mutates it, test order cannot change the
  // results.
  static const FontRegistry registry = FontRegistry::new_();
  return registry;
}

// Returns a view into the bundled table's bytes; when no row matches it records a test failure and
// returns an empty span, so the calling test still runs on to its own checks.
std::span<const uint8_t> builtin_file(std::string_view family, uint16_t weight, bool italic) {
  for (const auto& row : zelvo::text::bundled::table()) {
    if (row.family == family && row.weight == weight && row.italic == italic) return row.data;
  }
  ADD_FAILURE() << "no row " << family;
  return {};
}

// Reduces a face to "name weight[ italic]", or "nothing" for null, so EXPECT_EQ can compare
// selections as readable strings, e.g. "PT Serif 700 italic".
std::string describe(const FontFace* face) {
  if (face == nullptr) return "nothing";
  return face->name + " " + std::to_string(face->weight) + (face->italic ? " italic" : "");
}

TEST(Registry, BuiltinFacesInTableOrder) {
  const FontRegistry& registry = builtin_registry();
  EXPECT_TRUE(registry.user.empty());
  ASSERT_EQ(registry.builtin.size(), 22u);
  const char* expected[] = {
      "Inter 400",  "Inter 700",  "Inter 400 italic",  "Inter 700 italic",
      "Roboto 400", "Roboto 700", "Roboto 400 italic", "Roboto 700 italic",
      "Liberation Serif 400", "Liberation Serif 700", "Liberation Serif 400 italic", "Liberation Serif 700 italic",
      "PT Serif 400", "PT Serif 700", "PT Serif 400 italic", "PT Serif 700 italic",
      "Fira Code 400", "Fira Code 700",
      "IBM Plex Mono 400", "IBM Plex Mono 700", "IBM Plex Mono 400 italic", "IBM Plex Mono 700 italic",
  };
  // Index i of the builtin list must equal row i of the bundled table, which is why later tests
  // can address faces such as builtin[4] for Roboto 400.
  for (size_t i = 0; i < 22; ++i) EXPECT_EQ(describe(&registry.builtin[i]), expected[i]);
}

TEST(Registry, EachRegistryParsesItsOwnFaces) {
  const FontRegistry a = FontRegistry::new_();
  const FontRegistry b = FontRegistry::new_();
  // Distinct faces and distinct shape caches show that two registries share no parsed state.
  EXPECT_FALSE(a.builtin[0].same_face(b.builtin[0]));
  EXPECT_NE(a.builtin[0].shape_cache, b.builtin[0].shape_cache);
}

TEST(Registry, ExpandFamily) {
  using List = std::vector<std::string>;
  // The input is kept first and unchanged; only when it is a generic name, after trimming ASCII or
  // Unicode spaces and ignoring ASCII case, are two bundled families appended. "serif2" and ""
  // come back alone.
  EXPECT_EQ(expand_family("serif"), (List{"serif", "Liberation Serif", "PT Serif"}));
  EXPECT_EQ(expand_family(" Sans-Serif\t"), (List{" Sans-Serif\t", "Inter", "Roboto"}));
  EXPECT_EQ(expand_family("\xC2\xA0MONOSPACE"), (List{"\xC2\xA0MONOSPACE", "Fira Code", "IBM Plex Mono"}));
  EXPECT_EQ(expand_family("Inter"), (List{"Inter"}));
  EXPECT_EQ(expand_family("serif2"), (List{"serif2"}));
  EXPECT_EQ(expand_family(""), (List{""}));
}

struct SelectCase {
  std::vector<std::string> families;
  uint16_t weight;
  bool italic;
  const char* expected;
};

TEST(Registry, SelectByFamilyWeightAndStyle) {
  // Weight ties break by table order: for 550, Inter 400 and 700 are both 150 away, so 400, met
  // first, wins; for 600 the distances are 200 and 100, so 700 wins.
  const SelectCase cases[] = {
      {{"sans-serif"}, 400, false, "Inter 400"},
      {{"serif"}, 700, true, "Liberation Serif 700 italic"},
      {{"monospace"}, 400, true, "Fira Code 400"},  // first name with a face decides, score 1000
      {{"IBM Plex Mono"}, 400, true, "IBM Plex Mono 400 italic"},
      {{"Inter"}, 550, false, "Inter 400"},  // tie at 150: the face met first
      {{"Inter"}, 600, false, "Inter 700"},
      {{"Inter"}, 900, false, "Inter 700"},
      {{"Inter"}, 100, false, "Inter 400"},
      {{"Roboto"}, 700, true, "Roboto 700 italic"},
      {{"Fira Code", "serif"}, 400, true, "Fira Code 400"},  // a later family is never tried for style
      {{"Nowhere", "PT Serif"}, 700, false, "PT Serif 700"},
      {{"  PT SERIF  "}, 400, false, "PT Serif 400"},
      {{"\xE3\x80\x80liberation serif\xE2\x80\xA8"}, 400, false, "Liberation Serif 400"},  // Unicode spaces
      {{"Liberation\xC2\xA0Serif"}, 400, false, "Inter 400"},  // inner space must be equal
      // No name matches: Inter, but still the best face for weight and style.
      {{"Nowhere"}, 400, false, "Inter 400"},
      {{"Nowhere"}, 700, true, "Inter 700 italic"},
      {{}, 400, true, "Inter 400 italic"},
      {{""}, 700, false, "Inter 700"},
  };
  for (const SelectCase& c : cases) {
    std::string label;
    for (const auto& f : c.families) label += "[" + f + "]";
    EXPECT_EQ(describe(builtin_registry().select(c.families, c.weight, c.italic)), c.expected)
        << label << " " << c.weight << (c.italic ? " italic" : "");
  }
}

TEST(Registry, CallerFacesComeFirstAndAreNamedByPosition) {
  // The second file is not a font, so it is dropped, but names follow each file's position in the
  // input, leaving no face named font1.
  const std::vector<uint8_t> not_a_font{'%', 'P', 'D', 'F'};
  const std::vector<std::span<const uint8_t>> files{builtin_file("Roboto", 400, false), not_a_font,
                                                    builtin_file("PT Serif", 700, true)};
  const FontRegistry registry = FontRegistry::load(files);
  ASSERT_EQ(registry.user.size(), 2u);
  EXPECT_EQ(describe(&registry.user[0]), "font0 400");
  // Caller faces always get weight 400 upright, whatever the file holds.
  EXPECT_EQ(describe(&registry.user[1]), "font2 400");  // weight and style are not read from the file
  EXPECT_EQ(registry.builtin.size(), 22u);

  // An unmatched name falls back to the first caller face rather than Inter, so caller faces are
  // searched before built-in ones.
  const SelectCase cases[] = {
      {{"font2"}, 700, true, "font2 400"},
      {{" FONT0 "}, 400, false, "font0 400"},
      {{"font1"}, 400, false, "font0 400"},  // no such face: the first caller face
      {{"Roboto"}, 400, false, "Roboto 400"},  // the built-in face, not the caller's copy
      {{}, 700, true, "font0 400"},
      {{"sans-serif"}, 400, false, "Inter 400"},
  };
  for (const SelectCase& c : cases) {
    EXPECT_EQ(describe(registry.select(c.families, c.weight, c.italic)), c.expected) << c.families.size();
  }
  // Roboto's bytes under the name font0 are a face of their own.
  EXPECT_FALSE(registry.user[0].same_face(registry.builtin[4]));
  // An empty list of files loads with no caller faces and no error.
  EXPECT_TRUE(FontRegistry::load(std::vector<std::vector<uint8_t>>{}).user.empty());
}

TEST(Registry, TiesGoToTheFaceMetFirst) {
  // A registry of its own is needed because this test adds faces to user.
  FontRegistry registry = FontRegistry::new_();
  // A caller face registered under a built-in family name ties with the
  // built-in face and wins by coming first.
  registry.user.push_back(*FontFace::from_bytes("inter", builtin_file("Roboto", 400, false), 400, false));
  const std::vector<std::string> inter{"Inter"};
  const FontFace* face = registry.select(inter, 400, false);
  ASSERT_NE(face, nullptr);
  EXPECT_TRUE(face->same_face(registry.user[0]));
  EXPECT_EQ(describe(registry.select(inter, 700, false)), "Inter 700");

  // Names compare ASCII letters without case, every other character exactly.
  registry.user.push_back(*FontFace::from_bytes("\xC3\x89mile", builtin_file("Roboto", 700, false), 700, false));
  // The two bytes of É are equal in both strings and only the ASCII letters differ in case, so the
  // name matches.
  EXPECT_EQ(describe(registry.select(std::vector<std::string>{"\xC3\x89MILE"}, 400, false)), "\xC3\x89mile 700");
  // Lower-case É does not match: the first caller face's family stands in.
  EXPECT_EQ(describe(registry.select(std::vector<std::string>{"\xC3\xA9mile"}, 400, false)), "inter 400");
}

TEST(Registry, ResolveGlyphFallsBackPerCharacter) {
  const FontRegistry& registry = builtin_registry();
  struct Case {
    std::vector<std::string> families;
    uint16_t weight;
    bool italic;
    char32_t character;
    const char* expected;
  };
  // A face that lacks the character is skipped. In the Roboto 700 italic case, Inter 400 is the
  // first face that has Cyrillic, even though its weight and style differ from the request.
  const Case cases[] = {
      {{"Roboto"}, 700, false, U'A', "Roboto 700"},
      {{"Roboto"}, 700, true, U'\u0416', "Inter 400"},  // Roboto lacks Cyrillic: first face that has it
      {{"Roboto", "serif"}, 700, true, U'\u0416', "Liberation Serif 700 italic"},
      {{"sans-serif"}, 700, true, U'\u0416', "Inter 700 italic"},
      {{"Fira Code"}, 400, true, U'A', "Fira Code 400"},
      {{"Nowhere"}, 700, true, U'A', "Inter 400"},
      {{"serif"}, 400, false, U'\u0378', "nothing"},  // unassigned: no face has it
  };
  for (const Case& c : cases) {
    const FontFace* face = registry.resolve_glyph(c.families, c.weight, c.italic, c.character);
    EXPECT_EQ(describe(face), c.expected) << std::hex << uint32_t(c.character);
    // A non-null result must really map the character; null only for U+0378, which no bundled face
    // maps.
    if (face != nullptr) {
      EXPECT_TRUE(face->glyph_index(c.character).has_value());
    }
  }
}

TEST(Registry, EmptyRegistrySelectsNothing) {
  // With no faces at all, both lookups return nullptr instead of failing.
  const FontRegistry empty;
  const std::vector<std::string> families{"serif"};
  EXPECT_EQ(empty.select(families, 400, false), nullptr);
  EXPECT_EQ(empty.resolve_glyph(families, 400, false, U'A'), nullptr);
}

}  // namespace
