// Pagination of a long laid-out report: paragraphs of several runs per line,
// a table with a header row, and footnote calls, broken into A4 pages with
// footnote bands. Prints milliseconds per call and per page.
#include <chrono>
#include <cstdio>
#include <vector>

#include "paginate/paginate.hpp"

using namespace zelvo;
using layout::fragment::Fragment;

namespace {

// A plain fragment with no content spanning rect {0, y, 643, height}; it serves for paragraphs,
// tables, table rows and footnote calls.
Fragment box(float y, float height) {
  Fragment f;
  f.rect = {0, y, 643, height};
  return f;
}

// One text run 18 high at (x, y) whose content holds 40 default glyphs; the callers place three
// runs per line at x 0, 200 and 400.
Fragment run(float y, float x) {
  Fragment f;
  f.rect = {x, y, 643, 18};
  layout::fragment::Text text;
  text.glyphs.resize(40);
  f.content = std::move(text);
  return f;
}

}  // namespace

int main() {
  constexpr int kParagraphs = 1500;
  constexpr int kLines = 7;
  Fragment root;
  std::vector<paginate::footnotes::Note> notes;
  float y = 0;
  size_t next_note = 0;
  // Each paragraph holds 7 lines of 3 runs, 21 children in a box 126 high, and y then advances by
  // 138; with a 61-row table of height 1464 plus 12 after paragraphs 99, 199 … 1499, root ends
  // 1500 × 138 + 15 × 1476 = 229140 high.
  for (int p = 0; p < kParagraphs; ++p) {
    Fragment para = box(y, kLines * 18.0f);
    for (int l = 0; l < kLines; ++l)
      for (int r = 0; r < 3; ++r) para.children.push_back(run(y + l * 18.0f, r * 200.0f));
    // Paragraphs 0, 15, 30 … get a footnote call, 100 in all; the call's markers and the note's
    // index take the same next_note value, which ties the two together. Each note has two 14-high
    // lines placed relative to the note itself, so its height is 28.
    if (p % 15 == 0) {
      Fragment call = box(y, 0);
      call.rect.width = 0;
      call.content = layout::fragment::Marker{0};
      call.markers = {next_note};
      para.children.push_back(std::move(call));
      paginate::footnotes::Note note;
      note.index = next_note++;
      for (int l = 0; l < 2; ++l) {
        note.lines.push_back(run(l * 14.0f, 0));
        note.lines.back().rect.height = 14;
        note.height += 14;
      }
      notes.push_back(std::move(note));
    }
    y += kLines * 18.0f + 12;
    root.children.push_back(std::move(para));
    if (p % 100 == 99) {  // a table of 60 rows with a header row
      Fragment table = box(y, 61 * 24.0f);
      for (int r = 0; r < 61; ++r) {
        Fragment row = box(y + r * 24.0f, 24);
        // Row 0 is the header row with row_group 0; the other 60 rows are given 2.
        row.row_group = r == 0 ? 0 : 2;
        row.children.push_back(run(y + r * 24.0f, 0));
        table.children.push_back(std::move(row));
      }
      y += 61 * 24.0f + 12;
      root.children.push_back(std::move(table));
    }
  }
  root.rect.height = y;

  paginate::geometry::PageGeometry geometry;
  constexpr int kRepeats = 10;
  size_t pages = 0, lints = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRepeats; ++i) {
    // A fresh Diagnostics per call, so lints counts the lints of one pagination only, and they are
    // printed for the first call alone.
    error::Diagnostics diagnostics;
    pages = paginate::paginate_with_footnotes(root, geometry, notes, diagnostics).size();
    lints = diagnostics.size();
    if (i == 0)
      for (const auto& l : diagnostics.lints()) std::printf("lint: %s\n", l.message.c_str());
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kRepeats;
  std::printf("paginate: %zu pages, %zu notes, %zu lints: %.2f ms per call, %.4f ms per page\n", pages,
              notes.size(), lints, ms, ms / static_cast<double>(pages));
  return 0;
}
