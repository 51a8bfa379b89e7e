#pragma once
// Standard filters, tests, global functions and methods, and the value
// helpers they share with the renderer (engine implementation only).
#include <string>
#include <string_view>
#include <vector>

#include "template/engine/engine.hpp"

namespace zelvo::template_::engine {

void register_builtins(Environment& env);

// `obj.name(args)` for strings, maps and lists (the built-in methods).
Outcome<Value> call_builtin_method(State& state, const Value& obj, std::string_view name, const Args& args);

// The items a for loop walks: list items, map keys, string characters.
// Undefined walks as empty (the caller applies the strict policy first);
// other kinds fail.
Outcome<std::vector<Value>> iterate(const Value& v);

// `value.attr` and `value[key]` as the language defines them.
Value get_attr(const Value& obj, std::string_view name);
Value get_item(const Value& obj, const Value& key);
// A dotted path ("a.b.0") applied with get_item/get_attr.
Value get_path(const Value& obj, std::string_view path);

// printf-style formatting of `"%s" % args` and the `format` filter.
Outcome<Value> format_percent(std::string_view fmt, const Value& args, bool safe, size_t max_bytes);

// Joins two strings for `~` and `+`: with a safe side and escaping on, the
// other side is escaped and the result is safe.
Value join_strings(const Value& a, const Value& b, bool markup);

// The display text of a value, escaped when it is not safe.
std::string escaped_text(const Value& v);

// Registers a namespace made during a render so that the render can break
// reference cycles through it when it ends.
void track_namespace(State& state, const Value& ns);

}  // namespace zelvo::template_::engine
