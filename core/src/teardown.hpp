#pragma once
// Tearing down trees of nodes that own their children in vectors.
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace zelvo::teardown {

// Destroys the nodes of a list without recursion and without allocating (it
// runs in destructors, where an allocation failure would end the process).
// `children_of(node)` gives a node's child list, or null for a node that can
// have none. The list becomes a stack of nodes to destroy; a node with
// children is replaced by them, and what was left of the stack is parked in
// that node, which takes its first child's place at the bottom of the new
// stack (the first child moves onto the parked list, into the room the node
// left there). A parked node is thus reached only when the stack above it is
// gone, and each node's children are taken out once.
template <typename T, typename ChildrenOf>
void dismantle(std::vector<T>& list, ChildrenOf children_of) {
  std::vector<T> stack = std::move(list);
  list.clear();
  while (!stack.empty()) {
    std::vector<T>* last = children_of(stack.back());
    if (last == nullptr || last->empty()) {
      stack.pop_back();
      continue;
    }
    std::vector<T> kids = std::move(*last);
    last->clear();
    if (stack.size() == 1) {
      stack = std::move(kids);
      continue;
    }
    T parked = std::move(stack.back());
    stack.pop_back();
    stack.push_back(std::move(kids.front()));
    *children_of(parked) = std::move(stack);
    kids.front() = std::move(parked);
    stack = std::move(kids);
  }
}

// Frees the arrays and objects of a JSON tree (one whose objects keep their
// entries in a vector, as ordered_json does) without recursion and without
// allocating: the library's own teardown allocates a work list, which in a
// destructor, or while memory is short, would end the process. Leaves `root`
// an empty container or a scalar. Entries are removed from the back of their
// container, deepest first; the path to the container being emptied is kept
// in a fixed array that keeps its deeper half when it fills up; once that
// is emptied, the walk sets off again from the root.
template <typename Json>
void dismantle_json(Json& root) noexcept {
  using Entries = std::vector<std::pair<const std::string, Json>>;
  auto is_open = [](const Json& j) { return (j.is_array() || j.is_object()) && !j.empty(); };
  auto last_of = [](Json& j) -> Json& {
    if (j.is_array()) return j.template get_ref<typename Json::array_t&>().back();
    return static_cast<Entries&>(j.template get_ref<typename Json::object_t&>()).back().second;
  };
  auto drop_last = [](Json& j) {
    if (j.is_array()) {
      j.template get_ref<typename Json::array_t&>().pop_back();
    } else {
      static_cast<Entries&>(j.template get_ref<typename Json::object_t&>()).pop_back();
    }
  };
  constexpr size_t kPath = 256;
  Json* path[kPath];
  while (is_open(root)) {
    size_t depth = 0;
    path[depth++] = &root;
    while (depth > 0) {
      Json& top = *path[depth - 1];
      if (top.empty()) {
        --depth;
        continue;
      }
      Json& last = last_of(top);
      if (!is_open(last)) {
        drop_last(top);  // a scalar, a string or an empty container: freed without allocating
        continue;
      }
      if (depth == kPath) {
        // Keep the deeper half; the rest is found again from the root.
        std::move(path + kPath / 2, path + kPath, path);
        depth = kPath - kPath / 2;
      }
      path[depth++] = &last;
    }
  }
}

}  // namespace zelvo::teardown
