/*
 * Exercises the note passes of rendering and the clipping of running regions. endnotes::expand
 * turns each endnote call into a numbered superscript reference and fills the first top-level
 * placeholder with the collected bodies. The footnote helpers collect sources, derive marks either
 * continuously or restarting on each page, and replace calls with indexed, marked stubs.
 * tag_markers_in numbers marker fragments, and page_reset_marks later reads those numbers back
 * from paginated pages. clip_region trims a running region to its band and reports one lint when
 * the region was too tall. Trees are built with t, el and txt and compared through dump, which
 * flattens a node list into one string.
 */
#include <gtest/gtest.h>

#include <limits>

#include "render/endnotes.hpp"
#include "layout/boxgen.hpp"
#include "render/notes.hpp"
#include "render/running_bands.hpp"

using namespace zelvo;
using node::Element;
using node::ElementTag;
using node::Node;
using node::TKind;

namespace {

// Builds an element whose tag is the given TKind, moving the given children and attributes into
// it.
Node t(TKind kind, std::vector<Node> children = {}, std::vector<node::Attr> attrs = {}) {
  return Node::element(Element(ElementTag::t(kind), std::move(attrs), std::move(children)));
}
// Builds an HTML element by tag name, always without attributes.
Node el(const char* name, std::vector<Node> children = {}) {
  return Node::element(Element(ElementTag::html(name), {}, std::move(children)));
}
Node txt(const char* s) { return Node::text(s); }

// A compact text form of a node list for assertions.
std::string dump(const std::vector<Node>& nodes) {
  std::string out;
  for (const auto& n : nodes) {
    if (n.is_text()) {
      out += "'" + n.as_text() + "'";
      continue;
    }
    const Element& e = n.as_element();
    // HTML elements print their tag name, and TKind elements print t: followed by the kind's
    // element name, so an unexpanded placeholder shows as t:endnotes.
    out += e.tag.html_name() ? *e.tag.html_name() : "t:" + std::string(node::element_name(*e.tag.t_kind()));
    // Attribute names are dropped and only values are printed, each after a dot, so any attribute
    // that a pass keeps shows up in the expected string.
    for (const auto& a : e.attrs) out += "." + a.value;
    out += "(" + dump(e.children) + ")";
  }
  return out;
}

}  // namespace

TEST(Endnotes, ReferencesAndListInDocumentOrder) {
  struct Case {
    const char* name;
    std::vector<Node> input;
    const char* expected;
  };
  std::vector<Case> cases;
  // The id on the first note appears nowhere in the output, so a note's own attributes are carried
  // to neither its reference nor its list entry.
  cases.push_back({"list after notes",
                   {el("p", {txt("a"), t(TKind::Endnote, {txt("one")}, {{"id", "x"}}), t(TKind::Endnote, {txt("two")})}),
                    t(TKind::Endnotes)},
                   "p('a'sup.endnote-ref('1')sup.endnote-ref('2'))div.endnotes(div.endnote('1. ''one')div.endnote('2. ''two'))"});
  // Numbering follows document order even when the list is placed before the notes it lists.
  cases.push_back({"placeholder first", {t(TKind::Endnotes), el("p", {t(TKind::Endnote, {txt("n")})})},
                   "div.endnotes(div.endnote('1. ''n'))p(sup.endnote-ref('1'))"});
  // The second top-level placeholder is removed outright rather than left as t:endnotes, unlike
  // the no-notes case below.
  cases.push_back({"two placeholders side by side", {t(TKind::Endnote, {txt("n")}), t(TKind::Endnotes), t(TKind::Endnotes)},
                   "sup.endnote-ref('1')div.endnotes(div.endnote('1. ''n'))"});
  // With no endnotes at all, a placeholder is left untouched, children included.
  cases.push_back({"placeholder without notes stays", {t(TKind::Endnotes, {txt("kept")})}, "t:endnotes('kept')"});
  // Without a placeholder the references are still numbered, and the note bodies are dropped.
  cases.push_back({"notes without placeholder", {t(TKind::Endnote, {txt("n")})}, "sup.endnote-ref('1')"});
  // Only the outer note is numbered; the inner endnote travels into the list unexpanded.
  cases.push_back({"nested endnote stays inside", {t(TKind::Endnote, {t(TKind::Endnote, {txt("in")})}), t(TKind::Endnotes)},
                   "sup.endnote-ref('1')div.endnotes(div.endnote('1. 't:endnote('in')))"});
  // A placeholder inside another element is neither filled nor removed, even after a top-level one
  // was filled.
  cases.push_back({"later nested placeholder stays",
                   {t(TKind::Endnote, {txt("n")}), t(TKind::Endnotes), el("div", {t(TKind::Endnotes)})},
                   "sup.endnote-ref('1')div.endnotes(div.endnote('1. ''n'))div(t:endnotes())"});
  for (auto& c : cases) EXPECT_EQ(dump(endnotes::expand(std::move(c.input))), c.expected) << c.name;
}

