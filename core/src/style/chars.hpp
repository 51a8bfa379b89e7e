#pragma once
// Character helpers of the CSS engine: UTF-8 decoding, Unicode white space,
// trimming and ASCII case folding. Positions are byte offsets.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::style::chars {

// One decoded character: its code point and its length in bytes. A byte that
// does not start a well-formed sequence decodes as U+FFFD of length 1.
struct Decoded {
  char32_t code_point;
  size_t length;
};
Decoded decode(std::string_view text, size_t at);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// White space starting at byte `at`: its length in bytes, 0 when none.
size_t white_space_at(std::string_view text, size_t at);

// Removes Unicode white space at both ends.
std::string_view trim(std::string_view text);

std::string lower_ascii(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// The words of `text` between runs of Unicode white space; no empty words.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace zelvo::style::chars
