// Milliseconds per page for writing a 50-page report: headings, paragraphs
// in several faces, table rows with backgrounds and borders, a running
// header and footer on every page.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bench_util.hpp"
#include "emit/document.hpp"
#include "text/registry.hpp"

using namespace zelvo;
using layout::fragment::Fragment;
using layout::value::Rgba;
using bench::line;

namespace {

// Returns a decoration-only box at (x, y) with size w x h, the given background, and every border
// 1 unit wide in grey. Any text goes into its children.
Fragment cell(float x, float y, float w, float h, Rgba background) {
  Fragment f;
  f.rect = {x, y, w, h};
  layout::fragment::Decoration d;
  d.background = background;
  for (auto& side : d.borders) side = {1, Rgba{120, 120, 120, 255}};
  f.content = d;
  return f;
}

}  // namespace

int main() {
  const auto registry = text::registry::FontRegistry::new_();
  // select takes a list of families, so each single name is wrapped in a list. The chosen face is
  // returned by value.
  auto pick = [&](const char* family, uint16_t weight, bool italic) {
    const std::vector<std::string> families{family};
    return *registry.select(families, weight, italic);
  };
  const auto serif = pick("Liberation Serif", 400, false);
  const auto serif_italic = pick("Liberation Serif", 400, true);
  const auto sans = pick("Inter", 400, false);
  const auto sans_bold = pick("Inter", 700, false);
  const auto mono = pick("IBM Plex Mono", 400, false);

  const std::string words =
      "The quarterly figures show steady growth across every region, with revenue up twelve percent "
      "and costs held flat; the caf\xC3\xA9 segment led, while logistics improved delivery times.";
  std::vector<paginate::Page> pages;
  for (uint32_t n = 1; n <= 50; ++n) {
    paginate::Page page;
    page.number = n;
    float y = 80;
    page.body.push_back(line(sans_bold, "Section " + std::to_string(n) + ": Operating results", 76, y, 24));
    y += 40;
    for (int p = 0; p < 24; ++p, y += 20)
      page.body.push_back(line(p % 5 == 4 ? serif_italic : serif, words.substr(0, 90 + p % 7), 76, y, 14));
    for (int row = 0; row < 12; ++row, y += 22) {
      // Odd rows get a light grey background and even rows get white.
      Fragment r = cell(76, y, 640, 22, row % 2 ? Rgba{245, 245, 245, 255} : Rgba{255, 255, 255, 255});
      r.children.push_back(line(sans, "Item " + std::to_string(row + 1), 80, y + 3, 12));
      // The amount is 1000 + row * 37, so row 11 shows "1407.50 EUR".
      r.children.push_back(line(mono, std::to_string(1000 + row * 37) + ".50 EUR", 560, y + 3, 12));
      page.body.push_back(std::move(r));
    }
    page.header.push_back(line(sans, "Annual report 2026", 76, 30, 10));
    // The footer sits at y 1080, far below the table.
    page.footer.push_back(line(sans, "Page " + std::to_string(n) + " of 50", 360, 1080, 10));
    pages.push_back(std::move(page));
  }

  // Every page links to the anchor of the next; written plain, then tagged as PDF/A.
  for (int p = 0; p < 50; ++p) {
    Fragment link = cell(76, 40, 200, 20, Rgba{255, 255, 255, 255});
    // The modulo sends the last page (p = 49) back to "page0", so every link names an id that
    // exists.
    link.xref.link = "page" + std::to_string((p + 1) % 50);
    pages[p].body.push_back(std::move(link));
    Fragment anchor;
    // The anchor has no box of its own; it only carries the id that the previous page's link
    // names.
    anchor.content = layout::fragment::Marker{12};
    anchor.xref.id = "page" + std::to_string(p);
    pages[p].body.push_back(std::move(anchor));
  }
  emit::EmitOptions tagged;
  tagged.pdf_a = true;
  tagged.pdf_ua = true;
  // Both configurations are timed in the same way: default options first, then options with pdf_a
  // and pdf_ua set.
  for (const auto& [label, options] : {std::pair{"plain", emit::EmitOptions{}}, std::pair{"tagged PDF/A", tagged}}) {
    std::vector<double> runs;
    size_t bytes = 0;
    for (int i = 0; i < 7; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const std::string pdf = emit::document::build(pages, options, image::NoImages{});
      const auto stop = std::chrono::steady_clock::now();
      // `bytes` keeps the size from the last of the 7 runs.
      bytes = pdf.size();
      runs.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    }
    // After sorting 7 times, index 3 is the median and the front is the best run. Per-page figures
    // divide by the 50 pages.
    std::sort(runs.begin(), runs.end());
    std::printf("emit (%s): 50-page report, %zu bytes\n", label, bytes);
    std::printf("emit (%s): median %.3f ms per page (%.2f ms per document), best %.3f ms per page\n", label,
                runs[runs.size() / 2] / 50, runs[runs.size() / 2], runs.front() / 50);
  }
  return 0;
}
