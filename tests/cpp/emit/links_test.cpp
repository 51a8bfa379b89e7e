/*
 * Checks cross-references at two levels: xref::walk gathering anchors and links from a fragment
 * tree, and the named destinations and link annotations in the built PDF. The expected object
 * numbers follow the file's layout: catalog 1, then a page and its content stream for each page
 * from 3, then info, then destinations only when an anchor exists, then annotations. Positions are
 * given in layout units and come out scaled by 0.75 with y measured up from the page's bottom.
 */
#include <gtest/gtest.h>

#include "emit/xref.hpp"
#include "support.hpp"

using namespace zelvo;
using layout::fragment::Fragment;
using test::build;
using test::object_text;
using test::page_of;

namespace {

// The anchor is a zero-size Marker fragment whose xref.id names it.
Fragment anchor(const std::string& name, float x, float y) {
  Fragment f;
  f.rect = {x, y, 0, 0};
  f.content = layout::fragment::Marker{12};
  f.xref.id = name;
  return f;
}

// The link is an unfilled box whose xref.link names its target.
Fragment link(const std::string& target, layout::fragment::Rect rect) {
  Fragment f = test::box(rect.x, rect.y, rect.width, rect.height, std::nullopt);
  f.xref.link = target;
  return f;
}

std::vector<paginate::Page> blank_pages(size_t n) {
  std::vector<paginate::Page> pages;
  for (size_t i = 0; i < n; ++i) pages.push_back(page_of({}, static_cast<uint32_t>(i + 1)));
  return pages;
}

}  // namespace

// Anchor "a" appears twice, at (5,6) and then (50,60). Only the first is kept, with the page
// number and page height passed in. Links are recorded parent before child, so "first" comes
// before "second".
TEST(Xref, WalkRecordsAnchorsOnceAndLinksInPreOrder) {
  auto outer = link("first", {1, 2, 3, 4});
  outer.children.push_back(anchor("a", 5, 6));
  outer.children.push_back(link("second", {7, 8, 9, 10}));
  outer.children.push_back(anchor("a", 50, 60));
  std::map<std::string, emit::xref::Place> anchors;
  std::vector<emit::xref::Link> links;
  emit::xref::walk(outer, 3, anchors, links, 700);
  ASSERT_EQ(anchors.size(), 1u);
  EXPECT_EQ(anchors["a"].page, 3u);
  EXPECT_EQ(anchors["a"].x, 5);
  EXPECT_EQ(anchors["a"].y, 6);
  EXPECT_EQ(anchors["a"].page_height, 700);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].target, "first");
  EXPECT_EQ(links[1].target, "second");
  EXPECT_EQ(links[1].rect, (layout::fragment::Rect{7, 8, 9, 10}));
}

// 50,000 nested parents must not exhaust the stack during the walk.
TEST(Xref, WalkSurvivesDeepNesting) {
  Fragment root = anchor("deep", 0, 0);
  for (int i = 0; i < 50000; ++i) {
    Fragment parent;
    parent.children.push_back(std::move(root));
    root = std::move(parent);
  }
  std::map<std::string, emit::xref::Place> anchors;
  std::vector<emit::xref::Link> links;
  emit::xref::walk(root, 0, anchors, links, 100);
  EXPECT_EQ(anchors.count("deep"), 1u);
}

// "dup" on page 2 wins over page 5. For "b", the header anchor at (10,10) wins over the footer's,
// giving x 10×0.75 = 7.5 and y 841.88983 − 7.5 = 834.38983. "B" sorts before "b".
TEST(Links, FirstAnchorInPageOrderWinsAndDestinationsSortByName) {
  auto pages = blank_pages(5);
  pages[1].body.push_back(anchor("dup", 0, 100));
  pages[4].body.push_back(anchor("dup", 0, 0));
  pages[0].footer.push_back(anchor("b", 0, 0));
  pages[0].header.push_back(anchor("b", 10, 10));  // the header is walked before the footer
  pages[2].body.push_back(anchor("B", 0, 0));
  const std::string pdf = build(pages);
  // Five pages: info 13, destinations 14.
  EXPECT_NE(object_text(pdf, 1).find("/Dests 14 0 R"), std::string::npos);
  const std::string dests = object_text(pdf, 14);
  EXPECT_NE(dests.find("<< /B [ 7 0 R /XYZ 0 841.88983 null ] /b [ 3 0 R /XYZ 7.5 834.38983 null ]"
                       " /dup [ 5 0 R /XYZ 0 766.88983 null ] >>"),
            std::string::npos)
      << dests;
  CHECK_WITH_QPDF("dests", pdf);
}

