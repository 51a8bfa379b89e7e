/*
 * Parses selector text into compounds joined by combinators, with specificity counts.
 * parse_selector lexes the trimmed piece into compound, combinator and white-space tokens,
 * splitting only outside parentheses and brackets. It then parses each compound with
 * parse_compound_at, which reads a type or "*", then ids, classes, attribute tests and
 * pseudo-classes. Pseudo-classes that take a list recurse through parse_not_at and share one
 * Nesting, so nesting past kMaxNesting fails the whole selector, as does a selector with more than
 * kMaxCompounds compounds. Unknown pseudo-classes are skipped, and dynamic states become Never.
 */
#include "style/selector.hpp"

#include <hb.h>

#include <algorithm>
#include <charconv>

#include "unicode.hpp"

namespace zelvo::style::selector {

bool Pseudo::Not::operator==(const Not& other) const { return list == other.list; }
bool Pseudo::Is::operator==(const Is& other) const { return list == other.list; }

namespace {

// Letters, digits, "-" and "_". Beyond ASCII: letters, numbers, the marks
// that combine with letters, and the circled and squared Latin letters (the
// symbols that count as alphabetic); punctuation, symbols and emoji end a
// name.
bool is_name_char(char32_t c) {
  if (c < 0x80)
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  if ((c >= 0x24B6 && c <= 0x24E9) || (c >= 0x1F130 && c <= 0x1F149) || (c >= 0x1F150 && c <= 0x1F169) ||
      (c >= 0x1F170 && c <= 0x1F189))
    return true;
  // Code points beyond ASCII go by their Unicode general category from HarfBuzz's default Unicode
  // functions.
  switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_UPPERCASE_LETTER:
    case HB_UNICODE_GENERAL_CATEGORY_LOWERCASE_LETTER:
    case HB_UNICODE_GENERAL_CATEGORY_TITLECASE_LETTER:
    case HB_UNICODE_GENERAL_CATEGORY_MODIFIER_LETTER:
    case HB_UNICODE_GENERAL_CATEGORY_OTHER_LETTER:
    case HB_UNICODE_GENERAL_CATEGORY_DECIMAL_NUMBER:
    case HB_UNICODE_GENERAL_CATEGORY_LETTER_NUMBER:
    case HB_UNICODE_GENERAL_CATEGORY_OTHER_NUMBER:
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
      return true;
    default:
      return false;
  }
}

// Optional sign and at least one digit, nothing else; must fit 32 bits.
std::optional<int32_t> parse_int32(std::string_view text) {
  // A leading "+" is removed first, so "+-3" is refused rather than read as -3. For example, "+7"
  // gives 7, while "-" and "" give nothing.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  const size_t digits_from = !text.empty() && text.front() == '-' ? 1 : 0;
  if (text.size() == digits_from) return std::nullopt;
  for (size_t i = digits_from; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  int32_t value = 0;
  // The digit check above leaves from_chars only out-of-range input to refuse; e.g. "2147483648"
  // fails while "-2147483648" fits.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Pseudo make_nth_child(int32_t a, int32_t b) { return Pseudo{Pseudo::NthChild{a, b}}; }
Pseudo make_nth_of_type(int32_t a, int32_t b) { return Pseudo{Pseudo::NthOfType{a, b}}; }

// Carries the nesting depth of list pseudo-classes and whether it was passed.
struct Nesting {
  uint32_t depth = 0;
  bool too_deep = false;
};

Compound parse_compound_at(std::string_view text, Nesting& nesting);

// Cuts the argument at each comma and parses each trimmed part as one compound, skipping empty
// parts. It stops at the first part that sets too_deep, and the caller then gives up.
std::vector<Compound> parse_not_at(std::string_view argument, Nesting& nesting) {
  std::vector<Compound> list;
  size_t start = 0;
  while (true) {
    const size_t comma = argument.find(',', start);
    const auto part = unicode::trim(argument.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                          : comma - start));
    if (!part.empty()) list.push_back(parse_compound_at(part, nesting));
    if (comma == std::string_view::npos || nesting.too_deep) break;
    start = comma + 1;
  }
  return list;
}

// Both tables are searched in order by exact, case-sensitive name, and "any-link" maps to the same
// Link as "link". A name in neither table yields nothing, and parse_compound_at then drops that
// pseudo-class.
std::optional<Pseudo> simple_pseudo(std::string_view name) {
  struct Entry {
    std::string_view name;
    Pseudo pseudo;
  };
  static const Entry kTable[] = {
      {"first-child", {Pseudo::FirstChild{}}},
      {"last-child", {Pseudo::LastChild{}}},
      {"only-child", {Pseudo::OnlyChild{}}},
      {"first-of-type", {Pseudo::FirstOfType{}}},
      {"last-of-type", {Pseudo::LastOfType{}}},
      {"only-of-type", {Pseudo::OnlyOfType{}}},
      {"root", {Pseudo::Root{}}},
      {"empty", {Pseudo::Empty{}}},
      {"checked", {Pseudo::Checked{}}},
      {"enabled", {Pseudo::Enabled{}}},
      {"disabled", {Pseudo::Disabled{}}},
      {"link", {Pseudo::Link{}}},
      {"any-link", {Pseudo::Link{}}},
  };
  for (const auto& e : kTable)
    if (e.name == name) return e.pseudo;
  // Dynamic states and pseudo-elements: a rule using them never applies.
  static constexpr std::string_view kNever[] = {
      "cue",           "hover",          "focus",         "after",         "active",
      "target",        "before",         "marker",        "visited",       "default",
      "backdrop",      "autofocus",      "selection",     "highlight",     "first-line",
      "placeholder",   "target-text",    "focus-within",  "first-letter",  "focus-visible",
      "grammar-error", "spelling-error", "placeholder-shown", "file-selector-button"};
  for (auto n : kNever)
    if (n == name) return Pseudo{Pseudo::Never{}};
  return std::nullopt;
}

bool is_list_pseudo_name(std::string_view name) {
  return name == "is" || name == "where" || name == "matches" || name == "-moz-any" || name == "-webkit-any";
}

std::string strip_quotes(std::string_view value) {
  // Trims the text, removes every leading and trailing double quote, then every leading and
  // trailing single quote; e.g. ` "a" ` gives a.
  value = unicode::trim(value);
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  while (!value.empty() && value.front() == '\'') value.remove_prefix(1);
  while (!value.empty() && value.back() == '\'') value.remove_suffix(1);
  return std::string(value);
}

AttrSel parse_attr(std::string_view text) {
  text = unicode::trim(text);
  static constexpr std::pair<std::string_view, AttrOp> kOps[] = {
      {"~=", AttrOp::Includes}, {"|=", AttrOp::DashMatch}, {"^=", AttrOp::Prefix},
      {"$=", AttrOp::Suffix},   {"*=", AttrOp::Substring},
  };
  // The two-character operators are tried in table order, each matched anywhere in the text,
  // before the plain "=". So "href^=x" reads as Prefix with the name "href", not as Equals with
  // the name "href^". A text with no "=" becomes an existence test on the whole trimmed text.
  for (const auto& [op_text, op] : kOps) {
    const size_t at = text.find(op_text);
    if (at != std::string_view::npos)
      return {std::string(unicode::trim(text.substr(0, at))), op, strip_quotes(text.substr(at + 2))};
  }
  const size_t eq = text.find('=');
  if (eq != std::string_view::npos)
    return {std::string(unicode::trim(text.substr(0, eq))), AttrOp::Equals, strip_quotes(text.substr(eq + 1))};
  return {std::string(text), AttrOp::Exists, {}};
}

// A leading "*" or name is the type, ASCII-lowercased; "*" leaves the tag unset. After that, each
// "#", ".", ":" or "[" starts a part, and any other character is stepped over whole by its decoded
// length. Syntax the parser does not know is therefore skipped rather than rejected.
Compound parse_compound_at(std::string_view text, Nesting& nesting) {
  Compound compound;
  size_t i = 0;
  const auto char_at = [&](size_t at) { return unicode::decode(text, at); };
  if (!text.empty() && text[0] == '*') {
    i = 1;
  } else if (!text.empty() && is_name_char(char_at(0).code_point)) {
    auto [name, next] = take_name(text, 0);
    compound.tag = unicode::lower_ascii(name);
    i = next;
  }
  while (i < text.size()) {
    const char c = text[i];
    if (c == '#') {
      auto [name, next] = take_name(text, i + 1);
      // A later id replaces an earlier one, while classes accumulate.
      compound.id = std::string(name);
      i = next;
    } else if (c == '.') {
      auto [name, next] = take_name(text, i + 1);
      compound.classes.emplace_back(name);
      i = next;
    } else if (c == ':') {
      auto [name, next] = take_name(text, i + 1);
      std::string_view argument;
      i = next;
      // The argument is the text up to the next ")", or to the end when none follows, as
      // slice_until returns it.
      if (i < text.size() && text[i] == '(') {
        auto [arg, after] = slice_until(text, i + 1, ')');
        argument = arg;
        i = after;
      }
      const bool is_not = name == "not";
      if (is_not || is_list_pseudo_name(name)) {
        // Depth counts list pseudo-classes across the whole selector. Entering one beyond
        // kMaxNesting sets too_deep and returns at once, and every caller up to parse_selector
        // then returns too.
        if (nesting.depth + 1 > kMaxNesting) {
          nesting.too_deep = true;
          return compound;
        }
        ++nesting.depth;
        auto list = parse_not_at(argument, nesting);
        // Restoring the depth after the list lets a later sibling pseudo-class start again from
        // the same level.
        --nesting.depth;
        if (nesting.too_deep) return compound;
        compound.pseudos.push_back(is_not ? Pseudo{Pseudo::Not{std::move(list)}} : Pseudo{Pseudo::Is{std::move(list)}});
      } else if (name == "nth-child") {
        compound.pseudos.push_back(nth(argument, make_nth_child));
      } else if (name == "nth-of-type") {
        compound.pseudos.push_back(nth(argument, make_nth_of_type));
      } else if (auto pseudo = simple_pseudo(name)) {
        compound.pseudos.push_back(std::move(*pseudo));
      }
    } else if (c == '[') {
      auto [inside, next] = slice_until(text, i + 1, ']');
      compound.attrs.push_back(parse_attr(inside));
      i = next;
    } else {
      i += char_at(i).length;
    }
  }
  return compound;
}

struct Token {
  enum class Kind { Compound, Combinator, WhiteSpace } kind;
  std::string text;
  Combinator combinator = Combinator::Descendant;
};

// Splits at combinators and white space only outside parentheses and brackets, so "a:not(b > c)"
// stays one compound and "[x~=y]" is not read as a "~" combinator. Each white-space character
// gives its own WhiteSpace token, and parse_selector collapses them.
std::vector<Token> lex(std::string_view piece) {
  std::vector<Token> tokens;
  std::string current;
  uint32_t depth = 0;
  bool inside_brackets = false;
  const auto flush = [&] {
    if (!current.empty()) tokens.push_back({Token::Kind::Compound, std::move(current)});
    current.clear();
  };
  for (size_t i = 0; i < piece.size();) {
    const auto d = unicode::decode(piece, i);
    const std::string_view raw = piece.substr(i, d.length);
    i += d.length;
    const char32_t c = d.code_point;
    const bool nested = inside_brackets || depth > 0;
    if (c == U'(') {
      // Depth saturates at UINT32_MAX instead of wrapping to zero, which would make the text look
      // un-nested.
      if (depth != UINT32_MAX) ++depth;
      current += raw;
    } else if (c == U')') {
      if (depth > 0) --depth;
      current += raw;
    } else if (c == U'[') {
      inside_brackets = true;
      current += raw;
    } else if (c == U']') {
      inside_brackets = false;
      current += raw;
    } else if ((c == U'>' || c == U'+' || c == U'~') && !nested) {
      flush();
      const Combinator comb = c == U'>' ? Combinator::Child : c == U'+' ? Combinator::NextSibling
                                                                        : Combinator::SubsequentSibling;
      tokens.push_back({Token::Kind::Combinator, {}, comb});
    } else if (unicode::is_white_space(c) && !nested) {
      flush();
      tokens.push_back({Token::Kind::WhiteSpace, {}});
    } else {
      current += raw;
    }
  }
  flush();
  return tokens;
}

}  // namespace

// Returns the longest run of name characters from start and the index just past it. The name is
// empty when the first character is not a name character, so "#" followed by a space gives an
// empty id.
std::pair<std::string_view, size_t> take_name(std::string_view text, size_t start) {
  size_t i = start;
  while (i < text.size()) {
    const auto d = unicode::decode(text, i);
    if (!is_name_char(d.code_point)) break;
    i += d.length;
  }
  return {text.substr(start, i - start), i};
}

// Clamps start to the text's size. With no terminator, the slice runs to the end and the next
// index is the size; otherwise the next index is one past the terminator. For example, ("a]b", 0,
// ']') gives "a" and 2.
std::pair<std::string_view, size_t> slice_until(std::string_view text, size_t start, char terminator) {
  start = std::min(start, text.size());
  const size_t end = text.find(terminator, start);
  if (end == std::string_view::npos) return {text.substr(start), text.size()};
  return {text.substr(start, end - start), end + 1};
}

Compound parse_compound(std::string_view text) {
  // A fresh Nesting, so depth counts from zero for this text alone.
  Nesting nesting;
  return parse_compound_at(text, nesting);
}

std::vector<Compound> parse_not(std::string_view argument) {
  Nesting nesting;
  return parse_not_at(argument, nesting);
}

Pseudo nth(std::string_view argument, Pseudo (*make)(int32_t a, int32_t b)) {
  // White space is removed everywhere first, so " 2n + 1 " reads as "2n+1". With no "n", the whole
  // text is b, a is 0, and a failed parse gives b 0. Before the "n", empty or "+" means 1, "-"
  // means -1, and anything else is parsed, falling back to 1. After the "n", the rest, sign
  // included, is b, falling back to 0; so "-n+3" gives a -1 and b 3.
  std::string text;
  for (size_t i = 0; i < argument.size();) {
    const auto d = unicode::decode(argument, i);
    if (!unicode::is_white_space(d.code_point)) text.append(argument.substr(i, d.length));
    i += d.length;
  }
  if (text == "odd") return make(2, 1);
  if (text == "even") return make(2, 0);
  const size_t n = text.find('n');
  if (n == std::string::npos) {
    auto b = parse_int32(text);
    return b ? make(0, *b) : make(0, 0);
  }
  const std::string_view before = std::string_view(text).substr(0, n);
  const std::string_view after = std::string_view(text).substr(n + 1);
  int32_t a = 1;
  if (before == "-") {
    a = -1;
  } else if (!before.empty() && before != "+") {
    a = parse_int32(before).value_or(1);
  }
  const int32_t b = parse_int32(after).value_or(0);
  return make(a, b);
}

std::optional<Selector> parse_selector(std::string_view piece) {
  const auto tokens = lex(unicode::trim(piece));
  Selector selector;
  std::optional<Combinator> pending;
  Nesting nesting;
  for (const auto& token : tokens) {
    switch (token.kind) {
      case Token::Kind::WhiteSpace:
        // White space becomes a descendant combinator only when no explicit combinator is pending,
        // so "a > b" stays Child whether the spaces come before or after the ">".
        if (!pending) pending = Combinator::Descendant;
        break;
      case Token::Kind::Combinator:
        pending = token.combinator;
        break;
      case Token::Kind::Compound:
        if (selector.compounds.size() == kMaxCompounds) return std::nullopt;
        // Combinators are pushed only between compounds, so a combinator before the first compound
        // is dropped.
        if (!selector.compounds.empty()) selector.combinators.push_back(pending.value_or(Combinator::Descendant));
        selector.compounds.push_back(parse_compound_at(token.text, nesting));
        if (nesting.too_deep) return std::nullopt;
        pending.reset();
        break;
    }
  }
  if (selector.compounds.empty()) return std::nullopt;
  Specificity& s = selector.specificity;
  const auto add = [](uint32_t& count, size_t n) {
    // Saturates at UINT32_MAX instead of wrapping.
    count = n > UINT32_MAX - count ? UINT32_MAX : count + static_cast<uint32_t>(n);
  };
  for (const auto& c : selector.compounds) {
    if (c.id) add(s.ids, 1);
    // Attribute tests and pseudo-classes count with classes, one per pseudo-class, list and Never
    // ones included. For example, "div#a.b:first-child" gives ids 1, classes 2 and types 1, and
    // "*" adds no type.
    add(s.classes, c.classes.size() + c.attrs.size() + c.pseudos.size());
    if (c.tag) add(s.types, 1);
  }
  return selector;
}

std::vector<Selector> parse_selector_list(const std::vector<std::string_view>& pieces) {
  std::vector<Selector> out;
  // Pieces that fail to parse are dropped, so an empty result means that no piece parsed.
  for (auto piece : pieces)
    if (auto selector = parse_selector(piece)) out.push_back(std::move(*selector));
  return out;
}

}  // namespace zelvo::style::selector
