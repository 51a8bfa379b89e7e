// Whole renders through the driver, without the host: a 400-row invoice with
// running bands and footnotes, from compiled program to PDF bytes, with a
// fresh font registry per call and with one shared registry. Prints
// milliseconds per document and per page.
#include <chrono>
#include <cstdio>
#include <memory>

#include "pipeline/pipeline.hpp"

using namespace zelvo;
using pipeline::Json;

namespace {

// Template source: running header and footer bands printing the page number and page count, two
// footnotes, and a table body emitted once per entry of lines.
constexpr const char* kInvoice = R"(<t:running-header><div class="hdr">Invoice {{ data.number }}
 · page <t:page/> of <t:pages/></div></t:running-header>
<t:running-footer><div class="ftr">Page <t:page/> of <t:pages/></div></t:running-footer>
<h1>Invoice {{ number }}</h1>
<p>Prices include delivery<t:footnote>Delivery within the city limits; elsewhere at cost.</t:footnote>.</p>
<table class="items">
  <thead><tr><th>Item</th><th>Description</th><th>Qty</th><th>Unit</th><th>Amount</th></tr></thead>
  <tbody>{% for line in lines %}<tr><td>{{ line.sku }}</td><td>{{ line.item }}</td><td class="num">{{ line.qty }}</td>
  <td class="num">{{ line.unit }}</td><td class="num">{{ line.qty * line.unit }}</td></tr>{% endfor %}</tbody>
</table>
<p>Payment within 30 days.<t:footnote>Late payments accrue interest of 1 % per month.</t:footnote></p>)";

constexpr const char* kCss = R"(@page { size: A4; margin: 20mm 15mm; }
body { font-size: 9pt; } .hdr, .ftr { font-size: 8pt; color: #555; }
table.items { width: 100%; border-collapse: collapse; } th, td { padding: 2px 4px; border-bottom: 1px solid #ddd; }
td.num { text-align: right; })";

// Builds the template data: number plus rows entries in lines, each with sku SKU-(1000+i), an item
// text, qty cycling 1 to 9 and unit 2.5 + i % 13; row 14 for instance has qty 6 and unit 3.5.
Json invoice_data(int rows) {
  Json lines = Json::array();
  for (int i = 0; i < rows; ++i)
    lines.push_back(Json{{"sku", "SKU-" + std::to_string(1000 + i)},
                         {"item", "Stainless fastener, pack " + std::to_string(i % 17)},
                         {"qty", 1 + i % 9},
                         {"unit", 2.5 + (i % 13)}});
  return Json{{"number", "2026-0042"}, {"lines", std::move(lines)}};
}

// Renders the same program and data kRuns times and prints the average per document and per page;
// pages and bytes come from the last run. A failed render prints its message and returns without
// any timing line.
void time_renders(const char* label, const template_::Program& program, const Json& data,
                  std::shared_ptr<const text::registry::FontRegistry> fonts) {
  constexpr int kRuns = 5;
  uint32_t pages = 0;
  size_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRuns; ++i) {
    // The arguments are rebuilt every run because run_pipeline takes them by move; the same fonts
    // pointer goes into each of them.
    pipeline::RenderArgs args;
    args.data = data;
    args.css = kCss;
    args.fonts = fonts;
    args.emit.creation_date = 1700000000;
    auto out = pipeline::run_pipeline(program, std::move(args), std::nullopt);
    if (!out.ok()) {
      std::printf("%s: render failed: %s\n", label, out.error().message.c_str());
      return;
    }
    pages = out.value().page_count;
    bytes = out.value().pdf.size();
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kRuns;
  std::printf("render_pipeline %s: %u pages, %zu bytes: %.2f ms per document, %.3f ms per page\n", label, pages,
              bytes, ms, ms / pages);
}

}  // namespace

int main() {
  auto program = pipeline::compile(kInvoice);
  if (!program.ok()) {
    std::printf("compile failed: %s\n", program.error().message.c_str());
    return 1;
  }
  const Json data = invoice_data(400);
  // The first case passes a null registry pointer, the second one registry from load_fonts shared
  // by all five of its runs; compilation happens once, outside both timings.
  time_renders("fresh registry", *program.value(), data, nullptr);
  time_renders("shared registry", *program.value(), data, pipeline::load_fonts({}));
  return 0;
}
