/*
 * Builds and tears down the document tree of elements and text nodes, and maps `t:` element names
 * to their kinds. Deep copies go through copy_children, which walks an explicit work list.
 * Destruction and move assignment hand child lists to teardown::dismantle, with a callback that
 * exposes each element's children, so tree depth never grows the call stack. Copy assignment is a
 * copy followed by the move assignment.
 */
#include "node.hpp"

#include <array>
#include <utility>

#include "teardown.hpp"

namespace zelvo::node {

namespace {

struct KindName {
  std::string_view element;
  std::string_view display;
};

// The position of each entry is its TKind value, so this order must match the enum declaration.
constexpr std::array<KindName, 15> kKindNames{{
    {"footnote", "Footnote"},
    {"footnote-separator", "FootnoteSeparator"},
    {"running-header", "RunningHeader"},
    {"running-footer", "RunningFooter"},
    {"page-master", "PageMaster"},
    {"region", "Region"},
    {"variant", "Variant"},
    {"page", "Page"},
    {"pages", "Pages"},
    {"use-master", "UseMaster"},
    {"counter", "Counter"},
    {"leader", "Leader"},
    {"anchor", "Anchor"},
    {"endnote", "Endnote"},
    {"endnotes", "Endnotes"},
}};

// Destroys the nodes of a list without recursion and without allocating.
void dismantle(std::vector<Node>& children) {
  // The callback exposes an element's child list for the teardown to empty; text nodes have none,
  // so it returns nullptr.
  teardown::dismantle(children, [](Node& n) {
    Element* e = n.if_element();
    return e == nullptr ? nullptr : &e->children;
  });
}

// Copies the children of `src` into `dst` breadth-wise with an explicit work
// list instead of recursion.
void copy_children(const Element& src, Element& dst) {
  std::vector<std::pair<const Element*, Element*>> work{{&src, &dst}};
  while (!work.empty()) {
    auto [from, to] = work.back();
    work.pop_back();
    // Reserving the exact count before the pushes means this vector never reallocates, so pointers
    // to new children queued on the work list stay valid.
    to->children.reserve(from->children.size());
    for (const auto& child : from->children) {
      if (child.is_text()) {
        to->children.push_back(Node::text(child.as_text()));
      } else {
        const Element& e = child.as_element();
        // Only tag and attributes are copied here; the child's own children are filled when its
        // work item is popped.
        to->children.push_back(Node::element(Element(e.tag, e.attrs)));
        if (!e.children.empty()) work.emplace_back(&e, &to->children.back().as_element());
      }
    }
  }
}

}  // namespace

// Linear, case-sensitive search; the matching index is cast straight to TKind.
std::optional<TKind> t_kind(std::string_view name) {
  for (size_t i = 0; i < kKindNames.size(); ++i)
    if (kKindNames[i].element == name) return static_cast<TKind>(i);
  return std::nullopt;
}

// at() throws std::out_of_range for a kind outside the table.
std::string_view element_name(TKind kind) { return kKindNames.at(static_cast<size_t>(kind)).element; }
std::string_view display_name(TKind kind) { return kKindNames.at(static_cast<size_t>(kind)).display; }

std::optional<TKind> ElementTag::t_kind() const {
  if (auto* t = std::get_if<T>(&value)) return t->kind;
  return std::nullopt;
}

bool ElementTag::is(std::string_view html_local_name) const {
  auto* h = std::get_if<Html>(&value);
  return h && h->name == html_local_name;
}

Element::Element() = default;

Element::Element(ElementTag tag_) : tag(std::move(tag_)) {}

Element::Element(ElementTag tag_, std::vector<Attr> attrs_) : tag(std::move(tag_)), attrs(std::move(attrs_)) {}

Element::Element(ElementTag tag_, std::vector<Attr> attrs_, std::vector<Node> children_)
    : tag(std::move(tag_)), attrs(std::move(attrs_)), children(std::move(children_)) {}

// Children come from the work-list walk, not from a member-wise copy.
Element::Element(const Element& other) : tag(other.tag), attrs(other.attrs) { copy_children(other, *this); }

Element::Element(Element&& other) noexcept
    : tag(std::move(other.tag)), attrs(std::move(other.attrs)), children(std::move(other.children)) {}

Element& Element::operator=(const Element& other) {
  if (this != &other) {
    // Copying first leaves this element unchanged if the copy throws, and the move assignment then
    // dismantles the old children.
    Element copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Element& Element::operator=(Element&& other) noexcept {
  if (this != &other) {
    // `other` may live inside this element's subtree: take it out first.
    ElementTag new_tag = std::move(other.tag);
    std::vector<Attr> new_attrs = std::move(other.attrs);
    std::vector<Node> new_children = std::move(other.children);
    // The old subtree is dismantled before the new children are installed, so the member vector
    // holds nothing deep when it is overwritten.
    dismantle(children);
    tag = std::move(new_tag);
    attrs = std::move(new_attrs);
    children = std::move(new_children);
  }
  return *this;
}

// Hands the subtree to dismantle before the member vector is destroyed.
Element::~Element() { dismantle(children); }

// Linear scan with an exact, case-sensitive name; the pointer is into attrs and lasts only until
// that vector changes.
const std::string* Element::attr(std::string_view name) const {
  for (const auto& a : attrs)
    if (a.name == name) return &a.value;
  return nullptr;
}

}  // namespace zelvo::node
