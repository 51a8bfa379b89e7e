#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "layout/block.hpp"
#include "layout/float.hpp"
#include "layout/inline.hpp"

using namespace layout_test;
using namespace zelvo::layout;

namespace {

struct Lines {
  std::vector<const Fragment*> texts;
  std::set<float> tops;
};

Lines paragraph_lines(const std::vector<StyledNode>& inline_content, float width, ComputedStyle p_style = {}) {
  static std::vector<Laid> keep;  // fragments outlive the call
  keep.push_back(lay_out({el("p", p_style, inline_content)}, width));
  Lines out;
  out.texts = text_fragments(keep.back().root);
  for (const auto* t : out.texts) out.tops.insert(t->rect.y);
  return out;
}

const float kLine = 2478.0f / 2048.0f * 16.0f;  // Inter at 16 px: ascender - descender

}  // namespace

TEST(LineBreaking, CollapsedSpaces) {
  auto lines = paragraph_lines({text("  a  \n b ")}, 600);
  ASSERT_EQ(lines.texts.size(), 1u);
  const auto& f = *lines.texts[0];
  // Leading spaces make no indentation; inner ones count once; trailing ones not at all.
  EXPECT_FLOAT_EQ(f.rect.width, text_width("a") + text_width(" ") + text_width("b"));
  EXPECT_FLOAT_EQ(f.rect.height, kLine);
  // The one inner space is written as the face's space glyph, in the gap.
  const auto* face = fonts().select({}, 400, false);
  const auto& glyphs = f.text()->glyphs;
  ASSERT_EQ(glyphs.size(), 3u);
  EXPECT_EQ(glyphs[1].glyph_id, *face->glyph_index(U' '));
  EXPECT_FLOAT_EQ(glyphs[1].x, text_width("a"));
  EXPECT_FLOAT_EQ(glyphs[1].y, glyphs[0].y);
}

TEST(LineBreaking, SpacesWrittenOnlyBetweenWordsOfALine) {
  const auto* face = fonts().select({}, 400, false);
  const uint16_t space = *face->glyph_index(U' ');
  struct Case {
    std::vector<StyledNode> content;
    float width;
    size_t spaces;
  } cases[] = {
      {{text("a b c")}, 600, 2},
      {{text("a b c")}, 1, 0},  // a space at a line end writes nothing
      {{text("a "), el("b", inline_style({{"font-weight", "bold"}}), {text("b")}), text(" c")}, 600, 2},
      {{text("x"), el("br"), text(" y")}, 600, 0},
      {{text("x "), el("span", {{"display", "inline-block"}, {"width", "9px"}}), text(" y")}, 600, 2},
  };
  for (const auto& c : cases) {
    auto lines = paragraph_lines(c.content, c.width);
    size_t spaces = 0;
    for (const auto* t : lines.texts)
      for (const auto& g : t->text()->glyphs) spaces += g.glyph_id == space;
    EXPECT_EQ(spaces, c.spaces) << zelvo::layout::dump::to_text(*lines.texts[0]);
  }
}

