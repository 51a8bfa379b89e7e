#pragma once
// Guards recursion by the stack actually left to the calling thread (engine
// implementation only): the parser and the renderer stop with a fault well
// before the thread's stack would overflow, whatever its size.
#include <cstddef>
#include <cstdint>

namespace zelvo::template_::engine {

class StackGuard {
 public:
  // Allows at most `max_use` bytes below the current position, and never
  // more than the thread's remaining stack less a safety margin.
  explicit StackGuard(size_t max_use);
  bool exhausted() const {
    char here;
    return reinterpret_cast<uintptr_t>(&here) < limit_;
  }

 private:
  uintptr_t limit_ = 0;
};

}  // namespace zelvo::template_::engine
