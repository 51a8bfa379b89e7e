// Lays out invoice tables of 2000 rows and five columns, in the automatic
// separate-border model and in the fixed collapsed model, and a block of
// 5000 floated cards; prints the time of each.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "error.hpp"
#include "layout/layout.hpp"
#include "style/cascade.hpp"
#include "text/registry.hpp"

using namespace zelvo;
using style::cascade::ComputedStyle;
using style::cascade::StyledNode;

namespace {

using bench::text;

// Every element gets a 12px font-size and an Inter font-family added to its style before
// bench::styled_element builds the node.
StyledNode element(std::string tag, ComputedStyle style, std::vector<StyledNode> children) {
  style.emplace("font-size", "12px");
  style.emplace("font-family", "Inter");
  return bench::styled_element(std::move(tag), std::move(style), std::move(children));
}

// A table of rows body rows with five cells each under a thead row of five th, all cells sharing
// one padded, bordered style; display: table is added to whatever table_style the caller gives.
// Row 3 for instance holds SKU-10003, quantity 4, price 111.00 and total 273.50.
StyledNode invoice(int rows, ComputedStyle table_style) {
  const ComputedStyle cell{{"display", "table-cell"}, {"padding", "2px 4px"}, {"border", "1px solid"}};
  std::vector<StyledNode> body;
  for (int r = 0; r < rows; ++r) {
    std::vector<StyledNode> cells;
    cells.push_back(element("td", cell, {text("SKU-" + std::to_string(10000 + r))}));
    cells.push_back(element("td", cell, {text("Item description number " + std::to_string(r) + " with words")}));
    cells.push_back(element("td", cell, {text(std::to_string(r % 17 + 1))}));
    cells.push_back(element("td", cell, {text(std::to_string(r * 37 % 1000) + ".00")}));
    cells.push_back(element("td", cell, {text(std::to_string(r * 91 % 10000) + ".50")}));
    body.push_back(element("tr", {{"display", "table-row"}}, std::move(cells)));
  }
  std::vector<StyledNode> head{element(
      "tr", {{"display", "table-row"}},
      {element("th", cell, {text("SKU")}), element("th", cell, {text("Description")}),
       element("th", cell, {text("Qty")}), element("th", cell, {text("Price")}), element("th", cell, {text("Total")})})};
  table_style.emplace("display", "table");
  return element("table", std::move(table_style),
                 {element("thead", {{"display", "table-header-group"}}, std::move(head)),
                  element("tbody", {}, std::move(body))});
}

// count left-floated boxes 120px wide inside one plain div; every third card, from card 0, is 55px
// high and the rest 40px.
StyledNode cards(int count) {
  std::vector<StyledNode> children;
  for (int i = 0; i < count; ++i)
    children.push_back(element("div", {{"float", "left"}, {"width", "120px"}, {"height", i % 3 ? "40px" : "55px"}},
                               {text("Card " + std::to_string(i))}));
  return element("div", {}, std::move(children));
}

// Times one layout at width 700 into a fresh Diagnostics; the tree it returns is discarded.
double time_ms(const std::vector<StyledNode>& doc, const text::registry::FontRegistry& fonts) {
  error::Diagnostics diagnostics;
  const auto start = std::chrono::steady_clock::now();
  const auto root = layout::layout(doc, fonts, diagnostics, 700);
  const auto end = std::chrono::steady_clock::now();
  (void)root;
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main() {
  const auto fonts = text::registry::FontRegistry::new_();
  const std::vector<StyledNode> automatic{invoice(2000, {})};
  const std::vector<StyledNode> collapsed{
      invoice(2000, {{"table-layout", "fixed"}, {"border-collapse", "collapse"}, {"border", "1px solid"}})};
  const std::vector<StyledNode> floats{cards(5000)};
  // Both automatic runs use the same document and the same registry; the labels put the first
  // run's extra time down to text shaping that the second finds cached.
  std::printf("automatic table, 2000 rows x 5 columns (first run, shaping): %.1f ms\n", time_ms(automatic, fonts));
  std::printf("automatic table, 2000 rows x 5 columns (cached shapes):     %.1f ms\n", time_ms(automatic, fonts));
  std::printf("fixed collapsed table, 2000 rows x 5 columns:               %.1f ms\n", time_ms(collapsed, fonts));
  std::printf("5000 floated cards:                                         %.1f ms\n", time_ms(floats, fonts));
  return 0;
}
