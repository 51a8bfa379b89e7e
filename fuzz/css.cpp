// The CSS parser and cascade: a style sheet applied to a small fixed
// document, plus the page at-rules it holds. Input: CSS text.
#include <string_view>

#include "paginate/geometry.hpp"
#include "style/cascade.hpp"
#include "style/parser.hpp"
#include "style/style.hpp"
#include "template/markup.hpp"

using namespace zelvo;

namespace {

// A fixed document for the sheet to match against. It offers ids, multiple classes, lang, an
// inline style with a custom property, links, lists, a table with colspan, a t:footnote element
// and valueless attributes.
constexpr std::string_view kDocument =
    "<h1 id=top class='title main' lang=en>Title</h1>"
    "<div class=box style='color: red; --x: 2px'><p>One <span class=a>two</span> <a href='#top'>three</a></p>"
    "<ul><li>a</li><li class=odd>b</li><li>c</li></ul>"
    "<table><tr><th>h</th></tr><tr><td colspan=2>d</td></tr></table></div>"
    "<p>note<t:footnote>text</t:footnote></p><input type=checkbox checked><img alt=x>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Parsed once for all runs. A failed parse leaves an empty tree, so the run still exercises the
  // sheet.
  static const std::vector<node::Node> nodes = [] {
    auto parsed = template_::markup::parse(kDocument);
    return parsed.ok() ? std::move(parsed.value()) : std::vector<node::Node>{};
  }();
  // A view over the raw fuzz bytes, with no terminating null.
  const std::string_view css(reinterpret_cast<const char*>(data), size);
  const auto cascade = style::build_cascade(css, "", {});
  (void)style::cascade::style_tree(nodes, cascade);
  // Parsed a second time on its own to reach the at-rules, which page geometry resolves against a
  // default `PageGeometry`.
  const auto sheet = style::parser::parse_stylesheet(css);
  (void)paginate::geometry::resolve_geometry(sheet.at_rules, paginate::geometry::PageGeometry{});
  return 0;
}
