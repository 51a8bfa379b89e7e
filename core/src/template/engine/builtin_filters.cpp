// The standard filters (`{{ x | upper }}`).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "template/engine/builtin_support.hpp"
#include "template/engine/render.hpp"
#include "template/engine/stack_guard.hpp"
#include "template/engine/string_format.hpp"
#include "template/engine/value_access.hpp"
#include "template/engine/value_cells.hpp"
#include "unicode.hpp"

namespace zelvo::template_::engine {

namespace {

using FilterFn = Outcome<Value> (*)(State&, const Value&, const Args&);

// The items a filter walks; a string gives one item per character, held to
// the list cap.
Outcome<std::vector<Value>> items_of(const Value& v, State& state) {
  return iterate(v, state.environment().options().max_list_items);
}

// The text of an attribute path argument (non-strings by their display).
Outcome<std::string> path_of(const Value& attr, State& state) { return text_of(attr, state); }

// A filter that maps the text of its input to a new text of the same safety;
// the result is held to the string cap.
Outcome<Value> map_text(State& state, const Value& v, std::string (*fn)(std::string_view)) {
  auto text_r = text_of(v, state);
  if (!text_r.ok()) return std::move(text_r.fault());
  std::string out = fn(text_r.value());
  // The cap is checked on the mapped text, since its length can differ from the input's.
  if (auto f = too_long(out.size(), state)) return *f;
  return same_safety(std::move(out), v);
}

Outcome<Value> f_abs(State&, const Value& v, const Args& args) {
  // Takes no arguments. A float keeps its kind, and a bool becomes 0 or 1.
  if (auto arity_fault = args.check(0, {})) return *arity_fault;
  if (v.is_float()) return Value::from_float(std::fabs(v.as_float()));
  if (v.is_bool()) return Value::from_int(v.as_bool());
  if (v.is_int()) {
    if (v.int_is_unsigned() || v.as_i64() >= 0) return v;
    // The negation is done in unsigned arithmetic and returned as an unsigned value, so the most
    // negative int64 gives 9223372036854775808.
    return Value::from_uint(-static_cast<uint64_t>(v.as_i64()));
  }
  return invalid("abs needs a number, got " + std::string(v.kind_name()));
}

Outcome<Value> f_attr(State&, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(1, {"name"})) return *arity_fault;
  const Value* name = args.get(0, "name");
  if (!name) return Fault::make(FaultKind::MissingArgument, "attr needs a name");
  if (!name->is_string()) return invalid("attribute name must be a string");
  return get_attr(v, name->as_string());
}

Outcome<Value> f_batch(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(2, {"linecount", "fill_with"})) return *arity_fault;
  auto n_r = int_arg(args.get(0, "linecount"), 0, "linecount");
  if (!n_r.ok()) return std::move(n_r.fault());
  auto n = std::move(n_r).value();
  if (n <= 0) return invalid("batch size must be positive");
  // The group size is held to the list cap before any item is read.
  if (static_cast<uint64_t>(n) > state.environment().options().max_list_items) return invalid("list too long");
  const Value* fill = args.get_present(1, "fill_with");
  auto items_r = items_of(v, state);
  if (!items_r.ok()) return std::move(items_r.fault());
  auto items = std::move(items_r).value();
  std::vector<Value> out, cur;
  // Items fill `cur` in order, and each full group is moved out. With [1, 2, 3, 4, 5], size 2 and
  // fill_with 0, the result is [[1, 2], [3, 4], [5, 0]].
  for (Value& item : items) {
    cur.push_back(std::move(item));
    if (static_cast<int64_t>(cur.size()) == n) {
      out.push_back(Value::from_list(std::move(cur)));
      cur.clear();
    }
  }
  if (!cur.empty()) {
    // Only the last, short group is padded, and only when fill_with was given; otherwise it stays
    // short.
    if (fill)
      while (static_cast<int64_t>(cur.size()) < n) cur.push_back(*fill);
    out.push_back(Value::from_list(std::move(cur)));
  }
  return Value::from_list(std::move(out));
}

Outcome<Value> f_capitalize(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(0, {})) return *arity_fault;
  return map_text(state, v, capitalize);
}

Outcome<Value> f_center(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(1, {"width"})) return *arity_fault;
  auto width_r = int_arg(args.get(0, "width"), 80, "width");
  if (!width_r.ok()) return std::move(width_r.fault());
  auto width = std::move(width_r).value();
  auto s_r = text_of(v, state);
  if (!s_r.ok()) return std::move(s_r.fault());
  std::string s = std::move(s_r).value();
  int64_t len = static_cast<int64_t>(utf8_length(s));
  // When the width is not greater than the text's length in code points, the text comes back
  // unchanged.
  if (width <= len) return same_safety(std::move(s), v);
  if (auto f = too_long(static_cast<size_t>(width), state)) return *f;
  int64_t marg = width - len;
  // The odd extra space goes on the left only when both margin and width are odd. "ab" in width 5
  // has margin 3 and left 1 + 1 = 2, giving "  ab "; in width 6, the margin of 4 splits 2 and 2.
  int64_t left = marg / 2 + (marg & width & 1);
  std::string out(static_cast<size_t>(left), ' ');
  out += s;
  out.append(static_cast<size_t>(marg - left), ' ');
  return same_safety(std::move(out), v);
}

Outcome<Value> f_length(State&, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(0, {})) return *arity_fault;
  // An undefined value has length 0 rather than causing a fault; kinds that have no length are
  // refused.
  if (v.is_undefined()) return Value::from_int(0);
  auto n = v.length();
  if (!n) return invalid(std::string(v.kind_name()) + " has no length");
  return Value::from_int(static_cast<int64_t>(*n));
}

Outcome<Value> f_default(State&, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(2, {"default_value", "boolean"})) return *arity_fault;
  const Value* d = args.get(0, "default_value");
  bool boolean = bool_arg(args.get(1, "boolean"), false);
  // With boolean set, any falsy value is replaced as well; when no default is given, the
  // replacement is an empty string.
  if (v.is_undefined() || (boolean && !v.truthy())) return d ? *d : Value::from_string("");
  return v;
}

Outcome<Value> f_dictsort(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(3, {"case_sensitive", "by", "reverse"})) return *arity_fault;
  bool cs = bool_arg(args.get(0, "case_sensitive"), false);
  auto by_r = str_arg(args.get(1, "by"), "key", "by");
  if (!by_r.ok()) return std::move(by_r.fault());
  auto by = std::move(by_r).value();
  bool reverse = bool_arg(args.get(2, "reverse"), false);
  if (!v.is_map() && !v.is_namespace()) return invalid("dictsort needs a mapping");
  if (by != "key" && by != "value") return invalid("you can only sort by either 'key' or 'value'");
  std::vector<Value> pairs;
  // Each entry becomes a two-item list [key, value], and `idx` picks which half the sort compares.
  // Keys are folded to one case unless case_sensitive is set.
  for (const auto& [k, x] : v.as_map()) pairs.push_back(Value::from_list({k, x}));
  size_t idx = by == "key" ? 0 : 1;
  ReadMeter& meter = read_meter(state);
  auto sorted_r = sort_values(
      std::move(pairs), [&](const Value& p) { return fold_case(p.as_list()[idx], cs, meter); }, reverse, meter);
  if (!sorted_r.ok()) return std::move(sorted_r.fault());
  auto sorted = std::move(sorted_r).value();
  return Value::from_list(std::move(sorted));
}

Outcome<Value> f_escape(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(0, {})) return *arity_fault;
  // Escaping is held to the value size cap.
  return markup_escape(v, state.environment().options().max_value_bytes);
}

