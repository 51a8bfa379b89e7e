// What every reader of UTF-8 in the library makes of malformed input: the
// shared decoder, the PDF text strings and ToUnicode maps, line layout, and
// the template engine, whose strings keep the bytes they were given.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "emit/pdf/object.hpp"
#include "emit/tounicode.hpp"
#include "layout/helpers.hpp"
#include "template/engine/engine.hpp"
#include "template/utf8.hpp"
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
    {"\x80", "FFFD", "FFFD", "<FEFF0001FFFD>", 1, "\x80", "\x80|0|1|\x80|\"\\ufffd\""},
    {"\xE2\x82", "FFFD", "FFFD FFFD", "<FEFF0001FFFDFFFD>", 2, "\xE2\x82", "\xE2\x82|1|2|\x82\xE2|\"\\ufffd\\ufffd\""},
    {"\xE2\x82" "A", "FFFD 41", "FFFD FFFD 41", "<FEFF0001FFFDFFFD0041>", 3, "\xE2\x82" "A",
     "\xE2\x82" "A|2|3|A\x82\xE2|\"\\ufffd\\ufffdA\""},
    {"\xC0\xAF", "FFFD FFFD", "FFFD FFFD", "<FEFF0001FFFDFFFD>", 2, "\xC0\xAF", "/|1|1|/|\"\\u002f\""},
    {"\xED\xA0\x80", "FFFD FFFD FFFD", "FFFD FFFD FFFD", "<FEFF0001FFFDFFFDFFFD>", 3, "\xED\xA0\x80",
     "\xED\xA0\x80|1|1|\xED\xA0\x80|\"\\ud800\""},
    {"\xF4\x90\x80\x80", "FFFD FFFD FFFD FFFD", "FFFD FFFD FFFD FFFD", "<FEFF0001FFFDFFFDFFFDFFFD>", 4,
     "\xF4\x90\x80\x80", "\xF4\x90\x80\x80|1|1|\xF4\x90\x80\x80|\"\\udc00\\udc00\""},
    {"\xFF", "FFFD", "FFFD", "<FEFF0001FFFD>", 1, "\xFF", "\xFF|1|1|\xFF|\"\\ufffd\""},
    {"\xF0\x9F\x98", "FFFD", "FFFD FFFD FFFD", "<FEFF0001FFFDFFFDFFFD>", 3, "\xF0\x9F\x98",
     "\xF0\x9F\x98|1|3|\x98\x9F\xF0|\"\\ufffd\\ufffd\\ufffd\""},
    {"\xED\xB3\xBF", "FFFD FFFD FFFD", "FFFD FFFD FFFD", "<FEFF0001FFFDFFFDFFFD>", 3, "\xED\xB3\xBF",
     "\xFF|1|1|\xFF|\"\\ufffd\""},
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
    EXPECT_EQ(template_::utf8::to_upper(input), c.upper);
    EXPECT_EQ(engine_output(input), c.engine);
  }
}

}  // namespace
