// Markup parsing: a typical invoice body, and runaway nesting that must be
// refused quickly. Prints wall time per parse and the peak resident size.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "template/markup.hpp"

namespace {

// Average wall time in milliseconds of one call of body, taken over repeat back-to-back calls
// measured as one span; 20 calls lasting 50 ms in total give 2.5.
template <typename F>
double millis(int repeat, F&& body) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeat; ++i) body();
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / repeat;
}

// Concatenation of count copies of piece; repeat("<div>", 3) gives "<div><div><div>", and a count
// of zero or less gives an empty string.
std::string repeat(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

}  // namespace

int main() {
  using zelvo::template_::markup::parse;
  const std::string invoice =
      "<h1>Invoice</h1><table><thead><tr><th>Item</th><th>Qty</th><th>Price</th></tr></thead><tbody>" +
      repeat("<tr><td>Widget <b>large</b></td><td>3</td><td>1,234.50 €<t:footnote mark=\"*\"/></td></tr>", 500) +
      "</tbody></table><p>Thank you.</p>";
  // The parse result is discarded, so only the time of parsing counts.
  std::printf("invoice 500 rows (%zu bytes): %.3f ms\n", invoice.size(), millis(20, [&] { (void)parse(invoice); }));

  const struct {
    const char* name;
    std::string html;
  } runaway[] = {
      {"100000 nested <div>", repeat("<div>", 100000)},
      {"1000000 nested <div>", repeat("<div>", 1000000)},
      {"100000 <p><div>", repeat("<p><div>", 100000)},
      {"512 nested <div> (accepted)", repeat("<div>", 512) + "x"},
  };
  for (const auto& c : runaway) {
    // Set inside the timed body, so it holds the outcome of the last of the three parses.
    bool ok = false;
    const double ms = millis(3, [&] { ok = parse(c.html).ok(); });
    std::printf("%s: %s in %.3f ms\n", c.name, ok ? "parsed" : "refused", ms);
  }
  // getrusage reports the peak for the whole process, so the figure covers every parse above and
  // not only the last.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident size: %ld KiB\n", usage.ru_maxrss);
}
