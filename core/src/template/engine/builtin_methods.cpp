// The built-in methods of strings and maps (`s.split(",")`, `m.items()`).
#include "template/engine/builtins.hpp"

#include "template/engine/builtin_support.hpp"
#include "template/engine/string_format.hpp"
#include "template/engine/text_search.hpp"

namespace zelvo::template_::engine {

namespace {

// Parts past `max_parts` fail with "list too long": each part is a value of
// its own, many times the size of its text.
Outcome<Value> split_method(std::string_view s, const Args& args, size_t max_parts) {
  // maxsplit defaults to -1. A negative value never meets the splits >= maxsplit checks below, so
  // the split is unlimited.
  if (auto arity_fault = args.check(2, {"sep", "maxsplit"})) return *arity_fault;
  auto maxsplit_r = int_arg(args.get(1, "maxsplit"), -1, "maxsplit");
  if (!maxsplit_r.ok()) return std::move(maxsplit_r.fault());
  auto maxsplit = std::move(maxsplit_r).value();
  const Value* sep_v = args.get_present(0, "sep");
  std::vector<Value> parts;
  // With no separator, runs of whitespace code points divide the parts. Leading and trailing
  // whitespace produce no empty parts.
  if (!sep_v) {
    auto cps = to_chars(s);
    size_t i = 0;
    int64_t splits = 0;
    while (i < cps.size()) {
      while (i < cps.size() && is_space_cp(cps[i])) ++i;
      if (i >= cps.size()) break;
      // The limit is checked before each push, so a result of exactly max_parts items is allowed.
      if (parts.size() == max_parts) return invalid("list too long");
      // Once maxsplit splits are done, the rest of the text becomes the last part with only its
      // trailing whitespace trimmed. For example, "  a b  c  " with maxsplit 1 gives ["a", "b
      // c"].
      if (maxsplit >= 0 && splits >= maxsplit) {
        size_t e = cps.size();
        while (e > i && is_space_cp(cps[e - 1])) --e;
        parts.push_back(Value::from_string(from_chars(cps, i, e)));
        break;
      }
      size_t j = i;
      while (j < cps.size() && !is_space_cp(cps[j])) ++j;
      parts.push_back(Value::from_string(from_chars(cps, i, j)));
      ++splits;
      i = j;
    }
    return Value::from_list(std::move(parts));
  }
  if (!sep_v->is_string()) return invalid("split separator must be a string");
  std::string_view sep = sep_v->as_string();
  if (sep.empty()) return invalid("empty separator");
  // A separator longer than the text cannot occur in it, so the whole text is the single part.
  if (sep.size() > s.size()) return Value::from_list({Value::from_string(std::string(s))});
  const TextFinder finder(sep);
  size_t start = 0;
  int64_t splits = 0;
  // With an explicit separator, empty parts are kept. "a,,b" split on "," gives ["a", "", "b"],
  // and text that ends with the separator ends with an empty part.
  while (true) {
    if (parts.size() == max_parts) return invalid("list too long");
    // After maxsplit splits the search is skipped, so the remainder becomes the final part.
    size_t pos = (maxsplit >= 0 && splits >= maxsplit) ? std::string_view::npos : finder.find(s, start);
    if (pos == std::string_view::npos) {
      parts.push_back(Value::from_string(std::string(s.substr(start))));
      break;
    }
    parts.push_back(Value::from_string(std::string(s.substr(start, pos - start))));
    start = pos + sep.size();
    ++splits;
  }
  return Value::from_list(std::move(parts));
}

Outcome<Value> strip_method(const Value& self, const Args& args, bool left, bool right) {
  if (auto arity_fault = args.check(1, {"chars"})) return *arity_fault;
  const Value* chars = args.get_present(0, "chars");
  if (chars && !chars->is_string()) return invalid("strip characters must be a string");
  // With no chars argument, whitespace is stripped. Otherwise any code point in chars is stripped
  // from the chosen ends.
  std::string_view r = strip_view(self.as_string(), chars ? chars->as_string() : "", left, right, !chars);
  // The stripped text keeps the safe flag of the original string.
  return same_safety(std::string(r), self);
}

}  // namespace

// Dispatches first on the object's kind, then on the method name. A name not handled for that kind
// falls through to the UnknownMethod fault at the end.
Outcome<Value> call_builtin_method(State& state, const Value& obj, std::string_view name, const Args& args) {
  if (obj.is_map()) {
    const Map& m = obj.as_map();
    if (name == "items") {
      if (auto arity_fault = args.check(0, {})) return *arity_fault;
      std::vector<Value> out;
      out.reserve(m.size());
      // Each entry becomes a two-item list [key, value], in the map's iteration order.
      for (const auto& [k, v] : m) out.push_back(Value::from_list({k, v}));
      return Value::from_list(std::move(out));
    }
    if (name == "keys" || name == "values") {
      if (auto arity_fault = args.check(0, {})) return *arity_fault;
      std::vector<Value> out;
      out.reserve(m.size());
      for (const auto& [k, v] : m) out.push_back(name == "keys" ? k : v);
      return Value::from_list(std::move(out));
    }
    if (name == "get") {
      if (auto arity_fault = args.check(2, {"key", "default"})) return *arity_fault;
      const Value* key = args.get(0, "key");
      if (!key) return Fault::make(FaultKind::MissingArgument, "get needs a key");
      // A missing key returns the default argument if one was given, else none; it does not fault.
      if (const Value* v = m.find(*key)) return *v;
      const Value* d = args.get(1, "default");
      return d ? *d : Value::none();
    }
  }
  if (obj.is_string()) {
    std::string_view s = obj.as_string();
    if (name == "upper") {
      if (auto arity_fault = args.check(0, {})) return *arity_fault;
      // The case methods keep the safe flag of the input string.
      return same_safety(upper(s), obj);
    }
    if (name == "lower") {
      if (auto arity_fault = args.check(0, {})) return *arity_fault;
      return same_safety(lower(s), obj);
    }
    if (name == "title") {
      if (auto arity_fault = args.check(0, {})) return *arity_fault;
      return same_safety(title_method(s), obj);
    }
    if (name == "capitalize") {
      if (auto arity_fault = args.check(0, {})) return *arity_fault;
      return same_safety(capitalize(s), obj);
    }
    if (name == "strip") return strip_method(obj, args, true, true);
    if (name == "lstrip") return strip_method(obj, args, true, false);
    if (name == "rstrip") return strip_method(obj, args, false, true);
    if (name == "startswith" || name == "endswith") {
      if (auto arity_fault = args.check(1, {"prefix"})) return *arity_fault;
      // The argument may be one string or a list of strings; affix_test handles both.
      auto hit_r = affix_test(s, args.get(0, ""), name == "startswith");
      if (!hit_r.ok()) return std::move(hit_r.fault());
      auto hit = std::move(hit_r).value();
      return Value::from_bool(hit);
    }
    // The environment's max_list_items caps the number of parts.
    if (name == "split") return split_method(s, args, state.environment().options().max_list_items);
    if (name == "replace") {
      if (auto arity_fault = args.check(3, {"old", "new", "count"})) return *arity_fault;
      return replace_text(state, obj, args.get(0, "old"), args.get(1, "new"), args.get(2, "count"));
    }
    // format is bounded by the environment's max_value_bytes.
    if (name == "format") return format_braces(obj, args, state.environment().options().max_value_bytes);
  }
  return Fault::make(FaultKind::UnknownMethod,
                     std::string(obj.kind_name()) + " has no method named " + std::string(name));
}

}  // namespace zelvo::template_::engine
