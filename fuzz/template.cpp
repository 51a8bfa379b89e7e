// The template engine: compiles a template (with one partial) and renders it
// with small data. Input: "template\n%%%%\npartial\n%%%%\nJSON data".
#include <nlohmann/json.hpp>

#include "parts.hpp"
#include "template/compile.hpp"

using namespace zelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Missing parts come back empty, so an input without separators is all template.
  const auto parts = fuzz::split_parts(data, size, 3);
  options::CompileOptions options;
  options.partials.emplace("part.html", std::string(parts[1]));
  // The parity of the input length picks the missing-data policy, so both settings get exercised.
  options.missing_policy = size % 2;
  auto compiled = template_::compile(parts[0], options);
  if (!compiled.ok()) return 0;

  // Parsing without exceptions marks bad JSON as discarded. An empty object then replaces it, so
  // rendering still runs.
  auto json = nlohmann::ordered_json::parse(parts[2], nullptr, false);
  if (json.is_discarded()) json = nlohmann::ordered_json::object();
  auto root = template_::engine::Value::from_json(json);
  if (!root.ok()) return 0;
  const auto& program = compiled.value().program;
  // Header and footer are rendered only when the program has them. The fixed time keeps each run
  // repeatable.
  for (auto name : {template_::kMainTemplate, template_::kHeaderTemplate, template_::kFooterTemplate}) {
    if (name == template_::kHeaderTemplate && !program.has_header) continue;
    if (name == template_::kFooterTemplate && !program.has_footer) continue;
    (void)template_::render(program, name, root.value(), int64_t{1700000000});
  }
  return 0;
}