TEST(LineBreaking, GreedyFilling) {
  struct Case {
    std::vector<StyledNode> content;
    float width;
    size_t lines;
  } cases[] = {
      // A word wider than the line stands alone and overflows.
      {{text("aaaaaaaaaa b c")}, 30, 2},
      {{text("b aaaaaaaaaa c")}, 30, 3},
      {{text("a b c")}, 600, 1},
      // No-break spaces (also figure and narrow ones) join the words beside
      // them; a space beside one still breaks.
      {{text("a\u00a0b")}, 1, 1},
      {{text("1\u2007000\u202f\u20ac")}, 1, 1},
      {{text("\u00a0a\u00a0 b\u00a0")}, 1, 2},
      // "pre" keeps whitespace inside the word and breaks only at line feeds
      // (CR LF once); "nowrap" never breaks.
      {{el("span", inline_style({{"white-space", "pre"}}), {text("a b\nc")})}, 1, 2},
      {{el("span", inline_style({{"white-space", "pre"}}), {text("a\r\nb\nc\n")})}, 600, 3},
      {{el("span", inline_style({{"white-space", " nowrap "}}), {text("a b\nc")})}, 1, 1},
      {{el("span", inline_style({{"white-space", "pre-wrap"}}), {text("a b c")})}, 1, 3},
      // Touching runs make one word: no break between "foo" and bold "bar".
      {{text("foo"), el("b", inline_style({{"font-weight", "bold"}}), {text("bar")})}, 1, 1},
      {{text("x"), el("br"), text("y")}, 600, 2},
      // A line may break after a zero-width space, also across runs, never
      // in kept white space; one that begins the text or follows a space
      // makes no line of its own.
      {{text("ab\u200bcd\u200b\u200bef")}, 1, 3},
      {{text("ab\u200b"), el("b", inline_style({{"font-weight", "bold"}}), {text("cd")})}, 1, 2},
      {{text("\u200bab \u200bcd\u200b")}, 1, 2},
      {{el("span", inline_style({{"white-space", "nowrap"}}), {text("ab\u200bcd")})}, 1, 1},
      // A forced break after a word too wide for its line ends that line.
      {{text("x"), el("br"), text("wordwiderthanitsline"), el("br"), text("y")}, 30, 3},
  };
  for (const auto& c : cases) {
    auto lines = paragraph_lines(c.content, c.width);
    EXPECT_EQ(lines.tops.size(), c.lines) << zelvo::layout::dump::to_text(*lines.texts[0]);
  }
}

// A line whose first word does not fit beside the floats moves down to
// where they end; one it fits beside stays.
TEST(LineBoxes, LineMovesBelowFloatsThatLeaveTooLittleRoom) {
  const auto& regular = *fonts().select({}, 400, false);
  const auto run = [&](std::string_view text) {
    inline_::InlineRun r;
    r.text = text;
    r.face = &regular;
    r.families = std::make_shared<const std::vector<std::string>>();
    return inline_::Piece{r};
  };
  const float word = text_width("word");
  struct Case {
    std::vector<block::FloatRect> floats;
    float first_top;
    float first_x;
  } cases[] = {
      {{{0, 110, 0, 30, 1}}, 30, 0},                          // wider than the box
      {{{0, 100 - word + 1, 0, 30, 1}}, 30, 0},               // the word misses by 1 px
      {{{0, 100 - word, 0, 30, 1}}, 0, 100 - word},           // it just fits
      {{{0, 60, 0, 30, 1}, {20, 100, 0, 50, 2}}, 50, 0},      // down past both, one after the other
  };
  for (const auto& c : cases) {
    zelvo::error::Diagnostics d;
    const auto result = inline_::layout_paragraph_in({run("word word")}, fonts(), 0, d, 20,
                                                     block::layout_lines(c.floats, 0, 100, 0));
    ASSERT_FALSE(result.lines.empty());
    EXPECT_FLOAT_EQ(result.lines[0].y, c.first_top) << c.floats[0].right;
    EXPECT_FLOAT_EQ(result.lines[0].x, c.first_x) << c.floats[0].right;
  }
}