Outcome<Value> f_first(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(0, {})) return *arity_fault;
  // A list is answered directly without building a copy of its items; an empty input yields a
  // default Value.
  if (v.is_list()) return v.as_list().empty() ? Value() : v.as_list().front();
  auto items_r = items_of(v, state);
  if (!items_r.ok()) return std::move(items_r.fault());
  auto items = std::move(items_r).value();
  return items.empty() ? Value() : items.front();
}

Outcome<Value> f_last(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(0, {})) return *arity_fault;
  if (v.is_list()) return v.as_list().empty() ? Value() : v.as_list().back();
  // A mapping is refused here, though first accepts one.
  if (v.is_map() || v.is_namespace()) return invalid("cannot take the last item of a mapping");
  auto items_r = items_of(v, state);
  if (!items_r.ok()) return std::move(items_r.fault());
  auto items = std::move(items_r).value();
  return items.empty() ? Value() : items.back();
}

std::optional<double> parse_float_text(std::string_view s) {
  // Leading and trailing white space is stripped and every underscore is removed, so " 1_000.5 "
  // reads as 1000.5.
  auto b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string_view::npos) return std::nullopt;
  auto e = s.find_last_not_of(" \t\n\r\f\v");
  s = s.substr(b, e - b + 1);
  std::string t;
  for (char c : s)
    if (c != '_') t += c;
  std::string low = lower(t);
  // The words for infinity and NaN are matched without regard to case, before number parsing.
  if (low == "inf" || low == "+inf" || low == "infinity" || low == "+infinity") return HUGE_VAL;
  if (low == "-inf" || low == "-infinity") return -HUGE_VAL;
  if (low == "nan" || low == "+nan" || low == "-nan") return std::nan("");
  std::string_view tv = t;
  // A leading '+' is removed because from_chars does not accept one.
  if (!tv.empty() && tv[0] == '+') tv.remove_prefix(1);
  double d = 0;
  auto r = std::from_chars(tv.data(), tv.data() + tv.size(), d);
  if (r.ptr != tv.data() + tv.size() || tv.empty()) return std::nullopt;
  // When the value is out of range, a magnitude below 1 counts as underflow and keeps the parsed
  // value; anything else becomes an infinity of its sign.
  if (r.ec == std::errc::result_out_of_range) {
    if (std::fabs(d) < 1) return d;  // underflow keeps the tiny value
    return d < 0 ? -HUGE_VAL : HUGE_VAL;
  }
  if (r.ec != std::errc()) return std::nullopt;
  return d;
}

Outcome<Value> f_float(State&, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(1, {"default"})) return *arity_fault;
  const Value* d = args.get(0, "default");
  // Input that cannot be read as a number yields the default, or 0.0 when none was given; no fault
  // is raised.
  Value fallback = d ? *d : Value::from_float(0.0);
  if (v.is_float()) return v;
  if (v.is_int() || v.is_bool()) return Value::from_float(*v.to_f64());
  if (v.is_string()) {
    if (auto f = parse_float_text(v.as_string())) return Value::from_float(*f);
  }
  return fallback;
}

Outcome<Value> f_int(State&, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(2, {"default", "base"})) return *arity_fault;
  const Value* d = args.get(0, "default");
  Value fallback = d ? *d : Value::from_int(0);
  auto base_r = int_arg(args.get(1, "base"), 10, "base");
  if (!base_r.ok()) return std::move(base_r.fault());
  auto base = std::move(base_r).value();
  // Integers come back unchanged, whatever the base.
  if (v.is_int()) return v;
  if (v.is_bool()) return Value::from_int(v.as_bool());
  if (v.is_float()) {
    // Floats are truncated toward zero. Magnitudes below 2^63 become signed integers, values from
    // 2^63 up to 2^64 become unsigned ones, and anything larger faults.
    double f = std::trunc(v.as_float());
    if (!std::isfinite(f)) return fallback;
    if (f >= -9.2233720368547758e18 && f < 9.2233720368547758e18) return Value::from_int(static_cast<int64_t>(f));
    if (f >= 0 && f < 1.8446744073709552e19) return Value::from_uint(static_cast<uint64_t>(f));
    return invalid("integer overflow");
  }
  if (!v.is_string()) return fallback;
  std::string_view s = v.as_string();
  auto b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string_view::npos) return fallback;
  auto e = s.find_last_not_of(" \t\n\r\f\v");
  std::string t;
  for (char c : s.substr(b, e - b + 1))
    if (c != '_') t += c;
  bool negative = false;
  std::string_view tv = t;
  // The sign is taken here because from_chars is given only the magnitude.
  if (!tv.empty() && (tv[0] == '+' || tv[0] == '-')) {
    negative = tv[0] == '-';
    tv.remove_prefix(1);
  }
  int radix = static_cast<int>(base);
  // A 0x, 0o or 0b prefix is stripped only when at least one digit follows and the base is 0 or
  // the same radix; the 0x20 bit makes the letter case-insensitive. int("0x1F", base=16) gives 31;
  // with base 10 the prefix stays and parsing falls back.
  if (tv.size() > 2 && tv[0] == '0') {
    char p = static_cast<char>(tv[1] | 0x20);
    int prefixed = p == 'x' ? 16 : (p == 'o' ? 8 : (p == 'b' ? 2 : 0));
    if (prefixed && (radix == prefixed || radix == 0)) {
      radix = prefixed;
      tv.remove_prefix(2);
    }
  }
  // Base 0 with no prefix reads decimal.
  if (radix == 0) radix = 10;
  if (radix < 2 || radix > 36) return invalid("int() base must be >= 2 and <= 36");
  uint64_t mag = 0;
  auto r = std::from_chars(tv.data(), tv.data() + tv.size(), mag, radix);
  // Failure covers an empty digit run, trailing characters, and a value above 2^64 - 1.
  if (tv.empty() || r.ptr != tv.data() + tv.size() || r.ec != std::errc()) {
    // Jinja falls back to reading a float for base 10 ("3.7" → 3).
    if (radix == 10) {
      // Only a finite value within int64 range is used; any other value ends in the fallback.
      if (auto f = parse_float_text(v.as_string()); f && std::isfinite(*f)) {
        double tf = std::trunc(*f);
        if (tf >= -9.2233720368547758e18 && tf < 9.2233720368547758e18) return Value::from_int(static_cast<int64_t>(tf));
      }
    }
    return fallback;
  }
  if (negative) {
    // A negative magnitude may reach 2^63, the one value whose negation fits int64. It is negated
    // in unsigned arithmetic, so "-9223372036854775808" gives the most negative integer.
    if (mag > static_cast<uint64_t>(INT64_MAX) + 1) return invalid("integer overflow");
    return Value::from_int(static_cast<int64_t>(0 - mag));
  }
  // Every non-negative parse result is returned as unsigned, whatever its size.
  return Value::from_uint(mag);
}

Outcome<Value> f_format(State& state, const Value& v, const Args& args) {
  if (!v.is_string()) return invalid("format needs a string");
  // Keyword arguments fill a map and positional ones a list for printf-style formatting, so the
  // two cannot be mixed. The result keeps the safety of the format string.
  if (!args.keywords.empty() && !args.positional.empty())
    return invalid("can't handle positional and keyword arguments at the same time");
  Value packed;
  if (!args.keywords.empty()) {
    Map m;
    for (const auto& [k, x] : args.keywords) m.set(k, x);
    packed = Value::from_map(std::move(m));
  } else {
    packed = Value::from_list(std::vector<Value>(args.positional.begin(), args.positional.end()));
  }
  return format_percent(v.as_string(), packed, v.is_safe(), state.environment().options().max_value_bytes);
}

