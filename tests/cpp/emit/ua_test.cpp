/*
 * Tests tagged output: how fragment roles map to structure types, and how emit::ua::TreeBuilder
 * walks fragments into structure nodes while numbering marked content. It also covers how
 * make_plan and write turn those nodes into a structure tree, a parent tree and Link elements. The
 * calls go in order: walk each page's fragments into the builder with a per-page MCID counter,
 * then make_plan with the per-page MCID counts and a first object number, then write with the page
 * object numbers and each page's annotation numbers. write and make_plan raise error::Panic when
 * these inputs disagree. Whole documents are checked with qpdf and with pikepdf scripts that walk
 * the tree and the parent tree.
 */
#include <gtest/gtest.h>

#include "emit/ua.hpp"
#include "error.hpp"
#include "support.hpp"

using namespace zelvo;
using layout::fragment::Fragment;
using test::build;
using test::face;
using test::object_text;
using test::page_of;
using test::role_box;
using test::text_line;
namespace role = layout::fragment::role;

namespace {

// A text line in the Inter face at 10,10, used as a leaf that owns one MCID when walked.
Fragment line(std::string_view s) { return text_line(face("Inter"), s, 10, 10); }

// An image with the Figure role. An empty alt string is still written as /Alt (''), as the
// tagged-document dump shows, while std::nullopt leaves alt unset.
Fragment figure(std::optional<std::string> alt) {
  Fragment f;
  f.rect = {0, 0, 20, 20};
  f.content = layout::fragment::Image{"logo.png", 20, 20, false, false, {}};
  f.role = role::Figure;
  f.alt = std::move(alt);
  return f;
}

// Prints the structure tree depth first: type, page index, alternative
// text, attributes and the marked content of each element.
constexpr const char* kDumpTree = R"(
pages = [p.objgen for p in pdf.pages]
def show(e, depth):
    kids = e.get('/K', [])
    if not isinstance(kids, pikepdf.Array):
        kids = [kids]
    mcids = [int(k) for k in kids if not isinstance(k, pikepdf.Dictionary)]
    line = '  ' * depth + str(e.S)
    if '/Pg' in e: line += ' pg%d' % pages.index(e.Pg.objgen)
    if '/Alt' in e: line += ' alt=%r' % str(e.Alt)
    if '/A' in e: line += ' %s/%s' % (e.A[0].O, e.A[0].Scope)
    if mcids: line += ' ' + str(mcids)
    print(line)
    for k in kids:
        if isinstance(k, pikepdf.Dictionary):
            assert k.P.objgen == e.objgen
            show(k, depth + 1)
root = pdf.Root.StructTreeRoot
assert root.K.P.objgen == root.objgen
show(root.K, 0)
)";

// Every MCID painted on a page is owned, through the parent tree, by an
// element on that page that lists it; prints the painted count per page.
constexpr const char* kCheckParentTree = R"(
nums = pdf.Root.StructTreeRoot.ParentTree.Nums
assert int(pdf.Root.StructTreeRoot.ParentTreeNextKey) == len(pdf.pages)
for i, page in enumerate(pdf.pages):
    assert int(page.obj.StructParents) == i and int(nums[2 * i]) == i
    arr = nums[2 * i + 1]
    painted = [int(operands[1].MCID) for operands, op in pikepdf.parse_content_stream(page)
               if str(op) == 'BDC']
    assert painted == list(range(len(arr))), (painted, len(arr))
    for m in painted:
        owner = arr[m]
        assert owner.Pg.objgen == page.objgen
        assert m in [int(k) for k in owner.K if not isinstance(k, pikepdf.Dictionary)]
    print(i, len(painted))
)";

}  // namespace

// The returned value indexes kStructureTypes. Heading levels 0 and 1 both give H1 and levels above
// 6 are capped, so 9 gives H6. Roles 13 and 255 give no type.
TEST(Ua, StructureTypeOfEveryRole) {
  struct Case {
    uint8_t role, level;
    std::optional<std::string_view> type;
  } cases[] = {{0, 0, "Div"},    {1, 0, "H1"},  {1, 1, "H1"},    {1, 3, "H3"},      {1, 6, "H6"},
               {1, 9, "H6"},     {2, 0, "P"},   {3, 0, "L"},     {4, 0, "LI"},      {5, 0, "LBody"},
               {6, 0, "Table"},  {7, 0, "TR"},  {8, 0, "TH"},    {9, 0, "TD"},      {10, 0, "Figure"},
               {11, 0, "Span"},  {12, 0, "Caption"}, {13, 0, {}}, {255, 0, {}}};
  for (const auto& c : cases) {
    auto type = emit::ua::structure_type(c.role, c.level);
    ASSERT_EQ(type.has_value(), c.type.has_value()) << int(c.role);
    if (type) EXPECT_EQ(emit::ua::kStructureTypes[*type], *c.type) << int(c.role);
  }
}

