#pragma once
// Which shorthand properties set which others. The cascade keeps a
// shorthand and its longhands side by side, and layout lets a longhand
// override its shorthand; so a longhand that loses to one of its shorthands
// in the cascade must be dropped, and this table says which those are.
#include <string_view>
#include <vector>

namespace zelvo::style::shorthand {

// The shorthands that set `property` (nested ones included: "border" and
// "border-top" both set "border-top-width"), or nothing when no shorthand
// sets it.
const std::vector<std::string_view>* shorthands_setting(std::string_view property);

}  // namespace zelvo::style::shorthand
