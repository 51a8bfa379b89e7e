// Lays out one paragraph made of a single huge text node (1 and 10 MB of
// words) and prints the time and the growth of the peak resident size, so
// that the cost per byte of inline layout can be read off without the other
// stages of a render.
#include <sys/resource.h>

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

namespace {

std::string huge_text(size_t size) {
  static const char* kWords[] = {"quarterly", "revenue", "customer", "delivery", "balance", "of", "to", "2024",
                                 "forecast",  "region",  "margin",   "supplier", "net",     "a",  "in", "total"};
  std::string out;
  out.reserve(size + 16);
  for (size_t k = 0; out.size() < size; ++k) {
    out += kWords[(k * 7 + k / 5) % 16];
    out += ' ';
  }
  out.resize(size);
  return out;
}

double peak_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main() {
  const auto fonts = text::registry::FontRegistry::new_();
  for (size_t mb : {1, 10}) {
    std::vector<style::cascade::StyledNode> doc;
    doc.push_back(bench::styled_element("p", {{"font-size", "13px"}}, {bench::text(huge_text(mb * 1000000))}));
    const double before = peak_mb();
    error::Diagnostics diagnostics;
    const auto start = std::chrono::steady_clock::now();
    auto root = layout::layout(doc, fonts, diagnostics, 700);
    const auto stop = std::chrono::steady_clock::now();
    std::printf("layout of a %2zu MB text node: %8.1f ms, peak resident size grew by %7.1f MB (%zu line fragments)\n",
                mb, std::chrono::duration<double, std::milli>(stop - start).count(), peak_mb() - before,
                root.children.empty() ? size_t{0} : root.children[0].children.size());
  }
  return 0;
}
