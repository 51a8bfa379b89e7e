// Times the flexbox and grid engine on containers of many leaves with a
// cheap measure callback (text that wraps below its natural width).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "layout/flexgrid/tree.hpp"

using namespace zelvo::layout::flexgrid;

namespace {

// The natural width comes from the leaf's context index: 40 + (index % 7) * 15, which ranges from
// 40 to 130. A known width wins; otherwise a definite available width can only narrow it. The
// height is 14 per wrapped line. For example, index 6 with 50 available gives w 50 and h 14 *
// ceil(130 / 50) = 42.
Size<float> measure(const MeasureRequest& r) {
  const float natural = 40.0f + static_cast<float>(*r.context % 7) * 15.0f;
  float w = natural;
  if (r.known_width) w = *r.known_width;
  else if (r.available_width.kind == AvailableSpace::Kind::Definite) w = std::fmin(natural, r.available_width.value);
  // fmax keeps the divisor at least 1 when the width is 0.
  const float h = r.known_height ? *r.known_height : 14.0f * std::ceil(natural / std::fmax(w, 1.0f));
  return {w, h};
}

// Builds a fresh tree each round outside the timed span, so only compute at width 800 is measured.
// Prints the best round in microseconds.
template <typename Build>
void time_it(const char* name, int rounds, Build build) {
  double best = 1e30;
  for (int round = 0; round < rounds; ++round) {
    Tree tree;
    const NodeId root = build(tree);
    const auto start = std::chrono::steady_clock::now();
    tree.compute(root, 800, measure);
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    best = std::fmin(best, spent.count());
  }
  std::printf("%-40s %10.1f us\n", name, best);
}

NodeId leaves_under(Tree& tree, const Style& container, int count, const Style& leaf) {
  std::vector<NodeId> leaves;
  // Each leaf's context is its index i, which measure reads through r.context.
  for (int i = 0; i < count; ++i) leaves.push_back(*tree.new_leaf(leaf, static_cast<std::size_t>(i)));
  return *tree.new_root(container, leaves);
}

}  // namespace

int main() {
  Style item;
  // A zero minimum size lets items shrink below their measured width.
  item.min_size = {Dimension::length(0), Dimension::length(0)};
  Style grow = item;
  grow.flex_grow = 1;
  // Each of the three layouts is timed with 10 and with 1000 items.
  for (const int count : {10, 1000}) {
    char name[64];
    Style row;
    std::snprintf(name, sizeof name, "flex row, %d growing items", count);
    // The flex row container keeps the default Style.
    time_it(name, 20, [&](Tree& t) { return leaves_under(t, row, count, grow); });
    Style wrap;
    wrap.flex_wrap = FlexWrap::Wrap;
    wrap.gap = {LengthPercentage::length(8), LengthPercentage::length(8)};
    std::snprintf(name, sizeof name, "flex wrap, %d items", count);
    time_it(name, 20, [&](Tree& t) { return leaves_under(t, wrap, count, grow); });
    Style grid;
    grid.display = Display::Grid;
    // Sets three column entries, each given as a pair of breadths.
    grid.grid_template_columns = {{TrackBreadth::length(120), TrackBreadth::length(120)},
                                  {TrackBreadth::auto_(), TrackBreadth::fr(1)},
                                  {TrackBreadth::auto_(), TrackBreadth::auto_()}};
    std::snprintf(name, sizeof name, "grid 3 columns, %d auto-placed items", count);
    time_it(name, 20, [&](Tree& t) { return leaves_under(t, grid, count, item); });
  }
  return 0;
}
