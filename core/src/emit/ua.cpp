/*
 * Builds the PDF/UA structure tree in two stages. First, TreeBuilder collects nodes while the
 * pages are walked: walk turns fragments into elements and numbers their marked content. enclosure
 * recreates the ancestors of a fragment continued from an earlier page, and walk_artifact_links
 * gives links inside artifacts a Link node. make_plan then assigns consecutive object numbers to
 * the whole tree. write checks the plan against the pages and annotations, then writes the tree
 * root, the Document element, every element and one parent-tree array per page.
 */
#include "emit/ua.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "error.hpp"

namespace zelvo::emit::ua {

namespace {

using layout::fragment::Fragment;

// The structure types this file refers to by name; like every type, they serve as indexes into
// kStructureTypes when write names each element.
constexpr uint8_t kParagraph = 12;
constexpr uint8_t kFirstHeading = 14;  // H1
constexpr uint8_t kTableHeader = 26;   // TH
constexpr uint8_t kSpanType = 31;
constexpr uint8_t kTableType = 24, kRowType = 25, kDataCellType = 27;
// A row may stand under any type from kHeadType through kFootType, as well as under a table.
constexpr uint8_t kHeadType = 28, kFootType = 30;  // THead to TFoot

// Whether an element of `type` may stand under `parent` (none: the document
// element). A row belongs in a table and a cell in a row; a row or cell
// anywhere else (an element styled as one outside any table, or the
// anonymous cell of its loose text) makes no element: its content belongs
// to the element around it, so that no checker finds a cell without its row
// and table.
bool may_stand_under(uint8_t type, std::optional<uint8_t> parent) {
  if (type == kRowType) return parent && (*parent == kTableType || (*parent >= kHeadType && *parent <= kFootType));
  if (type == kTableHeader || type == kDataCellType) return parent == kRowType;
  return true;
}

// A node index, page index or MCID that the plan guarantees to be in range.
size_t in_range(size_t index, size_t size) {
  // Panics instead of reading outside a vector, since a bad index means the plan does not match
  // itself.
  if (index >= size) error::panic("structure plan index out of range");
  return index;
}

int32_t checked(int64_t number) {
  // Object numbers outside 1..kMaxObjectNumber cannot be written, so planning stops here.
  if (number < 1 || number > pdf::kMaxObjectNumber) error::panic("indirect reference out of valid range");
  return static_cast<int32_t>(number);
}

}  // namespace

std::optional<uint8_t> structure_type(uint8_t role, uint8_t heading_level) {
  namespace r = layout::fragment::role;
  switch (role) {
    case r::Group: return 4;
    case r::Heading: {
      // Levels are clamped into 1..6: level 0 gives H1 (14), and level 9 gives 14 + 5 = 19.
      const uint8_t level = heading_level < 1 ? 1 : heading_level > 6 ? 6 : heading_level;
      return static_cast<uint8_t>(kFirstHeading + level - 1);
    }
    case r::Paragraph: return kParagraph;
    case r::List: return 20;
    case r::ListItem: return 21;
    case 5: return 23;  // list body: no element makes it
    case r::Table: return kTableType;
    case r::TableRow: return kRowType;
    case r::HeaderCell: return kTableHeader;
    case r::DataCell: return kDataCellType;
    case r::Figure: return 46;
    case r::Span: return kSpanType;
    case r::Caption: return 6;  // Caption
    // No element is made, and the fragment's content goes to the element around it.
    default: return std::nullopt;
  }
}

size_t TreeBuilder::add_link(size_t page_index, std::optional<size_t> parent) {
  // The count restarts whenever the page changes, so a page's links must be added with no other
  // page's links in between. The count is the node's position among that page's annotations, which
  // write matches against `annotations`.
  if (page_index != link_page_) link_page_ = page_index, links_on_page_ = 0;
  const size_t index = nodes.size();
  nodes.push_back({std::nullopt, {}, {}, page_index, kLinkType, links_on_page_++, {}});
  (parent ? nodes[*parent].kids : roots).push_back(index);
  return index;
}

void TreeBuilder::walk(const Fragment& fragment, size_t page_index, std::optional<size_t> parent, int32_t& counter) {
  // Depth-first with an explicit stack, so deep fragment trees do not recurse. Children are pushed
  // in reverse so that they pop, and take their MCIDs, in document order.
  std::vector<std::pair<const Fragment*, std::optional<size_t>>> stack{{&fragment, parent}};
  while (!stack.empty()) {
    auto [f, current] = stack.back();
    stack.pop_back();
    auto type = structure_type(f->role, f->heading_level);
    // A link that is also a span makes only its Link node, with no Span around it.
    if (f->xref.link && type == kSpanType) type.reset();  // the link element itself
    // A type not allowed under the current element makes no element; the fragment's content and
    // children attach to `current` instead.
    if (type && !may_stand_under(*type, current ? std::optional<uint8_t>(nodes[*current].role) : std::nullopt))
      type.reset();
    if (type) {
      const size_t index = nodes.size();
      nodes.push_back({f->alt, {}, {}, page_index, *type, std::nullopt, {}});
      (current ? nodes[*current].kids : roots).push_back(index);
      current = index;
    }
    // The Link node nests under the fragment's element and then owns the fragment's content and
    // children.
    if (f->xref.link) current = add_link(page_index, current);
    if (f->text() || f->image()) {
      size_t owner = 0;
      if (current) {
        owner = *current;
      } else {
        // Content with no element around it gets its own root Paragraph, one for each content
        // item.
        owner = nodes.size();
        nodes.push_back({std::nullopt, {}, {}, page_index, kParagraph, std::nullopt, {}});
        roots.push_back(owner);
      }
      // `counter` is shared across calls and numbers the marked content. An owner made on an
      // earlier page records the page with each MCID: an element from page 0 that receives content
      // on page 2 stores (2, counter).
      if (nodes[owner].page == page_index)
        nodes[owner].mcids.push_back(counter++);
      else
        nodes[owner].later_mcids.emplace_back(page_index, counter++);
    }
    for (auto it = f->children.rbegin(); it != f->children.rend(); ++it) stack.emplace_back(&*it, current);
  }
}

std::optional<size_t> TreeBuilder::enclosure(std::span<const paginate::Enclosure> enclosures, uint32_t id,
                                             size_t page_index) {
  // The fragments it lies in whose nodes are not made yet, innermost first,
  // and the node of the first one that is.
  std::vector<const paginate::Enclosure*> missing;
  std::optional<size_t> parent;
  // Walks outward through parent ids until an enclosure already has a node or there is no parent
  // left.
  for (uint32_t at = id; at != paginate::kNoEnclosure;) {
    if (auto known = enclosure_nodes_.find(at); known != enclosure_nodes_.end()) {
      parent = known->second;
      break;
    }
    // Binary search, so `enclosures` must be sorted by id; an id that is not found panics.
    auto found = std::lower_bound(enclosures.begin(), enclosures.end(), at,
                                  [](const paginate::Enclosure& e, uint32_t key) { return e.id < key; });
    if (found == enclosures.end() || found->id != at) error::panic("split fragment missing from its page");
    missing.push_back(&*found);
    at = found->parent;
  }
  // Makes the missing nodes outermost first, so each one nests in the one before it. An enclosure
  // that makes no node still records the node its content goes to.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const paginate::Enclosure& e = **it;
    auto type = structure_type(e.role, e.heading_level);
    if (type && may_stand_under(*type, parent ? std::optional<uint8_t>(nodes[*parent].role) : std::nullopt)) {
      const size_t index = nodes.size();
      nodes.push_back({std::nullopt, {}, {}, page_index, *type, std::nullopt, {}});
      (parent ? nodes[*parent].kids : roots).push_back(index);
      parent = index;
    }
    // Remembered for later pages, so a fragment split over several pages keeps one element, and
    // its content on those pages becomes later_mcids.
    enclosure_nodes_.emplace(e.id, parent);
  }
  return parent;
}

