/*
 * Fills an environment with the standard filters, then the standard tests, then the global
 * functions.
 */
#include "template/engine/builtins.hpp"

#include "template/engine/builtin_support.hpp"

namespace zelvo::template_::engine {

void register_builtins(Environment& env) {
  register_filters(env);
  register_tests(env);
  register_globals(env);
}

}  // namespace zelvo::template_::engine
