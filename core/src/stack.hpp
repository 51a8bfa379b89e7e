#pragma once
// The stack left to the calling thread. Stages that recurse over the
// document's nesting check it before each level, so a deep document fails
// with a fault instead of overflowing a thread's stack, whatever its size.
#include <cstddef>

namespace zelvo::stack {

// Stack that must stay free below a recursion check: the work one level may
// do without checking again (shaping, the flex and grid engine, the writer).
inline constexpr size_t kReserve = size_t{256} << 10;

// True when fewer than `reserve` bytes of this thread's stack are left.
bool running_low(size_t reserve = kReserve);

// The bytes of this thread's stack left below the caller; SIZE_MAX when the
// thread library cannot tell.
size_t left();

}  // namespace zelvo::stack
