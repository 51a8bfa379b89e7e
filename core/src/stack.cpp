#include "stack.hpp"

#include <pthread.h>

#include <cstdint>

namespace zelvo::stack {

namespace {

// Lowest usable address of this thread's stack, found once per thread; 0
// when the thread library cannot tell.
uintptr_t stack_low() {
  thread_local const uintptr_t low = [] {
    pthread_attr_t attr;
    uintptr_t result = 0;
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

bool running_low(size_t reserve) { return left() < reserve; }

size_t left() {
  const uintptr_t low = stack_low();
  if (low == 0) return SIZE_MAX;
  char here;
  const uintptr_t sp = reinterpret_cast<uintptr_t>(&here);
  return sp < low ? 0 : sp - low;
}

}  // namespace zelvo::stack
