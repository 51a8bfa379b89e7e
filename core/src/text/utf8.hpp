#pragma once
// The small UTF-8 reader the text code shares: one scalar value at a time,
// every malformed sequence read as U+FFFD.
#include <cstddef>
#include <string_view>

namespace zelvo::text::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the scalar value that starts at byte `pos` of `text` and moves
// `pos` past it. A malformed or truncated sequence (overlong forms,
// surrogates, values above U+10FFFF) gives U+FFFD and advances by its
// longest valid prefix, at least one byte. `pos` must be below text.size().
char32_t decode(std::string_view text, size_t& pos);

// Decodes the scalar value that ends just before byte `end` (end > 0) and
// moves `end` to its first byte; malformed tails give U+FFFD for one byte.
char32_t decode_backward(std::string_view text, size_t& end);

// Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace zelvo::text::utf8
