#pragma once
// The standard library of the engine: filters (builtin_filters.cpp), tests
// (builtin_tests.cpp), global functions (builtin_globals.cpp) and the methods
// of strings and maps (builtin_methods.cpp). Engine implementation only.
#include <string_view>

#include "template/engine/engine.hpp"

namespace zelvo::template_::engine {

// Registers every standard filter, test and global function.
void register_builtins(Environment& env);

// `obj.name(args)` for strings, maps and lists (the built-in methods).
Outcome<Value> call_builtin_method(State& state, const Value& obj, std::string_view name, const Args& args);

}  // namespace zelvo::template_::engine
