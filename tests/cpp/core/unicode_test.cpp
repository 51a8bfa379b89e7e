/*
 * Checks the UTF-8 helpers: trimming, counting and upper-casing, the no-break-space and
 * default-ignorable predicates, and keeping_bytes, whose next and append must give back any byte
 * string exactly and agree with its count_chars.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unicode.hpp"

using namespace zelvo::unicode;

TEST(Utf8, TrimAndCount) {
  EXPECT_EQ(trim(" \t\u00A0x y\u3000\n"), "x y");
  EXPECT_EQ(trim_end("a\xe2\x80"), "a\xe2\x80");  // a cut-off sequence is not white space
  // A stray continuation byte is not white space either; only the trailing space is removed.
  EXPECT_EQ(trim_end("\x80 "), "\x80");
  EXPECT_EQ(trim_end("   "), "");
  EXPECT_EQ(trim_start("\u2028\u0085z"), "z");
  EXPECT_EQ(count_chars("h\xc3\xa9\xff!"), 4u);
  // Character 2 starts at byte 3, because the two-byte character before it takes bytes 1 and 2.
  EXPECT_EQ(byte_offset_of_char("h\xc3\xa9llo", 2), 3u);
  EXPECT_EQ(to_upper("chf straße ñ żł αω я"), "CHF STRASSE Ñ ŻŁ ΑΩ Я");
}

TEST(Utf8, SpaceAndInvisibleClasses) {
  for (char32_t c : {0xA0, 0x2007, 0x202F}) EXPECT_TRUE(is_no_break_space(c) && is_white_space(c)) << uint32_t(c);
  for (char32_t c : {0x20, 0x09, 0x2002, 0x3000, 0x200B, 0xFEFF}) EXPECT_FALSE(is_no_break_space(c)) << uint32_t(c);
  for (char32_t c : {0xAD, 0x34F, 0x200B, 0x200D, 0x200F, 0x202E, 0x2060, 0x2069, 0xFE0F, 0xFEFF, 0xE0001, 0xE0FFF})
    EXPECT_TRUE(is_default_ignorable(c)) << uint32_t(c);
  for (char32_t c : {0x20, 0xA0, 0xAC, 0xAE, 0x200A, 0x2010, 0x2028, 0x202F, 0xFE10, 0xFFFD, 0xE1000})
    EXPECT_FALSE(is_default_ignorable(c)) << uint32_t(c);
}

TEST(KeepingBytes, AnyBytesComeBackUnchanged) {
  std::vector<std::string> texts = {"", "plain", "h\xc3\xa9 \xf0\x9f\x98\x80", "\xef\xbf\xbd", "\xed\xb3\xbf\xc0\xaf"};
  for (int b = 0; b < 256; ++b) texts.push_back(std::string(1, static_cast<char>(b)) + "\x80x");
  uint32_t seed = 12345;
  for (int n = 0; n < 200; ++n) {
    std::string t;
    for (int k = 0; k < 12; ++k) {
      // A fixed-seed linear congruential step keeps the 200 random strings the same on every run;
      // each string takes the top byte of every step.
      seed = seed * 1103515245u + 12345u;
      t.push_back(static_cast<char>(seed >> 24));
    }
    texts.push_back(t);
  }
  for (const std::string& text : texts) {
    std::string out;
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++chars) keeping_bytes::append(out, keeping_bytes::next(text, i));
    EXPECT_EQ(out, text);
    EXPECT_EQ(keeping_bytes::count_chars(text), chars);
  }
}

TEST(KeepingBytes, WritesEscapedBytesAndSurrogates) {
  const struct {
    char32_t code_point;
    const char* bytes;
  } cases[] = {{0xDCFF, "\xff"}, {0xDC41, "A"}, {0xD800, "\xed\xa0\x80"}, {0xE9, "\xc3\xa9"}, {0x110000, "\xef\xbf\xbd"}};
  for (const auto& c : cases) {
    std::string out;
    keeping_bytes::append(out, c.code_point);
    EXPECT_EQ(out, c.bytes) << std::hex << static_cast<uint32_t>(c.code_point);
  }
}
