/*
 * Tests the PDF/A side of emission: XML escaping and filtering of metadata text, the embedded ICC
 * profile's header, the two XMP packets, XMP dates, and the file identifier. It also builds whole
 * files and reads them back. Files are made with test::build and inspected object by object with
 * object_text, then handed to qpdf and pikepdf. The object numbers asserted below follow from the
 * order the builder writes objects in, so adding an object shifts every later number.
 */
#include <gtest/gtest.h>

#include "emit/pdfa.hpp"
#include "support.hpp"

using namespace zelvo;
using test::build;
using test::face;
using test::object_text;
using test::page_of;
using test::text_line;

namespace {

// Upper-case hexadecimal, two digits per byte with the high nibble first (0xA6 gives "A6"), so the
// result can be matched against the /ID strings the file writes.
std::string hex(const std::array<uint8_t, 16>& bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

// Defaults for everything except pdf_a, so only the PDF/A switch differs from a plain build.
emit::EmitOptions pdf_a_options() {
  emit::EmitOptions options;
  options.pdf_a = true;
  return options;
}

}  // namespace

// push_escaped appends to what is already in out (the leading "x" survives) and leaves multibyte
// UTF-8 such as é untouched.
TEST(PdfA, PushEscapedWritesTheFiveEntities) {
  std::string out = "x";
  emit::pdfa::push_escaped(out, "A & B <C> \"q\" 'a' caf\xC3\xA9");
  EXPECT_EQ(out, "xA &amp; B &lt;C&gt; &quot;q&quot; &apos;a&apos; caf\xC3\xA9");
}

TEST(PdfA, ProfileIsAnRgbMonitorProfileOfVersionTwo) {
  // Checks the ICC header layout. Bytes 0-3 are the size and must equal the stream length. Byte 8
  // is the major version. Bytes 12-23 hold the device class, colour space and connection space.
  // Bytes 36-39 hold the profile signature.
  const auto profile = emit::pdfa::srgb_profile();
  ASSERT_GE(profile.size(), 128u);
  // The size field is big-endian, so byte 0 is shifted by 24 and byte 3 is not shifted.
  const uint32_t declared = uint32_t{profile[0]} << 24 | uint32_t{profile[1]} << 16 | uint32_t{profile[2]} << 8 | profile[3];
  EXPECT_EQ(declared, profile.size());
  EXPECT_EQ(profile[8], 2);
  EXPECT_EQ(std::string(profile.begin() + 12, profile.begin() + 24), "mntrRGB XYZ ");
  EXPECT_EQ(std::string(profile.begin() + 36, profile.begin() + 40), "acsp");
}

// With empty options no dc elements are written, and both dates fall back to 2000-01-01T00:00:00Z,
// which is the xmp_date of 946684800 below.
TEST(PdfA, PacketWithoutDocumentInformation) {
  EXPECT_EQ(emit::pdfa::pdfa_packet({}),
            "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
            "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
            "<rdf:Description rdf:about=\"\"\n"
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
            "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
            "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"\n"
            "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n"
            "<xmp:CreateDate>2000-01-01T00:00:00Z</xmp:CreateDate>\n"
            "<xmp:ModifyDate>2000-01-01T00:00:00Z</xmp:ModifyDate>\n"
            "<pdf:Producer>zelvo-pdf</pdf:Producer>\n"
            "<pdfaid:part>2</pdfaid:part>\n"
            "<pdfaid:conformance>B</pdfaid:conformance>\n"
            "</rdf:Description>\n"
            "</rdf:RDF>\n"
            "</x:xmpmeta>\n"
            "<?xpacket end=\"w\"?>");
  // The UA packet always names a title, using "Untitled" when none is set. It is written on a
  // single line, unlike the PDF/A packet, and its trailer is end="r" rather than end="w".
  const std::string ua = emit::pdfa::ua_packet({});
  EXPECT_NE(ua.find(">Untitled</rdf:li>"), std::string::npos);
  EXPECT_EQ(ua.find('\n'), std::string::npos);
  EXPECT_TRUE(ua.ends_with("<pdfuaid:part>1</pdfuaid:part></rdf:Description></rdf:RDF></x:xmpmeta>"
                           "<?xpacket end=\"r\"?>"));
}

// The PDF/A packet escapes all five entities, while the UA packet leaves the double quote literal.
// The subject goes to dc:description and the keywords to pdf:Keywords. creation_date 1700000000
// becomes 2023-11-14T22:13:20Z for both CreateDate and ModifyDate.
TEST(PdfA, PacketsEscapeTheTitleEachTheirWay) {
  emit::EmitOptions options;
  options.title = "A & B <C> \"q\"";
  options.author = "O'Brien";
  options.subject = "S";
  options.keywords = "k1, k2";
  options.creation_date = 1700000000;
  const std::string a = emit::pdfa::pdfa_packet(options);
  EXPECT_NE(a.find("\n<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">A &amp; B &lt;C&gt; &quot;q&quot;"
                   "</rdf:li></rdf:Alt></dc:title>\n"
                   "<dc:creator><rdf:Seq><rdf:li>O&apos;Brien</rdf:li></rdf:Seq></dc:creator>\n"
                   "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">S</rdf:li></rdf:Alt></dc:description>\n"
                   "<xmp:CreateDate>2023-11-14T22:13:20Z</xmp:CreateDate>\n"
                   "<xmp:ModifyDate>2023-11-14T22:13:20Z</xmp:ModifyDate>\n"
                   "<pdf:Producer>zelvo-pdf</pdf:Producer>\n"
                   "<pdf:Keywords>k1, k2</pdf:Keywords>\n<pdfaid:part>"),
            std::string::npos)
      << a;
  // Same title, but only &, < and > are escaped here.
  EXPECT_NE(emit::pdfa::ua_packet(options).find(">A &amp; B &lt;C&gt; \"q\"</rdf:li>"), std::string::npos);
}

// Seconds since 1970 are formatted in UTC. Negative values count backwards, so -1 gives
// 1969-12-31T23:59:59Z.
TEST(PdfA, DateMatchesTheInformationDictionary) {
  struct Case {
    int64_t seconds;
    const char* xmp;
  } cases[] = {{946684800, "2000-01-01T00:00:00Z"},
               {0, "1970-01-01T00:00:00Z"},
               {-1, "1969-12-31T23:59:59Z"},
               {253402300800, "9999-01-01T00:00:00Z"}};  // year 10000 is written as 9999
  for (const auto& c : cases) EXPECT_EQ(emit::pdfa::xmp_date(c.seconds), c.xmp) << c.seconds;
}

// The identifier depends on the options alone, so the same options always give the same 16 bytes.
// The expected value for empty options pins the exact hash input.
TEST(PdfA, FileIdentifierIsAHashOfTheInformation) {
  EXPECT_EQ(hex(emit::pdfa::file_identifier({})), "A6775FF1BE198DB47C0BA8D5B5D16AB7");
  emit::EmitOptions a, b;
  a.title = "ab";
  // If fields were simply concatenated, title "ab" and author "ab" would hash alike; the differing
  // result shows the field boundary takes part in the hash.
  b.author = "ab";  // the same bytes in another field
  EXPECT_NE(hex(emit::pdfa::file_identifier(a)), hex(emit::pdfa::file_identifier(b)));
  EXPECT_EQ(hex(emit::pdfa::file_identifier(a)), hex(emit::pdfa::file_identifier(a)));
}

// A full PDF/A build. Both halves of /ID equal file_identifier(options). The catalog refers to
// metadata 12 and to an output intent whose profile is object 11. /Size 13 counts objects 0 to 12.
TEST(PdfA, ConformingFileCarriesIntentMetadataAndIdentifier) {
  auto options = pdf_a_options();
  options.title = "Caf\xC3\xA9 report";
  options.author = "Ann";
  options.creation_date = 1700000000;
  const std::string pdf = build({page_of({text_line(face("Inter"), "Hello", 10, 10)})}, options);
  const std::string id = hex(emit::pdfa::file_identifier(options));
  EXPECT_NE(pdf.find("/ID [<" + id + "> <" + id + ">]"), std::string::npos);
  // Page 3, content 4, font 5-9, info 10, profile 11, metadata 12.
  EXPECT_NE(object_text(pdf, 1).find("/Metadata 12 0 R /OutputIntents [ << /Type /OutputIntent /S /GTS_PDFA1"
                                     " /OutputConditionIdentifier (sRGB IEC61966-2.1) /OutputCondition"
                                     " (sRGB IEC61966-2.1) /Info (sRGB IEC61966-2.1) /DestOutputProfile 11 0 R >> ]"),
            std::string::npos)
      << object_text(pdf, 1);
  // The profile stream declares three components and a CalRGB alternate with D65 white point and
  // gamma 2.2.
  EXPECT_NE(object_text(pdf, 11).find(" /N 3 /Alternate [ /CalRGB << /WhitePoint [ 0.9505 1 1.0888 ] /Gamma"
                                      " [ 2.2 2.2 2.2 ] /Matrix [ 0.4124 0.2126 0.0193 0.3576 0.715 0.1192 0.1805"
                                      " 0.0722 0.9505 ] >> ] /Range [ 0 1 0 1 0 1 ] >>"),
            std::string::npos)
      << object_text(pdf, 11).substr(0, 300);
  EXPECT_NE(pdf.find("/Size 13 "), std::string::npos);

  // The checks that follow need qpdf and then pikepdf, so they depend on those tools being
  // present.
  REQUIRE_TOOL("/usr/bin/qpdf");
  const std::string path = test::write_temp("pdfa", pdf);
  EXPECT_EQ(test::qpdf_check(path), "");
  REQUIRE_PIKEPDF();
  // Reads back what a validator would look at. The profile's own size field matches its length,
  // the information dictionary date D:20231114221320Z agrees with the XMP date, and pikepdf
  // reports the file as "2B".
  EXPECT_EQ(test::pikepdf(path, R"(
intent = pdf.Root.OutputIntents[0]
profile = intent.DestOutputProfile.read_bytes()
print(intent.S, str(intent.OutputConditionIdentifier), len(profile) == int.from_bytes(profile[:4], 'big'))
print(str(pdf.docinfo.Title), str(pdf.docinfo.CreationDate))
meta = pdf.open_metadata()
print(meta['dc:title'], meta['dc:creator'], meta['xmp:CreateDate'], meta['pdf:Producer'])
print(meta['pdfaid:part'], meta['pdfaid:conformance'], meta.pdfa_status)
)"),
            "/GTS_PDFA1 sRGB IEC61966-2.1 True\n"
            "Caf\xC3\xA9 report D:20231114221320Z\n"
            "Caf\xC3\xA9 report ['Ann'] 2023-11-14T22:13:20Z zelvo-pdf\n"
            "2 B 2B\n");
}

// With both PDF/A and tagging there is one metadata stream, object 13, carrying pdfaid part 2 and
// pdfuaid part 1. The link annotation gets /F 4, the print flag. /Size 18 counts objects 0 to 17.
TEST(PdfA, WithTaggingOnePacketCarriesBothIdentifications) {
  auto options = pdf_a_options();
  options.pdf_ua = true;
  auto page = page_of({text_line(face("Inter"), "x", 0, 0)});
  page.body[0].xref.link = "x";
  const std::string pdf = build({page}, options);
  // Page 3, content 4, font 5-9, info 10, annotation 11, profile 12,
  // metadata 13, tree root 14, document 15, the link's element 16, parent
  // array 17; no second packet.
  const std::string catalog = object_text(pdf, 1);
  EXPECT_NE(catalog.find("/Metadata 13 0 R"), std::string::npos) << catalog;
  EXPECT_NE(catalog.find("/StructTreeRoot 14 0 R"), std::string::npos);
  EXPECT_NE(object_text(pdf, 11).find("/Subtype /Link /F 4 "), std::string::npos) << object_text(pdf, 11);
  const std::string packet = object_text(pdf, 13);
  EXPECT_NE(packet.find("<pdfaid:part>2</pdfaid:part>"), std::string::npos);
  EXPECT_NE(packet.find("<pdfuaid:part>1</pdfuaid:part>"), std::string::npos);
  EXPECT_NE(pdf.find("/Size 18 "), std::string::npos);
  CHECK_WITH_QPDF("pdfa_ua", pdf);
}

// Title text is filtered the same way in both packets before escaping.
TEST(PdfA, PacketsLeaveOutWhatXmlCannotHold) {
  emit::EmitOptions options;
  // C0 controls (NUL among them) other than tab, and U+FFFF and U+FFFE, go;
  // U+FFFD stays.
  options.title = std::string("a\x01" "b\tc\x1F\0" "d\xEF\xBF\xBF\xEF\xBF\xBE" "e\xEF\xBF\xBD", 18);
  std::string escaped;
  emit::pdfa::push_escaped(escaped, *options.title);
  EXPECT_EQ(escaped, "ab\tcde\xEF\xBF\xBD");
  EXPECT_NE(emit::pdfa::ua_packet(options).find(">ab\tcde\xEF\xBF\xBD</rdf:li>"), std::string::npos);
  options.pdf_ua = true;
  // With pdf_ua set the PDF/A packet carries a title element, and after the reset it falls back to
  // "Untitled". Without pdf_ua and without a title it has no dc:title at all, as the first packet
  // test shows.
  EXPECT_NE(emit::pdfa::pdfa_packet(options).find(">ab\tcde\xEF\xBF\xBD</rdf:li>"), std::string::npos);
  options.title.reset();
  EXPECT_NE(emit::pdfa::pdfa_packet(options).find(">Untitled</rdf:li>"), std::string::npos);
  // A carriage return is kept as a reference, which a parser does not turn
  // into a line feed; the information dictionary's text drops what the
  // packet drops.
  escaped.clear();
  emit::pdfa::push_escaped(escaped, "a\r\nb");
  // The CR is escaped as &#xD; while the LF stays literal.
  EXPECT_EQ(escaped, "a&#xD;\nb");
  // xml_representable only drops characters and does not escape. The 8 bytes keep a, the raw CR
  // and b, and lose \x01, NUL and U+FFFE.
  EXPECT_EQ(emit::pdfa::xml_representable(std::string("a\x01\r\0b\xEF\xBF\xBE", 8)), "a\rb");
}

// Without pdf_a there is no /ID, no output intent, and link annotations carry no print flag.
TEST(PdfA, PlainFileHasNoIdentifierAndNoPrintFlag) {
  auto page = page_of({text_line(face("Inter"), "x", 0, 0)});
  page.body[0].xref.link = "x";
  const std::string pdf = build({page});
  EXPECT_EQ(pdf.find("/ID"), std::string::npos);
  EXPECT_EQ(pdf.find("/OutputIntents"), std::string::npos);
  EXPECT_EQ(pdf.find("/F 4"), std::string::npos);
}
