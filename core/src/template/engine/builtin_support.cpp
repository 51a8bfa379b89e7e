// Text, argument and sorting helpers shared by the built-ins.
#include "template/engine/builtin_support.hpp"

#include <algorithm>
#include <cmath>

#include "template/engine/text_search.hpp"
#include "template/engine/value_access.hpp"
#include "template/engine/value_cells.hpp"
#include "unicode.hpp"

namespace zelvo::template_::engine {

// ---------------------------------------------------------------------------
// Text

Fault invalid(std::string detail) { return Fault::make(FaultKind::InvalidOperation, std::move(detail)); }

// Decodes the text into one code point per element. The byte count is an upper bound on the
// element count, so the reserve is enough.
std::vector<uint32_t> to_chars(std::string_view s) {
  std::vector<uint32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(unicode::keeping_bytes::next(s, i));
  return out;
}

std::string from_chars(const std::vector<uint32_t>& cps, size_t begin, size_t end) {
  std::string out;
  // end is clamped to the vector size, so an end past it means up to the last code point.
  end = std::min(end, cps.size());
  for (size_t i = begin; i < end; ++i) unicode::keeping_bytes::append(out, cps[i]);
  return out;
}

// A code point counts as upper case when lower-casing changes it, and as lower case when
// upper-casing changes it. 0xDF is also treated as lower case, and append_upper writes it as "SS".
bool is_upper_cp(uint32_t c) { return unicode::lower_case(c) != c; }
bool is_lower_cp(uint32_t c) { return unicode::upper_case(c) != c || c == 0xDF; }
bool is_cased(uint32_t c) { return is_upper_cp(c) || is_lower_cp(c); }
// This whitespace set is used by split, strip and title_filter: tab through carriage return,
// space, 0x1C to 0x1F, and the listed wider spaces.
bool is_space_cp(uint32_t c) {
  return c == ' ' || (c >= 9 && c <= 13) || c == 0x1C || c == 0x1D || c == 0x1E || c == 0x1F || c == 0x85 ||
         c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}
// Accepts ASCII digits, any cased code point, and code points from 0xC0 below 0x2000 other than
// 0xD7, 0xF7 and whitespace.
bool is_alnum_cp(uint32_t c) {
  return (c >= '0' && c <= '9') || is_cased(c) || (c >= 0xAA && c != 0xD7 && c != 0xF7 && c < 0x2000 && !is_space_cp(c) && c >= 0xC0);
}

// The output may be longer than the input, since 0xDF becomes the two letters "SS".
void append_upper(uint32_t c, std::string& out) {
  if (c == 0xDF) {
    out += "SS";
    return;
  }
  unicode::keeping_bytes::append(out, unicode::upper_case(c));
}

std::string upper(std::string_view s) { return unicode::to_upper(s); }

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // Runs of ASCII, the usual text, are copied and mapped in place.
    size_t run_end = i;
    while (run_end < s.size() && static_cast<unsigned char>(s[run_end]) < 0x80) ++run_end;
    if (run_end > i) {
      const size_t from = out.size();
      out.append(s.substr(i, run_end - i));
      // Only A to Z change in the copied run; all other ASCII bytes pass through unchanged.
      for (size_t k = from; k < out.size(); ++k)
        if (out[k] >= 'A' && out[k] <= 'Z') out[k] = static_cast<char>(out[k] + ('a' - 'A'));
      i = run_end;
      continue;
    }
    // Non-ASCII code points are decoded one at a time and lower-cased with the Unicode tables.
    unicode::keeping_bytes::append(out, unicode::lower_case(unicode::keeping_bytes::next(s, i)));
  }
  return out;
}

// Upper-cases the first code point and lower-cases all the rest, so "hELLO wORLD" gives "Hello
// world".
std::string capitalize(std::string_view s) {
  std::string out;
  bool first = true;
  for (size_t i = 0; i < s.size();) {
    uint32_t c = unicode::keeping_bytes::next(s, i);
    if (first) {
      append_upper(c, out);
    } else {
      unicode::keeping_bytes::append(out, unicode::lower_case(c));
    }
    first = false;
  }
  return out;
}

