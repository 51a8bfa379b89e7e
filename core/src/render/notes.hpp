#pragma once
// The footnote pass of one render: footnote sources and their numbering,
// the calls in the body, and the notes laid out for the page walker.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "layout/fragment.hpp"
#include "node.hpp"
#include "paginate/footnotes.hpp"
#include "paginate/page.hpp"
#include "style/cascade.hpp"
#include "text/registry.hpp"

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
// Unmarked notes numbered from 1 on every page of `pages`, in document order
// within the page.
std::vector<std::string> page_reset_marks(const std::vector<FootnoteSrc>& sources,
                                          const std::vector<paginate::Page>& pages);

// The body as layout lays it out: every footnote call gives up its content
// (its note is laid out on its own), carries the index of its source and is
// followed by its mark, <sup class="footnote-ref">MARK</sup> (nothing for
// an empty mark or a call without a mark). Calls are counted in the order of
// `collect_footnotes_node`.
std::vector<node::Node> mark_calls(std::vector<node::Node> nodes, const std::vector<std::string>& marks);

// The note paragraph: <p class="footnote">MARK CONTENT...</p>.
std::vector<node::Node> note_nodes(const std::string& mark, const std::vector<node::Node>& content);

// Lays out every note (mark + content) as its own paragraph at the page's
// content width.
std::vector<paginate::footnotes::Note> flow_notes(const style::cascade::Cascade& cascade,
                                                  const text::registry::FontRegistry& registry,
                                                  const std::vector<FootnoteSrc>& sources,
                                                  const std::vector<std::string>& marks,
                                                  const paginate::geometry::PageGeometry& geometry,
                                                  error::Diagnostics& diagnostics);

// Gives the footnote-call markers of the subtree the indices counter,
// counter + 1, ... in pre-order, for at most `count` markers in all.
void tag_markers_in(layout::fragment::Fragment& fragment, size_t count, size_t& counter);
// Appends the marker indices of the subtree in pre-order. The page walker
// reads them too, so the walk lives with the fragment.
using layout::fragment::collect_marker_indices;

}  // namespace zelvo::render