// counter is the page's next MCID and is shared across walk calls on the same page.
TEST(Ua, WalkOwnsContentByNearestElementAndMakesImplicitParagraphs) {
  emit::ua::TreeBuilder builder;
  int32_t counter = 0;
  // A paragraph whose own text comes after a span child; then two loose
  // texts inside an unstructured box; then a figure.
  Fragment para = role_box(role::Paragraph, {role_box(role::Span, {line("a")}), line("b")});
  Fragment loose = role_box(layout::fragment::kNoRole, {line("c"), line("d")});
  builder.walk(para, 0, std::nullopt, counter);
  builder.walk(loose, 0, std::nullopt, counter);
  builder.walk(figure(""), 0, std::nullopt, counter);
  // Trace: the span's "a" takes MCID 0 in node 1 and the paragraph's own "b" takes 1 in node 0.
  // The role-less box makes no node, so "c" and "d" become implicit P roots 2 and 3 with MCIDs 2
  // and 3. The figure is node 4 with MCID 4, so five MCIDs are used in all.
  EXPECT_EQ(counter, 5);
  ASSERT_EQ(builder.nodes.size(), 5u);
  EXPECT_EQ(builder.roots, (std::vector<size_t>{0, 2, 3, 4}));
  EXPECT_EQ(builder.nodes[0].kids, (std::vector<size_t>{1}));
  EXPECT_EQ(builder.nodes[0].mcids, (std::vector<int32_t>{1}));
  EXPECT_EQ(builder.nodes[1].mcids, (std::vector<int32_t>{0}));
  EXPECT_EQ(builder.nodes[2].mcids, (std::vector<int32_t>{2}));
  EXPECT_EQ(builder.nodes[3].mcids, (std::vector<int32_t>{3}));
  EXPECT_EQ(emit::ua::kStructureTypes[builder.nodes[3].role], "P");
  EXPECT_EQ(builder.nodes[4].alt, "");
}

