/*
 * Defines the per-thread render time NOW and now(), which faults unless a render has set it.
 */
#include "template/functions.hpp"

namespace zelvo::template_::functions {

thread_local constinit std::optional<int64_t> NOW;

engine::Outcome<engine::Value> now(engine::State&, const engine::Args& args) {
  if (auto fault = args.check(0, {})) return std::move(*fault);
  if (!NOW) return engine::Fault::make(engine::FaultKind::InvalidOperation, "now() requires RenderOptions.now");
  return engine::Value::from_int(*NOW);
}

}  // namespace zelvo::template_::functions
