#include "render.hpp"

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
    if (const std::string* mark = e->attr("mark")) src.mark = *mark;
    sources.push_back(std::move(src));
    return;
  }
  for (const auto& c : e->children) collect_footnotes_node(c, sources);
}

std::optional<std::string> find_reset_node(const Node& node) {
  const Element* e = node.if_element();
  if (!e) return std::nullopt;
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
  for (const auto& s : sources) marks.push_back(s.mark ? *s.mark : std::to_string(++counter));
  return marks;
}

std::vector<std::string> page_reset_marks(const std::vector<FootnoteSrc>& sources,
                                          const std::vector<paginate::Page>& pages) {
  std::vector<std::string> marks(sources.size());
  for (const auto& page : pages) {
    std::vector<size_t> indices;
    for (const auto& f : page.body) collect_marker_indices(f, indices);
    size_t counter = 0;
    for (size_t i : indices) {
      if (i >= sources.size()) continue;
      marks[i] = sources[i].mark ? *sources[i].mark : std::to_string(++counter);
    }
  }
  return marks;
}

std::vector<Node> note_nodes(const std::string& mark, const std::vector<Node>& content) {
  std::vector<Node> children{Node::text(mark + " ")};
  for (const auto& c : content) children.push_back(c.clone());
  std::vector<Node> out;
  out.push_back(Node::element(Element(node::ElementTag::html("p"), {{"class", "footnote"}}, std::move(children))));
  return out;
}

void tag_markers_in(Fragment& root, size_t count, size_t& counter) {
  // Pre-order with an explicit stack: fragment trees can be deep.
  std::vector<Fragment*> stack{&root};
  while (!stack.empty()) {
    Fragment* f = stack.back();
    stack.pop_back();
    if (const auto* m = f->marker(); m && m->kind == 0 && counter < count) f->markers.push_back(counter++);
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

}  // namespace zelvo::render
