#include <gtest/gtest.h>

#include "builders.hpp"
#include "paginate/footnotes.hpp"
#include "paginate/paginate.hpp"

using namespace zelvo;
using namespace zelvo::paginate::testing;
using paginate::footnotes::Note;
using paginate::footnotes::PageFragments;

namespace {

// A note of `lines` one-run lines of `line_h` px, laid out from y 0.
Note note(size_t index, size_t lines, float line_h = 10, uint32_t tag = 0) {
  // Lines stack from y 0, each tagged with `tag` so tests can tell notes apart, and the height is
  // their sum: 3 lines of 10 px give 30.
  Note n;
  n.index = index;
  for (size_t i = 0; i < lines; ++i) {
    n.lines.push_back(run(i * line_h, line_h));
    n.lines.back().source_id = tag;
    n.height += line_h;
  }
  return n;
}

// The root of a flow holding `children`.
Fragment flow(std::vector<Fragment> children) { return block(0, 0, std::move(children)); }

// With margins of 10 and a 20 px footer, the body is height minus 40 (300 gives 260, 140 gives
// 100) and the content width is 180.
paginate::geometry::PageGeometry small_page(float height = 300) {
  paginate::geometry::PageGeometry g;
  g.width = 200;
  g.height = height;
  g.margin_top = g.margin_right = g.margin_bottom = g.margin_left = 10;
  g.header_height = 0;
  g.footer_height = 20;
  return g;
}

size_t lints_with(const error::Diagnostics& d, error::LintCode code) {
  size_t n = 0;
  for (const auto& l : d.lints()) n += l.code == code ? 1 : 0;
  return n;
}

}  // namespace

TEST(Footnotes, WithoutNotesEveryBandIsEmpty) {
  // In a 260 px body the second 200 px block would end at 400, so it starts page 2, where the 10
  // px block follows it.
  auto root = flow({block(0, 200), block(200, 200), block(400, 10)});
  error::Diagnostics d;
  auto pages = paginate::paginate_with_footnotes(root, small_page(), {}, d);
  ASSERT_EQ(pages.size(), 2u);
  for (const auto& p : pages) EXPECT_TRUE(p.footnotes.empty());
  EXPECT_TRUE(d.empty());
  // Two bodies and no notes give one zero per page, the empty second page included.
  PageFragments bodies{{block(0, 10)}, {}};
  EXPECT_EQ(paginate::footnotes::measure_reservation(bodies, {}, 100), (std::vector<float>{0, 0}));
}

TEST(Footnotes, ShortNoteOnPageTwo) {
  // body height 300 - 20 - 20 = 260
  Fragment second = block(250, 50, {call(260, 0)});
  auto root = flow({block(0, 250), second});
  auto g = small_page();
  error::Diagnostics d;
  // The second block ends at 300, past the 260 px body, so it and its call go to page 2, which
  // then carries the note.
  auto pages = paginate::paginate_with_footnotes(root, g, {note(0, 1, 12)}, d);
  EXPECT_TRUE(d.empty());
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_TRUE(pages[0].footnotes.empty());
  ASSERT_EQ(pages[1].footnotes.size(), 2u);
  const Fragment& rule = pages[1].footnotes[0];
  const Fragment& line = pages[1].footnotes[1];
  // band of 12 + 9 px whose bottom touches the footer band (300 - 10 - 20)
  const float band_top = 270 - 21;
  // Band top 249 plus 4 gives the rule's y; x 10 is the left margin and 60 is a third of the 180
  // px content width.
  EXPECT_EQ(rule.rect, (layout::fragment::Rect{10, band_top + 4, 60, 1}));  // a third of 180 px
  ASSERT_NE(rule.decoration(), nullptr);
  EXPECT_EQ(rule.decoration()->background, (layout::value::Rgba{0, 0, 0, 255}));
  EXPECT_EQ(rule.role, layout::fragment::kNoRole);
  // The line laid out at y 0 moves to 9 below the band top: 249 + 9 = 258, ending at 270.
  EXPECT_EQ(line.rect.y, band_top + 9);
  EXPECT_EQ(line.rect.x, 10);
  EXPECT_EQ(line.rect.y + line.rect.height, 270);
}

