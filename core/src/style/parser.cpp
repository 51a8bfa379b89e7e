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

std::vector<Chunk> split_blocks(std::string_view text) {
  std::vector<Chunk> chunks;
  // A block's prelude is the text since the previous block closed, its body
  // the text between its outer braces: both are plain slices.
  size_t prelude_start = 0, body_start = 0;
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
        const auto prelude = unicode::trim(text.substr(prelude_start, body_start - 1 - prelude_start));
        if (!prelude.empty())
          chunks.push_back({std::string(prelude), std::string(text.substr(body_start, i - body_start)),
                            prelude.front() == '@'});
        prelude_start = i + 1;
      }
    }
  }
  return chunks;
}

std::vector<std::string_view> split_selector_list(std::string_view prelude) {
  std::vector<std::string_view> pieces;
  char quote = 0;
  int32_t parens = 0, brackets = 0;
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
  pieces.push_back(prelude.substr(start));
  return pieces;
}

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
  if (rest.empty()) return std::nullopt;
  return Declaration{unicode::lower_ascii(name), std::string(rest), important};
}

std::vector<Declaration> parse_declarations(std::string_view text) {
  std::vector<Declaration> out;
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
  piece(text.size());
  return out;
}

Stylesheet parse_stylesheet(std::string_view text) {
  Stylesheet sheet;
  const std::string clean = strip_comments(text);
  for (auto& chunk : split_blocks(clean)) {
    if (chunk.is_at_rule) {
      std::string_view rest = chunk.prelude;
      while (!rest.empty() && rest.front() == '@') rest.remove_prefix(1);
      size_t end = 0;
      while (end < rest.size() && rest[end] != '(' && !unicode::white_space_at(rest, end))
        end += unicode::decode(rest, end).length;
      sheet.at_rules.push_back({unicode::lower_ascii(unicode::trim(rest.substr(0, end))),
                                std::string(unicode::trim(rest.substr(end))), std::string(unicode::trim(chunk.body))});
      continue;
    }
    if (chunk.prelude.find('}') != std::string::npos) continue;  // carries a stray "}"
    auto selectors = selector::parse_selector_list(split_selector_list(chunk.prelude));
    if (selectors.empty()) continue;
    sheet.rules.push_back({std::move(selectors), parse_declarations(chunk.body)});
  }
  return sheet;
}

}  // namespace zelvo::style::parser