Outcome<Value> f_groupby(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(3, {"attribute", "default", "case_sensitive"})) return *arity_fault;
  const Value* attr = args.get(0, "attribute");
  if (!attr) return Fault::make(FaultKind::MissingArgument, "groupby needs an attribute");
  const Value* def = args.get_present(1, "default");
  bool cs = bool_arg(args.get(2, "case_sensitive"), false);
  auto path_r = path_of(*attr, state);
  if (!path_r.ok()) return std::move(path_r.fault());
  std::string path = std::move(path_r).value();
  // An item whose path is undefined takes the default when one was given.
  auto key_of = [&](const Value& item) {
    Value k = get_path(item, path);
    if (k.is_undefined() && def) k = *def;
    return k;
  };
  auto items_r = items_of(v, state);
  if (!items_r.ok()) return std::move(items_r.fault());
  auto items = std::move(items_r).value();
  ReadMeter& meter = read_meter(state);
  // Items are sorted by folded key so that equal keys become neighbours; the loop below then takes
  // each run of equal folded keys as one group.
  auto sorted_r =
      sort_values(std::move(items), [&](const Value& item) { return fold_case(key_of(item), cs, meter); }, false, meter);
  if (!sorted_r.ok()) return std::move(sorted_r.fault());
  auto sorted = std::move(sorted_r).value();
  std::vector<Value> groups;
  size_t i = 0;
  while (i < sorted.size()) {
    Value key = fold_case(key_of(sorted[i]), cs, meter);
    // Each group is named by the unfolded key of its first member. With case folding, "a" and "A"
    // share one group, named by whichever sorted first.
    Value grouper = key_of(sorted[i]);
    std::vector<Value> members;
    while (i < sorted.size() && equals_metered(fold_case(key_of(sorted[i]), cs, meter), key, meter))
      members.push_back(sorted[i++]);
    // Under the strict policy, an undefined key faults only after its run has been collected.
    // Under the lenient policy, the undefined items form a group of their own.
    if (grouper.is_undefined() && state.undefined_policy() == UndefinedPolicy::Strict)
      return Fault::make(FaultKind::UndefinedValue, "groupby attribute '" + path + "' is undefined");
    // Each group is a named tuple with the fields grouper and list.
    groups.push_back(Value::from_object(std::make_shared<NamedTuple>(
        std::vector<std::string>{"grouper", "list"},
        std::vector<Value>{grouper, Value::from_list(std::move(members))})));
  }
  return Value::from_list(std::move(groups));
}

Outcome<Value> f_indent(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(3, {"width", "first", "blank"})) return *arity_fault;
  std::string pad;
  const Value* w = args.get(0, "width");
  // A string width is used as the indent itself. A number gives that many spaces, and zero or less
  // gives none.
  if (w && w->is_string()) {
    pad = std::string(w->as_string());
  } else {
    auto width_r = int_arg(w, 4, "width");
    if (!width_r.ok()) return std::move(width_r.fault());
    auto width = std::move(width_r).value();
    if (width > 0) {
      if (auto f = too_long(static_cast<size_t>(width), state)) return *f;
      pad.assign(static_cast<size_t>(width), ' ');
    }
  }
  bool first = bool_arg(args.get(1, "first"), false);
  bool blank = bool_arg(args.get(2, "blank"), false);
  auto s_r = text_of(v, state);
  if (!s_r.ok()) return std::move(s_r.fault());
  std::string s = std::move(s_r).value();
  // For safe input the pad is escaped, so it stays consistent with the markup text.
  if (v.is_safe()) {
    auto pad_r = escaped_text(Value::from_string(pad), state.environment().options().max_value_bytes);
    if (!pad_r.ok()) return std::move(pad_r.fault());
    pad = std::move(pad_r).value();
  }
  std::string out;
  size_t start = 0;
  bool is_first = true;
  while (true) {
    size_t nl = s.find('\n', start);
    std::string_view line = std::string_view(s).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // The first line is indented only when `first` is set. Later lines are indented when they are
    // non-empty, or always when `blank` is set.
    bool indent_it = is_first ? first : (blank || !line.empty());
    if (is_first && first && line.empty() && !blank) indent_it = true;
    if (indent_it) out += pad;
    out += line;
    // The cap is checked after every line, since a wide pad on many short lines multiplies the
    // text.
    if (auto f = too_long(out.size(), state)) return *f;
    if (nl == std::string::npos) break;
    out += '\n';
    start = nl + 1;
    is_first = false;
  }
  return same_safety(std::move(out), v);
}

Outcome<Value> f_items(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(0, {})) return *arity_fault;
  // An undefined value yields an empty list rather than a fault.
  if (v.is_undefined()) return Value::from_list({});
  if (!v.is_map() && !v.is_namespace()) return invalid("items needs a mapping, got " + std::string(v.kind_name()));
  std::vector<Value> out;
  // Each entry becomes a two-item list [key, value], in the mapping's own order.
  for (const auto& [k, x] : v.as_map()) out.push_back(Value::from_list({k, x}));
  return Value::from_list(std::move(out));
}

Outcome<Value> f_join(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(2, {"d", "attribute"})) return *arity_fault;
  size_t limit = state.environment().options().max_value_bytes;
  const Value* sep_v = args.get_present(0, "d");
  Value sep = Value::from_string("");
  // A separator that is not a string is turned into plain text first.
  if (sep_v && sep_v->is_string()) {
    sep = *sep_v;
  } else if (sep_v) {
    auto sep_r = text_of(*sep_v, limit);
    if (!sep_r.ok()) return std::move(sep_r.fault());
    sep = Value::from_string(std::move(sep_r).value());
  }
  const Value* attr = args.get_present(1, "attribute");
  auto items_r = items_of(v, state);
  if (!items_r.ok()) return std::move(items_r.fault());
  auto items = std::move(items_r).value();
  if (attr) {
    auto path_r = path_of(*attr, state);
    if (!path_r.ok()) return std::move(path_r.fault());
    // With an attribute, each item is replaced by the value at that path before joining.
    for (Value& item : items) item = get_path(item, path_r.value());
  }
  // The output is markup only under autoescaping, and only when the separator or some string item
  // is already safe. In that case the separator and every item go through escaped_text, and the
  // result is marked safe.
  bool markup = state.autoescape() && (sep.is_safe() || std::any_of(items.begin(), items.end(), [](const Value& x) {
                                         return x.is_string() && x.is_safe();
                                       }));
  std::string out;
  std::string_view sep_text = sep.as_string();
  std::string escaped_sep;
  if (markup) {
    auto sep_r = escaped_text(sep, limit);
    if (!sep_r.ok()) return std::move(sep_r.fault());
    escaped_sep = std::move(sep_r).value();
    sep_text = escaped_sep;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    // Under the strict policy, an undefined item faults at its position, after the items before it
    // have been joined.
    if (items[i].is_undefined() && state.undefined_policy() == UndefinedPolicy::Strict)
      return Fault::make(FaultKind::UndefinedValue);
    if (i) out += sep_text;
    if (out.size() > limit) return invalid("string too long");
    // The cap is checked while each item is printed: a self-nested list
    // prints far more than fits in memory.
    if (markup) {
      // Each item gets only the room left under the cap, so escaping stops as soon as the output
      // would pass it.
      auto item_r = escaped_text(items[i], limit - out.size());
      if (!item_r.ok()) return std::move(item_r.fault());
      out += item_r.value();
    } else if (!append_display_limited(items[i], out, limit)) {
      return invalid("string too long");
    }
    if (out.size() > limit) return invalid("string too long");
  }
  return Value::from_string(std::move(out), markup);
}

Outcome<Value> f_list(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(0, {})) return *arity_fault;
  // A list is returned as it is; anything else is expanded through items_of.
  if (v.is_list()) return v;
  auto items_r = items_of(v, state);
  if (!items_r.ok()) return std::move(items_r.fault());
  auto items = std::move(items_r).value();
  return Value::from_list(std::move(items));
}

Outcome<Value> f_lower(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(0, {})) return *arity_fault;
  return map_text(state, v, lower);
}

