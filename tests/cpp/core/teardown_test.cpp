// Freeing the document tree, fragment trees and template data allocates
// nothing: they are freed in destructors or while memory is short, where a
// failed allocation would end the process.
// This program's operator new refuses to allocate while a test says so, so
// an allocating destructor ends the test program. (Under AddressSanitizer,
// whose allocator must not be mixed with another, the trees are only freed.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

#include "layout/fragment.hpp"
#include "node.hpp"
#include "teardown.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define ZELVO_REFUSING_NEW 0
#else
#define ZELVO_REFUSING_NEW 1
#endif

namespace {
thread_local bool g_refuse = false;
}

#if ZELVO_REFUSING_NEW
// These are the replacement pair, so free() does match this operator new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (g_refuse) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

using namespace zelvo;
using layout::fragment::Fragment;
using node::Node;

// Frees `tree` while allocation is refused.
template <typename T>
void free_refusing_allocation(T& tree) {
  g_refuse = true;
  tree = T();
  g_refuse = false;
}

Node div() { return Node::element(node::Element(node::ElementTag::html("div"))); }

// Trees of the shapes that matter: a chain, a wide list, a chain whose every
// level also has siblings (which park the rest of the walk), and a bushy tree.
struct Shape {
  const char* name;
  int depth;
  int siblings;  // beside each node of the chain
  int fanout;    // children of every element, to `depth` levels
};
constexpr Shape kShapes[] = {
    {"chain", 100'000, 0, 1},
    {"wide", 1, 100'000, 1},
    {"chain with siblings", 20'000, 3, 1},
    {"bushy", 7, 0, 6},
};

Node node_tree(const Shape& shape) {
  Node root = div();
  if (shape.fanout > 1) {
    std::vector<node::Element*> level{&root.as_element()};
    for (int d = 0; d < shape.depth; ++d) {
      std::vector<node::Element*> next;
      for (node::Element* e : level) {
        e->children.reserve(shape.fanout + 1);
        e->children.push_back(Node::text("t"));
        for (int i = 0; i < shape.fanout; ++i) {
          e->children.push_back(div());
          next.push_back(&e->children.back().as_element());
        }
      }
      level = std::move(next);
    }
    return root;
  }
  node::Element* tip = &root.as_element();
  for (int d = 0; d < shape.depth; ++d) {
    for (int i = 0; i < shape.siblings; ++i) tip->children.push_back(i % 2 ? Node::text("s") : div());
    tip->children.push_back(div());
    tip = &tip->children.back().as_element();
  }
  tip->children.push_back(Node::text("leaf"));
  return root;
}

Fragment fragment_tree(const Shape& shape) {
  Fragment root;
  if (shape.fanout > 1) {
    std::vector<Fragment*> level{&root};
    for (int d = 0; d < shape.depth; ++d) {
      std::vector<Fragment*> next;
      for (Fragment* f : level) {
        f->children.resize(shape.fanout);
        for (auto& c : f->children) next.push_back(&c);
      }
      level = std::move(next);
    }
    return root;
  }
  Fragment* tip = &root;
  for (int d = 0; d < shape.depth; ++d) {
    for (int i = 0; i < shape.siblings; ++i) tip->children.emplace_back().children.emplace_back();
    tip->children.emplace_back();
    tip = &tip->children.back();
  }
  return root;
}

TEST(Teardown, TreesFreeWithoutAllocating) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    Node tree = node_tree(shape);
    Node copy = tree.clone();
    free_refusing_allocation(tree);
    free_refusing_allocation(copy.as_element().children);
    Fragment fragments = fragment_tree(shape);
    free_refusing_allocation(fragments);
  }
}

// JSON of the same shapes; levels alternate between arrays and objects, and
// siblings are texts, numbers and empty containers.
using Json = nlohmann::ordered_json;

Json& add_child(Json& parent, Json child) {
  if (parent.is_array()) {
    parent.push_back(std::move(child));
    return parent.back();
  }
  const std::string key = "k" + std::to_string(parent.size());
  parent[key] = std::move(child);
  return parent[key];
}

Json json_tree(const Shape& shape) {
  Json root = Json::array();
  if (shape.fanout > 1) {
    std::vector<Json*> level{&root};
    for (int d = 0; d < shape.depth; ++d) {
      std::vector<Json*> next;
      for (Json* j : level) {
        add_child(*j, "t");
        for (int i = 0; i < shape.fanout; ++i) add_child(*j, i % 2 ? Json::object() : Json::array());
        for (Json& child : *j)
          if (child.is_structured()) next.push_back(&child);
      }
      level = std::move(next);
    }
    return root;
  }
  Json* tip = &root;
  for (int d = 0; d < shape.depth; ++d) {
    for (int i = 0; i < shape.siblings; ++i) add_child(*tip, i == 0 ? Json("s") : i == 1 ? Json(1.5) : Json::object());
    tip = &add_child(*tip, d % 2 ? Json::array() : Json::object());
  }
  add_child(*tip, "leaf");
  return root;
}

TEST(Teardown, JsonTreesFreeWithoutAllocating) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    Json tree = json_tree(shape);
    g_refuse = true;
    teardown::dismantle_json(tree);
    const bool emptied = tree.empty();
    tree = Json();
    g_refuse = false;
    EXPECT_TRUE(emptied);
  }
}

TEST(Teardown, MovingATreeIntoItsOwnSubtreeKeepsIt) {
  Node tree = node_tree(kShapes[2]);
  node::Element& inner = tree.as_element().children.back().as_element();
  g_refuse = true;
  tree.as_element() = std::move(inner);
  g_refuse = false;
  EXPECT_EQ(tree.as_element().children.size(), 4u);
}

}  // namespace
