/*
 * Checks trimming that counts no-break, ideographic, line-separator and NEL spaces as white space
 * but leaves cut-off or stray bytes alone, character counting in which a bad byte counts as one,
 * and full upper-casing.
 */
#include <gtest/gtest.h>

#include "template/utf8.hpp"
#include "unicode.hpp"

using namespace zelvo::unicode;
using zelvo::template_::utf8::to_upper;

TEST(Utf8, TrimAndCount) {
  EXPECT_EQ(trim(" \t\u00A0x y\u3000\n"), "x y");
  EXPECT_EQ(trim_end("a\xe2\x80"), "a\xe2\x80");  // a cut-off sequence is not white space
  EXPECT_EQ(trim_end("\x80 "), "\x80");
  EXPECT_EQ(trim_end("   "), "");
  EXPECT_EQ(trim_start("\u2028\u0085z"), "z");
  EXPECT_EQ(count_chars("h\xc3\xa9\xff!"), 4u);
  EXPECT_EQ(byte_offset_of_char("h\xc3\xa9llo", 2), 3u);
  EXPECT_EQ(to_upper("chf straße ñ żł αω я"), "CHF STRASSE Ñ ŻŁ ΑΩ Я");
}
