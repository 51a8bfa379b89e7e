// What every reader of UTF-8 in the library makes of malformed input. The
// shared decoder, the PDF text strings and ToUnicode maps and line layout
// read one U+FFFD per maximal malformed prefix; the template engine, whose
// strings keep the bytes they were given, reads one foreign character per
// byte and writes each back unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "emit/pdf/object.hpp"
#include "emit/tounicode.hpp"
#include "layout/helpers.hpp"
#include "template/engine/engine.hpp"
#include "unicode.hpp"

namespace {

using namespace zelvo;

std::string code_points(const std::u32string& text) {
  std::string out;
  char buf[16];
  for (char32_t c : text) {
    std::snprintf(buf, sizeof buf, "%s%X", out.empty() ? "" : " ", static_cast<unsigned>(c));
    out += buf;
  }
  return out;
}

std::u32string decode_all(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) out += unicode::next(text, i);
  return out;
}

size_t laid_out_glyphs(const std::string& text) {
  const auto laid = layout_test::lay_out({layout_test::el("p", {}, {layout_test::text(text)})});
  size_t glyphs = 0;
  for (const auto* f : layout_test::text_fragments(laid.root)) glyphs += f->text()->glyphs.size();
  return glyphs;
}

std::string engine_output(const std::string& text) {
  template_::engine::Options options;
  options.autoescape = [](std::string_view) { return false; };
  template_::engine::Environment env(options);
  const std::string source = "{% set s = \"" + text +
                             "\" %}{{ s | upper }}|{{ s | length }}|{{ s | list | length }}|{{ s | reverse }}|"
                             "{{ s | tojson }}";
  if (auto fault = env.add_template("t", source)) return "COMPILE " + fault->message();
  auto out = env.render("t", template_::engine::Value());
  return out.ok() ? out.value() : "FAULT " + out.fault().message();
}

struct Case {
  const char* input;
  const char* decoded;      // the shared decoder, code point by code point
  const char* to_unicode;   // code points of a ToUnicode destination
  const char* pdf_text;     // a PDF text string of "\x01" + input
  size_t glyphs;            // glyphs laid out for the input
  const char* upper;        // the template layer's upper-casing
  const char* engine;       // upper | length | list | length | reverse | tojson
};

const Case kCases[] = {
    {"\x80", "FFFD", "FFFD", "<FEFF0001FFFD>", 1, "\x80", "\x80|1|1|\x80|\"\\ufffd\""},
    {"\xE2\x82", "FFFD", "FFFD", "<FEFF0001FFFD>", 1, "\xE2\x82", "\xE2\x82|2|2|\x82\xE2|\"\\ufffd\\ufffd\""},
    {"\xE2\x82" "A", "FFFD 41", "FFFD 41", "<FEFF0001FFFD0041>", 2, "\xE2\x82" "A",
     "\xE2\x82" "A|3|3|A\x82\xE2|\"\\ufffd\\ufffdA\""},
    // An overlong "/" stays two foreign bytes: it never turns into ASCII.
    {"\xC0\xAF", "FFFD FFFD", "FFFD FFFD", "<FEFF0001FFFDFFFD>", 2, "\xC0\xAF",
     "\xC0\xAF|2|2|\xAF\xC0|\"\\ufffd\\ufffd\""},
    {"\xED\xA0\x80", "FFFD FFFD FFFD", "FFFD FFFD FFFD", "<FEFF0001FFFDFFFDFFFD>", 3, "\xED\xA0\x80",
     "\xED\xA0\x80|3|3|\x80\xA0\xED|\"\\ufffd\\ufffd\\ufffd\""},
    {"\xF4\x90\x80\x80", "FFFD FFFD FFFD FFFD", "FFFD FFFD FFFD FFFD", "<FEFF0001FFFDFFFDFFFDFFFD>", 4,
     "\xF4\x90\x80\x80", "\xF4\x90\x80\x80|4|4|\x80\x80\x90\xF4|\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
    {"\xFF", "FFFD", "FFFD", "<FEFF0001FFFD>", 1, "\xFF", "\xFF|1|1|\xFF|\"\\ufffd\""},
    {"\xF0\x9F\x98", "FFFD", "FFFD", "<FEFF0001FFFD>", 1, "\xF0\x9F\x98",
     "\xF0\x9F\x98|3|3|\x98\x9F\xF0|\"\\ufffd\\ufffd\\ufffd\""},
    // The UTF-8 form of a surrogate the engine uses for a foreign byte is
    // still three foreign bytes, not the byte it would stand for.
    {"\xED\xB3\xBF", "FFFD FFFD FFFD", "FFFD FFFD FFFD", "<FEFF0001FFFDFFFDFFFD>", 3, "\xED\xB3\xBF",
     "\xED\xB3\xBF|3|3|\xBF\xB3\xED|\"\\ufffd\\ufffd\\ufffd\""},
    {"A\xC3\xA9\xF0\x9F\x98\x80", "41 E9 1F600", "41 E9 1F600", "<FEFF0001004100E9D83DDE00>", 3,
     "A\xC3\x89\xF0\x9F\x98\x80",
     "A\xC3\x89\xF0\x9F\x98\x80|3|3|\xF0\x9F\x98\x80\xC3\xA9" "A|\"A\\u00e9\\ud83d\\ude00\""},
};

TEST(MalformedUtf8, EveryReaderAgreesWithTheTable) {
  for (const Case& c : kCases) {
    const std::string input = c.input;
    SCOPED_TRACE(testing::PrintToString(input));
    EXPECT_EQ(code_points(decode_all(input)), c.decoded);
    EXPECT_EQ(code_points(emit::tounicode::decode_utf8(input)), c.to_unicode);
    std::string pdf;
    emit::pdf::append_text_string(pdf, "\x01" + input);
    EXPECT_EQ(pdf, c.pdf_text);
    EXPECT_EQ(laid_out_glyphs(input), c.glyphs);
    EXPECT_EQ(unicode::to_upper(input), c.upper);
    EXPECT_EQ(engine_output(input), c.engine);
  }
}

}  // namespace
