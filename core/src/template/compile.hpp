#pragma once
// Compiling a template into a program: the configured template engine with
// the main template, the optional running header and footer and any
// partials, plus the system's own filters and functions. A program is
// immutable once built and may be rendered from any number of threads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "options.hpp"
#include "template/engine/engine.hpp"

namespace zelvo::template_ {

inline constexpr std::string_view kMainTemplate = "__main__";
inline constexpr std::string_view kHeaderTemplate = "__header__";
inline constexpr std::string_view kFooterTemplate = "__footer__";

struct Program {
  engine::Environment env;
  bool has_header = false;
  bool has_footer = false;
};

struct Compiled {
  Program program;
  error::Diagnostics diagnostics;  // always empty: compiling raises no lints
};

// Compiles `source` with `options`; the first fault of any step is returned.
// Fault positions refer to the text the engine received: the source with the
// running regions cut out and its switch tags rewritten.
error::Result<Compiled> compile(std::string_view source, const options::CompileOptions& options);

// An engine fault as the system reports it. The two behave identically; the
// first is for faults of adding a template, the second for rendering.
error::CompileError map_compile_err(const engine::Fault& fault);
error::CompileError map_render_err(const engine::Fault& fault);

// Rewrites and adds a running region under `name`; false when there is none.
error::Result<bool> add_region(engine::Environment& env, std::string_view name,
                               const std::optional<std::string>& region);

// Renders the template `name` of `program` with `context` as its root value,
// with the thread's current time set to `now` for the length of the call.
// `steps` lets several renders of one job share the engine's step budget;
// `checkpoint`, when given, may stop the render while it works.
error::Result<std::string> render(const Program& program, std::string_view name, const engine::Value& context,
                                  std::optional<int64_t> now, size_t* steps = nullptr,
                                  const engine::Checkpoint* checkpoint = nullptr);

}  // namespace zelvo::template_
