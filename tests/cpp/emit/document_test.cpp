/*
 * Tests emit::document::build, which turns paginated pages of fragments into PDF bytes. Most tests
 * look up objects by number with object_text, which inflates Flate streams, and match exact
 * operator and dictionary text, so they pin the object layout: catalog 1, page tree 2, a page and
 * its content stream per page, then fonts, then the information dictionary. Where qpdf, the
 * poppler tools or pikepdf are installed, the same bytes are also read by them for validity,
 * extracted text, fonts and glyph positions; otherwise those tests skip.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <sstream>

#include "checkers.hpp"
#include "emit/document.hpp"
#include "emit/fonts.hpp"
#include "emit/tounicode.hpp"
#include "error.hpp"
#include "fixtures.hpp"

using namespace zelvo;
using test::box;
using test::face;
using test::object_text;
using test::page_of;
using test::text_line;

namespace {

// Every test here builds without images, through image::NoImages.
std::string build(const std::vector<paginate::Page>& pages, const emit::EmitOptions& options = {}) {
  return emit::document::build(pages, options, image::NoImages{});
}

std::string pdftotext(const std::string& path) {
  return test::run("/usr/bin/pdftotext -enc UTF-8 " + path + " -").output;
}

// Empty on success, otherwise qpdf's full output, so a failing EXPECT_EQ prints the report.
std::string qpdf_check(const std::string& path) {
  auto r = test::run("/usr/bin/qpdf --check " + path);
  return r.status == 0 ? "" : r.output;
}

// A report-like document: headings and paragraphs in several families and
// styles, coloured boxes with borders, three pages.
std::vector<paginate::Page> report() {
  // Bold Inter is a face apart from regular Inter, so the report embeds five fonts.
  const auto& serif = face("Liberation Serif");
  const auto& inter = face("Inter");
  const auto& inter_bold = face("Inter", 700);
  const auto& serif_italic = face("Liberation Serif", 400, true);
  const auto& mono = face("IBM Plex Mono");
  layout::value::BorderSide red{2, layout::value::Rgba{200, 0, 0, 255}};
  std::vector<paginate::Page> pages;
  for (uint32_t n = 1; n <= 3; ++n) {
    std::vector<layout::fragment::Fragment> body;
    auto section = box(75, 75, 640, 200, layout::value::Rgba{230, 240, 255, 255}, {red, red, red, red});
    section.children.push_back(text_line(inter_bold, "Quarterly report " + std::to_string(n), 80, 80, 24));
    section.children.push_back(text_line(serif, "Revenue grew by 12% in the caf\xC3\xA9 segment.", 80, 120));
    section.children.push_back(text_line(serif_italic, "Figures are preliminary.", 80, 150));
    section.children.push_back(text_line(inter, "Total: 1,234.50 EUR", 80, 180, 16, {0, 128, 0, 255}));
    section.children.push_back(text_line(mono, "id = 0x2A;", 80, 210, 12));
    body.push_back(std::move(section));
    pages.push_back(page_of(std::move(body), n));
  }
  return pages;
}

}  // namespace

TEST(Document, ZeroPages) {
  std::string pdf = build({});
  EXPECT_NE(pdf.find("2 0 obj\n<< /Type /Pages /Kids [ ] /Count 0 >>"), std::string::npos);
  EXPECT_NE(object_text(pdf, 3).find("/Producer (zelvo-pdf) /CreationDate (D:20000101000000Z)"), std::string::npos);
  EXPECT_NE(pdf.find("/Size 4 /Root 1 0 R /Info 3 0 R >>"), std::string::npos);
  EXPECT_EQ(pdf.find("/ID"), std::string::npos);
  REQUIRE_TOOL("/usr/bin/qpdf");
  EXPECT_EQ(qpdf_check(test::write_temp("zero", pdf)), "");
}

TEST(Document, DecorationsPaintBackgroundsAndBorders) {
  paginate::Page page;
  page.geometry.height = 1000;
  page.body.push_back(box(0, 0, 100, 50, layout::value::Rgba{255, 0, 0, 0}));  // alpha is ignored
  layout::value::BorderSide none{0, layout::value::Rgba{0, 0, 255, 255}};
  layout::value::BorderSide black{2, std::nullopt};
  page.body.push_back(box(10, 20, 40, 40, std::nullopt, {black, none, none, none}));
  std::string pdf = build({page});
  std::string content = object_text(pdf, 4);
  // Page units map to points by 0.75, with y flipped against the 750-point height: the 100 by 50
  // box at 0, 0 becomes 0 712.5 75 37.5. The 2-unit top border of the box at 10, 20 becomes a 30
  // by 1.5 strip at 7.5 and 750 − 22 × 0.75 = 733.5, filled black because that side has no colour.
  EXPECT_NE(content.find("1 0 0 rg\n0 712.5 75 37.5 re\nf\n0 0 0 rg\n7.5 733.5 30 1.5 re\nf\nendstream"),
            std::string::npos)
      << content;
  // A zero-width side is not painted, even with a colour.
  EXPECT_EQ(content.find("0 0 1 rg"), std::string::npos);
  std::string page_obj = object_text(pdf, 3);
  EXPECT_NE(page_obj.find("/Resources << /Font << >> /XObject << >> >>"), std::string::npos) << page_obj;
}

TEST(Document, PagesKeepTheirOwnGeometry) {
  auto a4 = page_of({});
  auto landscape = page_of({}, 2);
  landscape.geometry.width = 1122.5198f;
  landscape.geometry.height = 793.7008f;
  std::string pdf = build({a4, landscape});
  // The landscape height 793.7008 × 0.75 gives the 595.27563 in its box, the first page's width,
  // so each page keeps its own geometry.
  EXPECT_NE(object_text(pdf, 3).find("/MediaBox [ 0 0 595.27563 841.88983 ]"), std::string::npos);
  EXPECT_NE(object_text(pdf, 5).find("/MediaBox [ 0 0 841.88983 595.27563 ]"), std::string::npos);
  // An empty page has an empty content stream.
  EXPECT_NE(object_text(pdf, 4).find("/FlateDecode >>\nstream\n\nendstream"), std::string::npos);
}

TEST(Document, CmykFills) {
  struct Case {
    layout::value::Rgba color;
    const char* op;
  } cases[] = {{{0, 0, 0, 255}, "0 0 0 1 k"}, {{255, 255, 255, 255}, "0 0 0 0 k"}, {{255, 0, 0, 255}, "0 1 1 0 k"}};
  emit::EmitOptions options;
  options.cmyk = true;
  // With cmyk set, black fills only K, white fills nothing, and pure red becomes full magenta and
  // yellow.
  for (const auto& c : cases) {
    std::string pdf = build({page_of({box(0, 0, 10, 10, c.color)})}, options);
    EXPECT_NE(object_text(pdf, 4).find(c.op), std::string::npos) << c.op;
  }
}

TEST(Document, InformationDictionary) {
  emit::EmitOptions options;
  options.title = "Plain (ASCII) title";
  options.author = "Ren\xC3\xA9";
  options.subject = "a\\b";
  options.creation_date = 1700000000;
  std::string info = object_text(build({}, options), 3);
  // ASCII text goes in a literal string with parentheses and backslashes escaped; text with a
  // non-ASCII character becomes a UTF-16BE hex string behind the FEFF byte-order mark.
  // creation_date is Unix seconds, printed in UTC with a Z suffix.
  EXPECT_NE(info.find("/Producer (zelvo-pdf) /Title (Plain \\(ASCII\\) title) /Author <FEFF00520065006E00E9> "
                      "/Subject (a\\\\b) /CreationDate (D:20231114221320Z)"),
            std::string::npos)
      << info;
}

TEST(Document, NonFiniteGeometryStaysReadable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  paginate::Page page;
  page.geometry.width = inf;
  page.body.push_back(box(nan, 1e30f, inf, -inf, layout::value::Rgba{1, 2, 3, 255}));
  page.body.push_back(text_line(face("Inter"), "x", nan, nan, inf));
  std::string pdf = build({page});
  const std::string painted = object_text(pdf, 3) + object_text(pdf, 4);
  // Neither the page dictionary nor its content may hold nan, inf or exponent notation, which PDF
  // numbers do not allow, and qpdf must still read the file.
  for (const char* bad : {"nan", "inf", "e+", "e-"}) EXPECT_EQ(painted.find(bad), std::string::npos) << bad;
  REQUIRE_TOOL("/usr/bin/qpdf");
  EXPECT_EQ(qpdf_check(test::write_temp("nonfinite", pdf)), "");
}

TEST(Document, DeepTreesDoNotExhaustTheStack) {
  layout::fragment::Fragment root = box(0, 0, 10, 10, layout::value::Rgba{0, 0, 0, 255});
  layout::fragment::Fragment* leaf = &root;
  for (int i = 0; i < 200000; ++i) {
    leaf->children.push_back(box(0, 0, 1, 1, std::nullopt));
    leaf = &leaf->children.back();
  }
  leaf->children.push_back(text_line(face("Inter"), "deep", 0, 0));
  // The 200,000 nested boxes must be painted without recursing per level, and the text at the
  // bottom still gets its Type0 font.
  std::string pdf = build({page_of({std::move(root)})});
  EXPECT_NE(pdf.find("/Subtype /Type0"), std::string::npos);
}

TEST(Document, ReportPassesCheckersAndExtractsItsText) {
  auto pages = report();
  std::string pdf = build(pages);
  // build must be deterministic: the same pages give the same bytes.
  EXPECT_EQ(pdf, build(pages)) << "a repeated render must be byte-identical";
  REQUIRE_TOOL("/usr/bin/qpdf");
  std::string path = test::write_temp("report", pdf);
  EXPECT_EQ(qpdf_check(path), "");

  REQUIRE_TOOL("/usr/bin/pdftotext");
  // The extracted text is the document's text, line for line and page for page.
  std::string expected;
  // pdftotext gives one line per text_line, then a blank line and a form feed at the end of each
  // page.
  for (int n = 1; n <= 3; ++n)
    expected += "Quarterly report " + std::to_string(n) +
                "\nRevenue grew by 12% in the caf\xC3\xA9 segment.\nFigures are preliminary.\n"
                "Total: 1,234.50 EUR\nid = 0x2A;\n\n\f";
  EXPECT_EQ(pdftotext(path), expected);

  REQUIRE_TOOL("/usr/bin/pdfinfo");
  auto info = test::run("/usr/bin/pdfinfo " + path).output;
  EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
  EXPECT_NE(info.find("PDF version:     1.7"), std::string::npos) << info;
  EXPECT_NE(info.find("Producer:        zelvo-pdf"), std::string::npos) << info;

  REQUIRE_TOOL("/usr/bin/pdffonts");
  auto fonts = test::run("/usr/bin/pdffonts " + path).output;
  // Five faces (bold Inter is a face of the family Inter), each an embedded
  // subset with a ToUnicode map.
  std::regex row(R"(([A-Z]{6})\+(\S+)\s+(CID .+?)\s+Identity-H\s+yes\s+yes\s+yes)");
  std::vector<std::string> names;
  // Each pdffonts row must show a six-letter subset tag, a plus sign, the PostScript name, a CID
  // type, Identity-H and yes for embedded, subset and ToUnicode. Names come in first-use order:
  // bold Inter, serif, italic serif, Inter, mono.
  for (std::sregex_iterator it(fonts.begin(), fonts.end(), row), end; it != end; ++it) names.push_back((*it)[2]);
  EXPECT_EQ(names, (std::vector<std::string>{"Inter", "LiberationSerif", "LiberationSerif", "Inter",
                                             "IBMPlexMono"}))
      << fonts;
  EXPECT_NE(fonts.find("CID Type 0C (OT)"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("CID TrueType"), std::string::npos) << fonts;
}

TEST(Document, ObjectNumberingAndFontObjects) {
  auto pages = report();
  std::string pdf = build(pages);
  // Three pages: pages at 3, 5, 7; fonts from 9, five objects each; info after them.
  EXPECT_NE(object_text(pdf, 7).find("/Type /Page "), std::string::npos);
  // Each face takes five objects from z = 9 + 5k: the Type0 font at z, its CID font at z + 1, the
  // descriptor at z + 2, the font program at z + 3 and the ToUnicode map at z + 4, so five faces
  // end at 33, the info dictionary is 34 and /Size is 35.
  for (int k = 0; k < 5; ++k) {
    int z = 9 + 5 * k;
    EXPECT_NE(object_text(pdf, z).find("/Subtype /Type0"), std::string::npos) << k;
    EXPECT_NE(object_text(pdf, z).find("/DescendantFonts [ " + std::to_string(z + 1) + " 0 R ] /ToUnicode " +
                                       std::to_string(z + 4) + " 0 R"),
              std::string::npos);
    EXPECT_NE(object_text(pdf, z + 2).find("/Type /FontDescriptor"), std::string::npos) << k;
    EXPECT_NE(object_text(pdf, z + 4).find("begincmap"), std::string::npos) << k;
    // Every page lists every font.
    for (int p : {3, 5, 7})
      EXPECT_NE(object_text(pdf, p).find("/F" + std::to_string(k) + " " + std::to_string(z) + " 0 R"),
                std::string::npos);
  }
  EXPECT_NE(object_text(pdf, 34).find("/Producer (zelvo-pdf)"), std::string::npos);
  EXPECT_NE(pdf.find("/Size 35 /Root 1 0 R /Info 34 0 R"), std::string::npos);
  // Inter (CFF outlines) and Liberation Serif (TrueType).
  EXPECT_NE(object_text(pdf, 10).find("/Subtype /CIDFontType0"), std::string::npos);
  EXPECT_NE(object_text(pdf, 11).find("/FontFile3 12 0 R"), std::string::npos);
  EXPECT_NE(object_text(pdf, 12).find("/Subtype /OpenType"), std::string::npos);
  EXPECT_NE(object_text(pdf, 15).find("/Subtype /CIDFontType2"), std::string::npos);
  EXPECT_NE(object_text(pdf, 16).find("/FontFile2 17 0 R"), std::string::npos);
  // /Length comes first, so a search for "/Length" never lands on /Length1,
  // which gives the size of the inflated program.
  std::smatch lengths;
  std::string program = object_text(pdf, 17);
  ASSERT_TRUE(std::regex_search(program, lengths,
                                std::regex(R"(^17 0 obj\n<< /Length (\d+) /Filter /FlateDecode /Length1 (\d+) >>)")))
      << program.substr(0, 80);
  // Length1 must equal the inflated program's length; object_text has inflated the data, so that
  // is the text's size less everything through ">>\nstream\n" (10 bytes) and the trailing
  // "\nendstream\n" (11 bytes).
  EXPECT_EQ(std::to_string(program.size() - program.find(">>\nstream\n") - 10 - 11), lengths[2].str());
  EXPECT_NE(object_text(pdf, 9).find("/BaseFont /MAAAAA+Inter"), std::string::npos) << object_text(pdf, 9);
}

TEST(Document, PikepdfReadsWidthsAndMaps) {
  REQUIRE_PIKEPDF();
  const auto& serif = face("Liberation Serif");
  std::string path = test::write_temp("widths", build({page_of({text_line(serif, "AVA", 10, 10)})}));
  // The CID font's widths agree with the face's advances for every painted code.
  std::string script =
      "import pikepdf,sys\n"
      "p=pikepdf.open(sys.argv[1])\n"
      "f=p.pages[0].Resources.Font.F0\n"
      "d=f.DescendantFonts[0]\n"
      "w=d.W\n"
      "print(int(w[0]), ' '.join(str(float(x)) for x in w[1]))\n"
      "print(str(f.BaseFont), str(d.FontDescriptor.Flags))\n"
      "print(p.trailer.Info.Producer)\n";
  auto r = test::run("/usr/bin/python3 -c \"" + script + "\" " + path);
  ASSERT_EQ(r.status, 0) << r.output;
  // PDF widths are in thousandths of the font size, so each advance in font units is scaled by
  // 1000 / units_per_em.
  const float s = 1000.0f / serif.metrics.units_per_em;
  auto a = *serif.glyph_index(U'A'), v = *serif.glyph_index(U'V');
  // Five characters let Python's and C++'s printing of one width agree: 500.0 prints "500.0" in
  // Python and "500.000000" here, and both start "500.0".
  auto fmt = [](float x) { return std::to_string(x).substr(0, 5); };
  EXPECT_EQ(r.output.substr(0, 2), "0 ");
  EXPECT_NE(r.output.find(fmt(serif.glyph_advance(0) * s)), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(fmt(serif.glyph_advance(a) * s)), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(fmt(serif.glyph_advance(v) * s)), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("+LiberationSerif 32\nzelvo-pdf"), std::string::npos) << r.output;
}

TEST(Document, CopiedTextFollowsTheShapedClusters) {
  REQUIRE_TOOL("/usr/bin/pdftotext");
  const std::string source = "1970-01-01 23:59:59 -> fi";
  std::string path = test::write_temp("clusters", build({page_of({text_line(face("Inter"), source, 10, 10)})}));
  std::string text = pdftotext(path);
  // The copied text must match the source exactly, including "->" and "fi", which shaping may
  // merge into single glyphs that the ToUnicode map has to read back as their letters.
  EXPECT_EQ(text.substr(0, text.find('\n')), source) << text;
}

TEST(Document, CompositeGlyphsKeepTheirComponents) {
  REQUIRE_TOOL("/usr/bin/pdftoppm");
  const auto& serif = face("Liberation Serif");
  auto render = [&](const std::string& word, const std::string& name) {
    std::string path = test::write_temp(name, build({page_of({text_line(serif, word, 10, 10, 64)})}));
    // A small gray crop at 30 dpi is enough to tell glyphs apart; if the accent component were
    // lost, "é" would render exactly as "e".
    return test::run("/usr/bin/pdftoppm -r 30 -gray -x 0 -y 0 -W 120 -H 60 " + path).output;
  };
  EXPECT_NE(render("\xC3\xA9", "e_acute"), render("e", "e_plain")) << "\"\xC3\xA9\" is drawn as \"e\"";
  REQUIRE_TOOL("/usr/bin/pdftotext");
  std::string text = pdftotext(test::write_temp("e_acute", build({page_of({text_line(serif, "\xC3\xA9t\xC3\xA9", 10, 10)})})));
  EXPECT_EQ(text.substr(0, text.find('\n')), "\xC3\xA9t\xC3\xA9");
}

TEST(Document, TextWatermarkIsRegisteredAndDrawnFirst) {
  emit::EmitOptions options;
  emit::watermark::TextWatermark mark{"DRAFT", face("Roboto", 700), 60, {200, 200, 200, 255}, 0.25f, 45};
  options.watermark = mark;
  std::string pdf = build({page_of({text_line(face("Inter"), "Body", 10, 10)})}, options);
  EXPECT_NE(object_text(pdf, 3).find("/ExtGState << /GSwm << /Type /ExtGState /ca 0.25 >> >>"), std::string::npos);
  std::string content = object_text(pdf, 4);
  // The watermark's graphics state, opacity 0.25, is set right after the 7-byte "stream\n", before
  // any page content.
  EXPECT_EQ(content.find("q\n/GSwm gs\n"), content.find("stream\n") + 7) << content;
  // The pages' faces come first in the store, the watermark's face after them.
  EXPECT_EQ(content.find("/F1 "), content.find("BT\n") + 3) << content;
  REQUIRE_TOOL("/usr/bin/qpdf");
  EXPECT_EQ(qpdf_check(test::write_temp("watermark", pdf)), "");
}

TEST(Document, TaggedPaintingNumbersMarkedContent) {
  emit::EmitOptions options;
  options.pdf_ua = true;
  auto page = page_of({box(0, 0, 10, 10, layout::value::Rgba{1, 1, 1, 255}), text_line(face("Inter"), "a", 0, 0)});
  page.header.push_back(text_line(face("Inter"), "h", 0, 0));
  page.footnotes.push_back(text_line(face("Inter"), "n", 0, 0));
  std::string content = object_text(build({page}, options), 4);
  std::regex marks(R"((/Artifact BMC|/P <</MCID \d+>> BDC))");
  std::vector<std::string> seen;
  for (std::sregex_iterator it(content.begin(), content.end(), marks), end; it != end; ++it) seen.push_back((*it)[1]);
  // Under pdf_ua the background box and the header are artifacts, while body text and footnote
  // text are tagged paragraphs with MCIDs counted up from 0 in painting order.
  EXPECT_EQ(seen, (std::vector<std::string>{"/Artifact BMC", "/P <</MCID 0>> BDC", "/Artifact BMC",
                                            "/P <</MCID 1>> BDC"}));
}

TEST(Document, TextWithoutAFontFileStillWrites) {
  layout::fragment::Fragment f;
  f.rect = {10, 10, 50, 20};
  static const text::font::FontFace faceless;
  f.content = layout::fragment::Text{{{0, 12, 3}}, &faceless, 12, {}, {}};
  std::string pdf = build({page_of({f})});
  EXPECT_NE(object_text(pdf, 4).find("[<0003>] TJ"), std::string::npos) << "glyph 3 is kept as its own code";
  REQUIRE_TOOL("/usr/bin/qpdf");
  EXPECT_EQ(qpdf_check(test::write_temp("faceless", pdf)), "");
}

// A reader's view of the text: every glyph's pen position, computed from
// the Tm and TJ operands and the widths of /W, as pikepdf parses them.
constexpr const char* kGlyphPositions = R"(import sys, pikepdf
pdf = pikepdf.open(sys.argv[1])
page = pdf.pages[0]
widths = {}
for name, font in page.Resources.Font.items():
    w, table, i = font.DescendantFonts[0].W, {}, 0
    while i < len(w):
        if isinstance(w[i + 1], pikepdf.Array):
            for k, v in enumerate(w[i + 1]):
                table[int(w[i]) + k] = float(v)
            i += 2
        else:
            for c in range(int(w[i]), int(w[i + 1]) + 1):
                table[c] = float(w[i + 2])
            i += 3
    widths[name] = table
runs = 0
for operands, op in pikepdf.parse_content_stream(page):
    op = str(op)
    if op == 'Tf':
        table, size = widths[str(operands[0])], float(operands[1])
    elif op == 'Tm':
        x, y = float(operands[4]), float(operands[5])
        runs += 1
    elif op in ('TJ', 'Tj'):
        for item in (operands[0] if op == 'TJ' else [operands[0]]):
            if isinstance(item, pikepdf.String):
                b = bytes(item)
                for k in range(0, len(b), 2):
                    print('%.6f %.6f' % (x, y))
                    x += table[b[k] << 8 | b[k + 1]] * size / 1000
            else:
                x -= float(item) * size / 1000
print('runs', runs)
)";

TEST(Document, GlyphRunsPlaceEveryGlyphWhereLayoutPutIt) {
  REQUIRE_PIKEPDF();
  // A long justified line: the spaces widened, one pair kerned tighter, one
  // glyph raised off the baseline (a run of its own), and a glyph at a
  // fractional position that the widths alone would miss.
  std::string line;
  for (int k = 0; k < 40; ++k) line += "Quarterly AVAT figures, ";
  auto fragment = text_line(face("Liberation Serif"), line, 31.3f, 47.9f, 13.7f);
  auto& glyphs = std::get<layout::fragment::Text>(fragment.content).glyphs;
  const auto space = *face("Liberation Serif").glyph_index(U' ');
  float widen = 0;
  // Widening is cumulative: every glyph after the nth space moves right by n × 2.371, as
  // justification would place it.
  for (size_t i = 0; i < glyphs.size(); ++i) {
    if (glyphs[i].glyph_id == space) widen += 2.371f;
    glyphs[i].x += widen;
  }
  glyphs[5].x -= 0.4f;
  glyphs[17].y -= 3.0f;
  glyphs[30].x += 0.0123f;
  const paginate::Page page = page_of({fragment});
  const std::string path = test::write_temp("glyph_runs", build({page}));

  // The script reads each font's /W in both forms, a start code with a list or a code range with
  // one width, restarts the pen at every Tm, advances it by width × size / 1000 per two-byte code
  // and moves it back by each TJ number × size / 1000.
  std::string script_path = path + ".py";
  std::ofstream(script_path) << kGlyphPositions;
  auto r = test::run("/usr/bin/python3 " + script_path + " " + path);
  ASSERT_EQ(r.status, 0) << r.output;
  std::istringstream in(r.output);
  // Page height in points, used to flip layout's downward y.
  const float height = page.geometry.height * 0.75f;
  size_t count = 0;
  double worst = 0;
  std::string first;
  while (in >> first && first != "runs") {
    double x = std::stod(first), y;
    in >> y;
    ASSERT_LT(count, glyphs.size());
    const auto& g = glyphs[count++];
    // Each printed pen position is compared with the layout's, scaled by 0.75 and flipped, and the
    // worst error over the line must stay under a thousandth of a point.
    worst = std::max({worst, std::fabs(x - (fragment.rect.x + g.x) * 0.75f),
                      std::fabs(y - (height - (fragment.rect.y + g.y) * 0.75f))});
  }
  EXPECT_EQ(count, glyphs.size()) << "every glyph is written";
  EXPECT_LT(worst, 0.001) << "points";
  int runs = 0;
  in >> runs;
  EXPECT_EQ(runs, 3) << "one run, the raised glyph's, then the rest of the line";
}