// A no-break space is drawn as part of its word: every one of a run keeps
// its width, at the start of a paragraph too. A zero-width space takes no
// room, and a space beside it keeps its width.
TEST(LineBreaking, NoBreakAndZeroWidthSpacesKeepTheirWidth) {
  struct Case {
    const char* text;
    const char* drawn;  // the text of the one line that is drawn
  } cases[] = {
      {"A\u00a0\u00a0B", "A\u00a0\u00a0B"},
      {"\u00a0\u00a0A", "\u00a0\u00a0A"},
      {"1.234,50\u00a0\u20ac", "1.234,50\u00a0\u20ac"},
      {"  x\u202fy  ", "x\u202fy"},
      {"ab\u200bcd", "abcd"},
      {"ab\u200b cd", "ab cd"},
      {"ab \u200bcd", "ab cd"},
      {"\u200bab\u200b", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto lines = paragraph_lines({text(c.text)}, 600);
    ASSERT_EQ(lines.texts.size(), 1u);
    EXPECT_FLOAT_EQ(lines.texts[0]->rect.width, text_width(c.drawn));
  }
  EXPECT_GT(text_width("A\u00a0\u00a0B"), text_width("A\u00a0B"));
}

TEST(LineBreaking, CjkTextBreaksBetweenCharacters) {
  struct Case {
    const char* text;
    size_t lines;  // at a width of 1 px: one line per break opportunity
  } cases[] = {
      {"一二三", 3},
      {"あいア", 3},  // kana
      {"한국어", 3},  // Hangul syllables
      // No break before closing or after opening punctuation.
      {"一二。「三」四", 4},
      {"一（二），三", 3},
      // Latin next to CJK and inside CJK text breaks as before: only at spaces.
      {"ab一二", 2},
      {"ab cd", 2},
  };
  for (const auto& c : cases) {
    auto lines = paragraph_lines({text(c.text)}, 1);
    EXPECT_EQ(lines.tops.size(), c.lines) << c.text;
  }
  // Kept white space ("nowrap", "pre") never breaks inside the text.
  auto kept = paragraph_lines({el("span", inline_style({{"white-space", "nowrap"}}), {text("一二三")})}, 1);
  EXPECT_EQ(kept.tops.size(), 1u);
  // No space is added between the characters.
  auto wide = paragraph_lines({text("一二三")}, 600);
  ASSERT_EQ(wide.texts.size(), 1u);
  EXPECT_EQ(wide.texts[0]->text()->glyphs.size(), 3u);
}

TEST(LineBoxes, LineHeightsSumMetricsIn32Bits) {
  auto face = *fonts().select({}, 400, false);
  face.metrics.units_per_em = 1000;
  face.metrics.ascender = 30000;
  face.metrics.descender = -10000;
  face.metrics.line_gap = 0;
  EXPECT_FLOAT_EQ(inline_::face_line_height(face, 10), 400);
}

TEST(LineBreaking, EmptyLineBetweenBreaksHasTheFloorHeight) {
  auto laid = lay_out({el("p", {{"line-height", "30px"}}, {text("x"), el("br"), el("br"), text("y")})});
  auto texts = text_fragments(laid.root);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_FLOAT_EQ(texts[0]->rect.y, 0);
  EXPECT_FLOAT_EQ(texts[1]->rect.y, 60);
  EXPECT_FLOAT_EQ(laid.root.children[0].rect.height, 90);
}

// A zero-width space alone on a line keeps the line, as text would; one
// after a word adds nothing.
TEST(LineBreaking, ZeroWidthSpaceAloneMakesALine) {
  struct Case {
    std::vector<StyledNode> content;
    float height;
  } cases[] = {
      {{text("\u200b")}, 30},
      {{text("x"), el("br"), text("\u200b")}, 60},
      {{text("x"), el("br")}, 30},
      {{text("x \u200b")}, 30},
      {{text("x\u200b"), el("br"), text("\u200by")}, 60},
  };
  for (const auto& c : cases) {
    auto laid = lay_out({el("p", {{"line-height", "30px"}}, c.content)});
    EXPECT_FLOAT_EQ(laid.root.children.at(0).rect.height, c.height) << c.height;
  }
}

TEST(LineBreaking, MissingGlyphsLintOncePerRun) {
  struct Case {
    std::vector<StyledNode> content;
    size_t lints;
  } cases[] = {
      {{text("\u3042\u3042 \u3042")}, 1},
      {{text("\u3042"), el("b", inline_style(), {text("\u3042")})}, 2},
      {{text("plain\ntext with\ttabs")}, 0},
      {{text("\u05d0")}, 0},  // drawn by a fallback face
      // Kept whitespace that no face has is drawn as a space, not reported.
      {{el("span", inline_style({{"white-space", "pre"}}), {text("a\tb\nc")})}, 0},
  };
  for (const auto& c : cases) {
    auto laid = lay_out({el("p", {}, c.content)});
    ASSERT_EQ(laid.diagnostics.size(), c.lints);
    for (const auto& lint : laid.diagnostics.lints()) {
      EXPECT_EQ(lint.message, "glyph missing from all fonts");
      EXPECT_EQ(lint.code, zelvo::error::LintCode::NotdefGlyph);
      EXPECT_EQ(lint.span, zelvo::error::Span{});
    }
  }
}

TEST(LineBreaking, KeptTabsAndNewlinesDrawAsSpaces) {
  auto pre = lay_out({el("p", {{"white-space", "nowrap"}}, {text("a\tb\nc")})});
  auto spaced = lay_out({el("p", {{"white-space", "nowrap"}}, {text("a b c")})});
  auto a = text_fragments(pre.root), b = text_fragments(spaced.root);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_FLOAT_EQ(a[0]->rect.width, b[0]->rect.width);
  ASSERT_EQ(a[0]->text()->glyphs.size(), b[0]->text()->glyphs.size());
  for (size_t i = 0; i < a[0]->text()->glyphs.size(); ++i)
    EXPECT_EQ(a[0]->text()->glyphs[i].glyph_id, b[0]->text()->glyphs[i].glyph_id);
}

// A malformed byte is shaped as the U+FFFD it reads as, never as the raw
// byte: same glyphs as the spelled-out character, and the text layer maps
// the glyph back to U+FFFD.
TEST(LineBreaking, MalformedBytesShapeAsReplacementCharacters) {
  auto bad = lay_out({el("p", {}, {text("q\xFFz\xE0\xA0w")})});
  auto good = lay_out({el("p", {}, {text("q\uFFFDz\uFFFDw")})});
  auto a = text_fragments(bad.root), b = text_fragments(good.root);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i]->text()->face->name, b[i]->text()->face->name);
    ASSERT_EQ(a[i]->text()->glyphs.size(), b[i]->text()->glyphs.size());
    for (size_t k = 0; k < a[i]->text()->glyphs.size(); ++k) {
      const uint16_t glyph = a[i]->text()->glyphs[k].glyph_id;
      EXPECT_EQ(glyph, b[i]->text()->glyphs[k].glyph_id);
      std::string source;
      for (const auto& shaped : a[i]->text()->shaped)
        for (const auto& [g, text] : zelvo::text::font::cluster_texts(*shaped))
          if (g == glyph) source = text;
      EXPECT_TRUE(source.empty() || source == "q" || source == "z" || source == "w" || source == "\uFFFD") << source;
    }
  }
}