// Starts a new word after any uncased code point. "o'neil 2x" gives "O'Neil 2X", because the
// apostrophe, the space and the digit each reset prev_cased.
std::string title_method(std::string_view s) {
  std::string out;
  bool prev_cased = false;
  for (size_t i = 0; i < s.size();) {
    uint32_t c = unicode::keeping_bytes::next(s, i);
    if (is_cased(c)) {
      if (prev_cased) {
        unicode::keeping_bytes::append(out, unicode::lower_case(c));
      } else {
        append_upper(c, out);
      }
      prev_cased = true;
    } else {
      unicode::keeping_bytes::append(out, c);
      prev_cased = false;
    }
  }
  return out;
}

// Starts a word only after whitespace or one of - ( { [ <. So "o'neil" gives "O'neil" here, where
// title_method gives "O'Neil".
std::string title_filter(std::string_view s) {
  std::string out;
  bool word_start = true;
  for (size_t i = 0; i < s.size();) {
    uint32_t c = unicode::keeping_bytes::next(s, i);
    bool sep = is_space_cp(c) || c == '-' || c == '(' || c == '{' || c == '[' || c == '<';
    if (sep) {
      unicode::keeping_bytes::append(out, c);
      word_start = true;
    } else if (word_start) {
      // Any non-separator uses up the word start, including an uncased digit, so "2x" stays "2x".
      append_upper(c, out);
      word_start = false;
    } else {
      unicode::keeping_bytes::append(out, unicode::lower_case(c));
    }
  }
  return out;
}

std::string_view strip_view(std::string_view s, std::string_view chars, bool left, bool right, bool by_space) {
  // Works on bytes for ASCII sets; a multi-byte set strips whole characters.
  auto cps = to_chars(s);
  auto set = to_chars(chars);
  auto strip_it = [&](uint32_t c) {
    return by_space ? is_space_cp(c) : std::find(set.begin(), set.end(), c) != set.end();
  };
  // b and e are code point indices. The right-hand loop stops at b, so the two ends never cross,
  // and all-stripped text gives an empty result.
  size_t b = 0, e = cps.size();
  if (left)
    while (b < e && strip_it(cps[b])) ++b;
  if (right)
    while (e > b && strip_it(cps[e - 1])) --e;
  // Map code point positions back to byte offsets.
  size_t byte_b = 0, byte_e = 0, idx = 0;
  // Walks s with the same decoder to turn the code point indices b and e into byte offsets. For "
  // ab " stripped on both sides, b = 2 and e = 4 become byte offsets 2 and 4, which gives "ab".
  for (size_t i = 0; i <= s.size(); ++idx) {
    if (idx == b) byte_b = i;
    if (idx == e) {
      byte_e = i;
      break;
    }
    if (i == s.size()) break;
    unicode::keeping_bytes::next(s, i);
  }
  // The result is a view into s, so it is valid only as long as the caller's text is.
  return s.substr(byte_b, byte_e - byte_b);
}

Value same_safety(std::string text, const Value& like) { return Value::from_string(std::move(text), like.is_safe()); }

// A string is copied as it is. Any other value is rendered through append_display_limited, and
// rendering past limit bytes faults with "string too long".
Outcome<std::string> text_of(const Value& v, size_t limit) {
  if (v.is_string()) return std::string(v.as_string());
  std::string out;
  if (!append_display_limited(v, out, limit)) return invalid("string too long");
  return out;
}

// Uses the environment's max_value_bytes as the limit.
Outcome<std::string> text_of(const Value& v, State& s) {
  return text_of(v, s.environment().options().max_value_bytes);
}

Outcome<Value> markup_escape(const Value& v, size_t limit) {
  // A string that is already safe is returned unchanged, so it is not escaped a second time.
  if (v.is_string() && v.is_safe()) return v;
  auto text_r = text_of(v, limit);
  if (!text_r.ok()) return std::move(text_r.fault());
  const std::string& text = text_r.value();
  // The escaped size is checked first, so oversized output is rejected before it is built.
  if (escaped_size(text) > limit) return invalid("string too long");
  std::string out;
  out.reserve(escaped_size(text));
  escape_html(text, out);
  return Value::safe_string(std::move(out));
}

void NamedTuple::append_list_display(const std::vector<Value>& items, std::string& out) {
  // No State is passed in, so the limit is the default Options value, not the environment's.
  append_display_limited(Value::from_list(items), out, Options{}.max_value_bytes);
}