// Node order follows walk order across calls, and each page numbers its links from 0.
TEST(Ua, LinksBecomeLinkNodesNumberedPerPage) {
  emit::ua::TreeBuilder builder;
  int32_t counter = 0;
  // An "a" element (a span with a link) is the Link node itself; a linked
  // paragraph holds a Link node; a header link owns no content.
  Fragment anchor = role_box(role::Span, {line("a")});
  anchor.xref.link = "x";
  Fragment linked_para = role_box(role::Paragraph, {line("b")});
  linked_para.xref.link = "y";
  Fragment header_link = line("h");
  header_link.xref.link = "z";
  builder.walk(role_box(role::Paragraph, {anchor}), 0, std::nullopt, counter);
  // An artifact link gets a Link node with a link number but no content, placed among the roots.
  builder.walk_artifact_links(header_link, 0);
  builder.walk(linked_para, 0, std::nullopt, counter);
  int32_t next_page = 0;
  // A fresh counter for page 1, so the anchor there restarts at MCID 0 and at link 0.
  builder.walk(anchor, 1, std::nullopt, next_page);
  struct Expected {
    std::string_view type;
    std::optional<size_t> link;
    std::vector<size_t> kids;
    std::vector<int32_t> mcids;
  } expected[] = {{"P", {}, {1}, {}}, {"Link", 0, {}, {0}}, {"Link", 1, {}, {}},
                  {"P", {}, {4}, {}}, {"Link", 2, {}, {1}}, {"Link", 0, {}, {0}}};
  ASSERT_EQ(builder.nodes.size(), std::size(expected));
  for (size_t j = 0; j < builder.nodes.size(); ++j) {
    const auto& node = builder.nodes[j];
    EXPECT_EQ(emit::ua::kStructureTypes[node.role], expected[j].type) << j;
    EXPECT_EQ(node.link, expected[j].link) << j;
    EXPECT_EQ(node.kids, expected[j].kids) << j;
    EXPECT_EQ(node.mcids, expected[j].mcids) << j;
  }
  EXPECT_EQ(builder.roots, (std::vector<size_t>{0, 2, 3, 5}));

  // Writing needs exactly one Link node per annotation of each page.
  auto plan = emit::ua::make_plan(builder, {2, 1}, 10);
  const std::vector<int32_t> pages{3, 5};
  emit::pdf::Writer writer;
  EXPECT_THROW(emit::ua::write(writer, plan, pages, std::vector<std::vector<int32_t>>{{7, 8}, {9}}), error::Panic);
  EXPECT_THROW(emit::ua::write(writer, plan, pages, std::vector<std::vector<int32_t>>{{7, 8, 9, 20}, {21}}),
               error::Panic);
  emit::pdf::Writer good;
  emit::ua::write(good, plan, pages, std::vector<std::vector<int32_t>>{{7, 8, 9}, {21}});
  const std::string written = std::move(good).finish(1, std::nullopt, std::nullopt);
  // Keys 0 and 1 are the pages' MCID arrays. Keys 2 to 5 give each annotation's StructParent in
  // page order and point at its Link element, so NextKey is 2 pages + 4 annotations = 6. This fits
  // nodes taking 12 to 17 in walk order, as node 4's /P 15 (node 3) shows.
  EXPECT_NE(written.find("/ParentTree << /Nums [ 0 18 0 R 1 19 0 R 2 13 0 R 3 14 0 R 4 16 0 R 5 17 0 R ] >> "
                         "/ParentTreeNextKey 6"),
            std::string::npos)
      << written;
  // Node 4 owns both page 0's MCID 1 and an object reference to annotation 9, the third on page 0
  // for link 2.
  EXPECT_NE(written.find("/S /Link /P 15 0 R /Pg 3 0 R /K [ 1 << /Type /OBJR /Obj 9 0 R /Pg 3 0 R >> ]"),
            std::string::npos)
      << written;
}

// A full tagged build. The Group role becomes Div, the loose line an implicit P, and the header
// cell a TH with a Table/Column attribute. The running header and footer appear nowhere in the
// tree, while the footnote paragraph becomes the last P on page 0.
TEST(Ua, TaggedDocumentStructureAndParentTree) {
  emit::EmitOptions options;
  options.pdf_ua = true;
  options.title = "Report";
  Fragment table = role_box(role::Table, {role_box(role::TableRow, {role_box(role::HeaderCell, {line("Item")}),
                                                                    role_box(role::DataCell, {line("Pen")})})});
  auto page1 = page_of({role_box(role::Group, {role_box(role::Heading, {line("Title")}, 0),
                                               role_box(role::Paragraph, {line("one"), line("two")}),
                                               figure(""), figure("Company logo")}),
                        line("loose"), table});
  page1.header.push_back(line("running header"));
  page1.footer.push_back(line("page 1"));
  page1.footnotes.push_back(role_box(role::Paragraph, {line("1 A note.")}));
  // The untagged page still gets a parent tree entry, with an empty array, which is why the check
  // prints "1 0".
  auto page2 = page_of({test::box(0, 0, 10, 10, layout::value::Rgba{9, 9, 9, 255})}, 2);  // nothing tagged
  auto page3 = page_of({role_box(role::List, {role_box(role::ListItem, {line("item")})})}, 3);
  const std::string pdf = build({page1, page2, page3}, options);

  const std::string catalog = object_text(pdf, 1);
  EXPECT_NE(catalog.find("/MarkInfo << /Marked true >>"), std::string::npos) << catalog;
  // No lang is set here, so the catalog falls back to en-US and asks viewers to show the title.
  EXPECT_NE(catalog.find("/Lang (en-US) /ViewerPreferences << /DisplayDocTitle true >>"), std::string::npos);
  EXPECT_NE(object_text(pdf, 5).find("/StructParents 1"), std::string::npos);

  REQUIRE_TOOL("/usr/bin/qpdf");
  const std::string path = test::write_temp("tagged", pdf);
  EXPECT_EQ(test::qpdf_check(path), "");
  if (test::have_tool("/usr/bin/pdfinfo"))
    EXPECT_NE(test::run("/usr/bin/pdfinfo " + path).output.find("Tagged:          yes"), std::string::npos);
  REQUIRE_PIKEPDF();
  EXPECT_EQ(test::pikepdf(path, kDumpTree),
            "/Document\n"
            "  /Div pg0\n"
            "    /H1 pg0 [0]\n"
            "    /P pg0 [1, 2]\n"
            "    /Figure pg0 alt='' [3]\n"
            "    /Figure pg0 alt='Company logo' [4]\n"
            "  /P pg0 [5]\n"
            "  /Table pg0\n"
            "    /TR pg0\n"
            "      /TH pg0 /Table//Column [6]\n"
            "      /TD pg0 [7]\n"
            "  /P pg0 [8]\n"
            "  /L pg2\n"
            "    /LI pg2 [0]\n");
  // Page 0 paints MCIDs 0 to 8 (nine), page 1 none and page 2 one.
  EXPECT_EQ(test::pikepdf(path, kCheckParentTree), "0 9\n1 0\n2 1\n");
  // The UA packet is the catalog's metadata without PDF/A.
  EXPECT_EQ(test::pikepdf(path, R"(
meta = pdf.open_metadata()
print(meta['dc:title'], meta['{http://www.aiim.org/pdfua/ns/id/}part'])
)"),
            "Report 1\n");
}

