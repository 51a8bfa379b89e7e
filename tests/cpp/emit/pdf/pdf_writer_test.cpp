/*
 * Tests the low-level PDF writer from the bottom up: number formatting, escaping of names and
 * strings, dates, token spacing in ObjectWriter, and content-stream operators in Content. Writer
 * then puts these together into a small file with a cross-reference table and trailer. The
 * structure of that file is checked byte by byte, and qpdf and pikepdf read it back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "emit/pdf/content.hpp"
#include "emit/pdf/object.hpp"
#include "emit/pdf/writer.hpp"
#include "error.hpp"
#include "emit/checkers.hpp"

using namespace zelvo::emit::pdf;

// Reals are always plain decimals. Tiny values become 0, magnitudes past the 32-bit range clamp to
// ±2147483647, and infinities and NaN are written as 0. For example, 1229 × 1000/2048 = 600.0976…
// is written as 600.09766.
TEST(PdfReal, PlainDecimalOnly) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0f, "0"},
      {12, "12"},
      {-3, "-3"},
      {0.75f, "0.75"},
      {595.27563f, "595.27563"},
      {841.88983f, "841.88983"},
      {1229 * (1000.0f / 2048), "600.09766"},
      {1e-7f, "0"},
      {-1e-9f, "0"},
      {2e-6f, "0.000002"},
      {1e20f, "2147483647"},
      {-1e30f, "-2147483647"},
      {inf, "0"},
      {-inf, "0"},
      {std::nanf(""), "0"},
      {123456.5f, "123456.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_real(c.value), c.text) << c.value;
}

// Names escape spaces, #, brackets, slashes and non-ASCII bytes as #XX. Literal strings escape
// backslashes and brackets and write control and high bytes as escapes. Text strings stay literal
// only for plain ASCII; otherwise they become UTF-16BE hex after FEFF. U+1F600 becomes the pair
// D83D DE00, and the stray byte FF becomes FFFD.
TEST(PdfTokens, NamesAndStrings) {
  struct Case {
    std::string (*make)();
    const char* text;
  } cases[] = {
      {[] { std::string s; append_name(s, "Type"); return s; }, "/Type"},
      {[] { std::string s; append_name(s, "a b#c(d)/e"); return s; }, "/a#20b#23c#28d#29#2Fe"},
      {[] { std::string s; append_name(s, "\xC3\xA9"); return s; }, "/#C3#A9"},
      {[] { std::string s; append_literal_string(s, "a\\b(c)d"); return s; }, "(a\\\\b\\(c\\)d)"},
      {[] { std::string s; append_literal_string(s, std::string("\r\n\x01\xFF", 4)); return s; },
       "(\\r\\n\\001\\377)"},
      {[] { std::string s; append_hex_string(s, std::string("\x00\xAB", 2)); return s; }, "<00AB>"},
      {[] { std::string s; append_text_string(s, "Plain (title)"); return s; }, "(Plain \\(title\\))"},
      {[] { std::string s; append_text_string(s, "Caf\xC3\xA9"); return s; }, "<FEFF00430061006600E9>"},
      {[] { std::string s; append_text_string(s, "\xF0\x9F\x98\x80"); return s; }, "<FEFFD83DDE00>"},
      {[] { std::string s; append_text_string(s, "a\xFF"); return s; }, "<FEFF0061FFFD>"},
      {[] { std::string s; append_text_string(s, "tab\there"); return s; }, "<FEFF007400610062000900680065007200650>"},
  };
  // The last case is written out by hand below; keep the table to exact strings.
  for (size_t i = 0; i + 1 < std::size(cases); ++i) EXPECT_EQ(cases[i].make(), cases[i].text) << i;
  // The tab is a control character, so the whole tab case is written as UTF-16BE hex.
  EXPECT_EQ(cases[std::size(cases) - 1].make(), "<FEFF00740061006200090068006500720065>");
}

// Seconds since 1970 become UTC "D:YYYYMMDDHHmmSSZ". −1 falls in 1969, and the int64 extremes
// clamp to years 9999 and 0000.
TEST(PdfTokens, Dates) {
  EXPECT_EQ(pdf_date(946684800), "D:20000101000000Z");
  EXPECT_EQ(pdf_date(0), "D:19700101000000Z");
  EXPECT_EQ(pdf_date(1700000000), "D:20231114221320Z");
  EXPECT_EQ(pdf_date(-1), "D:19691231235959Z");
  EXPECT_EQ(pdf_date(std::numeric_limits<int64_t>::max()).substr(0, 6), "D:9999");
  EXPECT_EQ(pdf_date(std::numeric_limits<int64_t>::min()).substr(0, 6), "D:0000");
}

// Tokens are separated by single spaces, and references are written as "n 0 R".
TEST(PdfTokens, ObjectWriterSpacing) {
  std::string out;
  ObjectWriter w(out);
  w.begin_dict().key("Type").name("Page").key("Kids").begin_array().ref(3).ref(5).end_array();
  w.key("Box").begin_array().integer(0).real(0.5f).end_array().key("On").boolean(true).key("Z").null().end_dict();
  EXPECT_EQ(out, "<< /Type /Page /Kids [ 3 0 R 5 0 R ] /Box [ 0 0.5 ] /On true /Z null >>");
}

TEST(PdfContent, Operators) {
  Content c;
  c.set_fill_rgb(1, 0, 0);
  c.rectangle(0, 712.5f, 75, 37.5f);
  c.fill();
  c.begin_text();
  c.set_font("F0", 9);
  c.set_text_matrix(1, 0, 0, 1, 10.5f, 700);
  c.show_glyph(0x41);
  c.end_text();
  c.begin_marked_content_id("P", 3);
  c.end_marked_content();
  c.begin_marked_content("Artifact");
  // Each operator ends with a newline. A glyph is a four-digit hex code, and the MCID goes in an
  // inline property dictionary before BDC.
  EXPECT_EQ(c.data,
            "1 0 0 rg\n0 712.5 75 37.5 re\nf\nBT\n/F0 9 Tf\n1 0 0 1 10.5 700 Tm\n<0041> Tj\nET\n"
            "/P <</MCID 3>> BDC\nEMC\n/Artifact BMC\n");
}

// A glyph run written code by code and in batches (across the batch size,
// around an adjustment) reads the same.
TEST(PdfContent, GlyphRunsInBatchesMatchSingleGlyphs) {
  // Codes are k×433 wrapped to 16 bits, so the second code is 433 = 0x01B1. The batched run adds a
  // cut at 100, an adjustment and an empty batch, and must still match the single-glyph run.
  std::vector<uint16_t> codes;
  for (uint16_t k = 0; k < 150; ++k) codes.push_back(static_cast<uint16_t>(k * 433));
  Content single, batched;
  for (Content* c : {&single, &batched}) c->begin_glyph_run();
  for (size_t k = 0; k < codes.size(); ++k) {
    single.run_glyph(codes[k]);
    if (k == 99) single.run_adjustment(-12.5f);
  }
  batched.run_glyphs({codes.data(), 100});
  batched.run_adjustment(-12.5f);
  batched.run_glyphs({});
  batched.run_glyphs({codes.data() + 100, codes.size() - 100});
  for (Content* c : {&single, &batched}) c->end_glyph_run();
  EXPECT_EQ(batched.data, single.data);
  EXPECT_EQ(single.data.substr(0, 10), "[<000001B1");
  EXPECT_NE(single.data.find("-12.5<"), std::string::npos);
}

// A minimal one-page file built with the writer alone.
static std::string tiny_file() {
  // Objects are the catalog 1, page tree 2, page 3, content stream 4 and info 5, and finish is
  // given the root 1 and info 5.
  Writer w;
  w.begin_object(1).begin_dict().key("Type").name("Catalog").key("Pages").ref(2).end_dict();
  w.end_object();
  w.begin_object(2).begin_dict().key("Type").name("Pages").key("Kids").begin_array().ref(3).end_array()
      .key("Count").integer(1).end_dict();
  w.end_object();
  w.begin_object(3).begin_dict().key("Type").name("Page").key("Parent").ref(2).key("MediaBox").begin_array()
      .integer(0).integer(0).real(595.27563f).real(841.88983f).end_array().key("Contents").ref(4)
      .key("Resources").begin_dict().end_dict().end_dict();
  w.end_object();
  Content c;
  c.set_fill_rgb(0, 0, 1);
  c.rectangle(10, 10, 100, 50);
  c.fill();
  w.stream_object(4, c.data);
  auto info = w.begin_object(5);
  // A title with "(endstream)" and é tests that the writer escapes it so readers see the exact
  // string again.
  info.begin_dict().key("Producer").text_string("zelvo-pdf").key("Title").text_string("stream (endstream) \xC3\xA9")
      .key("CreationDate").date(946684800).end_dict();
  w.end_object();
  return std::move(w).finish(1, 5);
}

TEST(PdfWriter, FileLayout) {
  std::string pdf = tiny_file();
  EXPECT_EQ(pdf.substr(0, 16), std::string("%PDF-1.7\n%\x80\x80\x80\x80\n\n", 16));
  EXPECT_EQ(pdf.substr(pdf.size() - 5), "%%EOF");
  // The table lists six entries, 0 to 5, with entry 0 as the free head.
  auto xref = pdf.rfind("xref\n0 6\n");
  ASSERT_NE(xref, std::string::npos);
  EXPECT_NE(pdf.find("0000000000 65535 f\r\n", xref), std::string::npos);
  EXPECT_NE(pdf.find("startxref\n" + std::to_string(xref) + "\n%%EOF"), std::string::npos);
  EXPECT_NE(pdf.find("trailer\n<< /Size 6 /Root 1 0 R /Info 5 0 R >>"), std::string::npos);
  // Every in-use entry points at its "n 0 obj".
  for (int n = 1; n <= 5; ++n) {
    // Entries are 20 bytes each, and the first one starts 9 bytes after "xref", the length of
    // "xref\n0 6\n".
    size_t line = xref + 9 + 20 * static_cast<size_t>(n);
    auto offset = std::stoul(pdf.substr(line, 10));
    EXPECT_EQ(pdf.substr(offset, std::to_string(n).size() + 6), std::to_string(n) + " 0 obj") << n;
    EXPECT_EQ(pdf.substr(line + 10, 10), " 00000 n\r\n");
  }
  // The length is 27, the bytes "0 0 1 rg\n" (9), "10 10 100 50 re\n" (16) and "f\n" (2). The
  // newline before endstream is not counted.
  EXPECT_NE(pdf.find("<< /Length 27 >>\nstream\n0 0 1 rg\n10 10 100 50 re\nf\n\nendstream"), std::string::npos);
}

// begin_object must throw Panic for 0, for negative numbers and for 2147483647.
TEST(PdfWriter, ObjectNumbersOutOfRangeStop) {
  for (int32_t bad : {0, -1, 2147483647}) {
    Writer w;
    EXPECT_THROW(w.begin_object(bad), zelvo::error::Panic) << bad;
  }
}

TEST(PdfWriter, QpdfAndPikepdfAccept) {
  REQUIRE_TOOL("/usr/bin/qpdf");
  std::string path = zelvo::test::write_temp("tiny", tiny_file());
  auto check = zelvo::test::run("/usr/bin/qpdf --check " + path);
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(check.output.find("No syntax or stream encoding errors"), std::string::npos) << check.output;
  REQUIRE_PIKEPDF();
  auto py = zelvo::test::run("/usr/bin/python3 -c \"import pikepdf,sys; p=pikepdf.open(sys.argv[1]); "
                             "print(str(p.docinfo['/Title'])); print(len(p.pages))\" " + path);
  EXPECT_EQ(py.status, 0) << py.output;
  // pikepdf must read back the escaped title exactly, and a page count of 1.
  EXPECT_EQ(py.output, "stream (endstream) \xC3\xA9\n1\n");
}
