#pragma once
// printf-style `%` formatting and `str.format` fields with format specs
// (engine implementation only).
#include <cstddef>
#include <string_view>

#include "template/engine/engine.hpp"

namespace zelvo::template_::engine {

// printf-style formatting of `"%s" % args` and the `format` filter.
Outcome<Value> format_percent(std::string_view fmt, const Value& args, bool safe, size_t max_bytes);

// str.format with "{}", "{0}" and "{name}" fields and "{{" / "}}"; each
// field may carry a spec: [[fill]align][sign][#][0][width][,|_][.precision][type].
Outcome<Value> format_braces(const Value& self, const Args& args, size_t max_bytes);

}  // namespace zelvo::template_::engine
