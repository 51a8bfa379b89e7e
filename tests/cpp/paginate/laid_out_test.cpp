// Pagination of a body laid out by the real layout: long paragraphs with
// styled runs and footnote calls, checked for what must hold on every page.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "layout/layout.hpp"
#include "node.hpp"
#include "paginate/paginate.hpp"
#include "render/notes.hpp"
#include "style/cascade.hpp"
#include "text/registry.hpp"

using namespace zelvo;
using layout::fragment::Fragment;
using style::cascade::StyledElement;
using style::cascade::StyledNode;

namespace {

// Every element gets font-size 16px; emplace leaves a font-size already in `style` as it is.
StyledNode el(std::string tag, std::vector<StyledNode> children, style::cascade::ComputedStyle style = {}) {
  style.emplace("font-size", "16px");
  StyledElement e;
  e.tag = node::ElementTag::html(std::move(tag));
  e.style = std::move(style);
  e.children = std::move(children);
  return StyledNode{std::move(e)};
}

StyledNode txt(std::string s) { return StyledNode{StyledNode::Text{std::move(s)}}; }

// A footnote call element with no children, styled inline like the bold runs beside it.
StyledNode footnote_call() {
  StyledElement e;
  e.tag = node::ElementTag::t(node::TKind::Footnote);
  e.style = {{"font-size", "16px"}, {"display", "inline"}};
  return StyledNode{std::move(e)};
}

// Iterative pre-order walk: children are pushed in reverse so they pop in tree order; a fragment
// can land in both lists.
void collect(const Fragment& root, std::vector<const Fragment*>& texts, std::vector<const Fragment*>& calls) {
  std::vector<const Fragment*> work{&root};
  while (!work.empty()) {
    const Fragment* f = work.back();
    work.pop_back();
    if (f->text()) texts.push_back(f);
    if (!f->markers.empty()) calls.push_back(f);
    for (auto it = f->children.rbegin(); it != f->children.rend(); ++it) work.push_back(&*it);
  }
}

}  // namespace

TEST(LaidOutBody, EveryLineOnceInsideTheBodyWithItsNotes) {
  const auto fonts = text::registry::FontRegistry::new_();
  std::string words;
  for (int i = 0; i < 120; ++i) words += "word" + std::to_string(i) + " ";
  std::vector<StyledNode> body;
  for (int p = 0; p < 12; ++p) {
    std::vector<StyledNode> runs{txt(words), el("b", {txt("bold " + words)}, {{"display", "inline"}})};
    // Paragraphs 0, 3, 6 and 9 get a call, four in all.
    if (p % 3 == 0) runs.push_back(footnote_call());
    runs.push_back(txt(words));
    body.push_back(el("p", std::move(runs), {{"margin-bottom", "12px"}}));
  }

  paginate::geometry::PageGeometry geometry;
  error::Diagnostics diagnostics;
  Fragment root = layout::layout(body, fonts, diagnostics, geometry.content_width());
  size_t counter = 0;
  // The counter reaching 4 shows that all four calls in the tree were tagged.
  render::tag_markers_in(root, 4, counter);
  ASSERT_EQ(counter, 4u);
  std::vector<paginate::footnotes::Note> notes;
  // Each note is a single 18 px text line, so a page's band should hold one line per call on that
  // page.
  for (size_t i = 0; i < 4; ++i) {
    paginate::footnotes::Note note;
    note.index = i;
    Fragment line;
    line.rect = {0, 0, 300, 18};
    line.content = layout::fragment::Text{};
    note.lines = {line};
    note.height = 18;
    notes.push_back(std::move(note));
  }

  std::vector<const Fragment*> source_texts, source_calls;
  collect(root, source_texts, source_calls);
  auto pages = paginate::paginate_with_footnotes(root, geometry, notes, diagnostics);
  ASSERT_GT(pages.size(), 3u);
  // Any lint, clipped content or a layout that does not settle alike, fails the test.
  for (const auto& lint : diagnostics.lints()) ADD_FAILURE() << lint.message;

  size_t texts_on_pages = 0;
  std::set<size_t> called;
  const float body_top = geometry.margin_top;
  for (const auto& page : pages) {
    // Without a band the bound is the bottom margin; otherwise it is the rule's y less 4.
    const float band_top = page.footnotes.empty() ? geometry.height - geometry.margin_bottom
                                                  : page.footnotes.front().rect.y - 4;
    Fragment holder;
    holder.children = page.body;
    std::vector<const Fragment*> texts, calls;
    collect(holder, texts, calls);
    texts_on_pages += texts.size();
    // nothing starts above the body or reaches into the band
    for (const Fragment* t : texts) {
      EXPECT_GE(t->rect.y, body_top - 0.01f) << "page " << page.number;
      EXPECT_LE(t->rect.y + t->rect.height, band_top + 0.01f) << "page " << page.number;
    }
    for (const Fragment* c : calls) called.insert(c->markers.begin(), c->markers.end());
    // each note sits in the band of the page that calls it
    size_t note_lines = page.footnotes.empty() ? 0 : page.footnotes.size() - 1;
    size_t calls_here = 0;
    for (const Fragment* c : calls) calls_here += c->markers.size();
    EXPECT_EQ(note_lines, calls_here) << "page " << page.number;
  }
  EXPECT_EQ(called.size(), 4u);
  // The page bodies together hold as many text runs as the laid-out source, so no line is lost or
  // doubled.
  EXPECT_EQ(texts_on_pages, source_texts.size());
}
