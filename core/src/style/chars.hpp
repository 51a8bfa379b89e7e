#pragma once
// Character helpers of the CSS engine, from the shared Unicode toolkit.
#include "unicode.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::style::chars {

using zelvo::unicode::decode;
using zelvo::unicode::Decoded;
using zelvo::unicode::equals_ignore_ascii_case;
using zelvo::unicode::is_white_space;
using zelvo::unicode::lower_ascii;
using zelvo::unicode::split_white_space;
using zelvo::unicode::trim;
using zelvo::unicode::white_space_at;

}  // namespace zelvo::style::chars
