#pragma once
// The style sheet parser: a small, forgiving, character-level reader that
// cuts CSS text into qualified rules and at-rules. It never fails and never
// reports anything; what it cannot use it drops.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "style/selector.hpp"

namespace zelvo::style::parser {

struct Declaration {
  std::string property;  // ASCII-lowercased, never empty
  std::string value;     // trimmed, without a trailing "!important", never empty
  bool important = false;
  bool operator==(const Declaration&) const = default;
};

struct Rule {
  std::vector<selector::Selector> selectors;  // never empty
  std::vector<Declaration> declarations;
};

struct AtRule {
  std::string name;     // after the leading "@"s, ASCII-lowercased; may be empty
  std::string prelude;  // trimmed
  std::string body;     // between the outer braces, trimmed; nested braces kept
  bool operator==(const AtRule&) const = default;
};

struct Stylesheet {
  std::vector<Rule> rules;        // in the order their blocks close
  std::vector<AtRule> at_rules;   // likewise
};

// One closed top-level block of the comment-free text.
struct Chunk {
  std::string prelude;  // trimmed, never empty
  std::string body;     // untrimmed, nested braces included
  bool is_at_rule = false;
};

Stylesheet parse_stylesheet(std::string_view text);
// The at-rules of parse_stylesheet(text), without parsing the other rules.
std::vector<AtRule> parse_at_rules(std::string_view text);
// A declaration block: a rule's block or a `style` attribute's text.
std::vector<Declaration> parse_declarations(std::string_view text);
// One piece between semicolons; nothing when it is not a usable declaration.
std::optional<Declaration> parse_declaration(std::string_view piece);

// The text without comments; an unclosed comment drops the rest.
std::string strip_comments(std::string_view text);
// The closed top-level blocks of comment-free text.
std::vector<Chunk> split_blocks(std::string_view text);
// A selector list cut at its top-level commas (outside quotes, parentheses
// and brackets); always at least one piece, untrimmed.
std::vector<std::string_view> split_selector_list(std::string_view prelude);

}  // namespace zelvo::style::parser
