// Styles a table of N rows (one row and four cells per row) with a 200-rule
// author sheet and prints the time per element for growing N: the time
// should grow linearly with the number of elements.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "node.hpp"
#include "style/cascade.hpp"
#include "style/style.hpp"

using namespace zelvo;

namespace {

// Builds the author sheet one rule per add call, the :root custom-property rule counting as the
// first: 1 + 40 + 25 + 20 + 20 + 20 + 15 + 15 + 15 + 10 + 10 + 5 + 4 gives 200, each @media or
// @supports block counting as one. Any other total is reported on stderr, but the sheet is still
// returned.
std::string make_sheet() {
  std::string css = ":root { --ink: #222; --pad: 2px; --accent: #c00 }\n";
  int rules = 1;
  auto add = [&](const std::string& rule) {
    css += rule + "\n";
    ++rules;
  };
  for (int i = 0; i < 40; ++i) add(".c" + std::to_string(i) + " { color: #" + std::to_string(100 + i) + "; padding: var(--pad) }");
  for (int i = 0; i < 25; ++i) add("table tr.r" + std::to_string(i) + " td { background-color: #eee }");
  for (int i = 0; i < 20; ++i) add("tbody > tr > td.c" + std::to_string(i) + " { font-weight: bold }");
  // i from 0 to 19 gives selectors from tr:nth-child(2n+1) td:nth-of-type(1) up to
  // tr:nth-child(21n+1) td:nth-of-type(4), the column cycling with i % 4.
  for (int i = 0; i < 20; ++i)
    add("tr:nth-child(" + std::to_string(i + 2) + "n+1) td:nth-of-type(" + std::to_string(i % 4 + 1) + ") { border: 1px solid var(--ink) }");
  for (int i = 0; i < 20; ++i) add("td[data-k=\"" + std::to_string(i) + "\"] { text-align: right }");
  for (int i = 0; i < 15; ++i) add("td:not(.c" + std::to_string(i) + ", .x) { line-height: 1." + std::to_string(i) + " }");
  for (int i = 0; i < 15; ++i) add(":is(th, td).k" + std::to_string(i) + " { font-style: italic }");
  for (int i = 0; i < 15; ++i) add("td + td.c" + std::to_string(i) + " { margin: 0 }");
  for (int i = 0; i < 10; ++i) add("h2 ~ table td.c" + std::to_string(i) + " { color: var(--accent) }");
  for (int i = 0; i < 10; ++i) add("#cell" + std::to_string(i) + " { color: red !important }");
  for (int i = 0; i < 5; ++i)
    add("@media screen and (min-width: " + std::to_string(600 + i) + "px) { .m" + std::to_string(i) + " td { font-size: 1.1em } }");
  for (int i = 0; i < 4; ++i) add("@supports (display: grid) { .s" + std::to_string(i) + " { display: block } }");
  if (rules != 200) std::fprintf(stderr, "sheet has %d rules\n", rules);
  return css;
}

// Two top-level nodes: an h2, then a table holding one tbody of rows rows with four td each. Cell
// classes c0 to c49 cycle with r + c, k0 to k3 name the column, data-k cycles with r % 30, only
// row 0's cells get ids cell0 to cell3, and rows take classes r0 to r39.
std::vector<node::Node> make_document(size_t rows) {
  using node::Attr;
  using node::Element;
  using node::ElementTag;
  using node::Node;
  std::vector<Node> body_rows;
  body_rows.reserve(rows);
  for (size_t r = 0; r < rows; ++r) {
    std::vector<Node> cells;
    for (size_t c = 0; c < 4; ++c) {
      std::vector<Attr> attrs = {{"class", "c" + std::to_string((r + c) % 50) + " k" + std::to_string(c)},
                                 {"data-k", std::to_string(r % 30)}};
      if (r == 0) attrs.push_back({"id", "cell" + std::to_string(c)});
      cells.push_back(Node::element(Element(ElementTag::html("td"), std::move(attrs),
                                            {Node::text("row " + std::to_string(r) + " cell " + std::to_string(c))})));
    }
    body_rows.push_back(Node::element(
        Element(ElementTag::html("tr"), {{"class", "r" + std::to_string(r % 40)}}, std::move(cells))));
  }
  std::vector<Node> doc;
  doc.push_back(Node::element(Element(ElementTag::html("h2"), {}, {Node::text("Report")})));
  doc.push_back(Node::element(Element(ElementTag::html("table"), {{"cellpadding", "3"}},
                                      {Node::element(Element(ElementTag::html("tbody"), {}, std::move(body_rows)))})));
  return doc;
}

// Counts element nodes only, skipping text, with an explicit work list instead of recursion; a
// document of rows rows has 3 + 5 × rows elements, 1253 for 250 rows.
size_t count_elements(const std::vector<node::Node>& nodes) {
  size_t n = 0;
  std::vector<const std::vector<node::Node>*> work = {&nodes};
  while (!work.empty()) {
    const auto* list = work.back();
    work.pop_back();
    for (const auto& node : *list)
      if (const auto* e = node.if_element()) {
        ++n;
        work.push_back(&e->children);
      }
  }
  return n;
}

}  // namespace

int main() {
  using clock = std::chrono::steady_clock;
  const std::string css = make_sheet();
  auto t0 = clock::now();
  // Built once and reused for every size, so only style_tree is timed below.
  const auto cascade = style::build_cascade(css, "", {});
  const double build_ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
  // The author figure is the total less a fixed 35.
  std::printf("cascade: %zu rules (%zu author), built in %.2f ms\n", cascade.rules.size(), cascade.rules.size() - 35,
              build_ms);
  std::printf("%8s %10s %12s %14s\n", "rows", "elements", "best ms", "us/element");
  for (size_t rows : {250, 500, 1000, 2000, 4000, 20000}) {
    const auto doc = make_document(rows);
    const size_t elements = count_elements(doc);
    double best = 1e300;
    // Best of five runs, or of two for the largest size; keeping the minimum takes the least
    // disturbed run.
    const int runs = rows >= 20000 ? 2 : 5;
    for (int run = 0; run < runs; ++run) {
      const auto start = clock::now();
      const auto styled = style::cascade::style_tree(doc, cascade);
      const double ms = std::chrono::duration<double, std::milli>(clock::now() - start).count();
      best = std::min(best, ms);
      // style_tree is expected to give one styled node per top-level node, the h2 and the table.
      if (styled.size() != 2) std::fprintf(stderr, "unexpected result\n");
    }
    // Microseconds per element are best × 1000 / elements; 2 ms over 1253 elements prints about
    // 1.60.
    std::printf("%8zu %10zu %12.2f %14.2f\n", rows, elements, best, best * 1000.0 / static_cast<double>(elements));
  }
  return 0;
}
