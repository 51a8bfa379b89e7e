// A document laid out and paginated by the real stages, written with links,
// tagging and PDF/A together, and read back by independent checkers.
#include <gtest/gtest.h>

#include "emit/pdfa.hpp"
#include "layout/layout.hpp"
#include "paginate/paginate.hpp"
#include "style/cascade.hpp"
#include "support.hpp"

using namespace zelvo;
using style::cascade::StyledElement;
using style::cascade::StyledNode;

namespace {

// Builds an HTML element for the test tree. Every element gets a font-size entry through emplace,
// so layout has a size for each of them.
StyledNode el(std::string tag, std::vector<StyledNode> children, style::cascade::ComputedStyle style = {},
              std::vector<node::Attr> attrs = {}) {
  style.emplace("font-size", "16px");
  StyledElement e;
  e.tag = node::ElementTag::html(std::move(tag));
  e.style = std::move(style);
  e.attrs = std::move(attrs);
  e.children = std::move(children);
  return StyledNode{std::move(e)};
}

StyledNode txt(std::string s) { return StyledNode{StyledNode::Text{std::move(s)}}; }

// The anchor is a zelvo element kind (TKind::Anchor), not an HTML tag, and is found by its name
// attribute. It is inline, so it sits in the closing paragraph's line, and the link's "#end" href
// points at it.
StyledNode anchor(std::string name) {
  StyledElement e;
  e.tag = node::ElementTag::t(node::TKind::Anchor);
  e.style = {{"font-size", "16px"}, {"display", "inline"}};
  e.attrs = {{"name", std::move(name)}};
  return StyledNode{std::move(e)};
}

// Ten paragraphs of 150 words each push the content past one page. This puts the heading and link
// on page 1 and the table and anchor after them, so the link crosses pages.
std::vector<paginate::Page> laid_out_report() {
  std::string words;
  // The words run from "word0 " to "word149 ". The last one, word149, is what the pdftotext check
  // looks for to show the final word of a paragraph was written.
  for (int i = 0; i < 150; ++i) words += "word" + std::to_string(i) + " ";
  std::vector<StyledNode> body;
  body.push_back(el("h1", {txt("Contents")}, {{"font-size", "24px"}}));
  body.push_back(el("a", {txt("Go to the end")}, {{"display", "block"}}, {{"href", "#end"}}));
  for (int p = 0; p < 10; ++p) body.push_back(el("p", {txt(words)}, {{"margin-bottom", "12px"}}));
  body.push_back(el("table", {el("tr", {el("th", {txt("Item")}, {{"display", "table-cell"}}),
                                        el("td", {txt("Pen")}, {{"display", "table-cell"}})},
                                 {{"display", "table-row"}})},
                    {{"display", "table"}}));
  body.push_back(el("p", {anchor("end"), txt("The end.")}));

  // Text fragments refer to their registry's faces: it outlives the pages.
  static const auto fonts = text::registry::FontRegistry::new_();
  paginate::geometry::PageGeometry geometry;
  error::Diagnostics diagnostics;
  // Lays the tree out at the geometry's content width, then splits it into pages. The one
  // Diagnostics object collects reports from both stages.
  auto root = layout::layout(body, fonts, diagnostics, geometry.content_width());
  return paginate::paginate_with_footnotes(root, geometry, {}, diagnostics);
}

}  // namespace