TEST(LineBreaking, FallbackFacesSplitSegments) {
  auto laid = lay_out({el("p", {}, {text("a\u05d0b")})});
  auto texts = text_fragments(laid.root);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0]->text()->face->name, "Inter");
  EXPECT_EQ(texts[1]->text()->face->name, "Liberation Serif");
  EXPECT_EQ(texts[2]->text()->face->name, "Inter");
  EXPECT_GT(texts[1]->text()->glyphs[0].x, texts[0]->text()->glyphs[0].x);
}

TEST(LineBreaking, RunsOfDifferentItemsStayApart) {
  auto laid = lay_out({el("p", {}, {text("ab"), el("span", inline_style()), text("cd")})});
  auto texts = text_fragments(laid.root);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0]->rect, texts[1]->rect);  // one line box
  EXPECT_NE(texts[0]->source_id, texts[1]->source_id);
}

TEST(LineBreaking, LetterSpacingFollowsEveryGlyph) {
  auto laid = lay_out({el("p", {{"letter-spacing", "2px"}}, {text("ab")})});
  auto texts = text_fragments(laid.root);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_FLOAT_EQ(texts[0]->rect.width, text_width("ab") + 4);
}

TEST(LineBoxes, Alignment) {
  const float word = text_width("ab");
  struct Case {
    const char* align;
    float width;
    float first_x;
  } cases[] = {
      {"right", 300, 300 - word},
      {"center", 300, (300 - word) / 2},
      {"justify", 300, 0},
      {"right", 5, 0},  // an over-full line never starts left of 0
      {"center", 5, 0},
  };
  for (const auto& c : cases) {
    auto laid = lay_out({el("p", {{"text-align", c.align}}, {text("ab ")})}, c.width);
    auto texts = text_fragments(laid.root);
    ASSERT_EQ(texts.size(), 1u);
    const auto& glyphs = texts[0]->text()->glyphs;
    const auto* face = fonts().select({}, 400, false);
    const float x_offset = float(face->shape("ab")[0].x_offset) * 16 / 2048;
    EXPECT_NEAR(glyphs[0].x, c.first_x + x_offset, 1e-3) << c.align << " " << c.width;
  }
}