// With a 1000-unit page (750 pt), the rect {10,20,100,15} becomes x 7.5 to 82.5. Its top is 750 −
// 15 = 735 and its bottom is 750 − 35×0.75 = 723.75.
TEST(Links, AnnotationRectAndGoToByName) {
  auto page = page_of({link("target", {10, 20, 100, 15}), anchor("target", 0, 0)});
  page.geometry.height = 1000;
  const std::string pdf = build({page});
  // Page 3, its content 4, info 5, destinations 6, the annotation 7.
  EXPECT_NE(object_text(pdf, 3).find("/Annots [ 7 0 R ]"), std::string::npos);
  EXPECT_NE(object_text(pdf, 7).find("<< /Type /Annot /Subtype /Link /Rect [ 7.5 723.75 82.5 735 ] /Border [ 0 0 0 ]"
                                     " /A << /S /GoTo /D /target >> >>"),
            std::string::npos)
      << object_text(pdf, 7);
  CHECK_WITH_QPDF("annot", pdf);
}

// Links to names with no anchor are still written. Without a destinations object, the annotations
// take numbers 8 to 10 straight after info 7, and /Size 11 counts objects 0 to 10.
TEST(Links, WithoutAnchorsNoDestsAndAnnotationsFollowInfo) {
  auto pages = blank_pages(2);
  pages[0].body.push_back(link("nowhere", {0, 0, 10, 10}));
  pages[1].body.push_back(link("a b#c", {0, 0, 10, 10}));
  pages[1].body.push_back(link("x", {0, 0, 10, 10}));
  const std::string pdf = build(pages);
  EXPECT_EQ(pdf.find("/Dests"), std::string::npos);
  // Pages 3-6, info 7, annotations 8, 9, 10.
  EXPECT_NE(object_text(pdf, 3).find("/Annots [ 8 0 R ]"), std::string::npos);
  EXPECT_NE(object_text(pdf, 5).find("/Annots [ 9 0 R 10 0 R ]"), std::string::npos);
  // The space and # in the name are escaped as #20 and #23.
  EXPECT_NE(object_text(pdf, 9).find("/D /a#20b#23c"), std::string::npos) << object_text(pdf, 9);
  EXPECT_NE(pdf.find("/Size 11 "), std::string::npos);
  CHECK_WITH_QPDF("nodests", pdf);
}

// A header repeated on every page gives one annotation per page, but its anchor is recorded once,
// on page 0. The 20×10 link becomes 15×7.5 pt at the page's top.
TEST(Links, HeaderLinkAnnotatesEveryPageAndHeaderAnchorTheFirst) {
  auto pages = blank_pages(3);
  for (auto& p : pages) {
    p.header.push_back(link("top", {0, 0, 20, 10}));
    p.header.push_back(anchor("top", 0, 0));
  }
  const std::string pdf = build(pages);
  REQUIRE_TOOL("/usr/bin/qpdf");
  const std::string path = test::write_temp("header_links", pdf);
  EXPECT_EQ(test::qpdf_check(path), "");
  REQUIRE_PIKEPDF();
  const std::string out = test::pikepdf(path, R"(
dests = pdf.Root.Dests
for name in sorted(dests.keys()):
    d = dests[name]
    print(name, [p.objgen for p in pdf.pages].index(d[0].objgen), d[1], round(float(d[2]), 3), round(float(d[3]), 3), d[4] is None)
for i, page in enumerate(pdf.pages):
    for a in page.obj.get('/Annots', []):
        print(i, a.Subtype, a.A.S, a.A.D, [round(float(v), 3) for v in a.Rect])
)");
  EXPECT_EQ(out,
            "/top 0 /XYZ 0.0 841.89 True\n"
            "0 /Link /GoTo /top [0.0, 834.39, 15.0, 841.89]\n"
            "1 /Link /GoTo /top [0.0, 834.39, 15.0, 841.89]\n"
            "2 /Link /GoTo /top [0.0, 834.39, 15.0, 841.89]\n");
}