// Builds the report with both PDF/A and PDF/UA, then reads it back with qpdf, pdfinfo, pdftotext
// and pikepdf. Each one checks a different part: links, tagging, text extraction or conformance.
TEST(LaidOut, LinksTaggingAndPdfATogether) {
  const auto pages = laid_out_report();
  ASSERT_GT(pages.size(), 1u);
  emit::EmitOptions options;
  options.pdf_a = true;
  options.pdf_ua = true;
  options.title = "Report";
  const std::string pdf = test::build(pages, options);
  // qpdf is required, while pdfinfo and pdftotext below are optional: their checks only run when
  // the tool is installed.
  REQUIRE_TOOL("/usr/bin/qpdf");
  const std::string path = test::write_temp("laid_out", pdf);
  EXPECT_EQ(test::qpdf_check(path), "");
  if (test::have_tool("/usr/bin/pdfinfo")) {
    const std::string info = test::run("/usr/bin/pdfinfo " + path).output;
    // The run of spaces matches pdfinfo's aligned label column.
    EXPECT_NE(info.find("Tagged:          yes"), std::string::npos) << info;
  }
  if (test::have_tool("/usr/bin/pdftotext")) {
    const std::string text = test::run("/usr/bin/pdftotext " + path + " -").output;
    for (const char* words : {"Contents", "Go to the end", "word149", "Item", "Pen", "The end."})
      EXPECT_NE(text.find(words), std::string::npos) << words << " in " << text.substr(0, 200);
  }
  REQUIRE_PIKEPDF();
  // The link on page 1 jumps to the anchor on the last page; every painted
  // MCID is owned by an element on its page; the tree holds the heading, a
  // paragraph per page part, the table and its cells.
  const std::string out = test::pikepdf(path, R"(
pages = [p.objgen for p in pdf.pages]
a = pdf.pages[0].Annots[0]
print(a.A.D, pages.index(pdf.Root.Dests[a.A.D][0].objgen) == len(pages) - 1)
nums = pdf.Root.StructTreeRoot.ParentTree.Nums
for i, page in enumerate(pdf.pages):
    arr = nums[2 * i + 1]
    painted = [int(ops[1].MCID) for ops, op in pikepdf.parse_content_stream(page) if str(op) == 'BDC']
    assert painted == list(range(len(arr))), (i, painted, len(arr))
    for m in painted:
        assert arr[m].Pg.objgen == page.objgen
        assert m in [int(k) for k in arr[m].K if not isinstance(k, pikepdf.Dictionary)]
types = set()
work = [pdf.Root.StructTreeRoot.K]
while work:
    e = work.pop()
    types.add(str(e.S))
    work += [k for k in e.get('/K', []) if isinstance(k, pikepdf.Dictionary) and '/S' in k]
print(sorted(types))
# The annotation's parent-tree entry is a Link element that holds the
# link's text and refers back to the annotation.
link = dict((int(nums[k]), nums[k + 1]) for k in range(0, len(nums), 2))[int(a.StructParent)]
objr = [k for k in link.K if isinstance(k, pikepdf.Dictionary)]
print(link.S, [k.Obj.objgen == a.objgen for k in objr], str(a.Contents), pdf.pages[0].Tabs)
print([int(k) for k in link.K if not isinstance(k, pikepdf.Dictionary)] != [])
print(pdf.open_metadata().pdfa_status)
)");
  // Line one: the destination is /end, and its page is the last page.
  EXPECT_NE(out.find("/end True\n"), std::string::npos) << out;
  for (const char* type : {"'/Document'", "'/H1'", "'/P'", "'/Table'", "'/TR'", "'/TH'", "'/TD'"})
    EXPECT_NE(out.find(type), std::string::npos) << type << " in " << out;
  // The PDF/A status is the last printed line, and the newlines on both sides keep the match to
  // that whole line.
  EXPECT_NE(out.find("\n2B\n"), std::string::npos) << out;
  // The Link element has one object reference back to the annotation. The annotation's Contents is
  // the link's text, the page's Tabs is /S, and the next line shows the Link also holds
  // marked-content ids.
  EXPECT_NE(out.find("\n/Link [True] Go to the end /S\nTrue\n"), std::string::npos) << out;
}

// Freeing each page once it is painted changes no byte, also where a tagged
// link's annotation text is read from its fragments.
TEST(LaidOut, WritingFromPagesItFreesGivesTheSameFile) {
  emit::EmitOptions options;
  options.pdf_ua = true;
  options.title = "Report";
  auto pages = laid_out_report();
  const std::string kept = test::build(pages, options);
  const size_t count = pages.size();
  // After this call the vector keeps its length, but each page's body, footer and footnotes must
  // be empty. The output must still match the bytes built from pages that were kept.
  const std::string freed = emit::document::build_and_free(std::move(pages), options, image::NoImages{});
  EXPECT_EQ(freed, kept);
  ASSERT_EQ(pages.size(), count);
  for (const auto& page : pages) EXPECT_TRUE(page.body.empty() && page.footer.empty() && page.footnotes.empty());
  REQUIRE_PIKEPDF();
  const std::string out = test::pikepdf(test::write_temp("laid_out_freed", freed),
                                        "print(str(pdf.pages[0].Annots[0].Contents))");
  // Even after freeing, the annotation text is still read from the link's own fragments.
  EXPECT_EQ(out, "Go to the end\n");
}

// Two encrypted builds from the same options must each keep their destinations, structure root and
// PDF/A status. Their first identifiers must differ from each other and from the fixed identifier
// the options would give.
TEST(LaidOut, EncryptedPdfAKeepsItsObjectsAndTakesARandomIdentifier) {
  const auto pages = laid_out_report();
  emit::EmitOptions options;
  options.pdf_a = true;
  options.pdf_ua = true;
  options.encryption = emit::encrypt::Encryption{"secret"};
  const std::string first = test::build(pages, options);
  const std::string second = test::build(pages, options);
  REQUIRE_TOOL("/usr/bin/qpdf");
  const std::string path = test::write_temp("laid_out_encrypted", first);
  const std::string other = test::write_temp("laid_out_encrypted_again", second);
  // qpdf must open the file with the password and pass its check, exit status 0.
  EXPECT_EQ(test::run("/usr/bin/qpdf --password=secret --check " + path).status, 0);
  REQUIRE_PIKEPDF();
  const std::string read_back = R"(
print(pdf.is_encrypted, bytes(pdf.trailer.ID[0]).hex())
print(list(pdf.Root.Dests.keys()), pdf.Root.StructTreeRoot.K.S, pdf.open_metadata().pdfa_status)
)";
  const std::string a = test::pikepdf(path, read_back, "secret");
  const std::string b = test::pikepdf(other, read_back, "secret");
  // The first printed line starts with is_encrypted, followed by the identifier in hex.
  EXPECT_NE(a.find("True "), std::string::npos) << a;
  EXPECT_NE(a.find("\n['/end'] /Document 2B\n"), std::string::npos) << a;
  // The first line holds the identifier, so differing first lines mean the two builds drew
  // different identifiers.
  EXPECT_NE(a.substr(0, a.find('\n')), b.substr(0, b.find('\n'))) << "the identifier is random";
  // The identifier that file_identifier derives from the options must not show up in the output.
  EXPECT_EQ(a.find(test::to_hex(emit::pdfa::file_identifier(options))), std::string::npos);
}
