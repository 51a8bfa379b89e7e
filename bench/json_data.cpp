// Renders through the driver with large JSON data: 50,000 small rows and
// 1.5 million items, a template that reads only their count. Prints
// milliseconds and minor page faults per render, and the time the JSON
// library takes to copy the same data, as a walk of it.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "pipeline/pipeline.hpp"

using namespace zelvo;
using pipeline::Json;

namespace {

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

Json rows(int n) {
  Json list = Json::array();
  for (int i = 0; i < n; ++i)
    list.push_back(Json{{"id", i}, {"name", "row " + std::to_string(i)}, {"qty", i % 9}, {"price", i * 0.25}});
  return Json{{"rows", std::move(list)}};
}

Json items(int n) {
  Json list = Json::array();
  for (int i = 0; i < n; ++i) list.push_back("item " + std::to_string(i));
  return Json{{"rows", std::move(list)}};
}

void time_renders(const char* label, const template_::Program& program, const Json& data) {
  constexpr int kRuns = 5;
  auto fonts = pipeline::load_fonts({});
  double render_ms = 0, copy_ms = 0;
  long faults = 0;
  for (int i = 0; i < kRuns; ++i) {
    auto start = std::chrono::steady_clock::now();
    pipeline::RenderArgs args;
    args.data = data;
    copy_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    args.fonts = fonts;
    const long before = minor_faults();
    start = std::chrono::steady_clock::now();
    auto out = pipeline::run_pipeline(program, std::move(args), std::nullopt);
    render_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    faults += minor_faults() - before;
    if (!out.ok()) {
      std::printf("%s: render failed: %s\n", label, out.error().message.c_str());
      return;
    }
  }
  std::printf("json_data %s: %.1f ms per render, %ld minor faults per render (copying the data: %.1f ms)\n", label,
              render_ms / kRuns, faults / kRuns, copy_ms / kRuns);
}

}  // namespace

int main() {
  auto program = pipeline::compile("<p>{{ rows|length }}</p>");
  if (!program.ok()) return 1;
  time_renders("50,000 rows", *program.value(), rows(50000));
  time_renders("1,500,000 items", *program.value(), items(1500000));
  return 0;
}
