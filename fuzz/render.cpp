// The whole render road: template, data and CSS to PDF bytes.
// Input: "template\n%%%%\ncss\n%%%%\nJSON data".
#include <nlohmann/json.hpp>

#include "parts.hpp"
#include "pipeline.hpp"

using namespace zelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto fonts = pipeline::load_fonts({});
  const auto parts = fuzz::split_parts(data, size, 3);
  auto program = pipeline::compile(std::string(parts[0]));
  if (!program.ok()) return 0;
  pipeline::RenderArgs args;
  args.data = nlohmann::ordered_json::parse(parts[2], nullptr, false);
  if (args.data.is_discarded()) args.data = nlohmann::ordered_json::object();
  args.css = std::string(parts[1]);
  args.fonts = fonts;
  args.creation_date = 1700000000;
  args.now = 1700000000;
  (void)pipeline::run_pipeline(*program.value(), std::move(args), std::nullopt);
  return 0;
}
