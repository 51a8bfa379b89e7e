/*
 * Sets, for each StackGuard, the lowest stack address that recursion may reach. The bottom of the
 * thread's stack is read from its pthread attributes once per thread. The limit lies at most
 * `max_use` bytes below the constructor's own frame, and never within the safety margin of that
 * bottom.
 */
#include "template/engine/stack_guard.hpp"

#include <pthread.h>

#include <algorithm>

namespace zelvo::template_::engine {

namespace {

constexpr size_t kSafetyMargin = size_t{128} << 10;

// Lowest usable address of this thread's stack, found once per thread.
uintptr_t stack_low() {
  thread_local uintptr_t low = [] {
    pthread_attr_t attr;
    uintptr_t result = 0;
    // If either pthread query fails, `low` stays 0 and the constructor falls back to a fixed cap.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) result = reinterpret_cast<uintptr_t>(addr);
      pthread_attr_destroy(&attr);
    }
    return result;
  }();
  return low;
}

}  // namespace

StackGuard::StackGuard(size_t max_use) {
  char here;
  uintptr_t sp = reinterpret_cast<uintptr_t>(&here);
  uintptr_t low = stack_low();
  size_t allowed = max_use;
  if (low != 0 && sp > low) {
    size_t remaining = sp - low;
    // With 1 MiB of stack left and `max_use` at 4 MiB, allowed is 1 MiB less 128 KiB. With under
    // 128 KiB left it is 0, so a deeper frame is exhausted() at once.
    allowed = remaining > kSafetyMargin ? std::min(max_use, remaining - kSafetyMargin) : 0;
  } else if (low == 0) {
    allowed = std::min<size_t>(max_use, size_t{512} << 10);  // unknown stack: stay modest
  }
  limit_ = sp > allowed ? sp - allowed : 0;
}

}  // namespace zelvo::template_::engine