Outcome<Value> f_upper(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(0, {})) return *arity_fault;
  return map_text(state, v, upper);
}

Outcome<Value> f_title(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(0, {})) return *arity_fault;
  return map_text(state, v, title_filter);
}

Outcome<Value> f_trim(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(1, {"chars"})) return *arity_fault;
  const Value* chars = args.get_present(0, "chars");
  auto s_r = text_of(v, state);
  if (!s_r.ok()) return std::move(s_r.fault());
  const std::string& s = s_r.value();
  if (chars && !chars->is_string()) return invalid("trim characters must be a string");
  // Without chars, white space is stripped from both ends; with chars, exactly those characters
  // are stripped. The result keeps the input's safety.
  return same_safety(std::string(strip_view(s, chars ? chars->as_string() : "", true, true, !chars)), v);
}

Outcome<Value> f_map(State& state, const Value& v, const Args& args) {
  auto items_r = items_of(v, state);
  if (!items_r.ok()) return std::move(items_r.fault());
  auto items = std::move(items_r).value();
  const Value* attr = nullptr;
  // A keyword named attribute selects the attribute form even when positional arguments were
  // given; in that form check(0, ...) then refuses the positional ones.
  for (const auto& [k, x] : args.keywords)
    if (k == "attribute") attr = &x;
  if (attr) {
    if (auto f = args.check(0, {"attribute", "default"})) return *f;
    // Index SIZE_MAX makes default a keyword-only argument here.
    const Value* def = args.get(SIZE_MAX, "default");
    auto path_r = path_of(*attr, state);
    if (!path_r.ok()) return std::move(path_r.fault());
    std::string path = std::move(path_r).value();
    for (Value& item : items) {
      Value r = get_path(item, path);
      if (r.is_undefined() && def) r = *def;
      item = std::move(r);
    }
    return Value::from_list(std::move(items));
  }
  if (args.positional.empty()) return Fault::make(FaultKind::MissingArgument, "map needs a filter name or an attribute");
  if (!args.positional[0].is_string()) return invalid("map filter name must be a string");
  std::string_view name = args.positional[0].as_string();
  // The first positional argument names the filter. The other positional arguments and all keyword
  // arguments go to that filter for each item, and the first fault stops the map.
  Args rest{args.positional.subspan(1), args.keywords};
  for (Value& item : items) {
    auto r_r = state.apply_filter(name, item, rest);
    if (!r_r.ok()) return std::move(r_r.fault());
    auto r = std::move(r_r).value();
    item = std::move(r);
  }
  return Value::from_list(std::move(items));
}

Outcome<Value> select_common(State& state, const Value& v, const Args& args, bool by_attr, bool keep) {
  auto items_r = items_of(v, state);
  if (!items_r.ok()) return std::move(items_r.fault());
  auto items = std::move(items_r).value();
  // In the attribute forms, the first positional argument is the path, so the test name moves to
  // the second.
  size_t first_test = 0;
  std::string path;
  if (by_attr) {
    if (args.positional.empty()) return Fault::make(FaultKind::MissingArgument, "an attribute name is required");
    auto path_r = path_of(args.positional[0], state);
    if (!path_r.ok()) return std::move(path_r.fault());
    path = std::move(path_r).value();
    first_test = 1;
  }
  std::string test_name;
  bool has_test = args.positional.size() > first_test;
  if (has_test) {
    if (!args.positional[first_test].is_string()) return invalid("test name must be a string");
    test_name = std::string(args.positional[first_test].as_string());
  }
  // The arguments after the test name go to the test, together with every keyword argument.
  Args test_args{has_test ? args.positional.subspan(first_test + 1) : std::span<const Value>{}, args.keywords};
  std::vector<Value> out;
  for (Value& item : items) {
    Value subject = by_attr ? get_path(item, path) : item;
    bool hit;
    if (has_test) {
      auto r_r = state.apply_test(test_name, subject, test_args);
      if (!r_r.ok()) return std::move(r_r.fault());
      auto r = std::move(r_r).value();
      hit = r;
    } else {
      // With no test, an item is kept by its truthiness, and an undefined subject faults under the
      // strict policy.
      if (subject.is_undefined() && state.undefined_policy() == UndefinedPolicy::Strict)
        return Fault::make(FaultKind::UndefinedValue);
      hit = subject.truthy();
    }
    // `keep` is true for select and selectattr and false for reject and rejectattr, so one loop
    // serves all four.
    if (hit == keep) out.push_back(std::move(item));
  }
  return Value::from_list(std::move(out));
}

Outcome<Value> f_select(State& s, const Value& v, const Args& a) { return select_common(s, v, a, false, true); }
Outcome<Value> f_reject(State& s, const Value& v, const Args& a) { return select_common(s, v, a, false, false); }
Outcome<Value> f_selectattr(State& s, const Value& v, const Args& a) { return select_common(s, v, a, true, true); }
Outcome<Value> f_rejectattr(State& s, const Value& v, const Args& a) { return select_common(s, v, a, true, false); }

// The items of `v` and how to compare them, from the (case_sensitive,
// attribute) arguments that min, max and unique share.
struct KeyedItems {
  std::vector<Value> items;
  bool case_sensitive = false;
  bool by_attribute = false;
  std::string path;
  ReadMeter* meter = nullptr;

  // The key is the item itself or the value at the path, folded to one case unless case_sensitive
  // is set.
  Value key(const Value& item) const {
    return fold_case(by_attribute ? get_path(item, path) : item, case_sensitive, *meter);
  }
};

Outcome<KeyedItems> keyed_items(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(2, {"case_sensitive", "attribute"})) return *arity_fault;
  KeyedItems keyed;
  keyed.meter = &read_meter(state);
  keyed.case_sensitive = bool_arg(args.get(0, "case_sensitive"), false);
  if (const Value* attr = args.get_present(1, "attribute")) {
    auto path_r = path_of(*attr, state);
    if (!path_r.ok()) return std::move(path_r.fault());
    keyed.by_attribute = true;
    keyed.path = std::move(path_r).value();
  }
  auto items_r = items_of(v, state);
  if (!items_r.ok()) return std::move(items_r.fault());
  keyed.items = std::move(items_r).value();
  return keyed;
}

Outcome<Value> min_max(State& state, const Value& v, const Args& args, bool want_max) {
  auto keyed_r = keyed_items(state, v, args);
  if (!keyed_r.ok()) return std::move(keyed_r.fault());
  KeyedItems keyed = std::move(keyed_r).value();
  auto& items = keyed.items;
  // An empty input yields a default Value.
  if (items.empty()) return Value();
  size_t best = 0;
  Value best_key = keyed.key(items[0]);
  for (size_t i = 1; i < items.size(); ++i) {
    Value k = keyed.key(items[i]);
    // Each comparison is counted on the read meter.
    keyed.meter->items(1);
    auto c_r = ordered(k, best_key, *keyed.meter);
    if (!c_r.ok()) return std::move(c_r.fault());
    auto c = std::move(c_r).value();
    // The comparison is strict, so among equal keys the first item wins.
    if (want_max ? c > 0 : c < 0) {
      best = i;
      best_key = std::move(k);
    }
  }
  return items[best];
}

Outcome<Value> f_max(State& s, const Value& v, const Args& a) { return min_max(s, v, a, true); }
Outcome<Value> f_min(State& s, const Value& v, const Args& a) { return min_max(s, v, a, false); }

Outcome<Value> f_replace(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(3, {"old", "new", "count"})) return *arity_fault;
  return replace_text(state, v, args.get(0, "old"), args.get(1, "new"), args.get(2, "count"));
}

