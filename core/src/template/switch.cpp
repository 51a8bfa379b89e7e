/*
 * Rewrites switch blocks by scanning raw text for `{% ... %}` tags. desugar runs one Desugarer,
 * whose read_body copies text and unrelated tags until it reaches a case, default or endswitch
 * tag. On a switch tag, read_body calls rewrite_switch, which collects the arms through further
 * read_body calls. This mutual recursion is bounded by depth_ and kMaxSwitchNesting. A leading or
 * trailing dash on a tag trims white space on that side of it. Faults are collected in `errors`,
 * and desugar reports only the first.
 */
#include "template/switch.hpp"

#include "unicode.hpp"

namespace zelvo::template_::switch_ {

namespace {

// The keyword of a tag: leading white space and dashes skipped, then up to
// the next white space. A dash against the keyword's end belongs to it.
std::string_view keyword_of(std::string_view content) {
  // For content "- case 1", this skips "- " and returns "case". For "endswitch-" it returns
  // "endswitch-", which then matches no keyword in read_body.
  size_t at = 0;
  while (at < content.size()) {
    if (content[at] == '-') {
      ++at;
      continue;
    }
    const unicode::Decoded d = unicode::decode(content, at);
    if (!unicode::is_white_space(d.code_point)) break;
    at += d.length;
  }
  size_t end = at;
  while (end < content.size()) {
    const unicode::Decoded d = unicode::decode(content, end);
    if (unicode::is_white_space(d.code_point)) break;
    end += d.length;
  }
  return content.substr(at, end - at);
}

std::string_view trim_dashes(std::string_view text) {
  while (!text.empty() && text.front() == '-') text.remove_prefix(1);
  while (!text.empty() && text.back() == '-') text.remove_suffix(1);
  return text;
}

void append_segment(std::string& out, std::string_view segment, bool trim_leading) {
  out += trim_leading ? unicode::trim_start(segment) : segment;
}

}  // namespace

std::string args_after(std::string_view content, std::string_view keyword) {
  std::string_view rest = unicode::trim(trim_dashes(unicode::trim(content)));
  // For content " case 1, 2 -", the trims give "case 1, 2", the prefix test removes "case", and
  // the result is "1, 2". The test compares bytes only, so any text starting with the keyword
  // loses it.
  if (rest.substr(0, keyword.size()) == keyword) rest.remove_prefix(keyword.size());
  return std::string(unicode::trim(rest));
}

std::string apply_close_trim(std::string body, const Stop& stop) {
  // A body that ran to the end of input had no closing tag, so no dash can apply to it.
  if (stop.kind != Stop::Kind::EndOfInput && stop.lead) body.resize(unicode::trim_end(body).size());
  return body;
}

void push_part(std::vector<std::string>& parts, std::string_view piece) {
  piece = unicode::trim(piece);
  if (!piece.empty()) parts.emplace_back(piece);
}

std::vector<std::string> split_case_values(std::string_view args) {
  std::vector<std::string> parts;
  // `depth` counts open brackets of any kind. A closer at depth 0 is ignored, so the count cannot
  // underflow. "1, f(2, 3), 'a,b'" splits into "1", "f(2, 3)" and "'a,b'".
  size_t depth = 0;
  char quote = 0;
  size_t start = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const char c = args[i];
    if (quote != 0) {
      if (c == '\\') {
        // A backslash as the last character moves `i` past the end, and the loop stops.
        ++i;  // the escaped character never ends the string
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    switch (c) {
      case '"':
      case '\'': quote = c; break;
      case '(':
      case '[':
      case '{': ++depth; break;
      case ')':
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      case ',':
        if (depth == 0) {
          push_part(parts, args.substr(start, i - start));
          start = i + 1;
        }
        break;
      default: break;
    }
  }
  // Empty pieces are dropped, so "1,,2" yields two values and blank input yields none.
  push_part(parts, args.substr(start));
  return parts;
}

void Desugarer::record(std::string message) {
  errors.push_back(error::CompileError{std::move(message), error::Span{}, error::ErrorCode::TemplateSyntax});
}

// trim_next is set after a nested switch whose endswitch tag ends in a dash. It strips leading
// white space from the next text segment only.
std::pair<std::string, Stop> Desugarer::read_body(std::string_view text, size_t start, bool trim_start) {
  std::string out;
  bool trim_next = false;
  size_t pos = start;
  Stop stop;
  for (;;) {
    const size_t open = text.find("{%", pos);
    // A "{%" without a later "%}" ends the scan, and everything from `pos` is copied as text.
    const size_t close = open == std::string_view::npos ? open : text.find("%}", open + 2);
    if (close == std::string_view::npos) {
      append_segment(out, text.substr(pos), trim_next);
      stop = Stop{Stop::Kind::EndOfInput, {}, text.size(), false, false};
      break;
    }
    const std::string_view content = text.substr(open + 2, close - open - 2);
    const size_t after_tag = close + 2;
    append_segment(out, text.substr(pos, open - pos), trim_next);
    const std::string_view keyword = keyword_of(content);
    // A dash counts only as the very first or last byte of the content, directly against the
    // delimiter.
    const bool lead = !content.empty() && content.front() == '-';
    const bool trail = !content.empty() && content.back() == '-';
    if (keyword == "switch") {
      const Stop end = rewrite_switch(text, content, after_tag, out);
      pos = end.position;
      trim_next = end.kind == Stop::Kind::EndSwitch && end.trail;
      if (end.kind == Stop::Kind::EndOfInput) {
        stop = end;
        break;
      }
      continue;
    }
    if (keyword == "case" || keyword == "default" || keyword == "endswitch") {
      stop.kind = keyword == "case"      ? Stop::Kind::Case
                  : keyword == "default" ? Stop::Kind::Default
                                         : Stop::Kind::EndSwitch;
      if (stop.kind == Stop::Kind::Case) stop.args = args_after(content, "case");
      stop.position = after_tag;
      stop.lead = lead;
      stop.trail = trail;
      break;
    }
    // Any other tag is copied verbatim, dashes included, for the engine to handle.
    out.append(text.substr(open, after_tag - open));
    pos = after_tag;
    trim_next = false;
  }
  // Applied to the whole output after the scan, when the tag that opened this body ended in a
  // dash.
  if (trim_start) out.erase(0, out.size() - unicode::trim_start(out).size());
  return {std::move(out), std::move(stop)};
}

Stop Desugarer::rewrite_switch(std::string_view text, std::string_view content, size_t after_tag,
                               std::string& out) {
  // A leading dash on the switch tag trims white space already written before it.
  if (!content.empty() && content.front() == '-') out.resize(unicode::trim_end(out).size());
  // The depth check runs before recursing. Returning EndOfInput makes every enclosing switch also
  // record "unterminated", but the nesting error stays first in `errors`.
  if (depth_ >= kMaxSwitchNesting) {
    record("{% switch %} nested too deeply");
    return Stop{Stop::Kind::EndOfInput, {}, text.size(), false, false};
  }
  ++depth_;
  const std::string expr = args_after(content, "switch");
  // `counter` is never reset, so each switch in one document, nested or not, gets its own variable
  // name.
  const std::string var = "__zpdf_switch_" + std::to_string(counter);
  ++counter;

  // The preamble must be blank and is discarded either way.
  auto [preamble, stop] = read_body(text, after_tag, false);
  if (!unicode::trim(preamble).empty()) record("text before first {% case %} in {% switch %}");

  std::vector<Branch> arms;
  bool has_default = false;
  for (;;) {
    // Each `stop` is the tag that opens the next arm. Its trailing dash trims the arm's start, and
    // the following tag's leading dash trims the arm's end.
    if (stop.kind == Stop::Kind::EndSwitch) break;
    if (stop.kind == Stop::Kind::EndOfInput) {
      record("unterminated {% switch %}");
      break;
    }
    const bool is_case = stop.kind == Stop::Kind::Case;
    auto [body, next] = read_body(text, stop.position, stop.trail);
    // Ordering faults are recorded, but the arm is still built and the scan continues.
    if (is_case && has_default) record("{% case %} after {% default %}");
    if (!is_case && has_default) record("multiple {% default %} in {% switch %}");
    Branch arm;
    if (is_case) arm.case_args = std::move(stop.args);
    has_default = has_default || !is_case;
    arm.body = apply_close_trim(std::move(body), next);
    arms.push_back(std::move(arm));
    stop = std::move(next);
  }
  --depth_;

  // With counter 0, `{% switch x %}{% case 1, 2 %}A{% default %}B{% endswitch %}` becomes `{% set
  // __zpdf_switch_0 = x %}{% if __zpdf_switch_0 == 1 or __zpdf_switch_0 == 2 %}A{% else %}B{%
  // endif %}`.
  out += "{% set " + var + " = " + expr + " %}";
  for (size_t i = 0; i < arms.size(); ++i) {
    const Branch& arm = arms[i];
    if (arm.case_args) {
      std::string condition;
      for (const std::string& value : split_case_values(*arm.case_args)) {
        if (!condition.empty()) condition += " or ";
        condition += var + " == " + value;
      }
      out += std::string("{% ") + (i == 0 ? "if" : "elif") + " " + condition + " %}" + arm.body;
    } else {
      // A default as the first arm opens the chain with "if true", so an if always comes first.
      out += (i == 0 ? "{% if true %}" : "{% else %}") + arm.body;
    }
  }
  // A switch with no arms leaves only the set tag.
  if (!arms.empty()) out += "{% endif %}";
  return stop;
}

error::Result<std::string> desugar(std::string_view text) {
  Desugarer run;
  auto [out, stop] = run.read_body(text, 0, false);
  // Recorded faults are checked before the stop kind, so a fault inside a switch takes precedence.
  if (!run.errors.empty()) return std::move(run.errors.front());
  const auto fault = [](const char* message) {
    return error::CompileError{message, error::Span{}, error::ErrorCode::TemplateSyntax};
  };
  // A case, default or endswitch stop at the top level means that tag had no enclosing switch.
  switch (stop.kind) {
    case Stop::Kind::EndOfInput: return std::move(out);
    case Stop::Kind::Case: return fault("{% case %} outside of {% switch %}");
    case Stop::Kind::Default: return fault("{% default %} outside of {% switch %}");
    case Stop::Kind::EndSwitch: return fault("{% endswitch %} without {% switch %}");
  }
  return std::move(out);
}

}  // namespace zelvo::template_::switch_
