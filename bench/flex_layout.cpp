// Lays out flex and grid documents: 300 invoice rows of four flex cells, a
// 1200-cell grid, and nested flex and grid containers, each laid out twice
// (the second run finds the shaped words in the faces' caches).
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "error.hpp"
#include "layout/layout.hpp"
#include "style/cascade.hpp"
#include "text/registry.hpp"

using namespace zelvo;
using style::cascade::ComputedStyle;
using style::cascade::StyledElement;
using style::cascade::StyledNode;

namespace {

// Makes a div with the given style and adds font-size 12px, so every test node has the same text
// size.
StyledNode element(ComputedStyle style, std::vector<StyledNode> children) {
  StyledElement e;
  e.tag = node::ElementTag::html("div");
  style.emplace("font-size", "12px");
  e.style = std::move(style);
  e.children = std::move(children);
  return StyledNode{std::move(e)};
}

StyledNode text(std::string s) { return StyledNode{StyledNode::Text{std::move(s)}}; }

// Returns one column flex container holding 300 flex rows. Each row has a growing description cell
// and three fixed-width cells. For row 100, the cells show "3", "303.00" (1300 % 997) and
// "2900.50" (2900 % 9973).
std::vector<StyledNode> invoice_rows() {
  std::vector<StyledNode> rows;
  for (int i = 0; i < 300; ++i)
    rows.push_back(element({{"display", "flex"}, {"gap", "8px"}, {"padding", "2px 0"}},
                           {element({{"flex", "1"}}, {text("Item " + std::to_string(i) + " delivery and service")}),
                            element({{"width", "60px"}}, {text(std::to_string(i % 7 + 1))}),
                            element({{"width", "80px"}}, {text(std::to_string(i * 13 % 997) + ".00")}),
                            element({{"width", "80px"}}, {text(std::to_string(i * 29 % 9973) + ".50")})}));
  return {element({{"display", "flex"}, {"flex-direction", "column"}}, std::move(rows))};
}

// Places 1200 cells into six equal fr columns with 4px gaps, which makes 200 rows.
std::vector<StyledNode> grid_cells() {
  std::vector<StyledNode> cells;
  for (int i = 0; i < 1200; ++i) cells.push_back(element({}, {text("cell " + std::to_string(i) + " value")}));
  return {element({{"display", "grid"}, {"grid-template-columns", "repeat(6, 1fr)"}, {"gap", "4px"}},
                  std::move(cells))};
}

// Starts from the innermost div and wraps it `depth` times. Even levels are grid and odd levels
// are flex, and each adds 1px of left padding and a label sibling. For depth 20 the outermost
// level, i = 19, is flex.
std::vector<StyledNode> nested(int depth) {
  StyledNode n = element({}, {text("innermost words")});
  for (int i = 0; i < depth; ++i)
    n = element({{"display", i % 2 ? "flex" : "grid"}, {"padding-left", "1px"}},
                {element({}, {text("level " + std::to_string(i))}), std::move(n)});
  return {std::move(n)};
}

void run(const char* label, const std::vector<StyledNode>& doc) {
  // Each document gets its own registry, and the two passes share it.
  const auto registry = text::registry::FontRegistry::new_();
  for (int pass = 1; pass <= 2; ++pass) {
    error::Diagnostics diagnostics;
    const auto start = std::chrono::steady_clock::now();
    // The width given to layout is 700. The printed height is taken from the root fragment's
    // rectangle.
    const auto root = layout::layout(doc, registry, diagnostics, 700);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-22s run %d: %8.1f ms (height %.0f px)\n", label, pass, ms, double(root.rect.height));
  }
}

}  // namespace

int main() {
  run("300 flex rows", invoice_rows());
  run("1200-cell grid", grid_cells());
  // The same builder runs at depths 20 and 100, to show how cost grows with depth.
  run("nested 20 levels", nested(20));
  run("nested 100 levels", nested(100));
  return 0;
}
