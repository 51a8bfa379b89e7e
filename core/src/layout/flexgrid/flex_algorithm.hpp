#pragma once
// Flexible box layout of one container over its leaves.
#include "layout/flexgrid/resolve.hpp"

namespace zelvo::layout::flexgrid {

// Sizes and places every leaf and sets the container's used height.
void solve_flex(Container& container);

}  // namespace zelvo::layout::flexgrid
