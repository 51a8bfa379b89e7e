#pragma once
// The template function `now` and the per-thread current time it reads.
#include <cstdint>
#include <optional>

#include "template/engine/engine.hpp"

namespace zelvo::template_::functions {

// The caller's current time in Unix seconds, set only for the duration of
// one template render on this thread. Constant-initialised, so other files
// reach it directly rather than through a per-access initialisation wrapper.
extern thread_local constinit std::optional<int64_t> NOW;

// Sets NOW for its lifetime and clears it on every way out of the scope,
// exceptions included.
class NowGuard {
 public:
  explicit NowGuard(std::optional<int64_t> now) { NOW = now; }
  ~NowGuard() { NOW.reset(); }
  NowGuard(const NowGuard&) = delete;
  NowGuard& operator=(const NowGuard&) = delete;
};

// `now()`: NOW as an integer; a fault when it is absent or when called with
// arguments.
engine::Outcome<engine::Value> now(engine::State& state, const engine::Args& args);

}  // namespace zelvo::template_::functions
