// The markup stage: HTML with the system's `t:` elements becomes the
// document tree, endnotes are expanded, footnotes collected and the tree is
// styled with the built-in sheet. Input: HTML text.
#include <string_view>

#include "render/endnotes.hpp"
#include "render/notes.hpp"
#include "style/cascade.hpp"
#include "style/style.hpp"
#include "template/markup.hpp"

using namespace zelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto cascade = style::build_cascade("", "", {});
  auto parsed = template_::markup::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed.ok()) return 0;
  auto nodes = endnotes::expand(std::move(parsed.value()));
  std::vector<render::FootnoteSrc> sources;
  for (const auto& node : nodes) render::collect_footnotes_node(node, sources);
  for (const auto& node : nodes) (void)render::find_reset_node(node);
  (void)style::cascade::style_tree(nodes, cascade);
  return 0;
}
