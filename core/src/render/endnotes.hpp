#pragma once
// The endnote pass: every `t:endnote` becomes a numbered reference, and the
// first `t:endnotes` placeholder receives the numbered list of their contents.
// One of the per-render passes; its names stay short (`endnotes::expand`).
#include <vector>

#include "node.hpp"

namespace zelvo::endnotes {

// One collected endnote: the endnote element's children.
using Collected = std::vector<std::vector<node::Node>>;

std::vector<node::Node> expand(std::vector<node::Node> nodes);
std::vector<node::Node> mark_nodes(std::vector<node::Node> nodes, Collected& collected);
void place_into(std::vector<node::Node>& nodes, const Collected& collected, bool& placed);

}  // namespace zelvo::endnotes
