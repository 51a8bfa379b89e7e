/*
 * Finds the footnotes of a document and numbers them, then renders the running header and footer
 * bands. collect_footnotes_node lists the notes in pre-order. continuous_marks or page_reset_marks
 * gives each listed note a mark, and both results are indexed by that same position. mark_calls
 * swaps each note in the body for a call that carries its index, plus a visible mark. flow_notes
 * lays out one paragraph per note under the same indices, and tag_markers_in and
 * collect_marker_indices carry the indices from laid-out fragments back to notes. render_region
 * renders a band template once per page, and place_band clips it and moves it into the page
 * margins.
 */
#include "render.hpp"

#include <algorithm>
#include <cmath>

#include "layout/boxgen.hpp"
#include "layout/layout.hpp"
#include "paginate/geometry.hpp"
#include "stack.hpp"
#include "style/cascade.hpp"
#include "template/markup.hpp"

namespace zelvo::render {

using layout::fragment::Fragment;
using node::Element;
using node::Node;
using node::TKind;

void collect_footnotes_node(const Node& node, std::vector<FootnoteSrc>& sources) {
  const Element* e = node.if_element();
  if (!e) return;
  // The note's children are cloned, so the body tree stays as it is. Returning here means
  // footnotes nested inside this one are neither listed nor given an index of their own.
  if (e->tag.t_kind() == TKind::Footnote) {
    FootnoteSrc src;
    src.content.reserve(e->children.size());
    for (const auto& c : e->children) src.content.push_back(c.clone());
    if (const std::string* mark = e->attr("mark")) src.mark = *mark;
    sources.push_back(std::move(src));
    return;
  }
  for (const auto& c : e->children) collect_footnotes_node(c, sources);
}

std::optional<std::string> find_reset_node(const Node& node) {
  const Element* e = node.if_element();
  if (!e) return std::nullopt;
  // A footnote without the attribute is still searched inside, so a nested footnote's value can
  // decide.
  if (e->tag.t_kind() == TKind::Footnote)
    if (const std::string* v = e->attr("footnote-reset")) return *v;
  for (const auto& c : e->children)
    if (auto v = find_reset_node(c)) return v;
  return std::nullopt;
}

std::vector<std::string> continuous_marks(const std::vector<FootnoteSrc>& sources) {
  std::vector<std::string> marks;
  marks.reserve(sources.size());
  size_t counter = 0;
  // A custom mark uses no number, so the sources unmarked, "†" and unmarked give "1", "†" and "2".
  for (const auto& s : sources) marks.push_back(s.mark ? *s.mark : std::to_string(++counter));
  return marks;
}

std::vector<std::string> page_reset_marks(const std::vector<FootnoteSrc>& sources,
                                          const std::vector<paginate::Page>& pages) {
  // A note whose call lands on no page keeps an empty mark, and mark_calls then adds no visible
  // mark for it.
  std::vector<std::string> marks(sources.size());
  for (const auto& page : pages) {
    std::vector<size_t> indices;
    for (const auto& f : page.body) collect_marker_indices(f, indices);
    // Indices are source positions: sorted, they give the calls of the page
    // in document order, whatever order the fragments were laid out in.
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    // The counter restarts on every page. If the sources are unmarked, "*" and unmarked, and page
    // 1 has calls 0 and 1 while page 2 has call 2, the marks are "1", "*" and "1". An index found
    // on two pages takes the later page's mark.
    size_t counter = 0;
    for (size_t i : indices) {
      // Indices at or past the number of sources match no note and are skipped.
      if (i >= sources.size()) continue;
      marks[i] = sources[i].mark ? *sources[i].mark : std::to_string(++counter);
    }
  }
  return marks;
}

namespace {

bool is_footnote(const Node& n) {
  const Element* e = n.if_element();
  return e && e->tag.t_kind() == TKind::Footnote;
}

void mark_calls_in(std::vector<Node>& nodes, const std::vector<std::string>& marks, size_t& next) {
  if (stack::running_low()) throw error::TooDeep{};
  // If no direct child is a footnote, the vector is left in place and only its elements' children
  // are visited.
  if (!std::any_of(nodes.begin(), nodes.end(), is_footnote)) {
    for (auto& n : nodes)
      if (Element* e = n.if_element()) mark_calls_in(e->children, marks, next);
    return;
  }
  std::vector<Node> out;
  out.reserve(nodes.size() + 1);
  for (auto& n : nodes) {
    if (!is_footnote(n)) {
      if (Element* e = n.if_element()) mark_calls_in(e->children, marks, next);
      out.push_back(std::move(n));
      continue;
    }
    // The index counts footnotes in the same pre-order as collect_footnotes_node, so call n refers
    // to sources[n]. The footnote's own children are not carried into the output.
    const size_t index = next++;
    std::vector<node::Attr> attrs{{std::string(layout::boxgen::kFootnoteIndexAttr), std::to_string(index)}};
    out.push_back(Node::element(Element(node::ElementTag::t(TKind::Footnote), std::move(attrs))));
    // An empty or missing mark leaves only the index-bearing call, with no visible superscript.
    if (index < marks.size() && !marks[index].empty())
      out.push_back(Node::element(Element(node::ElementTag::html("sup"), {{"class", "footnote-ref"}},
                                          {Node::text(marks[index])})));
  }
  nodes = std::move(out);
}

// A footnote inside a note's content is no note of its own: its content is
// part of the note, where it stands.
void inline_nested_notes(std::vector<Node>& nodes) {
  std::vector<Node> out;
  out.reserve(nodes.size());
  for (auto& n : nodes) {
    if (Element* e = n.if_element()) {
      // Inner levels are flattened first, so nested footnotes at any depth end up as plain content
      // of the outermost note.
      inline_nested_notes(e->children);
      if (e->tag.t_kind() == TKind::Footnote) {
        for (auto& c : e->children) out.push_back(std::move(c));
        continue;
      }
    }
    out.push_back(std::move(n));
  }
  nodes = std::move(out);
}

}  // namespace

std::vector<Node> mark_calls(std::vector<Node> nodes, const std::vector<std::string>& marks) {
  size_t next = 0;
  mark_calls_in(nodes, marks, next);
  return nodes;
}

std::vector<Node> note_nodes(const std::string& mark, const std::vector<Node>& content) {
  // The mark and a space come before the note's cloned content, all inside one paragraph.
  std::vector<Node> children{Node::text(mark + " ")};
  for (const auto& c : content) children.push_back(c.clone());
  inline_nested_notes(children);
  std::vector<Node> out;
  out.push_back(Node::element(Element(node::ElementTag::html("p"), {{"class", "footnote"}}, std::move(children))));
  return out;
}

std::vector<paginate::footnotes::Note> flow_notes(const style::cascade::Cascade& cascade,
                                                  const text::registry::FontRegistry& registry,
                                                  const std::vector<FootnoteSrc>& sources,
                                                  const std::vector<std::string>& marks,
                                                  const paginate::geometry::PageGeometry& geometry,
                                                  error::Diagnostics& diagnostics) {
  const float width = geometry.width - (geometry.margin_left + geometry.margin_right);
  std::vector<paginate::footnotes::Note> notes;
  notes.reserve(sources.size());
  // marks must hold at least as many entries as sources. The note at position i keeps index i,
  // which ties it back to call i.
  for (size_t i = 0; i < sources.size(); ++i) {
    auto styled = style::cascade::style_tree(note_nodes(marks[i], sources[i].content), cascade);
    Fragment root = layout::layout(styled, registry, diagnostics, width);
    paginate::footnotes::Note note;
    paginate::footnotes::flatten_lines(root, note.lines);
    note.index = i;
    // A note's height is the sum of the heights of its flattened lines.
    for (const auto& line : note.lines) note.height += line.rect.height;
    notes.push_back(std::move(note));
  }
  return notes;
}

void tag_markers_in(Fragment& root, size_t count, size_t& counter) {
  // Pre-order with an explicit stack: fragment trees can be deep.
  std::vector<Fragment*> stack{&root};
  while (!stack.empty()) {
    Fragment* f = stack.back();
    stack.pop_back();
    // Only markers of kind 0 are tagged, and no more than count of them, so every index given
    // stays below count.
    if (const auto* m = f->marker(); m && m->kind == 0 && counter < count) f->markers.push_back(counter++);
    // Children are pushed in reverse so that they are popped first to last, which keeps the order
    // pre-order.
    for (auto it = f->children.rbegin(); it != f->children.rend(); ++it) stack.push_back(&*it);
  }
}

void collect_marker_indices(const Fragment& root, std::vector<size_t>& out) {
  std::vector<const Fragment*> stack{&root};
  while (!stack.empty()) {
    const Fragment* f = stack.back();
    stack.pop_back();
    out.insert(out.end(), f->markers.begin(), f->markers.end());
    for (auto it = f->children.rbegin(); it != f->children.rend(); ++it) stack.push_back(&*it);
  }
}

namespace {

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
  // A program without this region gives an empty result rather than a fault.
  if (!(is_header(name) ? program.has_header : program.has_footer)) return std::optional<Fragment>{};
  if (!program.env.has_template(name)) error::panic("region template registered at compile");
  template_::engine::Map root;
  // The band template sees two values: "page", which holds number, total, is_first and is_last,
  // and "data", the render's data.
  root.set("page", page_value(page));
  root.set("data", *context.data);
  auto html = template_::render(program, name, template_::engine::Value::from_map(std::move(root)), context.now,
                                context.template_steps);
  if (!html.ok()) return std::move(html).error();
  auto nodes = template_::markup::parse(html.value());
  if (!nodes.ok()) return std::move(nodes).error();
  auto styled = style::cascade::style_tree(nodes.value(), *context.cascade);
  // The width comes from the at-rules resolved over a default geometry, not from the page being
  // filled.
  auto geometry = paginate::geometry::resolve_geometry(*context.at_rules, paginate::geometry::PageGeometry{});
  if (!geometry.ok()) return std::move(geometry).error();
  const auto& g = geometry.value();
  return std::optional<Fragment>(
      layout::layout(styled, *context.registry, diagnostics, g.width - (g.margin_right + g.margin_left)));
}

void clip_region(Fragment& root, error::Diagnostics& diagnostics, float band_height) {
  const size_t before = root.children.size();
  std::vector<Fragment> kept;
  kept.reserve(before);
  for (auto& child : root.children)
    if (child.rect.y < band_height) kept.push_back(std::move(child));  // false for NaN
  const bool dropped = kept.size() != before;
  root.children = std::move(kept);
  // There is half a unit of slack. With a band of 40, a root 40.4 tall gives no lint, but one 40.6
  // tall does.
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
  if (!region.value()) return std::nullopt;
  Fragment& root = *region.value();
  const auto& g = page.geometry;
  const float band = is_header(name) ? g.header_height : g.footer_height;
  // The footer sits directly above the bottom margin. With a height of 842, a bottom margin of 56
  // and a footer height of 30, its top is at 756.
  const float top = is_header(name) ? g.margin_top : g.height - g.margin_bottom - g.footer_height;
  clip_region(root, diagnostics, band);
  root.translate(g.margin_left, top);
  // Only the children are stored, already shifted into page coordinates. The region root's own box
  // is dropped.
  store_band(page, name, std::move(root.children));
  return std::nullopt;
}

}  // namespace zelvo::render