TEST(Footnotes, ReservationCountsGapsBetweenNotesTheBandDoesNot) {
  Fragment body = block(0, 10, {call(0, 0), call(0, 1), call(0, 2)});
  PageFragments pages{{body}};
  std::vector<Note> notes{note(0, 1, 10), note(1, 1, 12), note(2, 1, 14)};
  // Heights 10, 12 and 14 sum to 36; the reservation adds 8 more than the band's 9.
  EXPECT_EQ(paginate::footnotes::measure_reservation(pages, notes, 500), (std::vector<float>{36 + 8 + 9}));
  auto assembly = paginate::footnotes::assemble(pages, notes, 500, 300);
  ASSERT_EQ(assembly.bands.size(), 1u);
  EXPECT_EQ(assembly.bands[0].height, 36 + 9);
  std::vector<float> ys;
  for (const auto& f : assembly.bands[0].fragments) ys.push_back(f.rect.y);
  // Rule at 4, then lines at 9, 9 + 10 = 19 and 19 + 12 = 31, with no gap between notes.
  EXPECT_EQ(ys, (std::vector<float>{4, 9, 19, 31}));
}

TEST(Footnotes, RunsOfOneNoteLineShareTheirY) {
  Note n;
  n.index = 0;
  // Two runs share line y 0 and a third starts at 12, so the note has two lines.
  n.lines = {run(0, 12, 0), run(0, 12, 30), run(12, 12, 0)};
  n.height = 36;
  PageFragments pages{{call(0, 0)}};
  auto assembly = paginate::footnotes::assemble(pages, {n}, 500, 300);
  const auto& f = assembly.bands[0].fragments;
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[1].rect.y, 9);
  EXPECT_EQ(f[2].rect.y, 9);
  EXPECT_EQ(f[2].rect.x, 30);
  EXPECT_EQ(f[3].rect.y, 21);
  // The band height, 24 + 9, comes from the line positions, not from the 36 stored in n.height.
  EXPECT_EQ(assembly.bands[0].height, 24 + 9);
}

TEST(Footnotes, NoteTallerThanTheBodySpillsOver) {
  PageFragments pages{{call(0, 0)}, {call(0, 1)}};
  std::vector<Note> notes{note(0, 15, 10, 1), note(1, 1, 10, 2)};
  // 150 px: the whole body of page 1, and 150 - 91 carried to page 2
  EXPECT_EQ(paginate::footnotes::measure_reservation(pages, notes, 100), (std::vector<float>{100, 59 + 10 + 9}));
  auto assembly = paginate::footnotes::assemble(pages, notes, 100, 300);
  ASSERT_EQ(assembly.bands.size(), 2u);
  // The band cap is 100 - 9 = 91, so 9 of the 15 lines of 10 px fit on page 1.
  EXPECT_EQ(assembly.bands[0].fragments.size(), 1u + 9u);
  const auto& second = assembly.bands[1].fragments;
  ASSERT_EQ(second.size(), 1u + 7u);
  // The remaining 6 lines of note 0 come first, tagged 1, then note 1's single line, tagged 2.
  for (size_t i = 1; i < 7; ++i) EXPECT_EQ(second[i].source_id, 1u);
  EXPECT_EQ(second[7].source_id, 2u);
}

TEST(Footnotes, NotesPendingAfterTheLastPageGetPagesOfTheirOwn) {
  auto root = flow({block(0, 10, {call(0, 0)})});
  auto g = small_page(140);  // body 100, band cap 91
  error::Diagnostics d;
  auto pages = paginate::paginate_with_footnotes(root, g, {note(0, 25)}, d);
  ASSERT_EQ(pages.size(), 3u);
  // 25 lines at 9 per band need three bands of 9, 9 and 7; the later pages exist only for notes
  // and keep counting page numbers.
  EXPECT_EQ(pages[0].footnotes.size(), 1u + 9u);
  EXPECT_TRUE(pages[1].body.empty());
  EXPECT_EQ(pages[1].footnotes.size(), 1u + 9u);
  EXPECT_EQ(pages[2].footnotes.size(), 1u + 7u);
  EXPECT_EQ(pages[2].number, 3u);
}

