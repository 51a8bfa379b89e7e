// Font costs on the render path: building a registry (every render without
// a Fonts object does it), shaping with and without the cache, glyph lookup
// and the reverse character map the PDF writer builds per embedded font.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "text/registry.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Calls f(i) for i from 0 to calls - 1 and returns the mean microseconds per call, loop overhead
// included.
template <typename F>
double micros_per_call(int calls, F&& f) {
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) f(i);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

}  // namespace

int main() {
  using zelvo::text::registry::FontRegistry;
  // Every result is added into the volatile sink so no call can be dropped as unused. main returns
  // sink == 0, so it exits with 1 only if every result was zero.
  volatile size_t sink = 0;

  std::printf("registry new_:          %9.1f us\n",
              micros_per_call(20, [&](int) { sink = sink + FontRegistry::new_().builtin.size(); }));

  const FontRegistry registry = FontRegistry::new_();
  const auto& inter = registry.builtin[0];
  std::vector<std::string> words;
  // Multiplying by 7919 makes all 2000 words distinct, so the first shaping loop meets each word
  // for the first time.
  for (int i = 0; i < 2000; ++i) words.push_back("Invoice" + std::to_string(i * 7919));
  std::printf("shape, cache miss:      %9.2f us/word\n",
              micros_per_call(2000, [&](int i) { sink = sink + inter.shape(words[i]).size(); }));
  // The 200000 calls cycle through the 2000 words, each one 100 times, after the loop above has
  // already shaped them all.
  std::printf("shape, cache hit:       %9.2f us/word\n",
              micros_per_call(200000, [&](int i) { sink = sink + inter.shape(words[i % 2000]).size(); }));
  std::printf("shape, shared hit:      %9.2f us/word\n",
              micros_per_call(200000, [&](int i) { sink = sink + inter.shape_shared(words[i % 2000])->size(); }));
  std::printf("glyph_index:            %9.3f us/char\n", micros_per_call(1000000, [&](int i) {
                // The code points cycle from 0x20 to 0x51F.
                sink = sink + inter.glyph_index(static_cast<char32_t>(0x20 + i % 0x500)).value_or(0);
              }));
  // These indices require `builtin` to hold at least 17 faces.
  for (size_t i : {0u, 8u, 16u}) {
    const auto& face = registry.builtin[i];
    std::printf("reverse_cmap %-16s %7.1f us\n", face.name.c_str(),
                micros_per_call(50, [&](int) { sink = sink + face.reverse_cmap().size(); }));
  }
  const std::vector<std::string> families{"Nowhere", "serif"};
  std::printf("select (two families):  %9.3f us\n",
              micros_per_call(200000, [&](int i) { sink = sink + registry.select(families, 700, i & 1)->weight; }));
  return sink == 0;
}
