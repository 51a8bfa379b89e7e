/*
 * Builds the cascade of one render from the built-in user-agent sheet and two caller sheets,
 * deciding media and supports at-rules while building rather than when matching. Each sheet's
 * rules are appended with a level and a declaration number from one running counter; the bodies of
 * applying at-rules are reparsed and appended in turn. Media queries are checked against a fixed
 * 1280 x 800 px screen, and supports conditions are reduced to their not/and/or structure by a
 * small recursive evaluator.
 */
#include "style/style.hpp"

#include <cmath>

#include "numeric.hpp"
#include "unicode.hpp"

namespace zelvo::style {

namespace {

constexpr std::string_view kUaSheetText =
    "\n"
    "body { font-family: sans-serif }\n"
    "code, kbd, samp, pre { font-family: monospace }\n"
    "b { font-weight: bold }\n"
    "strong { font-weight: bold }\n"
    "i { font-style: italic }\n"
    "em { font-style: italic }\n"
    "a { color: #0000ee; display: inline }\n"
    "h1 { font-weight: bold; font-size: 2em; margin: 0.67em 0 }\n"
    "h2 { font-weight: bold; font-size: 1.5em; margin: 0.83em 0 }\n"
    "h3 { font-weight: bold; font-size: 1.17em; margin: 1em 0 }\n"
    "h4 { font-weight: bold; margin: 1.33em 0 }\n"
    "h5 { font-weight: bold; font-size: 0.83em; margin: 1.67em 0 }\n"
    "h6 { font-weight: bold; font-size: 0.67em; margin: 2.33em 0 }\n"
    "p { margin: 1em 0 }\n"
    "ul, ol { margin: 1em 0; padding-left: 40px }\n"
    "small { font-size: 0.8em; display: inline }\n"
    "span { display: inline }\n"
    "b, strong, i, em { display: inline }\n"
    "code, kbd, samp { display: inline }\n"
    "sub, sup, abbr, cite, q, mark, u, s, label, time { display: inline }\n"
    "sub, sup { font-size: 0.83em }\n"
    "sub { vertical-align: sub }\n"
    "sup { vertical-align: super }\n"
    "table { display: table; text-align: left }\n"
    "thead { display: table-header-group }\n"
    "tfoot { display: table-footer-group }\n"
    "tr { display: table-row }\n"
    "td, th { display: table-cell; padding: 1px }\n"
    "li { display: list-item }\n"
    "center { display: block; text-align: center }\n"
    "hr { display: block; height: 1px; background-color: #cccccc }\n"
    "input { display: inline-block; width: 150px; height: 1.4em; border: 1px solid #a9a9a9; background-color: "
    "#ffffff }\n"
    "input[type=hidden] { display: none }\n"
    "textarea { display: inline-block; width: 200px; height: 3em; border: 1px solid #a9a9a9; background-color: "
    "#ffffff }\n"
    "select, button { display: inline-block; border: 1px solid #a9a9a9; background-color: #efefef }\n";

void add_leveled_at(std::vector<cascade::LeveledRule>& rules, size_t& order, uint8_t level, parser::Stylesheet sheet,
                    uint32_t nesting) {
  // Each rule records the running number before its declarations, and the counter then moves on by
  // their count.
  for (auto& rule : sheet.rules) {
    const size_t count = rule.declarations.size();
    rules.push_back({std::move(rule.selectors), std::move(rule.declarations), order, level});
    order += count;
  }
  // At-rule bodies are handled after all plain rules of this sheet, so their rules are numbered
  // after those rules whatever their place in the text. At-rules other than supports and media are
  // dropped.
  for (const auto& at : sheet.at_rules) {
    bool applies = false;
    if (at.name == "supports") {
      applies = supports_or(unicode::lower_ascii(unicode::trim(at.prelude)));
    } else if (at.name == "media") {
      applies = media_applies(unicode::lower_ascii(at.prelude));
    }
    // At nesting 64 the body of an applying at-rule is not parsed, which bounds the recursion.
    if (applies && nesting < kMaxAtRuleNesting)
      add_leveled_at(rules, order, level, parser::parse_stylesheet(at.body), nesting + 1);
  }
}

// One media feature's value in px: a length or calc() of a sum or
// difference of two lengths.
std::optional<float> media_length(std::string_view value) {
  // Example: "calc(100px + 2em)" gives inner "100px + 2em". " - " is absent, and " + " splits it
  // into 100 and 32, for 132 px. With neither operator the inner text is read as one length.
  if (value.size() >= 6 && value.starts_with("calc(") && value.ends_with(")")) {
    const auto inner = value.substr(5, value.size() - 6);
    for (std::string_view op : {" - ", " + "}) {
      const size_t at = inner.find(op);
      if (at == std::string_view::npos) continue;
      const auto a = parse_len(inner.substr(0, at));
      const auto b = parse_len(inner.substr(at + op.size()));
      if (!a || !b) return std::nullopt;
      const float sum = op == " - " ? *a - *b : *a + *b;
      if (!std::isfinite(sum)) return std::nullopt;
      return sum;
    }
    return parse_len(inner);
  }
  return parse_len(value);
}

bool query_passes(std::string_view query) {
  if (query.find("print") != std::string_view::npos) return false;
  struct Feature {
    std::string_view name;
    bool is_minimum;
    float screen;
  };
  static constexpr Feature kFeatures[] = {
      {"min-width", true, 1280}, {"max-width", false, 1280}, {"min-height", true, 800}, {"max-height", false, 800}};
  // Parts between occurrences of "and" are checked in turn. A part naming no known feature, or
  // whose value has no colon or does not parse, imposes nothing, so "screen" alone passes.
  size_t start = 0;
  while (true) {
    const size_t and_at = query.find("and", start);
    const auto part = unicode::trim(query.substr(start, and_at == std::string_view::npos ? std::string_view::npos
                                                                                          : and_at - start));
    for (const auto& f : kFeatures) {
      const size_t at = part.find(f.name);
      if (at == std::string_view::npos) continue;
      size_t i = at + f.name.size();
      while (size_t n = unicode::white_space_at(part, i)) i += n;
      if (i >= part.size() || part[i] != ':') continue;
      auto value = unicode::trim(part.substr(i + 1));
      if (value.ends_with(')')) value = unicode::trim(value.substr(0, value.size() - 1));
      const auto length = media_length(value);
      if (!length) continue;
      // A minimum fails above the screen size and a maximum fails below it; equality passes. For
      // "(max-width: 600px)", 600 < 1280, so the query fails.
      if (f.is_minimum ? *length > f.screen : *length < f.screen) return false;
    }
    if (and_at == std::string_view::npos) return true;
    start = and_at + 3;
  }
}

// The evaluation of one supports condition: the nesting depth of its
// parentheses, and whether it went past the limit.
struct SupportsEval {
  // Once set, too_deep stays set, and every unary step that finishes afterwards returns false.
  uint32_t depth = 0;
  bool too_deep = false;

