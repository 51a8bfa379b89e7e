#pragma once
// UTF-8 helpers of the template layer: the shared Unicode toolkit plus
// upper-case mapping.
#include "unicode.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace zelvo::template_::utf8 {

using zelvo::unicode::append;
using zelvo::unicode::byte_offset_of_char;
using zelvo::unicode::count_chars;
using zelvo::unicode::decode;
using zelvo::unicode::Decoded;
using zelvo::unicode::is_white_space;
using zelvo::unicode::trim;
using zelvo::unicode::trim_end;
using zelvo::unicode::trim_start;

// Upper-case mapping for the Latin, Greek and Cyrillic letters in common use
// (ß becomes "SS"); other characters are copied unchanged.
std::string to_upper(std::string_view text);

}  // namespace zelvo::template_::utf8