TEST(LineBoxes, SuperAndSubscripts) {
  auto laid = lay_out({el("p", {}, {text("x"), el("sup", inline_style({{"vertical-align", "super"}}), {text("2")}),
                                    el("sub", inline_style({{"vertical-align", "sub"}}), {text("3")})})});
  auto texts = text_fragments(laid.root);
  ASSERT_EQ(texts.size(), 3u);
  const float base = texts[0]->text()->glyphs[0].y;
  EXPECT_NEAR(texts[1]->text()->glyphs[0].y, base - 5.28f, 1e-3);
  EXPECT_NEAR(texts[2]->text()->glyphs[0].y, base + 3.2f, 1e-3);
  // The superscript raises the ascent: the baseline sits 5.28 px lower than
  // for plain text, and the line grows by the shifts of both.
  EXPECT_NEAR(base, 1984.0f / 2048 * 16 + 5.28f, 1e-3);
  EXPECT_NEAR(texts[0]->rect.height, kLine + 5.28f + 3.2f, 1e-3);
}

TEST(LineBoxes, AtomicBoxesOnTheLine) {
  const float ascent = 1984.0f / 2048 * 16, descent = 494.0f / 2048 * 16;
  struct Case {
    const char* align;
    float line_height;
    float atom_top;
  } cases[] = {
      {"baseline", 40 + descent, 0},
      {"top", 40, 0},
      {"bottom", 40, 0},
      {"middle", 40 + descent, descent / 2},
  };
  for (const auto& c : cases) {
    auto laid = lay_out({el("p", {}, {text("x "), el("span", {{"display", "inline-block"}, {"width", "30px"},
                                                              {"height", "40px"}, {"vertical-align", c.align}}),
                                       text(" y")})});
    const auto& p = laid.root.children.at(0);
    auto texts = text_fragments(p);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NEAR(texts[0]->rect.height, c.line_height, 1e-3) << c.align;
    const Fragment* atom = nullptr;
    for (const auto& k : p.children)
      if (k.decoration()) atom = &k;
    ASSERT_NE(atom, nullptr);
    EXPECT_NEAR(atom->rect.y, c.atom_top, 1e-3) << c.align;
    // A space separates the box from the words on both sides.
    EXPECT_NEAR(atom->rect.x, text_width("x") + text_width(" "), 1e-3);
    // The space after the box is the first glyph of the text after it.
    EXPECT_NEAR(texts[1]->text()->glyphs[1].x, atom->rect.x + 30 + text_width(" "), 0.5);
    if (std::string(c.align) == "baseline") EXPECT_NEAR(atom->rect.y + 40, texts[0]->text()->glyphs[0].y, 1e-3);
    (void)ascent;
  }
}

TEST(LineBoxes, ShrinkToFitInlineBlocks) {
  auto laid = lay_out({el("p", {}, {el("span", {{"display", "inline-block"}, {"padding", "0 5px"}},
                                       {text("short words")})})},
                      600);
  const auto& atom = laid.root.children.at(0).children.at(0);
  EXPECT_FLOAT_EQ(atom.rect.width, std::ceil(text_width("short") + text_width(" ") + text_width("words")) + 10);
  // Too little room: the box wraps at its widest word.
  auto narrow = lay_out({el("p", {}, {el("span", {{"display", "inline-block"}}, {text("short words")})})}, 40);
  const auto& atom2 = narrow.root.children.at(0).children.at(0);
  EXPECT_FLOAT_EQ(atom2.rect.width, text_width("words"));
}

