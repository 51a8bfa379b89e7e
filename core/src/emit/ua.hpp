#pragma once
// The tagged structure of a document: planned from the fragments' structure
// roles before anything is written, so that the marked content painted on
// each page and the structure tree agree by construction.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "emit/pdf/content.hpp"
#include "emit/pdf/writer.hpp"
#include "layout/fragment.hpp"
#include "paginate/page.hpp"

namespace zelvo::emit::ua {

// The standard structure types; a node's `role` is a position in this list.
inline constexpr std::string_view kStructureTypes[] = {
    "Document", "Part",   "Art",     "Sect",      "Div",      "BlockQuote", "Caption", "TOC",   "TOCI",  "Index",
    "NonStruct", "Private", "P",      "H",         "H1",       "H2",         "H3",      "H4",    "H5",    "H6",
    "L",        "LI",     "Lbl",     "LBody",     "Table",    "TR",         "TH",      "TD",    "THead", "TBody",
    "TFoot",    "Span",   "Quote",   "Note",      "Reference", "BibEntry",  "Code",    "Link",  "Annot", "Ruby",
    "Warichu",  "RB",     "RT",      "RP",        "WT",       "WP",         "Figure",  "Formula", "Form"};

// The structure type of a fragment role and heading level, as a position
// in kStructureTypes; nothing for roles that make no element.
std::optional<uint8_t> structure_type(uint8_t role, uint8_t heading_level);

// The position of Link in kStructureTypes.
inline constexpr uint8_t kLinkType = 37;

struct StructNode {
  std::optional<std::string> alt;
  std::vector<size_t> kids;    // child nodes in order
  std::vector<int32_t> mcids;  // marked content that belongs directly to the node
  size_t page = 0;
  uint8_t role = 0;  // position in kStructureTypes
  // A Link node: the position of its annotation among its page's links, in
  // the order the link walk meets them (body, header, footer, footnotes).
  std::optional<size_t> link;
  // Marked content that belongs directly to the node on later pages than its
  // own (a paragraph split over pages): page index and MCID, in order.
  std::vector<std::pair<size_t, int32_t>> later_mcids;
};

struct TreeBuilder {
  std::vector<StructNode> nodes;
  std::vector<size_t> roots;  // the nodes directly under the document element

  // Adds the structure of the fragment's subtree on page `page_index`.
  // Text and image fragments take the next MCID from `counter`, in the
  // same pre-order as painting numbers them. A fragment with a link gets a
  // Link node that holds its content (an "a" element is that node itself).
  void walk(const layout::fragment::Fragment& fragment, size_t page_index, std::optional<size_t> parent,
            int32_t& counter);
  // Adds a Link node under the document element for every link of an
  // artifact subtree (header or footer): it holds the annotation only.
  void walk_artifact_links(const layout::fragment::Fragment& fragment, size_t page_index);
  // The node of the split fragment `id`, one for the whole document: made on
  // its first page, inside the node of the split fragment it lies in (or
  // under the document element), and found again on the pages it continues
  // on. `enclosures` are those of page `page_index`, ordered by id. Nothing
  // when neither the fragment nor those it lies in make an element.
  std::optional<size_t> enclosure(std::span<const paginate::Enclosure> enclosures, uint32_t id, size_t page_index);

 private:
  // Appends a Link node for the next link of page `page_index`.
  size_t add_link(size_t page_index, std::optional<size_t> parent);

  size_t link_page_ = 0;
  size_t links_on_page_ = 0;
  std::unordered_map<uint32_t, std::optional<size_t>> enclosure_nodes_;
};

struct UaPlan {
  std::vector<StructNode> nodes;
  std::vector<size_t> roots;
  std::vector<int32_t> elements;       // object number of each node's element
  std::vector<int32_t> parent_arrays;  // object number of each page's parent-tree array
  std::vector<int32_t> mcid_counts;    // MCIDs of each page
  int32_t root = 0;      // structure tree root
  int32_t document = 0;  // the document element
  int32_t metadata = 0;  // the PDF/UA metadata stream (written only without PDF/A)
};

// Numbers the plan's objects from `root`: the tree root, the document
// element, one element per node, one parent-tree array per page, then the
// metadata stream. A broken invariant when a number leaves the valid range.
UaPlan make_plan(TreeBuilder builder, std::vector<int32_t> mcid_counts, int32_t root);

// Writes the structure tree root, the document element, the structure
// elements and the per-page parent-tree arrays. `page_objects` holds the
// page object number of each page, `annotations` the link annotation
// numbers of each page. The parent tree keys pages by their index and then
// every annotation, in page order, from the page count on; a Link element
// refers to its annotation with an object reference. A broken invariant
// unless every annotation has exactly one Link node.
void write(pdf::Writer& writer, const UaPlan& plan, std::span<const int32_t> page_objects,
           std::span<const std::vector<int32_t>> annotations);

// Starts an artifact; the caller closes it with EMC.
void begin_artifact(pdf::Content& content);

}  // namespace zelvo::emit::ua