void TreeBuilder::walk_artifact_links(const Fragment& fragment, size_t page_index) {
  std::vector<const Fragment*> stack{&fragment};
  while (!stack.empty()) {
    const Fragment* f = stack.back();
    stack.pop_back();
    // Artifact links still get a Link node for their annotations. The node goes at the top level
    // and has no content.
    if (f->xref.link) add_link(page_index, std::nullopt);
    for (auto it = f->children.rbegin(); it != f->children.rend(); ++it) stack.push_back(&*it);
  }
}

UaPlan make_plan(TreeBuilder builder, std::vector<int32_t> mcid_counts, int32_t root) {
  UaPlan plan;
  plan.nodes = std::move(builder.nodes);
  plan.roots = std::move(builder.roots);
  plan.mcid_counts = std::move(mcid_counts);
  // int64_t, so counting past the int32_t range is caught by checked instead of wrapping.
  int64_t next = root;
  // Numbers are consecutive from `root`: with root 10, 3 nodes and 2 pages, the tree root is 10,
  // the Document 11, the elements 12 to 14, the parent arrays 15 to 16 and the metadata 17.
  plan.root = checked(next++);
  plan.document = checked(next++);
  plan.elements.reserve(plan.nodes.size());
  for (size_t j = 0; j < plan.nodes.size(); ++j) plan.elements.push_back(checked(next++));
  plan.parent_arrays.reserve(plan.mcid_counts.size());
  for (size_t i = 0; i < plan.mcid_counts.size(); ++i) plan.parent_arrays.push_back(checked(next++));
  plan.metadata = checked(next);
  return plan;
}

