#pragma once
// Small UTF-8 helpers for the template layer: decoding one scalar value at a
// time, Unicode White_Space, trimming and counting characters. Invalid bytes
// are never rejected: each one counts as a single non-space character.
#include <cstddef>
#include <string>
#include <string_view>

namespace zelvo::template_::utf8 {

struct Decoded {
  char32_t code_point;  // U+FFFD for an invalid byte
  size_t length;        // bytes consumed, at least 1
};

// Decodes the character starting at byte `at` (which must be < text.size()).
Decoded decode(std::string_view text, size_t at);
void append(std::string& out, char32_t code_point);

bool is_white_space(char32_t code_point);

std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

// Number of characters (scalar values; an invalid byte counts as one).
size_t count_chars(std::string_view text);
// Byte offset just after the first `count` characters (or the text size).
size_t byte_offset_of_char(std::string_view text, size_t count);

// Upper-case mapping for the Latin, Greek and Cyrillic letters in common use
// (ß becomes "SS"); other characters are copied unchanged.
std::string to_upper(std::string_view text);

}  // namespace zelvo::template_::utf8