TEST(Footnotes, SourcesResetAndMarks) {
  std::vector<Node> doc{
      el("p", {t(TKind::Footnote, {txt("a"), t(TKind::Footnote, {txt("inner")})})}),
      t(TKind::Footnote, {txt("b")}, {{"mark", "*"}, {"footnote-reset", "Page"}}),
      el("div", {t(TKind::Footnote, {txt("c")}, {{"footnote-reset", "page"}})}),
  };
  std::vector<render::FootnoteSrc> sources;
  // Only top-level nodes are passed in; the collector descends into the p and div itself, but not
  // into a footnote's own content.
  for (const auto& n : doc) render::collect_footnotes_node(n, sources);
  ASSERT_EQ(sources.size(), 3u);  // the nested footnote belongs to the first
  EXPECT_EQ(dump(sources[0].content), "'a't:footnote('inner')");
  EXPECT_EQ(sources[1].mark, "*");
  // A note with its own mark keeps that mark and uses no number, so the third note gets 2, not 3.
  EXPECT_EQ(render::continuous_marks(sources), (std::vector<std::string>{"1", "*", "2"}));
  std::optional<std::string> reset;
  // The loop stops at the first node that yields a value, which is why Page from the second node
  // wins over page from the third, with its case unchanged.
  for (const auto& n : doc)
    if ((reset = render::find_reset_node(n))) break;
  EXPECT_EQ(reset, "Page");  // the first value decides
  // A note paragraph starts with the mark and a space as its own text node, followed by the
  // content.
  EXPECT_EQ(dump(render::note_nodes("3", {txt("x")})), "p.footnote('3 ''x')");

  // Calls keep no content, carry their index and are followed by their mark;
  // an empty mark, or a call past the marks, shows nothing.
  EXPECT_EQ(dump(render::mark_calls(doc, {"1", "*", "2"})),
            "p(t:footnote.0()sup.footnote-ref('1'))t:footnote.1()sup.footnote-ref('*')"
            "div(t:footnote.2()sup.footnote-ref('2'))");
  EXPECT_EQ(dump(render::mark_calls(doc, {"", "*"})),
            "p(t:footnote.0())t:footnote.1()sup.footnote-ref('*')div(t:footnote.2())");
  const auto marked = render::mark_calls(doc, {});
  // Even with no marks at all, the index attribute is added as the call's first attribute.
  EXPECT_EQ(marked[1].as_element().attrs[0].name, layout::boxgen::kFootnoteIndexAttr);
}

TEST(Footnotes, PerPageMarksAndMarkerTagging) {
  using layout::fragment::Fragment;
  using layout::fragment::Marker;
  // Each call yields a fresh fragment whose content is a Marker.
  auto marker = [] {
    Fragment f;
    f.content = Marker{0};
    return f;
  };
  Fragment root;
  root.children.push_back(marker());
  root.children.emplace_back();
  root.children.back().children.push_back(marker());
  root.children.push_back(marker());
  root.children.push_back(marker());  // more markers than notes: untagged
  size_t counter = 0;
  // Markers are tagged depth first with the next counter value while it stays below the note count
  // of 3: children[0] gets 0, the nested marker gets 1, and children[2] gets 2.
  render::tag_markers_in(root, 3, counter);
  EXPECT_EQ(counter, 3u);
  EXPECT_EQ(root.children[1].children[0].markers, (std::vector<size_t>{1}));
  EXPECT_TRUE(root.children[3].markers.empty());

  // Three sources with no marks of their own, so every note gets a number.
  std::vector<render::FootnoteSrc> sources(3);
  std::vector<paginate::Page> pages(2);
  pages[0].body.push_back(root.children[0].clone());
  pages[0].body.push_back(root.children[1].clone());
  pages[1].body.push_back(root.children[2].clone());
  // Notes 0 and 1 sit on the first page and note 2 on the second, so numbering restarts at 1
  // there.
  EXPECT_EQ(render::page_reset_marks(sources, pages), (std::vector<std::string>{"1", "2", "1"}));

  // Within a page the calls count in document order, not in fragment order.
  std::swap(pages[0].body[0], pages[0].body[1]);
  // The result is indexed by note: after the swap the fragment carrying note 1 comes first, yet
  // note 0 still gets 1.
  EXPECT_EQ(render::page_reset_marks(sources, pages), (std::vector<std::string>{"1", "2", "1"}));
}

