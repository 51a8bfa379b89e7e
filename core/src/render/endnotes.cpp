/*
 * Turns endnotes into numbered references and one collected list, in two walks. mark_nodes goes
 * depth first in document order. It replaces each endnote element with a superscript number and
 * moves the endnote's children into the collected list. place_into then swaps the first endnotes
 * placeholder it meets for a div of numbered entries. expand runs the walks in that order and
 * skips placement when nothing was collected, so a document without endnotes keeps its
 * placeholders as they are.
 */
#include "render/endnotes.hpp"

#include <string>

namespace zelvo::endnotes {

using node::Element;
using node::ElementTag;
using node::Node;
using node::TKind;

namespace {

bool is_kind(const Node& n, TKind kind) {
  const Element* e = n.if_element();
  return e && e->tag.t_kind() == kind;
}

Node classed(const char* tag, const char* cls, std::vector<Node> children) {
  return Node::element(Element(ElementTag::html(tag), {{"class", cls}}, std::move(children)));
}

}  // namespace

std::vector<Node> mark_nodes(std::vector<Node> nodes, Collected& collected) {
  for (auto& n : nodes) {
    Element* e = n.if_element();
    if (!e) continue;
    if (e->tag.t_kind() == TKind::Endnote) {
      // The number is the list's size after the push, so the first endnote gets 1. An endnote's
      // children are not walked, so an endnote nested in one moves with its content instead of
      // being numbered.
      collected.push_back(std::move(e->children));
      n = classed("sup", "endnote-ref", {Node::text(std::to_string(collected.size()))});
    } else {
      e->children = mark_nodes(std::move(e->children), collected);
    }
  }
  return nodes;
}

void place_into(std::vector<Node>& nodes, const Collected& collected, bool& placed) {
  std::vector<Node> out;
  out.reserve(nodes.size());
  for (auto& n : nodes) {
    if (is_kind(n, TKind::Endnotes)) {
      if (placed) continue;  // later placeholders in a walked list disappear
      placed = true;
      std::vector<Node> entries;
      entries.reserve(collected.size());
      for (size_t i = 0; i < collected.size(); ++i) {
        std::vector<Node> children{Node::text(std::to_string(i + 1) + ". ")};
        // collected is const here, so each entry holds clones of the note's children.
        for (const auto& c : collected[i]) children.push_back(c.clone());
        entries.push_back(classed("div", "endnote", std::move(children)));
      }
      out.push_back(classed("div", "endnotes", std::move(entries)));
      continue;
    }
    // Once placed is set, descendants are no longer walked, but this loop and those of enclosing
    // lists go on, dropping placeholders among their remaining nodes.
    if (!placed)
      if (Element* e = n.if_element()) place_into(e->children, collected, placed);
    out.push_back(std::move(n));
  }
  nodes = std::move(out);
}

std::vector<Node> expand(std::vector<Node> nodes) {
  Collected collected;
  nodes = mark_nodes(std::move(nodes), collected);
  if (collected.empty()) return nodes;
  bool placed = false;
  place_into(nodes, collected, placed);
  return nodes;
}

}  // namespace zelvo::endnotes
