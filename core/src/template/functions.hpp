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

// Sets NOW for its lifetime and puts back the value it found on every way
// out of the scope, exceptions included: a render nested in another (from a
// signal handler that the outer render's checkpoint ran) leaves the outer
// render's time as it was.
class NowGuard {
 public:
  explicit NowGuard(std::optional<int64_t> now) : previous_(NOW) { NOW = now; }
  ~NowGuard() { NOW = previous_; }
  NowGuard(const NowGuard&) = delete;
  NowGuard& operator=(const NowGuard&) = delete;

 private:
  std::optional<int64_t> previous_;
};

// `now()`: NOW as an integer; a fault when it is absent or when called with
// arguments.
engine::Outcome<engine::Value> now(engine::State& state, const engine::Args& args);

}  // namespace zelvo::template_::functions
