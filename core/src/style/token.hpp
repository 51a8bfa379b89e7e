#pragma once
// Named style tokens: reusable declaration groups that an element names in
// its `t:style` attribute.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "style/parser.hpp"

namespace zelvo::style::token {

struct StyleToken {
  std::vector<std::string> includes;  // expanded before the token's own declarations
  std::vector<parser::Declaration> declarations;
};

using TokenMap = std::map<std::string, StyleToken, std::less<>>;

// Expansion stops at this depth, so a token that includes itself yields its
// declarations this many times.
inline constexpr uint32_t kMaxDepth = 32;
// At most this many token expansions per top-level call: a token that
// includes itself several times would otherwise expand exponentially often.
inline constexpr uint32_t kMaxExpansions = 4096;

// Appends the declarations of token `name` (its includes first) to `out`.
void resolve_into(std::string_view name, const TokenMap& tokens, uint32_t depth,
                  std::vector<parser::Declaration>& out);

}  // namespace zelvo::style::token
