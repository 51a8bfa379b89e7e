#pragma once
// Upper-case mapping of the template layer's text filters.
#include <string>
#include <string_view>

namespace zelvo::template_::utf8 {

// Upper-case mapping for the Latin, Greek and Cyrillic letters in common use
// (ß becomes "SS"); other characters are copied unchanged.
std::string to_upper(std::string_view text);

}  // namespace zelvo::template_::utf8