Outcome<Value> f_reverse(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(0, {})) return *arity_fault;
  if (v.is_string()) {
    // Strings are reversed by code point, so multibyte characters stay whole; other inputs are
    // reversed as lists of items.
    auto cps = to_chars(v.as_string());
    std::reverse(cps.begin(), cps.end());
    return same_safety(from_chars(cps), v);
  }
  auto items_r = items_of(v, state);
  if (!items_r.ok()) return std::move(items_r.fault());
  auto items = std::move(items_r).value();
  std::reverse(items.begin(), items.end());
  return Value::from_list(std::move(items));
}

// Rounds to `digits` decimals with ties to even on the exact binary value,
// as the language's round() does.
double round_common(double x, int64_t digits) {
  if (!std::isfinite(x)) return x;
  // Non-negative digits round through printf formatting, which rounds the exact binary value, and
  // the text is then parsed back. More than 320 digits leaves the value unchanged.
  if (digits >= 0) {
    if (digits > 320) return x;
    int needed = std::snprintf(nullptr, 0, "%.*f", static_cast<int>(digits), x);
    std::string buf(static_cast<size_t>(needed) + 1, '\0');
    std::snprintf(buf.data(), buf.size(), "%.*f", static_cast<int>(digits), x);
    return std::strtod(buf.c_str(), nullptr);
  }
  // Negative digits round at tens, hundreds and so on. round(1250, -2) divides by 100 to get 12.5,
  // rounds that tie to 12, and gives 1200. Below -308 only a zero of the input's sign is left.
  if (digits < -308) return std::copysign(0.0, x);
  double scale = std::pow(10.0, static_cast<double>(-digits));
  double q = x / scale;
  double r = std::nearbyint(q);  // ties to even in the default rounding mode
  return r * scale;
}

Outcome<Value> f_round(State&, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(2, {"precision", "method"})) return *arity_fault;
  auto precision_r = int_arg(args.get(0, "precision"), 0, "precision");
  if (!precision_r.ok()) return std::move(precision_r.fault());
  auto precision = std::move(precision_r).value();
  auto method_r = str_arg(args.get(1, "method"), "common", "method");
  if (!method_r.ok()) return std::move(method_r.fault());
  auto method = std::move(method_r).value();
  if (method != "common" && method != "ceil" && method != "floor")
    return invalid("method must be common, ceil or floor");
  // Integers rounded with common keep their kind. A non-negative precision changes nothing, and a
  // negative one converts back to an integer when the result is below 9.2e18 in magnitude.
  if (v.is_int() && method == "common") {
    if (precision >= 0) return v;
    double r = round_common(*v.to_f64(), precision);
    if (std::fabs(r) < 9.2e18) return Value::from_int(static_cast<int64_t>(r));
    return Value::from_float(r);
  }
  auto x = v.to_f64();
  if (!x) return invalid("round needs a number, got " + std::string(v.kind_name()));
  if (method == "common") return Value::from_float(round_common(*x, precision));
  // ceil and floor scale by 10^precision, with precision clamped to ±308 so the scale stays
  // finite. round(2.341, 2, 'ceil') gives ceil(234.1) / 100 = 2.35.
  double scale = std::pow(10.0, static_cast<double>(std::clamp<int64_t>(precision, -308, 308)));
  double r = method == "ceil" ? std::ceil(*x * scale) / scale : std::floor(*x * scale) / scale;
  return Value::from_float(r);
}

Outcome<Value> f_safe(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(0, {})) return *arity_fault;
  // A string is only marked safe; any other value is first turned into its text.
  if (v.is_string()) return v.with_safe(true);
  auto text_r = text_of(v, state);
  if (!text_r.ok()) return std::move(text_r.fault());
  return Value::safe_string(std::move(text_r).value());
}

Outcome<Value> f_slice(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(2, {"slices", "fill_with"})) return *arity_fault;
  auto n_r = int_arg(args.get(0, "slices"), 0, "slices");
  if (!n_r.ok()) return std::move(n_r.fault());
  auto n = std::move(n_r).value();
  if (n <= 0) return invalid("slice count must be positive");
  const Value* fill = args.get_present(1, "fill_with");
  auto items_r = items_of(v, state);
  if (!items_r.ok()) return std::move(items_r.fault());
  auto items = std::move(items_r).value();
  size_t len = items.size();
  // The slice count is capped at 1,000,000; slices beyond the item count come out empty.
  size_t slices = static_cast<size_t>(std::min<int64_t>(n, 1'000'000));
  // Items are spread over the slices as evenly as possible, with the first `extra` slices taking
  // one more. For 7 items in 3 slices, per is 2 and extra is 1: slice 0 takes items 0..2, slice 1
  // takes 3..4, and slice 2 takes 5..6.
  size_t per = len / slices, extra = len % slices;
  std::vector<Value> out;
  size_t offset = 0;
  for (size_t i = 0; i < slices; ++i) {
    size_t start = offset + i * per;
    if (i < extra) ++offset;
    size_t end = offset + (i + 1) * per;
    std::vector<Value> part(items.begin() + static_cast<long>(start), items.begin() + static_cast<long>(end));
    // fill_with pads the slices that are one short, and only when the split is uneven. With 7
    // items in 3 slices, slices 1 and 2 each get one fill value.
    if (fill && i >= extra && extra > 0) part.push_back(*fill);
    out.push_back(Value::from_list(std::move(part)));
  }
  return Value::from_list(std::move(out));
}

Outcome<Value> f_sort(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(3, {"reverse", "case_sensitive", "attribute"})) return *arity_fault;
  bool reverse = bool_arg(args.get(0, "reverse"), false);
  bool cs = bool_arg(args.get(1, "case_sensitive"), false);
  const Value* attr = args.get_present(2, "attribute");
  std::vector<std::string> paths;
  if (attr) {
    auto spec_r = path_of(*attr, state);
    if (!spec_r.ok()) return std::move(spec_r.fault());
    // The attribute text may name several paths. With more than one, each key is a list of folded
    // values, one per path.
    paths = split_attributes(spec_r.value());
  }
  auto items_r = items_of(v, state);
  if (!items_r.ok()) return std::move(items_r.fault());
  auto items = std::move(items_r).value();
  ReadMeter& meter = read_meter(state);
  auto key = [&](const Value& item) -> Value {
    if (paths.empty()) return fold_case(item, cs, meter);
    if (paths.size() == 1) return fold_case(get_path(item, paths[0]), cs, meter);
    std::vector<Value> keys;
    for (const auto& p : paths) keys.push_back(fold_case(get_path(item, p), cs, meter));
    return Value::from_list(std::move(keys));
  };
  auto sorted_r = sort_values(std::move(items), key, reverse, meter);
  if (!sorted_r.ok()) return std::move(sorted_r.fault());
  auto sorted = std::move(sorted_r).value();
  return Value::from_list(std::move(sorted));
}

Outcome<Value> f_string(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(0, {})) return *arity_fault;
  // Strings come back as they are, keeping their safety; other values are displayed within the
  // size cap.
  if (v.is_string()) return v;
  std::string out;
  if (!append_display_limited(v, out, state.environment().options().max_value_bytes))
    return invalid("string too long");
  return Value::from_string(std::move(out));
}

// Decodes the five named entities matched below plus &nbsp;, and decimal or hex numeric
// references. Anything else, including &#0; and numbers above 0x10FFFF, keeps its '&', and the
// rest of it is copied as text, so "&#x41;&bogus;" becomes "A&bogus;".
void decode_entities(std::string_view s, std::string& out) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    // Entities are short: the search for their end stops within them, so
    // text of many '&' is read once.
    size_t semi = s.substr(i, 11).find(';');
    // The search window is 11 bytes long starting at the '&', so an entity name of more than 9
    // characters is not decoded.
    if (semi != std::string_view::npos) semi += i;
    if (semi == std::string_view::npos) {
      out += '&';
      continue;
    }
    std::string_view ent = s.substr(i + 1, semi - i - 1);
    uint32_t cp = 0;
    if (ent == "amp") cp = '&';
    else if (ent == "lt") cp = '<';
    else if (ent == "gt") cp = '>';
    else if (ent == "quot") cp = '"';
    else if (ent == "apos") cp = '\'';
    else if (ent == "nbsp") cp = 0xA0;
    else if (ent.size() > 1 && ent[0] == '#') {
      bool hex = ent[1] == 'x' || ent[1] == 'X';
      std::string_view digits = ent.substr(hex ? 2 : 1);
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || cp > 0x10FFFF || cp == 0) cp = 0;
    }
    if (!cp) {
      out += '&';
      continue;
    }
    unicode::keeping_bytes::append(out, cp);
    // Jumps to the ';', and the loop's increment then moves past it.
    i = semi;
  }
}