TEST(Footnotes, EmptyPagesSidesAndOffsets) {
  Fragment first = block(0, 10);
  first.break_before = 2;
  Fragment middle = block(10, 10);
  middle.break_before = 2;
  Fragment last = block(20, 10);
  last.break_before = 2;
  last.break_after = 2;
  auto g = small_page();
  g.header_height = 5;
  error::Diagnostics d;
  auto pages = paginate::paginate_with_footnotes(flow({first, middle, last}), g, {}, d);
  // the empty first page stays, the empty last page goes
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_TRUE(pages[0].body.empty());
  std::vector<uint8_t> sides;
  for (const auto& p : pages) sides.push_back(p.side);
  // Page 0 is the empty one the first forced break leaves; the break after the last block would
  // add a fifth, empty page, which is dropped.
  EXPECT_EQ(sides, (std::vector<uint8_t>{0, 1, 2, 1}));
  EXPECT_EQ(pages[3].number, 4u);
  ASSERT_EQ(pages[1].body.size(), 1u);
  EXPECT_EQ(pages[1].body[0].rect.x, 10);
  // y 15 is the top margin of 10 plus the 5 px header.
  EXPECT_EQ(pages[1].body[0].rect.y, 15);
  EXPECT_EQ(pages[1].geometry.header_height, 5);
}

TEST(Footnotes, UnsettledLoopEndsWithoutBandsOverBodies) {
  // Blocks and paragraphs whose calls keep pushing one another onto the next
  // page for more passes than the loop runs.
  auto g = small_page(140);  // body 100
  struct Piece {
    float height;         // a block, or a paragraph of 10 px lines
    bool paragraph;
    size_t call_line;     // paragraphs: the line of the call
    size_t note_lines;    // 0: no call
  };
  const Piece pieces[] = {{15, false, 0, 0}, {80, true, 4, 5}, {70, true, 2, 5}, {50, true, 1, 5},
                          {65, false, 0, 2},  {60, false, 0, 0}, {25, false, 0, 0}, {40, true, 1, 6},
                          {35, false, 0, 3},  {80, true, 6, 5}};
  std::vector<Fragment> blocks;
  std::vector<Note> notes;
  size_t all_note_lines = 0;
  float y = 0;
  for (const Piece& p : pieces) {
    std::vector<Fragment> children;
    if (p.paragraph)
      for (float line = 0; line < p.height; line += 10) children.push_back(run(y + line, 10));
    if (p.note_lines) {
      // A paragraph's call sits on its call_line-th line; a block's call sits at its bottom edge.
      children.push_back(call(p.paragraph ? y + 10.0f * p.call_line : y + p.height, notes.size()));
      // Note tags start at 1 so each line in a band maps back to its note.
      notes.push_back(note(notes.size(), p.note_lines, 10, uint32_t(notes.size() + 1)));
      all_note_lines += p.note_lines;
    }
    blocks.push_back(block(y, p.height, std::move(children)));
    y += p.height;
  }
  error::Diagnostics d;
  auto pages = paginate::paginate_with_footnotes(flow(blocks), g, notes, d);
  EXPECT_EQ(lints_with(d, error::LintCode::FootnoteConvergence), 1u);
  EXPECT_EQ(d.lints().back().message, "footnote/body layout did not converge within the iteration cap");
  size_t note_lines = 0;
  for (const auto& page : pages) {
    if (page.footnotes.empty()) continue;
    // Every footnote fragment but the rule is a note line.
    note_lines += page.footnotes.size() - 1;
    // The rule lies 4 px below the band top, so this recovers the band top for the overlap check.
    const float band_top = page.footnotes.front().rect.y - 4;
    for (const Fragment& f : page.body) EXPECT_LE(f.rect.y + f.rect.height, band_top) << "page " << page.number;
  }
  EXPECT_EQ(note_lines, all_note_lines);  // every line of every note, once
}

TEST(Footnotes, BandTakesOnlyTheRoomBelowTheBody) {
  // The body of page 1 reaches 95 px of 100: its note waits for page 2.
  PageFragments pages{{block(0, 95, {call(90, 0)})}, {block(0, 20)}};
  // The note needs 2 * 10 + 9 = 29 px, but only 5 remain below the body.
  auto assembly = paginate::footnotes::assemble(pages, {note(0, 2)}, 100, 300);
  ASSERT_EQ(assembly.bands.size(), 2u);
  EXPECT_TRUE(assembly.bands[0].fragments.empty());
  EXPECT_EQ(assembly.bands[0].height, 0);
  EXPECT_EQ(assembly.bands[1].fragments.size(), 1u + 2u);
  EXPECT_EQ(assembly.bands[1].height, 20 + 9);
}

