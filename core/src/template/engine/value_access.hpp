#pragma once
// Attribute, item and path access, iteration and string joining: the value
// operations the renderer shares with the built-ins (engine implementation
// only).
#include <string>
#include <string_view>
#include <vector>

#include "template/engine/engine.hpp"

namespace zelvo::template_::engine {

// `value.attr` and `value[key]` as the language defines them.
Value get_attr(const Value& obj, std::string_view name);
Value get_item(const Value& obj, const Value& key);
// A dotted path ("a.b.0") applied with get_item/get_attr.
Value get_path(const Value& obj, std::string_view path);

// The items a for loop walks: list items, map keys, string characters.
// Undefined walks as empty (the caller applies the strict policy first);
// other kinds fail.
Outcome<std::vector<Value>> iterate(const Value& v);

// Joins two strings for `~` and `+`: with a safe side and escaping on, the
// other side is escaped and the result is safe.
Value join_strings(const Value& a, const Value& b, bool markup);

// The display text of a value, escaped when it is not safe.
std::string escaped_text(const Value& v);

}  // namespace zelvo::template_::engine