// lang is ignored unless pdf_ua is set, and a plain build writes no /StructParents and no
// marked-content BDC operators.
TEST(Ua, LanguageOnlyWithTagging) {
  emit::EmitOptions options;
  options.lang = "de-CH";
  const std::string plain = build({page_of({line("x")})}, options);
  EXPECT_EQ(plain.find("/Lang"), std::string::npos);
  EXPECT_EQ(plain.find("/StructParents"), std::string::npos);
  EXPECT_EQ(plain.find("BDC"), std::string::npos);
  options.pdf_ua = true;
  const std::string tagged = build({page_of({line("x")})}, options);
  EXPECT_NE(object_text(tagged, 1).find("/Lang (de-CH)"), std::string::npos);
  CHECK_WITH_QPDF("lang", tagged);
}

// With no pages the tree root still exists, with an empty Nums and NextKey 0, and /Size 7 counts
// objects 0 to 6.
TEST(Ua, ZeroPagesStillWriteTheTree) {
  emit::EmitOptions options;
  options.pdf_ua = true;
  const std::string pdf = build({}, options);
  // info 3, tree root 4, document 5, metadata 6.
  EXPECT_NE(object_text(pdf, 4).find("/ParentTree << /Nums [ ] >> /ParentTreeNextKey 0"), std::string::npos)
      << object_text(pdf, 4);
  EXPECT_NE(object_text(pdf, 6).find("/Type /Metadata /Subtype /XML"), std::string::npos);
  EXPECT_NE(pdf.find("/Size 7 "), std::string::npos);
  CHECK_WITH_QPDF("ua_empty", pdf);
}

// Each of these inputs would make write index past its arrays, so it must raise Panic instead.
TEST(Ua, InconsistentPlanStopsInsteadOfWritingOutOfBounds) {
  emit::ua::TreeBuilder builder;
  int32_t counter = 0;
  builder.walk(role_box(role::Paragraph, {line("a")}), 0, std::nullopt, counter);
  const std::vector<int32_t> pages{3};
  const std::vector<std::vector<int32_t>> annotations(1);
  // The page claims no MCIDs, but the paragraph owns MCID 0.
  auto plan = emit::ua::make_plan(builder, {0}, 10);
  emit::pdf::Writer writer;
  EXPECT_THROW(emit::ua::write(writer, plan, pages, annotations), error::Panic);
  // A node on a page that does not exist.
  plan = emit::ua::make_plan(builder, {1}, 10);
  // Only one page number is passed, so page index 4 has no object.
  plan.nodes[0].page = 4;
  EXPECT_THROW(emit::ua::write(writer, plan, pages, annotations), error::Panic);
  // Starting this close to kMaxObjectNumber leaves too few numbers for the plan's objects.
  EXPECT_THROW(emit::ua::make_plan(builder, {1}, emit::pdf::kMaxObjectNumber - 2), error::Panic);
}