  bool any(std::string_view text) {
    const auto pieces = split_top(text, "or");
    if (pieces.size() < 2) return all(text);
    for (auto piece : pieces)
      if (all(unicode::trim(piece))) return true;
    return false;
  }

  bool all(std::string_view text) {
    const auto pieces = split_top(text, "and");
    if (pieces.size() < 2) return unary(text);
    for (auto piece : pieces)
      if (!unary(unicode::trim(piece))) return false;
    return true;
  }

  bool unary(std::string_view text) {
    text = unicode::trim(text);
    bool negated = false;
    // Each leading "not" flips the result. For "not(" only three characters are dropped, so the
    // parenthesis stays for the group test below.
    while (text.size() > 3 && (text.starts_with("not ") || text.starts_with("not("))) {
      text = unicode::trim(text.substr(3));
      negated = !negated;
    }
    // A plain feature test such as "(display: grid)" keeps the default true, so "not (display:
    // grid)" is false.
    bool result = true;
    if (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
      const auto inside = text.substr(1, text.size() - 2);
      // The balance check keeps "(a) x (b)", whose outer parentheses are not one pair, from being
      // read as a single group.
      if (balanced(inside)) {
        const bool nested = inside.find('(') != std::string_view::npos;
        if (nested || split_top(inside, "and").size() >= 2 || split_top(inside, "or").size() >= 2) {
          if (depth >= kMaxAtRuleNesting) {
            too_deep = true;
            return false;
          }
          ++depth;
          result = any(inside);
          --depth;
        }
      }
    }
    // Checked after the recursion, so a limit hit below a "not" still yields false instead of
    // being negated.
    if (too_deep) return false;
    return negated ? !result : result;
  }

