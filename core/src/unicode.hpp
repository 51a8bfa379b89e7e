#pragma once
// The one UTF-8 and Unicode toolkit of the core library. Text is never
// rejected: a malformed sequence reads as U+FFFD and advances by its longest
// valid prefix (at least one byte). Positions are byte offsets. One variant,
// `keeping_bytes`, serves text that must come back byte for byte.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;
// A line may break after it; it is drawn as nothing (a default-ignorable
// character) and is not white space.
inline constexpr char32_t kZeroWidthSpace = 0x200B;

// One decoded character: its code point and its length in bytes.
struct Decoded {
  char32_t code_point;
  size_t length;  // at least 1
};

// The character starting at byte `at` (at < text.size()).
Decoded decode(std::string_view text, size_t at);
// Decodes the character at `pos` and moves `pos` past it.
inline char32_t next(std::string_view text, size_t& pos) {
  Decoded d = decode(text, pos);
  pos += d.length;
  return d.code_point;
}
// The character ending just before byte `end` (end > 0); moves `end` to its
// first byte. A malformed tail reads as U+FFFD for one byte.
char32_t decode_backward(std::string_view text, size_t& end);
void append(std::string& out, char32_t code_point);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// The white space that must not break a line nor collapse: no-break space,
// figure space and narrow no-break space.
bool is_no_break_space(char32_t c);
// The Unicode Default_Ignorable_Code_Point property: characters drawn as
// nothing (zero-width and joiner controls, byte-order mark, soft hyphen,
// variation selectors, bidirectional controls, tags).
bool is_default_ignorable(char32_t c);
// Length in bytes of the white-space character at `at`, 0 when none.
size_t white_space_at(std::string_view text, size_t at);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);
// The words between runs of Unicode white space; no empty words.
std::vector<std::string_view> split_white_space(std::string_view text);

// Whether a line may break between two adjacent characters of Chinese,
// Japanese or Korean text (ideographs, kana, Hangul syllables and the
// punctuation of their blocks), which puts no spaces between words. There
// is no break before closing punctuation nor after opening punctuation;
// any other character on either side gives false.
bool cjk_break_between(char32_t before, char32_t after);

// Characters (a malformed sequence counts as one).
size_t count_chars(std::string_view text);
// Byte offset just after the first `count` characters (or the text size).
size_t byte_offset_of_char(std::string_view text, size_t count);

std::string lower_ascii(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// Simple case mappings of the Latin, Greek and Cyrillic letters in common
// use; every other character maps to itself.
char32_t upper_case(char32_t c);
char32_t lower_case(char32_t c);
// The upper case of a text (ß becomes "SS"); the bytes of a malformed
// sequence are kept as they are.
std::string to_upper(std::string_view text);

// The template engine's codec. Its strings hold whatever bytes they were
// given and must hand them back unchanged, so a byte that starts no valid
// sequence decodes as U+DC00 plus the byte (a surrogate, which valid UTF-8
// never yields) and encodes back as that byte. A malformed sequence thus
// counts one character per byte.
namespace keeping_bytes {

Decoded decode(std::string_view text, size_t at);
inline char32_t next(std::string_view text, size_t& pos) {
  Decoded d = decode(text, pos);
  pos += d.length;
  return d.code_point;
}
// U+DC00..U+DCFF is written as the byte it stands for; any other value up to
// U+10FFFF as its UTF-8 bit pattern (surrogates too, as an escape may name
// them); larger values as U+FFFD.
void append(std::string& out, char32_t code_point);
size_t count_chars(std::string_view text);

}  // namespace keeping_bytes

}  // namespace zelvo::unicode