Outcome<Value> f_striptags(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(0, {})) return *arity_fault;
  auto s_r = text_of(v, state);
  if (!s_r.ok()) return std::move(s_r.fault());
  const std::string& s = s_r.value();
  // Drop comments and tags, collapse white space, then decode entities.
  // Once the end of a comment or tag is not found, none is found later
  // either: the text is not searched again for it.
  std::string no_tags;
  bool comment_ends = true, tag_ends = true;
  for (size_t i = 0; i < s.size();) {
    if (comment_ends && s.compare(i, 4, "<!--") == 0) {
      size_t e = s.find("-->", i + 4);
      comment_ends = e != std::string::npos;
      if (comment_ends) {
        i = e + 3;
        continue;
      }
    }
    if (tag_ends && s[i] == '<') {
      size_t e = s.find('>', i + 1);
      tag_ends = e != std::string::npos;
      // "<>" is not taken as a tag and is kept. Each real tag is replaced by one space so that the
      // words on either side stay apart.
      if (tag_ends && e > i + 1) {
        no_tags += ' ';
        i = e + 1;
        continue;
      }
    }
    no_tags += s[i++];
  }
  std::string collapsed;
  bool in_space = false;
  for (char c : no_tags) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      in_space = true;
      continue;
    }
    // A run of white space becomes one space only when text came before it and more text follows,
    // so leading and trailing white space disappear.
    if (in_space && !collapsed.empty()) collapsed += ' ';
    in_space = false;
    collapsed += c;
  }
  std::string out;
  // Entities are decoded last, so an encoded "&lt;b&gt;" comes out as "<b>".
  decode_entities(collapsed, out);
  return Value::from_string(std::move(out));
}

Outcome<Value> f_sum(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(2, {"attribute", "start"})) return *arity_fault;
  const Value* attr = args.get_present(0, "attribute");
  const Value* start = args.get(1, "start");
  std::string path;
  if (attr) {
    auto path_r = path_of(*attr, state);
    if (!path_r.ok()) return std::move(path_r.fault());
    path = std::move(path_r).value();
  }
  auto items_r = items_of(v, state);
  if (!items_r.ok()) return std::move(items_r.fault());
  auto items = std::move(items_r).value();
  bool is_int = true;
  __int128 isum = 0;
  double fsum = 0;
  auto add = [&](const Value& x) -> std::optional<Fault> {
    if (x.is_int() || x.is_bool()) {
      // Integers and bools are summed exactly in 128 bits and, alongside, as doubles.
      __int128 n = x.is_bool() ? x.as_bool() : (x.int_is_unsigned() ? static_cast<__int128>(x.as_u64()) : x.as_i64());
      isum += n;
      fsum += static_cast<double>(n);
      // The running total must stay between int64 min and uint64 max after each item; passing
      // either bound faults even if later items would bring it back.
      if (isum > static_cast<__int128>(UINT64_MAX) || isum < static_cast<__int128>(INT64_MIN))
        return invalid("integer overflow");
      return std::nullopt;
    }
    if (x.is_float()) {
      is_int = false;
      fsum += x.as_float();
      return std::nullopt;
    }
    return invalid("sum needs numbers, got " + std::string(x.kind_name()));
  };
  // start is added first, before any item.
  if (start)
    if (auto f = add(*start)) return *f;
  for (const Value& item : items)
    if (auto f = add(attr ? get_path(item, path) : item)) return *f;
  if (!is_int) {
    // Sum in item order as floats, like the language does.
    double total = start ? *start->to_f64() : 0.0;
    for (const Value& item : items) total += *(attr ? get_path(item, path) : item).to_f64();
    return Value::from_float(total);
  }
  // An integer total above INT64_MAX is returned as unsigned.
  if (isum > static_cast<__int128>(INT64_MAX)) return Value::from_uint(static_cast<uint64_t>(isum));
  return Value::from_int(static_cast<int64_t>(isum));
}

// Appends `s` as a JSON string; gives up (returning false) once `out` holds
// more than `limit` bytes, as escaping can make a text six times as long.
bool json_string(std::string_view s, std::string& out, size_t limit) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    // The cap is checked before each character, so at most one escape is written past the limit
    // before giving up.
    if (out.size() > limit) return false;
    unsigned char c = static_cast<unsigned char>(s[i]);
    char buf[16];
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        case '\'': out += "\\u0027"; break;
        default:
          if (c < 0x20) {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
      continue;
    }
    uint32_t cp = unicode::keeping_bytes::next(s, i);
    if ((cp & 0xFFFFFF00u) == 0xDC00u) cp = 0xFFFD;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
    } else {
      std::snprintf(buf, sizeof buf, "\\u%04x", cp);
    }
    out += buf;
  }
  out += '"';
  return out.size() <= limit;
}

// `stack` stops a value nested deeper than the thread's stack allows.
std::optional<Fault> to_json(const Value& v, std::string& out, int64_t indent, size_t level, size_t limit,
                             const StackGuard& stack) {
  // Depth is limited both by the data depth cap and by the stack left to this thread, since each
  // level recurses.
  if (level > Value::kMaxDataDepth) return invalid("value nested too deeply");
  if (stack.exhausted()) return invalid("value nested too deeply for the thread's stack");
  if (out.size() > limit) return invalid("string too long");
  // With a negative indent nothing is inserted, and items are separated by ", " on one line. With
  // indent 2, each item starts on its own line, two spaces further in per level.
  auto newline = [&](size_t lvl) {
    if (indent < 0) return;
    out += '\n';
    out.append(static_cast<size_t>(indent) * lvl, ' ');
  };
  switch (v.kind()) {
    case Value::Kind::Undefined:
    case Value::Kind::None: out += "null"; return std::nullopt;
    case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; return std::nullopt;
    case Value::Kind::Int: append_int(v, out); return std::nullopt;
    case Value::Kind::Float: {
      double f = v.as_float();
      // NaN and the infinities are written as the bare words NaN, Infinity and -Infinity.
      if (std::isnan(f)) out += "NaN";
      else if (std::isinf(f)) out += f < 0 ? "-Infinity" : "Infinity";
      else append_float(f, out);
      return std::nullopt;
    }
    case Value::Kind::String:
      if (!json_string(v.as_string(), out, limit)) return invalid("string too long");
      return std::nullopt;
    case Value::Kind::List: {
      const auto& items = v.as_list();
      if (items.empty()) {
        out += "[]";
        return std::nullopt;
      }
      out += '[';
      for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += indent >= 0 ? "," : ", ";
        newline(level + 1);
        if (auto f = to_json(items[i], out, indent, level + 1, limit, stack)) return f;
      }
      newline(level);
      out += ']';
      return std::nullopt;
    }
    case Value::Kind::Map:
    case Value::Kind::Namespace: {
      std::vector<std::pair<std::string, const Value*>> entries;
      // Keys are turned into text, with non-strings shown by their display, and entries are sorted
      // by that text. The stable sort keeps keys that display alike in map order.
      for (const auto& [k, x] : v.as_map()) entries.emplace_back(k.is_string() ? std::string(k.as_string()) : k.to_display(), &x);
      std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      if (entries.empty()) {
        out += "{}";
        return std::nullopt;
      }
      out += '{';
      for (size_t i = 0; i < entries.size(); ++i) {
        if (i) out += indent >= 0 ? "," : ", ";
        newline(level + 1);
        if (!json_string(entries[i].first, out, limit)) return invalid("string too long");
        out += ": ";
        if (auto f = to_json(*entries[i].second, out, indent, level + 1, limit, stack)) return f;
      }
      newline(level);
      out += '}';
      return std::nullopt;
    }
    case Value::Kind::Callable:
      // A named tuple is written as the list of its items; any other callable is refused.
      if (auto* t = dynamic_cast<NamedTuple*>(&v.as_object()))
        return to_json(Value::from_list(t->items), out, indent, level, limit, stack);
      return invalid("cannot serialize " + std::string(v.kind_name()) + " to JSON");
  }
  return std::nullopt;
}

