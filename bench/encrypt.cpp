// The cost of encryption: a 50-page document written plain and encrypted
// (median of 7 runs each), and the key material of one file on its own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "emit/document.hpp"
#include "emit/encrypt/security.hpp"
#include "text/registry.hpp"

using namespace zelvo;
using layout::fragment::Fragment;
using layout::value::Rgba;
using bench::line;

namespace {

// Runs `work` `runs` times, sorts the times and returns the one at index runs / 2. That is the
// middle value for odd counts: index 3 of 7, or index 10 of 21.
double median_ms(const std::function<void()>& work, int runs = 7) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  const auto registry = text::registry::FontRegistry::new_();
  const std::vector<std::string> serif_family{"Liberation Serif"}, sans_family{"Inter"};
  const auto serif = *registry.select(serif_family, 400, false);
  const auto sans = *registry.select(sans_family, 700, false);
  const std::string words =
      "The quarterly figures show steady growth across every region, with revenue up twelve percent.";
  std::vector<paginate::Page> pages;
  // Each page has a heading at y 60, then 40 copies of one sentence from y 100 to 880 in steps of
  // 20.
  for (uint32_t n = 1; n <= 50; ++n) {
    paginate::Page page;
    page.number = n;
    page.body.push_back(line(sans, "Section " + std::to_string(n), 76, 60, 24));
    for (int p = 0; p < 40; ++p) page.body.push_back(line(serif, words, 76, 100 + 20 * p, 14));
    pages.push_back(std::move(page));
  }

  emit::EmitOptions plain;
  plain.title = "Annual report";
  // `sealed` is copied from `plain`, so the two builds differ only in the encryption field.
  emit::EmitOptions sealed = plain;
  sealed.encryption = emit::encrypt::Encryption{"user", "owner"};

  size_t plain_bytes = 0, sealed_bytes = 0;
  // Only the output size is kept from each build; the PDF itself is discarded.
  const double plain_ms = median_ms([&] { plain_bytes = emit::document::build(pages, plain, image::NoImages{}).size(); });
  const double sealed_ms =
      median_ms([&] { sealed_bytes = emit::document::build(pages, sealed, image::NoImages{}).size(); });
  // Times only the key derivation, over 21 runs, and discards the result.
  const double keys_ms = median_ms([&] { emit::encrypt::make_security_values(*sealed.encryption); }, 21);

  std::printf("encrypt: 50 pages, plain %zu bytes, encrypted %zu bytes\n", plain_bytes, sealed_bytes);
  // The extra cost is the difference of two medians. Timing noise can make it negative.
  std::printf("encrypt: median plain %.2f ms, encrypted %.2f ms (+%.2f ms per document)\n", plain_ms, sealed_ms,
              sealed_ms - plain_ms);
  std::printf("encrypt: key material (four password hashes) %.3f ms\n", keys_ms);
  return 0;
}
