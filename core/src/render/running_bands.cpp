/*
 * Produces the running header and footer of each page. render_region fills the region's template
 * with the page's number, total and first/last flags plus the caller's data, then parses, styles
 * and lays out the markup at the content width. The shared BandMemo keeps the last layout of each
 * region name. Pages whose template output repeats reuse that fragment and report its lints again,
 * and the author geometry is resolved only once. place_band clips the fragment to the page's band,
 * moves it into place and stores its children as the page's header or footer.
 */
#include "render/running_bands.hpp"

#include <utility>
#include <vector>

#include "layout/layout.hpp"
#include "style/cascade.hpp"
#include "template/markup.hpp"

namespace zelvo::render {

using layout::fragment::Fragment;

namespace {

// Any name other than the header template counts as the footer.
bool is_header(std::string_view name) { return name == template_::kHeaderTemplate; }

template_::engine::Value page_value(const PageInfo& page) {
  using template_::engine::Value;
  template_::engine::Map map;
  map.set("number", Value::from_uint(page.number));
  map.set("total", Value::from_uint(page.total));
  map.set("is_first", Value::from_bool(page.is_first));
  map.set("is_last", Value::from_bool(page.is_last));
  return Value::from_map(std::move(map));
}

}  // namespace

error::Result<std::optional<Fragment>> render_region(const RegionContext& context, std::string_view name,
                                                     const PageInfo& page, error::Diagnostics& diagnostics) {
  const template_::Program& program = *context.program;
  // A program without this region gives an empty optional, not an error.
  if (!(is_header(name) ? program.has_header : program.has_footer)) return std::optional<Fragment>{};
  // has_header and has_footer promise a registered template, so a missing one is an internal
  // fault.
  if (!program.env.has_template(name)) error::panic("region template registered at compile");
  template_::engine::Map root;
  root.set("page", page_value(page));
  root.set("data", *context.data);
  auto html = template_::render(program, name, template_::engine::Value::from_map(std::move(root)), context.now,
                                context.template_steps, context.checkpoint);
  if (!html.ok()) return std::move(html).error();
  BandMemo& memo = *context.memo;
  LaidOutBand* last = nullptr;
  // The memo entry for this region, if any. It is overwritten below when the markup differs, which
  // keeps at most one band per name.
  for (auto& band : memo.last)
    if (band.name == name) last = &band;
  // Equal markup gives equal layout: the stored fragment is copied and its lints are pushed again,
  // so each page reports them.
  if (last && last->html == html.value()) {
    for (const auto& lint : last->lints) diagnostics.push(lint);
    return std::optional<Fragment>(last->fragment);
  }
  auto nodes = template_::markup::parse(html.value());
  if (!nodes.ok()) return std::move(nodes).error();
  auto styled = style::cascade::style_tree(nodes.value(), *context.cascade);
  // The width comes from the author's at-rules resolved over a default geometry, once per memo,
  // not from the page's own geometry.
  if (!memo.geometry) {
    auto geometry = paginate::geometry::resolve_geometry(*context.at_rules, paginate::geometry::PageGeometry{});
    if (!geometry.ok()) return std::move(geometry).error();
    memo.geometry = geometry.value();
  }
  const auto& g = *memo.geometry;
  // width - (right + left), not content_width(): the two can differ in the
  // last bit, which moves the band's glyphs.
  error::Diagnostics lints;
  // Lints go to their own list first so the memo can keep them for reuse.
  Fragment fragment = layout::layout(styled, *context.registry, lints, g.width - (g.margin_right + g.margin_left));
  for (const auto& lint : lints.lints()) diagnostics.push(lint);
  // A new entry is added only when the region had none.
  if (!last) last = &memo.last.emplace_back();
  *last = LaidOutBand{std::string(name), std::move(html.value()), fragment, lints.lints()};
  return std::optional<Fragment>(std::move(fragment));
}

namespace {

// Drops the lines of text in `root`'s subtree that do not lie wholly inside
// the band: the page clips what reaches out of it, and a line cut through
// would show as half glyphs (and still be read as text). Tells whether any
// was dropped.
bool drop_lines_outside(Fragment& root, float band_height) {
  constexpr float kSlack = 0.5f;  // rounding of the band's measured height
  // A text fragment is outside unless its top is at least -0.5 and its bottom at most band_height
  // + 0.5. In a band of 40, a line at y 30 with height 12 ends at 42 and is dropped.
  auto outside = [&](const Fragment& f) {
    return f.text() && !(f.rect.y >= -kSlack && f.rect.y + f.rect.height <= band_height + kSlack);
  };
  bool dropped = false;
  std::vector<Fragment*> work{&root};
  while (!work.empty()) {
    Fragment* f = work.back();
    work.pop_back();
    const size_t before = f->children.size();
    // Dropped children are not walked; only the survivors are pushed to be searched.
    std::erase_if(f->children, outside);
    dropped |= f->children.size() != before;
    for (Fragment& c : f->children) work.push_back(&c);
  }
  return dropped;
}

}  // namespace

void clip_region(Fragment& root, error::Diagnostics& diagnostics, float band_height) {
  const size_t before = root.children.size();
  std::vector<Fragment> kept;
  kept.reserve(before);
  // Only direct children starting at or below the band are dropped here. One starting at 39 in a
  // band of 40 stays, however far it reaches.
  for (auto& child : root.children)
    if (child.rect.y < band_height) kept.push_back(std::move(child));  // false for NaN
  bool dropped = kept.size() != before;
  root.children = std::move(kept);
  // The line-level pass runs only when the whole region is more than half a unit taller than the
  // band.
  if (root.rect.height > band_height + 0.5f) dropped |= drop_lines_outside(root, band_height);
  // The lint is also given when nothing was dropped but the root still overflows, as when a box
  // without text reaches out of the band.
  if (dropped || root.rect.height > band_height + 0.5f)
    diagnostics.push({"running region content taller than its band was clipped", {}, error::LintCode::RegionOverflow});
}

void store_band(paginate::Page& page, std::string_view name, std::vector<Fragment> fragments) {
  (is_header(name) ? page.header : page.footer) = std::move(fragments);
}

std::optional<error::CompileError> place_band(const RegionContext& context, paginate::Page& page,
                                              const PageInfo& info, std::string_view name,
                                              error::Diagnostics& diagnostics) {
  auto region = render_region(context, name, info, diagnostics);
  if (!region.ok()) return std::move(region).error();
  // A program without this region leaves the page's band untouched.
  if (!region.value()) return std::nullopt;
  Fragment& root = *region.value();
  const auto& g = page.geometry;
  const float band = is_header(name) ? g.header_height : g.footer_height;
  // A footer sits its own height above the bottom margin: page height 1000, bottom margin 50 and
  // footer 30 put its top at 920.
  const float top = is_header(name) ? g.margin_top : g.height - g.margin_bottom - g.footer_height;
  // Clipping works in the region's own coordinates, where the band starts at 0, so it must come
  // before the translation.
  clip_region(root, diagnostics, band);
  root.translate(g.margin_left, top);
  // Only the root's children are stored; the root fragment itself is not.
  store_band(page, name, std::move(root.children));
  return std::nullopt;
}

}  // namespace zelvo::render
