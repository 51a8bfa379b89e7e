#pragma once
// The interpreter's entry points (engine implementation only).
#include <cstddef>
#include <optional>
#include <string>

#include "template/engine/ast.hpp"
#include "template/engine/engine.hpp"

namespace zelvo::template_::engine {

// Renders `t` with `root` as its context; `steps` and `checkpoint` as for
// Environment::render.
Outcome<std::string> run_template(const Environment& env, const Template& t, const Value& root, size_t* steps,
                                  const Checkpoint* checkpoint);

// The steps that reading or building `v` costs: its bytes or items over
// kBytesPerStep or kItemsPerStep; nothing for other values.
size_t work_of(const Value& v);
size_t work_of(const Args& args);
// Adds `work` steps to the render of `state`; the budget's fault (or the
// checkpoint's) once it is spent. Nothing outside a render.
std::optional<Fault> spend_work(State& state, size_t work);

// Registers a namespace made during a render so that the render can break
// reference cycles through it when it ends.
void track_namespace(State& state, const Value& ns);

}  // namespace zelvo::template_::engine
