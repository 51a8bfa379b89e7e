/*
 * Cuts comment-free CSS text into closed top-level blocks by counting braces, then turns each
 * block into a qualified rule or an at-rule. strip_comments runs first, so braces and semicolons
 * inside comments never count. for_each_block then hands out prelude and body slices of that one
 * cleaned string, which the callbacks copy or parse while it still lives. Qualified rules go
 * through split_selector_list and the selector parser. Their bodies go through parse_declarations,
 * which cuts at semicolons outside quotes and parentheses and keeps only the pieces
 * parse_declaration accepts.
 */
#include "style/parser.hpp"

#include <climits>

#include "unicode.hpp"

namespace zelvo::style::parser {

std::string strip_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find("/*", at);
    if (open == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, open - at));
    const size_t close = text.find("*/", open + 2);
    if (close == std::string_view::npos) break;
    at = close + 2;
  }
  return out;
}

namespace {

// One closed top-level block as slices of the text.
struct Block {
  std::string_view prelude;  // trimmed, never empty
  std::string_view body;     // untrimmed
  bool is_at_rule() const { return prelude.front() == '@'; }
};

// Calls `visit` with each closed top-level block of comment-free text, in
// the order the blocks close, without copying the text.
template <typename Visit>
void for_each_block(std::string_view text, Visit&& visit) {
  // A block's prelude is the text since the previous block closed, its body
  // the text between its outer braces: both are plain slices.
  size_t prelude_start = 0, body_start = 0;
  // Only the outermost "{" sets body_start and only its matching "}" emits the block, so nested
  // blocks stay inside the body. A block still open when the text ends is never visited.
  size_t depth = 0;
  // A "}" at depth 0 closes nothing. As in CSS Syntax it stays in the
  // prelude of the next block, which then is not a usable rule (a selector
  // never holds "}"); the rest of the sheet parses normally.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{') {
      if (depth++ == 0) body_start = i + 1;
    } else if (c == '}' && depth > 0) {
      if (--depth == 0) {
        // The prelude runs from just after the previous close up to the opening brace (body_start
        // - 1). In "a{x}b{y}" the second block has prelude "b" and body "y". A block whose prelude
        // trims to empty is skipped, but prelude_start still moves past it.
        const auto prelude = unicode::trim(text.substr(prelude_start, body_start - 1 - prelude_start));
        if (!prelude.empty()) visit(Block{prelude, text.substr(body_start, i - body_start)});
        prelude_start = i + 1;
      }
    }
  }
}

// The name runs from after the "@"s up to the first "(" or white space, so "@media(min-width:1px)"
// gives the name "media" and the prelude "(min-width:1px)". Stepping by decoded length keeps a
// multi-byte character whole.
AtRule at_rule_of(const Block& block) {
  std::string_view rest = block.prelude;
  while (!rest.empty() && rest.front() == '@') rest.remove_prefix(1);
  size_t end = 0;
  while (end < rest.size() && rest[end] != '(' && !unicode::white_space_at(rest, end))
    end += unicode::decode(rest, end).length;
  return {unicode::lower_ascii(unicode::trim(rest.substr(0, end))), std::string(unicode::trim(rest.substr(end))),
          std::string(unicode::trim(block.body))};
}

}  // namespace

std::vector<Chunk> split_blocks(std::string_view text) {
  std::vector<Chunk> chunks;
  for_each_block(text, [&](const Block& b) {
    // The slices view the caller's text, so each is copied into the Chunk.
    chunks.push_back({std::string(b.prelude), std::string(b.body), b.is_at_rule()});
  });
  return chunks;
}

std::vector<std::string_view> split_selector_list(std::string_view prelude) {
  std::vector<std::string_view> pieces;
  char quote = 0;
  int32_t parens = 0, brackets = 0;
  // Depths saturate at the int32 limits instead of overflowing. A comma splits only when both
  // depths are exactly zero and no quote is open, so the comma in [title="a,b"] never splits.
  const auto down = [](int32_t& depth) {
    if (depth != INT32_MIN) --depth;
  };
  const auto up = [](int32_t& depth) {
    if (depth != INT32_MAX) ++depth;
  };
  size_t start = 0;
  for (size_t i = 0; i < prelude.size(); ++i) {
    const char c = prelude[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      up(parens);
    } else if (c == '[') {
      up(brackets);
    } else if (c == ')') {
      down(parens);
    } else if (c == ']') {
      down(brackets);
    } else if (c == ',' && parens == 0 && brackets == 0) {
      pieces.push_back(prelude.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last piece is pushed even when it is empty, so "a," yields "a" and "". The selector parser
  // drops the empty one because it lexes to no compounds.
  pieces.push_back(prelude.substr(start));
  return pieces;
}

// Cuts at the first colon, so a value may itself hold colons, as in "background:url(a:b)". For
// example, "Color: red !important" gives the property "color", the value "red", and important set.
std::optional<Declaration> parse_declaration(std::string_view piece) {
  const size_t colon = piece.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto name = unicode::trim(piece.substr(0, colon));
  if (name.empty()) return std::nullopt;
  auto rest = unicode::trim(piece.substr(colon + 1));
  constexpr std::string_view kImportant = "!important";
  bool important = false;
  if (rest.size() >= kImportant.size() && rest.ends_with(kImportant)) {
    important = true;
    rest = unicode::trim(rest.substr(0, rest.size() - kImportant.size()));
  }
  // A value that was only "!important" is dropped as well.
  if (rest.empty()) return std::nullopt;
  return Declaration{unicode::lower_ascii(name), std::string(rest), important};
}

std::vector<Declaration> parse_declarations(std::string_view text) {
  std::vector<Declaration> out;
  // A semicolon inside quotes or parentheses does not cut, so "content:';';x:y" yields two
  // declarations. Depth never drops below zero on a stray ")".
  char quote = 0;
  size_t depth = 0;
  size_t start = 0;
  const auto piece = [&](size_t end) {
    if (auto d = parse_declaration(text.substr(start, end - start))) out.push_back(std::move(*d));
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if (c == ';' && depth == 0) {
      piece(i);
      start = i + 1;
    }
  }
  // The text after the last semicolon is the final piece; a trailing ";" leaves an empty piece,
  // which parse_declaration rejects.
  piece(text.size());
  return out;
}

Stylesheet parse_stylesheet(std::string_view text) {
  Stylesheet sheet;
  // The blocks are slices of `clean`, which outlives every callback that reads them.
  const std::string clean = strip_comments(text);
  for_each_block(clean, [&](const Block& block) {
    if (block.is_at_rule()) {
      sheet.at_rules.push_back(at_rule_of(block));
      return;
    }
    if (block.prelude.find('}') != std::string_view::npos) return;  // carries a stray "}"
    auto selectors = selector::parse_selector_list(split_selector_list(block.prelude));
    // A rule whose selectors all fail to parse is dropped together with its declarations.
    if (selectors.empty()) return;
    sheet.rules.push_back({std::move(selectors), parse_declarations(block.body)});
  });
  sheet.rules.shrink_to_fit();
  return sheet;
}

std::vector<AtRule> parse_at_rules(std::string_view text) {
  std::vector<AtRule> at_rules;
  const std::string clean = strip_comments(text);
  // Walks the same cleaned blocks as parse_stylesheet and skips all selector and declaration work,
  // so the two functions return the same at-rules.
  for_each_block(clean, [&](const Block& block) {
    if (block.is_at_rule()) at_rules.push_back(at_rule_of(block));
  });
  return at_rules;
}

}  // namespace zelvo::style::parser
