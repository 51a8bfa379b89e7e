#pragma once
// The interpreter's entry points (engine implementation only).
#include <cstddef>
#include <optional>
#include <string>

#include "template/engine/ast.hpp"
#include "template/engine/engine.hpp"
#include "template/engine/value_cells.hpp"

namespace zelvo::template_::engine {

// Renders `t` with `root` as its context; `steps` and `checkpoint` as for
// Environment::render.
Outcome<std::string> run_template(const Environment& env, const Template& t, const Value& root, size_t* steps,
                                  const Checkpoint* checkpoint);

// The work of reading or building `v` whole, in bytes as a ReadMeter counts
// them: its text, or its items at ReadMeter::kItemBytes each; nothing for
// other values.
size_t work_of(const Value& v);
size_t work_of(const Args& args);
// As work_of, for a value that a filter, method or test reads: text is walked
// character by character (ReadMeter::kTextByteWeight per byte).
size_t text_work_of(const Value& v);
// Adds `bytes` of work to the render of `state`; the budget's fault (or the
// checkpoint's) once it is spent. Nothing outside a render.
std::optional<Fault> spend_work(State& state, size_t bytes);
// The meter of the render of `state` (one that charges nothing outside a
// render). Reads it counts past the budget unwind to the render.
ReadMeter& read_meter(State& state);

// Registers a namespace made during a render so that the render can break
// reference cycles through it when it ends.
void track_namespace(State& state, const Value& ns);

}  // namespace zelvo::template_::engine
