#pragma once
// Grid layout of one container over its leaves.
#include "layout/flexgrid/resolve.hpp"

namespace zelvo::layout::flexgrid {

// Places the leaves in the grid, sizes the tracks, aligns every leaf in its
// area and sets the container's used height.
void solve_grid(Container& container);

}  // namespace zelvo::layout::flexgrid
