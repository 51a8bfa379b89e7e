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
// other kinds fail. A string of more than `max_string_items` characters fails
// with "list too long" (each character becomes a value of its own).
Outcome<std::vector<Value>> iterate(const Value& v, size_t max_string_items);

// Joins two strings for `~` and `+`: with a safe side and escaping on, the
// other side is escaped and the result is safe. A result longer than `limit`
// bytes fails with "string too long" before it is built.
Outcome<Value> join_strings(const Value& a, const Value& b, bool markup, size_t limit);

// The bytes escape_html makes of `text`.
size_t escaped_size(std::string_view text);

// The display text of a value, escaped when it is not safe; "string too
// long" past `limit` bytes.
Outcome<std::string> escaped_text(const Value& v, size_t limit);

}  // namespace zelvo::template_::engine
