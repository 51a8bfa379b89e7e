#pragma once
// The interpreter's entry points (engine implementation only).
#include <cstddef>
#include <string>

#include "template/engine/ast.hpp"
#include "template/engine/engine.hpp"

namespace zelvo::template_::engine {

// Renders `t` with `root` as its context; `steps` as for Environment::render.
Outcome<std::string> run_template(const Environment& env, const Template& t, const Value& root, size_t* steps);

// Registers a namespace made during a render so that the render can break
// reference cycles through it when it ends.
void track_namespace(State& state, const Value& ns);

}  // namespace zelvo::template_::engine
