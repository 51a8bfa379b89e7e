#pragma once
// Cascade construction: the built-in user-agent sheet, the author and second
// sheets with their levels, and the media and supports rules decided once,
// at build time, for a 1280 x 800 px screen.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "style/cascade.hpp"
#include "style/parser.hpp"
#include "style/token.hpp"

namespace zelvo::style {

// The user-agent style sheet: parsed on first use under a thread-safe
// one-time initialisation, then only read for the life of the process.
struct UaSheet {
  // The built-in text: 35 rules, one per line.
  std::string_view text() const;
  const parser::Stylesheet& get() const;
};
inline constexpr UaSheet UA_SHEET{};

// At-rules nested deeper than this inside applying media and supports rules
// are dropped, as are supports conditions with deeper parentheses.
inline constexpr uint32_t kMaxAtRuleNesting = 64;

// The cascade of one render: the user-agent sheet at level 0, `first` at
// level 1, `second` at level 3, and the style tokens.
cascade::Cascade build_cascade(std::string_view first, std::string_view second, token::TokenMap tokens);

// Appends the sheet's rules, then those of its applying media and supports
// rules, numbering their declarations from `order` on.
void add_leveled(std::vector<cascade::LeveledRule>& rules, size_t& order, uint8_t level, parser::Stylesheet sheet);

// A lowercased media query list applies to the 1280 x 800 px screen; a query
// that mentions print never does.
bool media_applies(std::string_view prelude);

// Supports conditions (lowercased): every feature test counts as supported,
// only "not", "and" and "or" decide. Parentheses nested deeper than
// kMaxAtRuleNesting make the whole condition false.
bool supports_or(std::string_view condition);
bool supports_and(std::string_view condition);
bool supports_unary(std::string_view condition);

// `text` split at " word " outside parentheses; always at least one piece,
// untrimmed.
std::vector<std::string_view> split_top(std::string_view text, std::string_view word);

// A media feature length: "px" or a bare number, "em" and "rem" at 16 px.
std::optional<float> parse_len(std::string_view text);

}  // namespace zelvo::style
