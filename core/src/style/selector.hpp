#pragma once
// Selectors: one comma-separated piece of a rule's prelude parsed into a
// chain of compound selectors joined by combinators, with its specificity.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zelvo::style::selector {

// Nested list pseudo-classes (":not(", ":is(", ...) deeper than this make the
// whole selector invalid.
inline constexpr uint32_t kMaxNesting = 64;
// A selector of more compounds than this is invalid (matching walks the
// compounds recursively).
inline constexpr size_t kMaxCompounds = 256;

enum class AttrOp : uint8_t {
  Exists = 0,
  Equals = 1,     // =
  Includes = 2,   // ~=
  DashMatch = 3,  // |=
  Prefix = 4,     // ^=
  Suffix = 5,     // $=
  Substring = 6,  // *=
};

enum class Combinator : uint8_t {
  Descendant = 0,
  Child = 1,
  NextSibling = 2,
  SubsequentSibling = 3,
};

struct AttrSel {
  std::string name;
  AttrOp op = AttrOp::Exists;
  std::string value;
  bool operator==(const AttrSel&) const = default;
};

struct Compound;

struct Pseudo {
  struct FirstChild { bool operator==(const FirstChild&) const = default; };
  struct LastChild { bool operator==(const LastChild&) const = default; };
  struct OnlyChild { bool operator==(const OnlyChild&) const = default; };
  struct FirstOfType { bool operator==(const FirstOfType&) const = default; };
  struct LastOfType { bool operator==(const LastOfType&) const = default; };
  struct OnlyOfType { bool operator==(const OnlyOfType&) const = default; };
  struct NthChild {
    int32_t a = 0, b = 0;
    bool operator==(const NthChild&) const = default;
  };
  struct NthOfType {
    int32_t a = 0, b = 0;
    bool operator==(const NthOfType&) const = default;
  };
  struct Root { bool operator==(const Root&) const = default; };
  struct Empty { bool operator==(const Empty&) const = default; };
  struct Checked { bool operator==(const Checked&) const = default; };
  struct Enabled { bool operator==(const Enabled&) const = default; };
  struct Disabled { bool operator==(const Disabled&) const = default; };
  struct Link { bool operator==(const Link&) const = default; };
  struct Not {
    std::vector<Compound> list;
    bool operator==(const Not&) const;
  };
  struct Is {
    std::vector<Compound> list;
    bool operator==(const Is&) const;
  };
  struct Never { bool operator==(const Never&) const = default; };

  // The variant index is the pseudo-class's code.
  std::variant<FirstChild, LastChild, OnlyChild, FirstOfType, LastOfType, OnlyOfType, NthChild, NthOfType, Root,
               Empty, Checked, Enabled, Disabled, Link, Not, Is, Never>
      value;

  uint32_t code() const { return static_cast<uint32_t>(value.index()); }
  bool operator==(const Pseudo&) const = default;
};

struct Compound {
  std::optional<std::string> tag;  // ASCII-lowercased; absent for "*"
  std::optional<std::string> id;
  std::vector<std::string> classes;
  std::vector<AttrSel> attrs;
  std::vector<Pseudo> pseudos;
  bool operator==(const Compound&) const = default;
};

// Compared ids first, then classes/attributes/pseudo-classes, then type names.
struct Specificity {
  uint32_t ids = 0;
  uint32_t classes = 0;
  uint32_t types = 0;
  auto operator<=>(const Specificity&) const = default;
};

struct Selector {
  std::vector<Compound> compounds;      // left to right; the last is the subject
  std::vector<Combinator> combinators;  // entry i joins compounds i and i + 1
  Specificity specificity;
};

// Parses each piece; pieces that yield no selector are left out.
std::vector<Selector> parse_selector_list(const std::vector<std::string_view>& pieces);
// One piece; nothing when it holds no compound or nests too deeply.
std::optional<Selector> parse_selector(std::string_view piece);

// Never fails: characters it does not understand are skipped.
Compound parse_compound(std::string_view text);
// The argument of the list pseudo-classes: single compounds split at ",".
std::vector<Compound> parse_not(std::string_view argument);
// An+B argument of :nth-child / :nth-of-type, built with `make(a, b)`.
Pseudo nth(std::string_view argument, Pseudo (*make)(int32_t a, int32_t b));

// The compound scanners work on UTF-8 text; indices are byte offsets at
// character boundaries.
// A name of letters, digits, "-", "_" and non-ASCII characters from `start`:
// (name, index after it).
std::pair<std::string_view, size_t> take_name(std::string_view text, size_t start);
// Text from `start` up to the first `terminator` (no nesting), and the index
// just after it (or the end).
std::pair<std::string_view, size_t> slice_until(std::string_view text, size_t start, char terminator);

}  // namespace zelvo::style::selector
