#pragma once
// Rewrites the template language's own {% switch %} / {% case %} /
// {% default %} / {% endswitch %} tags into set and if/elif/else tags that
// the template engine understands. Works on raw text with its own scanner;
// everything outside switch blocks is copied unchanged.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

namespace zelvo::template_::switch_ {

// Switch blocks nested deeper than this are refused, which bounds the
// scanner's recursion.
inline constexpr size_t kMaxSwitchNesting = 200;

// Why the scan of a body ended.
struct Stop {
  enum class Kind { Case, Default, EndSwitch, EndOfInput };
  Kind kind = Kind::EndOfInput;
  std::string args;     // the case values, for Kind::Case
  size_t position = 0;  // just after the tag; the text length at the end of input
  bool lead = false;    // "-" directly after "{%"
  bool trail = false;   // "-" directly before "%}"
};

// One arm of a switch: a case arm (with its raw value list) or the default arm.
struct Branch {
  std::optional<std::string> case_args;  // nothing for the default arm
  std::string body;
};

class Desugarer {
 public:
  std::vector<error::CompileError> errors;
  size_t counter = 0;

  // Produces the output for the text from `start` up to the next case,
  // default or endswitch tag (or the end), rewriting nested switches.
  std::pair<std::string, Stop> read_body(std::string_view text, size_t start, bool trim_start);

 private:
  size_t depth_ = 0;
  void record(std::string message);
  // Rewrites one switch block whose tag content is `content` and which ends
  // at `after_tag`; appends to `out` and returns the stop that ended it.
  Stop rewrite_switch(std::string_view text, std::string_view content, size_t after_tag, std::string& out);
};

// The text after `keyword` in a tag's content, trimmed.
std::string args_after(std::string_view content, std::string_view keyword);
// Removes trailing white space from a branch body when the tag that ended it
// carries a leading dash.
std::string apply_close_trim(std::string body, const Stop& stop);
// Adds one trimmed, non-empty case value to `parts`.
void push_part(std::vector<std::string>& parts, std::string_view piece);
// Splits a case value list at commas outside brackets and quoted strings.
std::vector<std::string> split_case_values(std::string_view args);

// The rewritten text, or the first fault found (TemplateSyntax, zero span).
error::Result<std::string> desugar(std::string_view text);

}  // namespace zelvo::template_::switch_
