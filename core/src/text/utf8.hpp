#pragma once
// The UTF-8 reading the text code uses, from the shared Unicode toolkit.
#include "unicode.hpp"

#include <cstddef>
#include <string_view>

namespace zelvo::text::utf8 {

using zelvo::unicode::decode_backward;
using zelvo::unicode::is_white_space;
using zelvo::unicode::kReplacement;

// Decodes the character at `pos` and moves `pos` past it.
inline char32_t decode(std::string_view text, size_t& pos) { return zelvo::unicode::next(text, pos); }
inline std::string_view trim_white_space(std::string_view text) { return zelvo::unicode::trim(text); }

}  // namespace zelvo::text::utf8