  static bool balanced(std::string_view text) {
    int64_t open = 0;
    for (char c : text) {
      if (c == '(') ++open;
      if (c == ')' && --open < 0) return false;
    }
    return open == 0;
  }
};

// Each call gets a fresh evaluator, so depth and too_deep start clean. A limit hit anywhere makes
// the answer false, even if another "or" branch succeeded.
bool supports_top(std::string_view condition, bool (SupportsEval::*step)(std::string_view)) {
  SupportsEval eval;
  const bool result = (eval.*step)(condition);
  return result && !eval.too_deep;
}

}  // namespace

std::string_view UaSheet::text() const { return kUaSheetText; }

const parser::Stylesheet& UaSheet::get() const {
  // A function-local static: initialised once, thread-safely, on first use.
  static const parser::Stylesheet sheet = parser::parse_stylesheet(kUaSheetText);
  return sheet;
}

cascade::Cascade build_cascade(std::string_view first, std::string_view second, token::TokenMap tokens) {
  cascade::Cascade result;
  // One counter runs across all three sheets, so the user-agent declarations are numbered before
  // the first sheet's, and those before the second's.
  size_t order = 0;
  add_leveled(result.rules, order, 0, UA_SHEET.get());
  add_leveled(result.rules, order, 1, parser::parse_stylesheet(first));
  add_leveled(result.rules, order, 3, parser::parse_stylesheet(second));
  result.tokens = std::move(tokens);
  // The index is built only after every sheet is appended, so it covers all rules.
  result.index = std::make_shared<const cascade::RuleIndex>(result.rules);
  result.work = std::make_shared<cascade::StyleWork>(cascade::StyleWork{cascade::kDocumentVarBudget, {}, {}});
  return result;
}

void add_leveled(std::vector<cascade::LeveledRule>& rules, size_t& order, uint8_t level, parser::Stylesheet sheet) {
  add_leveled_at(rules, order, level, std::move(sheet), 0);
}

bool media_applies(std::string_view prelude) {
  // Comma-separated queries are tried in turn, and any passing one is enough. An empty prelude
  // gives one empty query, which passes.
  size_t start = 0;
  while (true) {
    const size_t comma = prelude.find(',', start);
    const auto query = unicode::trim(prelude.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                         : comma - start));
    if (query_passes(query)) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

bool supports_or(std::string_view condition) { return supports_top(condition, &SupportsEval::any); }
bool supports_and(std::string_view condition) { return supports_top(condition, &SupportsEval::all); }
bool supports_unary(std::string_view condition) { return supports_top(condition, &SupportsEval::unary); }

std::vector<std::string_view> split_top(std::string_view text, std::string_view word) {
  std::string separator = " ";
  separator.append(word);
  separator += ' ';
  std::vector<std::string_view> pieces;
  int64_t depth = 0;
  size_t start = 0;
  // Depth is updated before the separator test, so a separator inside parentheses is skipped.
  // Example: "(a or b) or c" with "or" gives "(a or b)" and "c". After a stray ")" the depth stays
  // nonzero, and no later separator splits.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')') --depth;
    if (depth == 0 && text.substr(i).starts_with(separator)) {
      pieces.push_back(text.substr(start, i - start));
      start = i + separator.size();
      i = start - 1;
    }
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

std::optional<float> parse_len(std::string_view text) {
  text = unicode::trim(text);
  float scale = 1.0f;
  // Both rem and em are scaled by a fixed 16 px: "1.5rem" gives 24 and "2em" gives 32. Otherwise
  // any number of trailing "px" are stripped, and a bare number is taken as px.
  if (text.size() > 2 && text.ends_with("rem")) {
    text.remove_suffix(3);
    scale = 16.0f;
  } else if (text.ends_with("em")) {
    text.remove_suffix(2);
    scale = 16.0f;
  } else {
    while (text.ends_with("px")) text.remove_suffix(2);
  }
  const auto number = numeric::parse_float(text);
  if (!number) return std::nullopt;
  const float px = *number * scale;
  // A finite number can still overflow when multiplied by 16, and that result is rejected here.
  if (!std::isfinite(px)) return std::nullopt;
  return px;
}

}  // namespace zelvo::style
