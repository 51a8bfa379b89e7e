// Lays out 300 paragraphs of mixed inline text twice with one font registry:
// the first run shapes every word, the second finds them in the faces'
// shaping caches.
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
constexpr auto element = bench::styled_element;

// Words that differ from paragraph to paragraph, so the first run shapes
// thousands of distinct texts.
std::string words(int paragraph, int part, int count) {
  // The stem index is (paragraph * 7 + part * 3 + i) % 14 and the number is (paragraph * 31 + part
  // * 17 + i * 13) % 997. For paragraph 1, part 0, i 0 this gives "shipping31 ".
  static const char* kStems[] = {"invoice", "amount", "delivery", "customer", "payment", "order",  "total",
                                 "shipping", "account", "balance",  "service",  "period",  "monthly", "item"};
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += kStems[(paragraph * 7 + part * 3 + i) % 14];
    out += std::to_string((paragraph * 31 + part * 17 + i * 13) % 997);
    out += ' ';
  }
  return out;
}

std::vector<StyledNode> document() {
  const ComputedStyle body{{"font-size", "16px"}, {"font-family", "Inter"}, {"line-height", "1.4"}};
  // Copies the body style and overwrites it with each key in `extra`, so the extra values win.
  auto with = [&](ComputedStyle extra) {
    ComputedStyle s = body;
    for (auto& [k, v] : extra) s[k] = v;
    return s;
  };
  std::vector<StyledNode> nodes;
  for (int p = 0; p < 300; ++p) {
    // Each paragraph has seven inline children: 51 generated words in three faces, plus a
    // superscript number.
    std::vector<StyledNode> inline_content{
        text(words(p, 0, 12)),
        element("b", with({{"display", "inline"}, {"font-weight", "bold"}}), {text(words(p, 1, 4))}),
        text(words(p, 2, 10)),
        element("i", with({{"display", "inline"}, {"font-style", "italic"}}), {text(words(p, 3, 5))}),
        element("span", with({{"display", "inline"}, {"font-family", "PT Serif"}, {"color", "#336699"}}),
                {text(words(p, 4, 6))}),
        element("sup", with({{"display", "inline"}, {"vertical-align", "super"}, {"font-size", "12px"}}),
                {text(std::to_string(p))}),
        text(words(p, 5, 14)),
    };
    // Every third paragraph (p = 0, 3, 6, …) is right-aligned and the rest are left-aligned.
    nodes.push_back(element("p", with({{"margin", "0 0 8px"}, {"text-align", p % 3 == 0 ? "right" : "left"}}),
                            std::move(inline_content)));
  }
  return nodes;
}

// Times layout at width 700 and stores the root's child count in `fragments`, which main prints as
// the paragraph count.
double run(const std::vector<StyledNode>& doc, const text::registry::FontRegistry& fonts, size_t& fragments) {
  error::Diagnostics diagnostics;
  const auto start = std::chrono::steady_clock::now();
  auto root = layout::layout(doc, fonts, diagnostics, 700);
  const auto stop = std::chrono::steady_clock::now();
  fragments = root.children.size();
  return std::chrono::duration<double, std::milli>(stop - start).count();
}

}  // namespace

int main() {
  const auto doc = document();
  const auto fonts = text::registry::FontRegistry::new_();
  size_t paragraphs = 0;
  // The first run is cold. The best warm time covers the second run and four more.
  const double cold = run(doc, fonts, paragraphs);
  const double warm = run(doc, fonts, paragraphs);
  double best = warm;
  for (int i = 0; i < 4; ++i) best = std::min(best, run(doc, fonts, paragraphs));
  // cold / warm is the speed-up from the shaping caches, for example 2.0x when the second run
  // takes half as long.
  std::printf("layout of %zu paragraphs: first run %.2f ms, second run %.2f ms (%.1fx), best warm %.2f ms\n",
              paragraphs, cold, warm, cold / warm, best);
  return 0;
}
