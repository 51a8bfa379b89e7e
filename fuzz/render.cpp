// The whole render road: template, data and CSS to PDF bytes.
// Input: "template\n%%%%\ncss\n%%%%\nJSON data".
#include "parts.hpp"
#include "pipeline/pipeline.hpp"
#include "template/engine/value.hpp"

using namespace zelvo;

namespace {

// Documents are kept small: a template loop turns a few bytes into pages,
// whose cost is linear and measured in bench/, not searched for here.
constexpr size_t kMaxHtmlBytes = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto fonts = pipeline::load_fonts({});
  const auto parts = fuzz::split_parts(data, size, 3);
  auto program = pipeline::compile(std::string(parts[0]));
  if (!program.ok()) return 0;
  pipeline::RenderArgs args;
  args.data = pipeline::Json::parse(parts[2], nullptr, false);
  if (args.data.is_discarded()) args.data = pipeline::Json::object();
  if (auto root = template_::engine::Value::from_json(args.data); root.ok()) {
    auto html = template_::render(*program.value(), template_::kMainTemplate, root.value(), 1700000000);
    if (html.ok() && html.value().size() > kMaxHtmlBytes) return 0;
  }
  args.css = std::string(parts[1]);
  args.fonts = fonts;
  args.emit.creation_date = 1700000000;
  args.now = 1700000000;
  (void)pipeline::run_pipeline(*program.value(), std::move(args), std::nullopt);
  return 0;
}