TEST(Footnotes, ConvergenceAndLintsOfTheFinalPassOnly) {
  auto g = small_page(140);  // body 100
  // A settled layout raises the walker's lint once, not once per pass.
  auto tall = flow({block(0, 50, {call(0, 0)}), block(50, 300), block(350, 10)});
  error::Diagnostics d2;
  // The 300 px block exceeds the 100 px body and is clipped; the lint for it must come from the
  // final pass only.
  auto pages2 = paginate::paginate_with_footnotes(tall, g, {note(0, 1)}, d2);
  EXPECT_EQ(pages2.size(), 3u);
  EXPECT_EQ(lints_with(d2, error::LintCode::RegionOverflow), 1u);
  EXPECT_EQ(lints_with(d2, error::LintCode::FootnoteConvergence), 0u);
}

TEST(Footnotes, FlattenIsPreOrder) {
  // The call inside the nested block is not a text run and is left out; runs come in tree order,
  // at y 0, 1 and 2.
  Fragment tree = block(0, 10, {run(0, 1), block(0, 5, {run(1, 1), call(0, 3)}), run(2, 1)});
  std::vector<Fragment> lines;
  paginate::footnotes::flatten_lines(tree, lines);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rect.y, 0);
  EXPECT_EQ(lines[1].rect.y, 1);
  EXPECT_EQ(lines[2].rect.y, 2);
}

TEST(Footnotes, PagesTakenFromTheBodyMatchACopyingPass) {
  // A table whose header row repeats on every page it continues on, rows
  // with lines of text, links and a note call: the kept pass's fragments
  // are moved out of the body, the repeated rows copied first, so every page
  // holds what a pass that copies everything holds, moved onto the page.
  auto text_row = [](float y, uint32_t tag, uint8_t group) {
    // Each row carries a link and a run whose first glyph id equals the tag, so the moved
    // fragments can be checked field by field.
    Fragment r = row(y, 20, group);
    r.source_id = tag;
    r.xref.link = "row" + std::to_string(tag);
    Fragment line = run(y, 20);
    std::get<layout::fragment::Text>(line.content).glyphs = {{1, 15, uint16_t(tag)}, {7, 15, 3}};
    r.children.push_back(std::move(line));
    return r;
  };
  std::vector<Fragment> rows{text_row(0, 1, 0)};
  // Row 1 is in group 0 and repeats on each continued page; rows 2 to 30 follow at 20 px steps up
  // to y 560.
  for (uint32_t i = 2; i <= 30; ++i) rows.push_back(text_row(20.0f * (i - 1), i, 2));
  // rows[10] is row 11 at y 200; it calls note 7.
  rows[10].children.push_back(call(200, 7));
  Fragment body = flow({block(0, 600, std::move(rows))});
  const std::vector<Note> notes{note(7, 3)};

  const auto g = small_page();
  error::Diagnostics copied_lints;
  std::vector<float> reservations;
  PageFragments copied;
  // Two passes, the second walking with the reservations measured from the first, give the copied
  // pages to compare against.
  for (int pass = 0; pass < 2; ++pass) {
    copied = paginate::footnotes::walk_pass(body.children, reservations, copied_lints, g.body_height(), notes);
    reservations = paginate::footnotes::measure_reservation(copied, notes, g.body_height());
  }
  error::Diagnostics d;
  const auto pages = paginate::paginate_with_footnotes(body, g, notes, d);
  ASSERT_EQ(pages.size(), copied.size());
  ASSERT_GT(pages.size(), 2u);
  for (size_t p = 0; p < pages.size(); ++p) {
    ASSERT_EQ(pages[p].body.size(), copied[p].size()) << p;
    EXPECT_EQ(pages[p].body.front().source_id, 1u) << "the header row starts page " << p;
    for (size_t k = 0; k < copied[p].size(); ++k) {
      const Fragment& got = pages[p].body[k];
      const Fragment& want = copied[p][k];
      EXPECT_EQ(got.source_id, want.source_id);
      // Pages are placed in sheet coordinates: the body y plus margin_top and header_height.
      EXPECT_EQ(got.rect.y, want.rect.y + g.margin_top + g.header_height);
      EXPECT_EQ(got.xref.link, want.xref.link);
      ASSERT_EQ(got.children.size(), want.children.size());
      const auto* line = got.children[0].text();
      ASSERT_NE(line, nullptr);
      EXPECT_EQ(line->glyphs.size(), 2u);
      EXPECT_EQ(line->glyphs[0].glyph_id, got.source_id);
    }
  }
  // Row 11 lands on page 1 or 2, so the band of one rule and three lines appears on one of them.
  EXPECT_EQ(pages[0].footnotes.size() + pages[1].footnotes.size(), 1u + 3u) << "the note's band: rule and lines";
}