// Returns a fault when bytes exceed the environment's max_value_bytes, and nothing otherwise.
std::optional<Fault> too_long(size_t bytes, State& s) {
  if (bytes > s.environment().options().max_value_bytes) return invalid("string too long");
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Argument helpers

Outcome<int64_t> int_arg(const Value* v, int64_t fallback, std::string_view what) {
  // A missing, none or undefined argument gives the fallback.
  if (!v || v->is_none() || v->is_undefined()) return fallback;
  // An integer flagged unsigned is clamped to INT64_MAX.
  if (v->is_int() && v->int_is_unsigned()) return static_cast<int64_t>(INT64_MAX);
  if (v->is_int() || v->is_bool()) return *v->to_i64();
  // Finite floats are clamped to about ±9e18, inside the int64 range, and otherwise truncated
  // toward zero, so 2.9 gives 2 and -2.9 gives -2. NaN and infinities fall through to the fault.
  if (v->is_float() && std::isfinite(v->as_float())) {
    double f = v->as_float();
    if (f > 9e18) return static_cast<int64_t>(INT64_MAX);
    if (f < -9e18) return static_cast<int64_t>(INT64_MIN);
    return static_cast<int64_t>(f);
  }
  return invalid(std::string(what) + " must be an integer, got " + std::string(v->kind_name()));
}

Outcome<std::string> str_arg(const Value* v, std::string fallback, std::string_view what) {
  if (!v || v->is_none() || v->is_undefined()) return fallback;
  if (v->is_string()) return std::string(v->as_string());
  return invalid(std::string(what) + " must be a string, got " + std::string(v->kind_name()));
}

bool bool_arg(const Value* v, bool fallback) {
  // Only a missing or undefined argument takes the fallback. An explicit none is read through
  // truthy.
  if (!v || v->is_undefined()) return fallback;
  return v->truthy();
}

// ---------------------------------------------------------------------------
// Sorting and attribute keys

Value fold_case(const Value& v, bool case_sensitive, ReadMeter& meter) {
  // Only case-insensitive strings change. The meter is charged per byte before lower-casing.
  if (!case_sensitive && v.is_string()) {
    // Lower-casing walks the text character by character.
    meter.bytes(v.as_string().size() * ReadMeter::kTextByteWeight);
    return Value::from_string(lower(v.as_string()));
  }
  return v;
}

std::vector<std::string> split_attributes(std::string_view spec) {
  // Splits on commas and trims only the space character from each part. Empty parts are kept, so
  // "a, b ,,c" gives ["a", "b", "", "c"] and a trailing comma adds an empty last part.
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = spec.find(',', start);
    std::string part(spec.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    auto b = part.find_first_not_of(' ');
    auto e = part.find_last_not_of(' ');
    out.push_back(b == std::string::npos ? std::string() : part.substr(b, e - b + 1));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

Outcome<int> ordered(const Value& a, const Value& b, ReadMeter& meter) {
  // Equality is tested first, so equal values of kinds that compare_metered cannot order still
  // give 0.
  if (equals_metered(a, b, meter)) return 0;
  auto c = compare_metered(a, b, meter);
  if (!c) {
    // If compare_metered cannot order the pair, two nones give 0 and any other pair faults.
    if (a.is_none() && b.is_none()) return 0;
    return invalid("cannot compare " + std::string(a.kind_name()) + " with " + std::string(b.kind_name()));
  }
  return *c;
}

Outcome<std::vector<Value>> sort_values(std::vector<Value> items, const std::function<Value(const Value&)>& key,
                                        bool reverse, ReadMeter& meter) {
  // Each key is computed once per item, before sorting, and then stored paired with its value.
  std::vector<std::pair<Value, Value>> keyed;
  keyed.reserve(items.size());
  for (Value& v : items) keyed.emplace_back(key(v), std::move(v));
  std::optional<Fault> fault;
  // stable_sort keeps items with equal keys in their input order in both directions, because
  // reverse tests c > 0 instead of reversing the result.
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& x, const auto& y) {
    // After a fault every comparison returns false, so the sort finishes without an exception. The
    // fault is then returned instead of the list.
    if (fault) return false;
    meter.items(1);  // each comparison reads a pair of keys
    auto c = ordered(x.first, y.first, meter);
    if (!c.ok()) {
      fault = c.fault();
      return false;
    }
    return reverse ? c.value() > 0 : c.value() < 0;
  });
  if (fault) return *fault;
  std::vector<Value> out;
  out.reserve(keyed.size());
  for (auto& kv : keyed) out.push_back(std::move(kv.second));
  return out;
}

Outcome<Value> replace_text(State& state, const Value& input, const Value* old_v, const Value* new_v,
                            const Value* count_v) {
  if (!old_v || !new_v) return Fault::make(FaultKind::MissingArgument, "replace needs the old and new text");
  auto count_r = int_arg(count_v, -1, "count");
  if (!count_r.ok()) return std::move(count_r.fault());
  auto count = std::move(count_r).value();
  size_t limit = state.environment().options().max_value_bytes;
  auto s_r = text_of(input, limit);
  if (!s_r.ok()) return std::move(s_r.fault());
  // When the input is safe, old and new are escaped first, so matching and insertion work on the
  // escaped form that the input holds.
  auto old_r = input.is_safe() ? escaped_text(*old_v, limit) : text_of(*old_v, limit);
  if (!old_r.ok()) return std::move(old_r.fault());
  auto new_r = input.is_safe() ? escaped_text(*new_v, limit) : text_of(*new_v, limit);
  if (!new_r.ok()) return std::move(new_r.fault());
  const std::string& s = s_r.value();
  const std::string& old_s = old_r.value();
  const std::string& new_s = new_r.value();
  std::string out;
  size_t start = 0;
  int64_t done = 0;
  // The new text goes before each code point and once after the last, while count allows. "ab"
  // with old "" and new "-" gives "-a-b-"; with count 2 it gives "-a-b".
  if (old_s.empty()) {
    // Inserts the new text between characters, as Python does.
    for (size_t i = 0;; ) {
      if (count < 0 || done < count) {
        out += new_s;
        ++done;
      }
      // The size is checked after every step, so growing output faults as soon as it passes
      // max_value_bytes.
      if (auto f = too_long(out.size(), state)) return *f;
      if (i == s.size()) break;
      size_t start_of_char = i;
      unicode::keeping_bytes::next(s, i);
      out.append(s, start_of_char, i - start_of_char);
    }
    return same_safety(std::move(out), input);
  }
  // A needle longer than the text is never found: nothing to prepare.
  if (old_s.size() > s.size()) return same_safety(std::move(s_r).value(), input);
  const TextFinder finder(old_s);
  // A negative count replaces every match; otherwise at most count are replaced. "aaa" with a to b
  // and count 2 gives "bba".
  while (count < 0 || done < count) {
    size_t pos = finder.find(s, start);
    if (pos == std::string::npos) break;
    out.append(s, start, pos - start);
    out += new_s;
    // The search resumes after each match, so matches never overlap.
    start = pos + old_s.size();
    ++done;
    if (auto f = too_long(out.size(), state)) return *f;
  }
  out.append(s, start, std::string::npos);
  return same_safety(std::move(out), input);
}

bool contains_text(std::string_view hay, std::string_view needle, ReadMeter& meter) {
  // Charges the meter for reading both texts, then adds search-weighted bytes for the needle and
  // for each byte the finder compared.
  meter.bytes(hay.size() + needle.size());
  if (needle.size() > hay.size()) return false;
  meter.bytes(needle.size() * ReadMeter::kSearchByteWeight);
  size_t compared = 0;
  const bool found = TextFinder(needle).find(hay, 0, &compared) != std::string_view::npos;
  meter.bytes(compared * ReadMeter::kSearchByteWeight);
  return found;
}

Outcome<bool> affix_test(std::string_view s, const Value* arg, bool prefix) {
  // A missing argument and any non-string affix both fault.
  if (!arg) return Fault::make(FaultKind::MissingArgument);
  auto one = [&](const Value& v) -> Outcome<bool> {
    if (!v.is_string()) return invalid("affix must be a string");
    std::string_view a = v.as_string();
    // An empty affix matches every string, and an affix longer than s never matches.
    if (a.size() > s.size()) return false;
    return prefix ? s.substr(0, a.size()) == a : s.substr(s.size() - a.size()) == a;
  };
  // With a list, the first matching element returns true. A non-string element faults only if it
  // is reached before a match.
  if (arg->is_list()) {
    for (const Value& v : arg->as_list()) {
      auto hit_r = one(v);
      if (!hit_r.ok()) return std::move(hit_r.fault());
      auto hit = std::move(hit_r).value();
      if (hit) return true;
    }
    return false;
  }
  return one(*arg);
}

}  // namespace zelvo::template_::engine