TEST(Regions, ClipKeepsChildrenStartingAboveTheBand) {
  struct Case {
    std::vector<float> tops;
    float root_height;
    size_t kept;
    bool lint;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Every case is clipped against a 20 px band.
  const Case cases[] = {
      {{0, 10}, 20.5f, 2, false},    // fits, and half a pixel of slack
      {{0, 10}, 20.6f, 2, true},     // taller than the band: lint, nothing dropped
      {{0, 19.9f, 20}, 30, 2, true},  // a child starting at the band's height is dropped
      {{0, nan}, 10, 1, true},       // a top that is not a number is dropped
  };
  for (const auto& c : cases) {
    layout::fragment::Fragment root;
    root.rect.height = c.root_height;
    for (float top : c.tops) {
      layout::fragment::Fragment child;
      child.rect.y = top;
      child.rect.height = 50;  // a kept child is never cut
      root.children.push_back(std::move(child));
    }
    error::Diagnostics diagnostics;
    // Overflow is judged by the root's height against the band, and children by where they start.
    render::clip_region(root, diagnostics, 20);
    EXPECT_EQ(root.children.size(), c.kept);
    // Each call adds at most one lint, whether or not children were dropped.
    ASSERT_EQ(diagnostics.size(), c.lint ? 1u : 0u);
    if (c.lint) {
      EXPECT_EQ(diagnostics.lints()[0].code, error::LintCode::RegionOverflow);
      EXPECT_EQ(diagnostics.lints()[0].message, "running region content taller than its band was clipped");
    }
  }
}

TEST(Regions, LinesReachingOutOfTheBandAreDropped) {
  // A box of three 10 px lines in a 25 px band: the box stays (the page clips
  // it), the third line, which the band would cut through, goes.
  layout::fragment::Fragment box;
  box.rect.height = 30;
  // Three Text lines at 0, 10 and 20, each 10 px tall, ending at 10, 20 and 30.
  for (float top : {0.0f, 10.0f, 20.0f}) {
    layout::fragment::Fragment line;
    line.rect = {0, top, 100, 10};
    line.content = layout::fragment::Text{};
    box.children.push_back(std::move(line));
  }
  layout::fragment::Fragment root;
  root.rect.height = 30;
  // The box is copied in, so the original still holds three lines for the fitting case below.
  root.children.push_back(box);
  error::Diagnostics diagnostics;
  // The line at 20 ends at 30, past the 25 px band, so it goes; the lines ending at 10 and 20
  // stay.
  render::clip_region(root, diagnostics, 25);
  ASSERT_EQ(root.children.size(), 1u);
  ASSERT_EQ(root.children[0].children.size(), 2u);
  // The remaining lines keep their order: the second one left is the line at 10.
  EXPECT_EQ(root.children[0].children[1].rect.y, 10);
  // The root's 30 px against the 25 px band gives the one lint.
  EXPECT_EQ(diagnostics.size(), 1u);

  // A region that fits its band keeps every line.
  layout::fragment::Fragment fitting;
  fitting.rect.height = 30;
  fitting.children.push_back(box);
  // A band equal to the region's 30 px height drops nothing.
  render::clip_region(fitting, diagnostics, 30);
  EXPECT_EQ(fitting.children[0].children.size(), 3u);
}
