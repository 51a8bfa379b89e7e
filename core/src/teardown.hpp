#pragma once
// Tearing down trees of nodes that own their children in vectors.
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

}  // namespace zelvo::teardown
