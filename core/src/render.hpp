#pragma once
// Per-render passes around pagination: footnote sources and their
// numbering, and (with the regions) the running header and footer.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "layout/fragment.hpp"
#include "node.hpp"
#include "paginate/page.hpp"

namespace zelvo::render {

// One `t:footnote` of the document: copies of its children and its mark.
struct FootnoteSrc {
  std::vector<node::Node> content;
  std::optional<std::string> mark;
};

// Appends the footnote sources of `node`'s subtree in pre-order; a
// footnote inside a footnote belongs to the outer note.
void collect_footnotes_node(const node::Node& node, std::vector<FootnoteSrc>& sources);
// The "footnote-reset" value of the first footnote in the subtree that has one.
std::optional<std::string> find_reset_node(const node::Node& node);

// Unmarked notes numbered 1, 2, 3, ... across the document.
std::vector<std::string> continuous_marks(const std::vector<FootnoteSrc>& sources);
// Unmarked notes numbered from 1 on every page of `pages`.
std::vector<std::string> page_reset_marks(const std::vector<FootnoteSrc>& sources,
                                          const std::vector<paginate::Page>& pages);

// The note paragraph: <p class="footnote">MARK CONTENT...</p>.
std::vector<node::Node> note_nodes(const std::string& mark, const std::vector<node::Node>& content);

// Gives the footnote-call markers of the subtree the indices counter,
// counter + 1, ... in pre-order, for at most `count` markers in all.
void tag_markers_in(layout::fragment::Fragment& fragment, size_t count, size_t& counter);
// Appends the marker indices of the subtree in pre-order.
void collect_marker_indices(const layout::fragment::Fragment& fragment, std::vector<size_t>& out);

}  // namespace zelvo::render