TEST(LineBoxes, FloatsNarrowTheLinesBesideThem) {
  std::vector<block::FloatRect> floats{{0, 100, 10, 50, 1}, {250, 300, 0, 20, 2}};
  auto callback = block::layout_lines(floats, 0, 300, 0);
  struct Case {
    float y, x, width;
  } cases[] = {
      {0, 0, 250},     // only the right float: the left one starts below
      {9.5f, 100, 150},
      {30, 100, 200},
      {49.5f, 100, 200},
      {49.6f, 0, 300},
  };
  for (const auto& c : cases) {
    const auto room = callback(c.y);
    EXPECT_FLOAT_EQ(room.x, c.x) << c.y;
    EXPECT_FLOAT_EQ(room.width, c.width) << c.y;
  }
  auto squeezed = block::layout_lines({{0, 299.5f, 0, 100, 1}}, 0, 300, 0);
  EXPECT_FLOAT_EQ(squeezed(0).width, 1.0f);
}

TEST(LineBoxes, ForcedBreakLineHasTheFloor) {
  std::vector<inline_::Piece> pieces{{inline_::Piece::Break{}}};
  zelvo::error::Diagnostics d;
  auto result = inline_::layout_paragraph_in(pieces, fonts(), 0, d, 17, inline_::layout_paragraph(100));
  ASSERT_EQ(result.lines.size(), 1u);
  EXPECT_FLOAT_EQ(result.lines[0].height, 17);
  EXPECT_TRUE(result.lines[0].runs.empty());
  EXPECT_FLOAT_EQ(result.max_bottom, 17);
}

// Measuring fills the lines as layout does: its widths are the widest lines
// layout makes at an unbounded and at zero width, to the bit.
TEST(LineBoxes, MeasuredWidthsMatchLaidOutLines) {
  const auto* regular = fonts().select({}, 400, false);
  const auto* bold = fonts().select({}, 700, false);
  const auto run = [&](std::string_view text, const zelvo::text::font::FontFace* face, float size = 16,
                       bool pre = false, float letter_spacing = 0) {
    inline_::InlineRun r;
    r.text = text;
    r.face = face;
    r.families = std::make_shared<const std::vector<std::string>>();
    r.font_size = size;
    r.letter_spacing = letter_spacing;
    r.keep_whitespace = r.line_feeds_break = pre;
    return inline_::Piece{r};
  };
  inline_::AtomInfo atom;
  atom.width = 40;
  atom.height = 10;
  atom.margin_left = 3;
  atom.margin_right = 5;
  const std::vector<std::vector<inline_::Piece>> cases = {
      {},
      {run("  ", regular)},
      {run("word", regular)},
      {run("  several short words and one considerably longer word  ", regular)},
      {run("bold", regular), run("face", bold), run(" joined then apart", bold, 11)},
      {run("first ", regular), run("  second", bold), run(" third", regular, 20, false, 1.5f)},
      {run("kept\nlines of\n\ntext", regular, 16, true), run(" after", regular)},
      {run("box", regular), {atom}, run(" between ", regular), {atom}, run("end", regular)},
      {run("before", regular), {inline_::Piece::Break{}}, run("after the break", regular), {inline_::Piece::Break{}}},
      {run("中文字符和 mixed text", regular)},
      {run("ref\u200b-0815\u200b-4711 and\u200b more", regular), run("\u200b\u200b joined", bold)},
      {run("x", regular), {inline_::Piece::Break{}}, run("averyverylongword", regular), {inline_::Piece::Break{}},
       run("y", regular)},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    zelvo::error::Diagnostics d;
    const auto measured = inline_::measure_paragraph(cases[i], fonts(), d);
    const auto laid = [&](float width) {
      return inline_::layout_paragraph_in(cases[i], fonts(), 0, d, 0, inline_::layout_paragraph(width)).max_right;
    };
    EXPECT_EQ(measured.natural, laid(std::numeric_limits<float>::max())) << i;
    EXPECT_EQ(measured.minimum, laid(0.0f)) << i;
  }
}
