/*
 * Implements the ownership and traversal of fragment trees, plus two helpers that read an
 * element's name and attributes. Copying, move assignment, destruction, translation and marker
 * collection each walk the tree with an explicit work list or the teardown helper, so a deeply
 * nested tree never deepens the call stack. Copying goes through copy_shallow, and move assignment
 * lists the fields itself, so a new Fragment field must be added to both or it is lost on copy or
 * move. The moved helper keeps translated coordinates finite.
 */
#include "layout/fragment.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "teardown.hpp"

namespace zelvo::layout::fragment {

namespace {

// Destroys the fragments of a list without recursion and without
// allocating.
void dismantle(std::vector<Fragment>& children) {
  // The callback tells teardown where each fragment keeps its children, so it can flatten them
  // before they are destroyed.
  teardown::dismantle(children, [](Fragment& f) { return &f.children; });
}

// Copies everything but the children.
void copy_shallow(const Fragment& from, Fragment& to) {
  // A field missing from this list is silently dropped by every copy, including clone().
  to.rect = from.rect;
  to.content = from.content;
  to.markers = from.markers;
  to.avoid_break_inside = from.avoid_break_inside;
  to.break_before = from.break_before;
  to.break_after = from.break_after;
  to.row_group = from.row_group;
  to.orphans = from.orphans;
  to.widows = from.widows;
  to.spans_rows = from.spans_rows;
  to.xref = from.xref;
  to.alt = from.alt;
  to.z_index = from.z_index;
  to.source_id = from.source_id;
  to.role = from.role;
  to.heading_level = from.heading_level;
  to.positioned = from.positioned;
  to.paint_kind = from.paint_kind;
  to.out_of_flow = from.out_of_flow;
  to.relative_dy = from.relative_dy;
}

void copy_tree(const Fragment& src, Fragment& dst) {
  copy_shallow(src, dst);
  // Each children vector is resized once, before its elements' addresses are pushed, so the stored
  // pointers stay valid while the walk goes on.
  std::vector<std::pair<const Fragment*, Fragment*>> work{{&src, &dst}};
  while (!work.empty()) {
    auto [from, to] = work.back();
    work.pop_back();
    to->children.resize(from->children.size());
    for (size_t i = 0; i < from->children.size(); ++i) {
      copy_shallow(from->children[i], to->children[i]);
      // Leaves are finished by copy_shallow, so only fragments with children go on the stack.
      if (!from->children[i].children.empty()) work.emplace_back(&from->children[i], &to->children[i]);
    }
  }
}

}  // namespace

StructureRole structure_role(std::string_view name) {
  static constexpr struct {
    std::string_view name;
    uint8_t role;
  } kTable[] = {
      {"div", role::Group},       {"nav", role::Group},      {"main", role::Group},    {"aside", role::Group},
      {"header", role::Group},    {"footer", role::Group},   {"section", role::Group}, {"article", role::Group},
      {"p", role::Paragraph},     {"ul", role::List},        {"ol", role::List},       {"li", role::ListItem},
      {"table", role::Table},     {"tr", role::TableRow},    {"th", role::HeaderCell}, {"td", role::DataCell},
      {"img", role::Figure},      {"a", role::Span},         {"b", role::Span},        {"i", role::Span},
      {"span", role::Span},       {"strong", role::Span},    {"em", role::Span},
  };
  // The table is checked first, so "header" is a Group and never reaches the heading parse below.
  for (const auto& entry : kTable)
    if (entry.name == name) return {entry.role, 0};
  // "h" and a level 1 to 6, read as an unsigned byte ("+" allowed).
  if (name.size() >= 2 && name[0] == 'h') {
    // Size is at least 2, so digits has a first character. For example "h3" and "h+3" give level
    // 3, "h03" gives 3, and "h999" stops at 999, which is over 255.
    std::string_view digits = name.substr(1);
    if (digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return {};
    unsigned level = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return {};
      level = level * 10 + unsigned(c - '0');
      if (level > 255) return {};
    }
    if (level >= 1 && level <= 6) return {role::Heading, uint8_t(level)};
  }
  return {};
}

std::optional<std::string> link_target(std::span<const node::Attr> attrs) {
  for (const auto& a : attrs) {
    if (a.name != "href") continue;
    // Only the first href counts: a lone "#" or a link without "#" ends the search with no target.
    if (a.value.size() >= 2 && a.value[0] == '#') return a.value.substr(1);
    return std::nullopt;
  }
  return std::nullopt;
}

Fragment::Fragment() : content(Decoration{}) {}

// The content starts as a Decoration so the object is complete, then copy_tree overwrites it along
// with every other field.
Fragment::Fragment(const Fragment& other) : content(Decoration{}) { copy_tree(other, *this); }

Fragment::Fragment(Fragment&& other) noexcept = default;

Fragment& Fragment::operator=(const Fragment& other) {
  if (this != &other) {
    // The copy is made first and then moved in, so copying from a fragment inside this subtree
    // still works.
    Fragment copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Fragment& Fragment::operator=(Fragment&& other) noexcept {
  if (this != &other) {
    Fragment taken(std::move(other));  // `other` may live in this subtree
    // The old children are flattened before the new ones are moved in, so a deep old subtree is
    // not destroyed recursively.
    dismantle(children);
    rect = taken.rect;
    content = std::move(taken.content);
    markers = std::move(taken.markers);
    avoid_break_inside = taken.avoid_break_inside;
    break_before = taken.break_before;
    break_after = taken.break_after;
    row_group = taken.row_group;
    orphans = taken.orphans;
    widows = taken.widows;
    spans_rows = taken.spans_rows;
    children = std::move(taken.children);
    xref = std::move(taken.xref);
    alt = std::move(taken.alt);
    z_index = taken.z_index;
    source_id = taken.source_id;
    role = taken.role;
    heading_level = taken.heading_level;
    positioned = taken.positioned;
    paint_kind = taken.paint_kind;
    out_of_flow = taken.out_of_flow;
    relative_dy = taken.relative_dy;
  }
  return *this;
}

Fragment::~Fragment() { dismantle(children); }

namespace {

// A coordinate moved by an offset; a sum past the float range saturates
// instead of becoming infinite, and a non-finite offset moves nothing.
float moved(float at, float by) {
  // A NaN or infinite offset leaves the coordinate alone. A finite sum that overflows saturates:
  // for example, max float plus 1e38 gives max float, not infinity.
  if (!std::isfinite(by)) return at;
  const float sum = at + by;
  if (std::isfinite(sum)) return sum;
  return sum > 0 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
}

}  // namespace

void Fragment::translate(float dx, float dy) {
  rect.x = moved(rect.x, dx);
  rect.y = moved(rect.y, dy);
  if (children.empty()) return;
  std::vector<Fragment*> work;
  // The root was moved above; the descendants go through a work list in any order, since each one
  // is shifted by the same amount.
  for (auto& c : children) work.push_back(&c);
  while (!work.empty()) {
    Fragment* f = work.back();
    work.pop_back();
    f->rect.x = moved(f->rect.x, dx);
    f->rect.y = moved(f->rect.y, dy);
    for (auto& c : f->children) work.push_back(&c);
  }
}

void collect_marker_indices(const Fragment& root, std::vector<size_t>& out) {
  // A leaf needs no stack.
  if (root.children.empty()) {
    out.insert(out.end(), root.markers.begin(), root.markers.end());
    return;
  }
  // An explicit stack: fragment trees can be deep.
  std::vector<const Fragment*> stack{&root};
  while (!stack.empty()) {
    const Fragment* f = stack.back();
    stack.pop_back();
    out.insert(out.end(), f->markers.begin(), f->markers.end());
    // Children are pushed in reverse, so the first child is popped first and the order is
    // pre-order, left to right.
    for (auto it = f->children.rbegin(); it != f->children.rend(); ++it) stack.push_back(&*it);
  }
}

}  // namespace zelvo::layout::fragment