Outcome<Value> f_tojson(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(1, {"indent"})) return *arity_fault;
  auto indent_r = int_arg(args.get(0, "indent"), -1, "indent");
  if (!indent_r.ok()) return std::move(indent_r.fault());
  auto indent = std::move(indent_r).value();
  // Indent is capped at 64, and the default of -1 gives the one-line form. The result is marked
  // safe.
  if (indent > 64) indent = 64;
  std::string out;
  const StackGuard stack(SIZE_MAX);
  if (auto f = to_json(v, out, indent, 0, state.environment().options().max_value_bytes, stack)) return *f;
  return Value::safe_string(std::move(out));
}

Outcome<Value> f_truncate(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(4, {"length", "killwords", "end", "leeway"})) return *arity_fault;
  auto length_r = int_arg(args.get(0, "length"), 255, "length");
  if (!length_r.ok()) return std::move(length_r.fault());
  auto length = std::move(length_r).value();
  bool killwords = bool_arg(args.get(1, "killwords"), false);
  auto end_r = str_arg(args.get(2, "end"), "...", "end");
  if (!end_r.ok()) return std::move(end_r.fault());
  auto end = std::move(end_r).value();
  auto leeway_r = int_arg(args.get(3, "leeway"), 5, "leeway");
  if (!leeway_r.ok()) return std::move(leeway_r.fault());
  auto leeway = std::move(leeway_r).value();
  auto text_r = text_of(v, state);
  if (!text_r.ok()) return std::move(text_r.fault());
  // The end text is checked against the cap before the input is split into code points.
  if (end.size() > state.environment().options().max_value_bytes) return invalid("string too long");
  auto cps = to_chars(text_r.value());
  auto end_len = static_cast<int64_t>(utf8_length(end));
  // length counts code points and must leave room for the end text; leeway is how far past length
  // a text may run before it is cut.
  if (length < end_len) return invalid("expected length >= " + std::to_string(end_len) + ", got " + std::to_string(length));
  if (leeway < 0) return invalid("expected leeway >= 0, got " + std::to_string(leeway));
  // For length 10, end "..." and leeway 5, a text of 15 code points comes back whole, while one of
  // 16 is cut to 7 code points plus "...".
  if (static_cast<int64_t>(cps.size()) <= length + leeway) return same_safety(std::move(text_r).value(), v);
  std::string head = from_chars(cps, 0, static_cast<size_t>(length - end_len));
  if (!killwords) {
    // Without killwords, the head is cut back to its last space so no partial word remains; a head
    // with no space is kept whole.
    size_t sp = head.rfind(' ');
    if (sp != std::string::npos) head.resize(sp);
  }
  return same_safety(head + end, v);
}

// A hash that agrees with Value::equals: equal values always share it. Numbers
// of any kind hash by their value as a double (equal numbers convert to the same
// double); containers hash by kind and size only. Hashing reads the text of a
// string, counted by `meter`.
size_t unique_key_hash(const Value& v, ReadMeter& meter) {
  if (v.is_int() || v.is_float() || v.is_bool()) {
    double d = *v.to_f64();
    if (d == 0) d = 0;  // -0.0 equals 0
    return std::hash<double>{}(d);
  }
  if (v.is_string()) {
    meter.bytes(v.as_string().size());
    return std::hash<std::string_view>{}(v.as_string());
  }
  // Lists and maps mix their size with different constants, so a list never shares a hash with a
  // map of the same size.
  if (v.is_list()) return 0x9e3779b97f4a7c15ull ^ v.as_list().size();
  if (v.is_map() || v.is_namespace()) return 0x7f4a7c159e3779b9ull ^ v.as_map().size();
  // Other kinds hash by kind alone, so all values of one such kind share a bucket and are told
  // apart by equals_metered.
  return static_cast<size_t>(v.kind());
}

Outcome<Value> f_unique(State& state, const Value& v, const Args& args) {
  auto keyed_r = keyed_items(state, v, args);
  if (!keyed_r.ok()) return std::move(keyed_r.fault());
  KeyedItems keyed = std::move(keyed_r).value();
  auto& items = keyed.items;
  // Keys are compared only within their hash bucket, so a long list of distinct
  // values costs linear time instead of comparing every pair.
  std::vector<Value> out, seen;
  std::unordered_map<size_t, std::vector<size_t>> buckets;
  for (Value& item : items) {
    Value key = keyed.key(item);
    auto& bucket = buckets[unique_key_hash(key, *keyed.meter)];
    bool dup = false;
    // The meter counts one step for the lookup plus one for each key already in the bucket.
    keyed.meter->items(1 + bucket.size());
    for (size_t index : bucket)
      if (equals_metered(seen[index], key, *keyed.meter)) {
        dup = true;
        break;
      }
    // Only the first item with each key is kept, in input order; its folded key is stored in
    // `seen` for later comparisons.
    if (dup) continue;
    bucket.push_back(seen.size());
    seen.push_back(std::move(key));
    out.push_back(std::move(item));
  }
  return Value::from_list(std::move(out));
}

// Appends `s` percent-encoded; gives up (returning false) once `out` holds
// more than `limit` bytes.
bool url_quote(std::string_view s, bool for_qs, std::string& out, size_t limit) {
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (out.size() > limit) return false;
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
                c == '-' || c == '~' || (!for_qs && c == '/');
    if (keep) {
      out += static_cast<char>(c);
    } else if (for_qs && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out.size() <= limit;
}

Outcome<Value> f_urlencode(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(0, {})) return *arity_fault;
  const size_t limit = state.environment().options().max_value_bytes;
  std::string out;
  // A string is quoted as a path, keeping '/'. Mappings and lists of pairs become key=value pairs
  // joined by '&', with each side quoted as a query string.
  if (v.is_string()) {
    if (!url_quote(v.as_string(), false, out, limit)) return invalid("string too long");
    return Value::from_string(std::move(out));
  }
  std::vector<std::pair<Value, Value>> pairs;
  if (v.is_map() || v.is_namespace()) {
    for (const auto& [k, x] : v.as_map()) pairs.emplace_back(k, x);
  } else if (v.is_list()) {
    for (const Value& p : v.as_list()) {
      // Every list item must be a two-item list, or the whole call fails.
      if (!p.is_list() || p.as_list().size() != 2) return invalid("urlencode needs pairs");
      pairs.emplace_back(p.as_list()[0], p.as_list()[1]);
    }
  } else {
    auto text_r = text_of(v, state);
    if (!text_r.ok()) return std::move(text_r.fault());
    if (!url_quote(text_r.value(), false, out, limit)) return invalid("string too long");
    return Value::from_string(std::move(out));
  }
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += '&';
    for (const Value* part : {&pairs[i].first, &pairs[i].second}) {
      auto text_r = text_of(*part, state);
      if (!text_r.ok()) return std::move(text_r.fault());
      // The '=' goes between key and value, written once the value's text has been obtained.
      if (part == &pairs[i].second) out += '=';
      if (!url_quote(text_r.value(), true, out, limit)) return invalid("string too long");
    }
  }
  return Value::from_string(std::move(out));
}

