#pragma once
// Text, argument and sorting helpers shared by the built-in filters, tests,
// methods and formatting (engine implementation only).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "template/engine/engine.hpp"
#include "template/engine/value_cells.hpp"

namespace zelvo::template_::engine {

// A fault of kind InvalidOperation.
Fault invalid(std::string detail);

// ---------------------------------------------------------------------------
// Text

// Strings are read and written with unicode::keeping_bytes, so that bytes
// that are not UTF-8 pass through unchanged.

// The characters of a text, and the text of characters [begin, end).
std::vector<uint32_t> to_chars(std::string_view s);
std::string from_chars(const std::vector<uint32_t>& cps, size_t begin = 0, size_t end = SIZE_MAX);

// Cased letters are those unicode::upper_case or lower_case changes; white
// space is Python's str.isspace set.
bool is_upper_cp(uint32_t c);
bool is_lower_cp(uint32_t c);
bool is_cased(uint32_t c);
bool is_space_cp(uint32_t c);
bool is_alnum_cp(uint32_t c);
// Appends the upper case of `c` ("SS" for ß).
void append_upper(uint32_t c, std::string& out);
std::string upper(std::string_view s);
std::string lower(std::string_view s);
std::string capitalize(std::string_view s);
// Python's str.title: a cased letter after an uncased character starts a word.
std::string title_method(std::string_view s);
// The `title` filter: words start after whitespace, "-", "(", "{", "[", "<".
std::string title_filter(std::string_view s);
// `s` without the characters of `chars` (or white space when `by_space`) at
// the chosen ends.
std::string_view strip_view(std::string_view s, std::string_view chars, bool left, bool right, bool by_space);
// A string value with the safe mark of `like`.
Value same_safety(std::string text, const Value& like);
// The text of a value for string filters (strings as they are). A display
// longer than `limit` bytes fails with "string too long" as soon as it passes
// the limit, so a self-nested list is never printed whole.
Outcome<std::string> text_of(const Value& v, size_t limit);
Outcome<std::string> text_of(const Value& v, State& s);  // limit: max_value_bytes
// The value escaped and marked safe (safe strings as they are); fails with
// "string too long" when the escaped text would pass `limit`, before it is
// built.
Outcome<Value> markup_escape(const Value& v, size_t limit);
// "string too long" once `bytes` passes the environment's max_value_bytes.
std::optional<Fault> too_long(size_t bytes, State& s);
// `replace` for the filter and the method: `count` replacements at most
// (all when negative or absent).
Outcome<Value> replace_text(State& state, const Value& input, const Value* old_v, const Value* new_v,
                            const Value* count_v);
// Whether `needle` occurs in `hay` (`in` and `is in`), charging `meter` for
// the bytes read, the needle's preparation and the bytes compared one at a
// time (ReadMeter::kSearchByteWeight each): the search is linear, but a
// needle that almost matches everywhere is compared byte by byte.
bool contains_text(std::string_view hay, std::string_view needle, ReadMeter& meter);
// Whether `s` starts (or ends) with the string `arg` or with one of a list
// of strings.
Outcome<bool> affix_test(std::string_view s, const Value* arg, bool prefix);

// ---------------------------------------------------------------------------
// Arguments: a missing, none or undefined argument gives the fallback; a
// value of the wrong kind fails with "<what> must be ...".

Outcome<int64_t> int_arg(const Value* v, int64_t fallback, std::string_view what);
Outcome<std::string> str_arg(const Value* v, std::string fallback, std::string_view what);
bool bool_arg(const Value* v, bool fallback);

// ---------------------------------------------------------------------------
// Sorting and attribute keys

// `v` lower-cased when it is a string and the comparison ignores case (the
// text read is counted by `meter`).
Value fold_case(const Value& v, bool case_sensitive, ReadMeter& meter);
// Keys from an attribute spec: "a.b" or "a,b" (several keys).
std::vector<std::string> split_attributes(std::string_view spec);
// The order of two values; values that do not compare fail. What the
// comparisons read is counted by `meter`.
Outcome<int> ordered(const Value& a, const Value& b, ReadMeter& meter);
// Stable sort by a key function; the first comparison fault is returned.
Outcome<std::vector<Value>> sort_values(std::vector<Value> items, const std::function<Value(const Value&)>& key,
                                        bool reverse, ReadMeter& meter);

// A tuple with named fields (the groups of `groupby`): unpacks like a list
// and reads its fields as attributes.
class NamedTuple final : public Object {
 public:
  NamedTuple(std::vector<std::string> names, std::vector<Value> items)
      : names(std::move(names)), items(std::move(items)) {}
  std::string_view type_name() const override { return "tuple"; }
  bool is_callable() const override { return false; }
  Value attribute(std::string_view name) const override {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return items[i];
    return Value();
  }
  // Bounded like the default string cap; a caller with a smaller cap
  // refuses the result.
  std::string display() const override {
    std::string out;
    append_list_display(items, out);
    return out;
  }
  static void append_list_display(const std::vector<Value>& items, std::string& out);
  std::vector<std::string> names;
  std::vector<Value> items;
};

// ---------------------------------------------------------------------------
// The parts of register_builtins.

void register_filters(Environment& env);
void register_tests(Environment& env);
void register_globals(Environment& env);

}  // namespace zelvo::template_::engine