void write(pdf::Writer& writer, const UaPlan& plan, std::span<const int32_t> page_objects,
           std::span<const std::vector<int32_t>> annotations) {
  const size_t page_count = plan.mcid_counts.size();
  if (page_objects.size() != page_count || plan.parent_arrays.size() != page_count ||
      annotations.size() != page_count)
    error::panic("one parent-tree array per page");
  if (plan.elements.size() != plan.nodes.size()) error::panic("one structure element per node");

  // The Link element of every annotation, annotations numbered across the
  // pages in order; their parent-tree keys follow the pages' keys.
  std::vector<size_t> first_annotation(page_count + 1, 0);
  // Prefix sums of the annotations per page: counts 2, 0, 3 give 0, 2, 2, 5, so annotation 1 of
  // page 2 takes slot 3.
  for (size_t i = 0; i < page_count; ++i) first_annotation[i + 1] = first_annotation[i] + annotations[i].size();
  std::vector<int32_t> link_element(first_annotation[page_count], 0);
  for (size_t j = 0; j < plan.nodes.size(); ++j) {
    const auto& node = plan.nodes[j];
    if (!node.link) continue;
    const size_t page = in_range(node.page, page_count);
    int32_t& slot = link_element[first_annotation[page] + in_range(*node.link, annotations[page].size())];
    // Each annotation must have exactly one Link element; a duplicate panics here, and a missing
    // one panics just below.
    if (slot != 0) error::panic("one Link element per link annotation");
    slot = plan.elements[j];
  }
  for (int32_t element : link_element)
    if (element == 0) error::panic("one Link element per link annotation");

  auto w = writer.begin_object(plan.root);
  w.begin_dict().key("Type").name("StructTreeRoot").key("K").ref(plan.document);
  w.key("ParentTree").begin_dict().key("Nums").begin_array();
  // Keys 0 to page_count - 1 map the pages to their parent arrays, and the annotation keys
  // continue from page_count.
  for (size_t i = 0; i < page_count; ++i) w.integer(static_cast<int64_t>(i)).ref(plan.parent_arrays[i]);
  for (size_t a = 0; a < link_element.size(); ++a) w.integer(static_cast<int64_t>(page_count + a)).ref(link_element[a]);
  const auto next_key = static_cast<int64_t>(page_count + link_element.size());
  w.end_array().end_dict().key("ParentTreeNextKey").integer(next_key).end_dict();
  writer.end_object();

  w = writer.begin_object(plan.document);
  w.begin_dict().key("Type").name("StructElem").key("S").name("Document").key("P").ref(plan.root);
  w.key("K").begin_array();
  // Only root nodes hang under Document; every other node is reached through its parent's kids.
  for (size_t j : plan.roots) w.ref(plan.elements[in_range(j, plan.elements.size())]);
  w.end_array().end_dict();
  writer.end_object();

  // The parent of every node (the first node that lists it as a kid) and
  // the owner of every MCID of every page.
  std::vector<int32_t> parent_of(plan.nodes.size(), plan.document);
  std::vector<bool> has_parent(plan.nodes.size(), false);
  std::vector<std::vector<int32_t>> owners(page_count);
  // Every MCID that a page counts starts out owned by Document, and nodes not listed as a kid keep
  // Document as their parent.
  for (size_t i = 0; i < page_count; ++i) owners[i].assign(static_cast<size_t>(plan.mcid_counts[i]), plan.document);
  for (size_t j = 0; j < plan.nodes.size(); ++j) {
    const auto& node = plan.nodes[j];
    for (size_t kid : node.kids) {
      // When several nodes list the same kid, the one with the lowest index becomes its parent.
      if (!has_parent[in_range(kid, plan.nodes.size())]) parent_of[kid] = plan.elements[j], has_parent[kid] = true;
    }
    auto& page_owners = owners[in_range(node.page, page_count)];
    for (int32_t mcid : node.mcids)
      page_owners[in_range(static_cast<size_t>(mcid), page_owners.size())] = plan.elements[j];
    for (const auto& [page, mcid] : node.later_mcids) {
      auto& later_owners = owners[in_range(page, page_count)];
      later_owners[in_range(static_cast<size_t>(mcid), later_owners.size())] = plan.elements[j];
    }
  }

  for (size_t j = 0; j < plan.nodes.size(); ++j) {
    const auto& node = plan.nodes[j];
    // Checked before the role is used as an index to name the element.
    if (node.role >= std::size(kStructureTypes)) error::panic("structure type out of the type list");
    w = writer.begin_object(plan.elements[j]);
    w.begin_dict().key("Type").name("StructElem").key("S").name(kStructureTypes[node.role]);
    // /Pg is the page the node was made on, and the bare MCIDs in /K belong to that page.
    w.key("P").ref(parent_of[j]).key("Pg").ref(page_objects[node.page]);
    if (node.alt) w.key("Alt").text_string(*node.alt);
    // Header cells get a Table attribute with column scope.
    if (node.role == kTableHeader) {
      w.key("A").begin_array().begin_dict().key("O").name("Table").key("Scope").name("Column").end_dict().end_array();
    }
    w.key("K").begin_array();
    for (size_t kid : node.kids) w.ref(plan.elements[kid]);
    // Plain integers are MCIDs on the element's own /Pg page.
    for (int32_t mcid : node.mcids) w.integer(mcid);
    // Content on another page than the element's names its page.
    for (const auto& [page, mcid] : node.later_mcids) {
      w.begin_dict().key("Type").name("MCR").key("Pg").ref(page_objects[page]);
      w.key("MCID").integer(mcid).end_dict();
    }
    if (node.link) {
      // The Link element refers to its annotation object, found by page and by the position that
      // add_link counted.
      w.begin_dict().key("Type").name("OBJR").key("Obj").ref(annotations[node.page][*node.link]);
      w.key("Pg").ref(page_objects[node.page]).end_dict();
    }
    w.end_array().end_dict();
    writer.end_object();
  }

  for (size_t i = 0; i < page_count; ++i) {
    w = writer.begin_object(plan.parent_arrays[i]);
    w.begin_array();
    // Entry k of a page's array is the element that owns MCID k on that page.
    for (int32_t owner : owners[i]) w.ref(owner);
    w.end_array();
    writer.end_object();
  }
}

// Content after this is marked as an artifact and stays outside the structure tree.
void begin_artifact(pdf::Content& content) { content.begin_marked_content("Artifact"); }

}  // namespace zelvo::emit::ua