Outcome<Value> f_wordcount(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(0, {})) return *arity_fault;
  auto text_r = text_of(v, state);
  if (!text_r.ok()) return std::move(text_r.fault());
  std::string_view text = text_r.value();
  int64_t n = 0;
  bool in_word = false;
  for (size_t i = 0; i < text.size();) {
    uint32_t c = unicode::keeping_bytes::next(text, i);
    // A word is a run of letters, digits or '_', counted by code point, so "don't stop" counts 3.
    bool word = is_alnum_cp(c) || c == '_';
    if (word && !in_word) ++n;
    in_word = word;
  }
  return Value::from_int(n);
}

Outcome<Value> f_wordwrap(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(4, {"width", "break_long_words", "wrapstring", "break_on_hyphens"})) return *arity_fault;
  auto width_r = int_arg(args.get(0, "width"), 79, "width");
  if (!width_r.ok()) return std::move(width_r.fault());
  auto width = std::move(width_r).value();
  bool break_long = bool_arg(args.get(1, "break_long_words"), true);
  auto wrap_r = str_arg(args.get(2, "wrapstring"), "\n", "wrapstring");
  if (!wrap_r.ok()) return std::move(wrap_r.fault());
  auto wrap = std::move(wrap_r).value();
  // A width of zero or less is refused, since no word could ever fit.
  if (width <= 0) return invalid("invalid width " + std::to_string(width) + " (must be > 0)");
  auto text_r = text_of(v, state);
  if (!text_r.ok()) return std::move(text_r.fault());
  std::string_view s = text_r.value();
  const auto w = static_cast<uint64_t>(width);
  std::string out;
  // Lines are filled greedily with whitespace-separated words, walked in
  // place; the cap is checked at every line break, as a narrow width and a
  // long wrap string multiply the text.
  std::string line;
  uint64_t line_chars = 0;
  bool first_line = true;
  // flush writes the current line, preceded by the wrap string unless it is the first line of its
  // paragraph, then empties it and checks the cap.
  auto flush = [&]() -> std::optional<Fault> {
    if (!first_line) out += wrap;
    out += line;
    first_line = false;
    line.clear();
    line_chars = 0;
    return too_long(out.size(), state);
  };
  size_t start = 0;
  bool first_para = true;
  // Each '\n'-separated paragraph is wrapped on its own, and paragraphs are joined with the wrap
  // string, so an empty paragraph yields an empty line.
  while (true) {
    size_t nl = s.find('\n', start);
    std::string_view para = s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!first_para) out += wrap;
    first_para = false;
    first_line = true;
    for (size_t i = 0; i < para.size();) {
      size_t next = i;
      // Runs of white space between words are skipped, and on output words are separated by
      // exactly one space.
      if (is_space_cp(unicode::keeping_bytes::next(para, next))) {
        i = next;
        continue;
      }
      size_t word_begin = i;
      uint64_t word_chars = 0;
      while (i < para.size()) {
        next = i;
        if (is_space_cp(unicode::keeping_bytes::next(para, next))) break;
        i = next;
        ++word_chars;
      }
      std::string_view word = para.substr(word_begin, i - word_begin);
      // A word joins the line when the line, plus a space, plus the word fits within width code
      // points.
      uint64_t need = line_chars == 0 ? word_chars : line_chars + 1 + word_chars;
      if (need <= w) {
        if (line_chars) {
          line += ' ';
          ++line_chars;
        }
        line += word;
        line_chars += word_chars;
        continue;
      }
      if (line_chars)
        if (auto f = flush()) return *f;
      // A word longer than the width is cut into pieces of exactly width code points, each on its
      // own line, and what remains starts a new line. With width 5, "abcdefghij xy" gives "abcde",
      // "fghij" and "xy" on three lines.
      while (break_long && word_chars > w) {
        size_t cut = 0;
        for (uint64_t n = 0; n < w; ++n) unicode::keeping_bytes::next(word, cut);
        line.assign(word.substr(0, cut));
        if (auto f = flush()) return *f;
        word.remove_prefix(cut);
        word_chars -= w;
      }
      // Without break_long_words, an over-long word sits alone on its line and runs past the
      // width.
      line.assign(word);
      line_chars = word_chars;
    }
    if (line_chars)
      if (auto f = flush()) return *f;
    if (auto f = too_long(out.size(), state)) return *f;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return same_safety(std::move(out), v);
}

Outcome<Value> f_xmlattr(State& state, const Value& v, const Args& args) {
  if (auto arity_fault = args.check(1, {"autospace"})) return *arity_fault;
  bool autospace = bool_arg(args.get(0, "autospace"), true);
  if (!v.is_map() && !v.is_namespace()) return invalid("xmlattr needs a mapping");
  std::string out;
  for (const auto& [k, x] : v.as_map()) {
    // Entries whose value is none or undefined produce no attribute.
    if (x.is_none() || x.is_undefined()) continue;
    auto key_r = text_of(k, state);
    if (!key_r.ok()) return std::move(key_r.fault());
    std::string key = std::move(key_r).value();
    // A key holding a space, '/', '>', '=', a tab, a newline or a form feed faults rather than
    // being escaped.
    for (char c : key) {
      if (c == ' ' || c == '/' || c == '>' || c == '=' || c == '\t' || c == '\n' || c == '\f')
        return invalid("invalid character in attribute name: '" + key + "'");
    }
    out += ' ';
    escape_html(key, out);
    out += "=\"";
    auto value_r = escaped_text(x, state.environment().options().max_value_bytes);
    if (!value_r.ok()) return std::move(value_r.fault());
    out += value_r.value();
    out += '"';
    if (auto f = too_long(out.size(), state)) return *f;
  }
  // Every attribute is written with a leading space; without autospace, only the first one loses
  // it.
  if (!autospace && !out.empty()) out.erase(0, 1);
  return Value::safe_string(std::move(out));
}

}  // namespace

void register_filters(Environment& env) {
  // Each filter is registered under its name; count, d and e are second names for length, default
  // and escape.
  const std::pair<const char*, FilterFn> filters[] = {
      {"abs", f_abs},           {"attr", f_attr},         {"batch", f_batch},
      {"capitalize", f_capitalize}, {"center", f_center}, {"count", f_length},
      {"d", f_default},         {"default", f_default},   {"dictsort", f_dictsort},
      {"e", f_escape},          {"escape", f_escape},     {"first", f_first},
      {"float", f_float},       {"format", f_format},     {"groupby", f_groupby},
      {"indent", f_indent},     {"int", f_int},           {"items", f_items},
      {"join", f_join},         {"last", f_last},         {"length", f_length},
      {"list", f_list},         {"lower", f_lower},       {"map", f_map},
      {"max", f_max},           {"min", f_min},           {"reject", f_reject},
      {"rejectattr", f_rejectattr}, {"replace", f_replace}, {"reverse", f_reverse},
      {"round", f_round},       {"safe", f_safe},         {"select", f_select},
      {"selectattr", f_selectattr}, {"slice", f_slice},   {"sort", f_sort},
      {"string", f_string},     {"striptags", f_striptags}, {"sum", f_sum},
      {"title", f_title},       {"tojson", f_tojson},     {"trim", f_trim},
      {"truncate", f_truncate}, {"unique", f_unique},     {"upper", f_upper},
      {"urlencode", f_urlencode}, {"wordcount", f_wordcount}, {"wordwrap", f_wordwrap},
      {"xmlattr", f_xmlattr},
  };
  for (const auto& [name, fn] : filters) env.register_filter(name, fn);
}

}  // namespace zelvo::template_::engine
