/*
 * Prepares footnotes for pagination. Sources are copied from the document in pre-order, and marks
 * are numbered across the document or per page. mark_calls swaps the body's footnotes for empty
 * calls that carry an index, each followed by its superscript mark. flow_notes lays out each note
 * alone as a paragraph for the page walker. mark_calls and collect_footnotes_node both count
 * footnotes in pre-order and neither looks inside a footnote, so index i in a call, a mark and a
 * laid-out note names the same source. page_reset_marks reads marker indices from laid-out pages,
 * so those pages must exist first.
 */
#include "render/notes.hpp"

#include <algorithm>

#include "layout/boxgen.hpp"
#include "layout/layout.hpp"
#include "stack.hpp"
#include "style/cascade.hpp"

namespace zelvo::render {

using layout::fragment::Fragment;
using node::Element;
using node::Node;
using node::TKind;

void collect_footnotes_node(const Node& node, std::vector<FootnoteSrc>& sources) {
  const Element* e = node.if_element();
  if (!e) return;
  if (e->tag.t_kind() == TKind::Footnote) {
    FootnoteSrc src;
    src.content.reserve(e->children.size());
    for (const auto& c : e->children) src.content.push_back(c.clone());
    // A mark attribute, even an empty one, takes the place of a number, and both mark functions
    // then skip the counter for this note.
    if (const std::string* mark = e->attr("mark")) src.mark = *mark;
    sources.push_back(std::move(src));
    return;
  }
  for (const auto& c : e->children) collect_footnotes_node(c, sources);
}

std::optional<std::string> find_reset_node(const Node& node) {
  const Element* e = node.if_element();
  if (!e) return std::nullopt;
  // When a footnote has no reset value, the search goes on into its children, unlike
  // collect_footnotes_node, which stops at a footnote.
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
  // Marked notes use no number: sources with marks [none, "*", none] give 1, *, 2.
  for (const auto& s : sources) marks.push_back(s.mark ? *s.mark : std::to_string(++counter));
  return marks;
}

std::vector<std::string> page_reset_marks(const std::vector<FootnoteSrc>& sources,
                                          const std::vector<paginate::Page>& pages) {
  // A source whose call lies on no page keeps an empty mark, so mark_calls adds no reference for
  // it.
  std::vector<std::string> marks(sources.size());
  for (const auto& page : pages) {
    std::vector<size_t> indices;
    for (const auto& f : page.body) collect_marker_indices(f, indices);
    // Indices are source positions: sorted, they give the calls of the page
    // in document order, whatever order the fragments were laid out in.
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    // Numbering restarts on each page: a page holding calls 3 and 5, both unmarked, gives them 1
    // and 2.
    size_t counter = 0;
    for (size_t i : indices) {
      // Marker indices past the sources are ignored.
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
  // Deep nesting fails with TooDeep before the stack runs out.
  if (stack::running_low()) throw error::TooDeep{};
  // A list holding no footnote is walked in place, without rebuilding the vector.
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
    // next counts footnotes in the order of collect_footnotes_node, so index names the matching
    // source. The footnote's children are left out of the call.
    const size_t index = next++;
    std::vector<node::Attr> attrs{{std::string(layout::boxgen::kFootnoteIndexAttr), std::to_string(index)}};
    out.push_back(Node::element(Element(node::ElementTag::t(TKind::Footnote), std::move(attrs))));
    // A reference follows only for a non-empty mark, and an index past the marks gets none.
    if (index < marks.size() && !marks[index].empty())
      out.push_back(Node::element(Element(node::ElementTag::html("sup"), {{"class", "footnote-ref"}},
                                          {Node::text(marks[index])})));
  }
  nodes = std::move(out);
}

// A footnote inside a note's content is no note of its own: its content is
// part of the note, where it stands.
void inline_nested_notes(std::vector<Node>& nodes) {
  // Children are flattened first, so content nested two footnotes deep also ends up inline, where
  // it stood.
  std::vector<Node> out;
  out.reserve(nodes.size());
  for (auto& n : nodes) {
    if (Element* e = n.if_element()) {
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
  std::vector<Node> children{Node::text(mark + " ")};
  for (const auto& c : content) children.push_back(c.clone());
  // Footnotes inside the note's content become plain content, so the note's layout holds no calls
  // of its own.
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
  // width - (left + right), not content_width(): the two can differ in the
  // last bit, which moves the notes' glyphs.
  const float width = geometry.width - (geometry.margin_left + geometry.margin_right);
  std::vector<paginate::footnotes::Note> notes;
  notes.reserve(sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    // marks needs an entry for each source.
    auto styled = style::cascade::style_tree(note_nodes(marks[i], sources[i].content), cascade);
    Fragment root = layout::layout(styled, registry, diagnostics, width);
    paginate::footnotes::Note note;
    paginate::footnotes::flatten_lines(root, note.lines);
    // index ties the note to the call whose marker carries the same index.
    note.index = i;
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
    // Only markers whose kind is 0 are tagged, and none after count have been tagged. counter
    // carries on across calls, so several roots number on from one another.
    if (const auto* m = f->marker(); m && m->kind == 0 && counter < count) f->markers.push_back(counter++);
    // Children are pushed in reverse so the first one is popped first, which keeps the walk in
    // pre-order.
    for (auto it = f->children.rbegin(); it != f->children.rend(); ++it) stack.push_back(&*it);
  }
}

}  // namespace zelvo::render
