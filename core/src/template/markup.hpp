#pragma once
// Turns rendered HTML into the document tree: the children of the body
// element as `node::Node` values. The WHATWG parsing itself is libgumbo's;
// around it sit a pre-pass that makes self-closing `t:` elements parse as
// empty elements, a bound on the document's nesting, and the conversion
// that checks every `t:` element name.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "node.hpp"

struct GumboInternalNode;

namespace zelvo::template_::markup {

// Elements may nest at most this deep below the body (its children are at
// level 1). Every later walk over the tree may rely on it.
inline constexpr size_t kMaxDepth = 512;
// One tag may carry at most this many attributes (the parser checks each new
// attribute against all earlier ones of its tag).
inline constexpr size_t kMaxAttributes = 1024;
// The parser may allocate at most kParseBudgetBase bytes plus
// kParseBudgetPerByte for each byte of HTML (its nodes, attributes, text and
// scratch buffers). Dense but ordinary markup takes under a hundred bytes per
// byte; without a bound, the parser's reopening of formatting elements could
// turn a few kilobytes into gigabytes of elements.
inline constexpr size_t kParseBudgetBase = size_t{64} << 20;
inline constexpr size_t kParseBudgetPerByte = 256;

// The body's children, or UnknownElement for an unrecognised `t:` element,
// or Render when the document nests deeper than kMaxDepth, a tag carries
// more than kMaxAttributes attributes or the parse outgrows its budget.
// Throws std::bad_alloc when memory runs out while parsing.
error::Result<std::vector<node::Node>> parse(std::string_view html);

// `<t:NAME .../>` becomes `<t:NAME ...></t:NAME>`; everything else is copied.
std::string expand_self_closing(std::string_view html);

// An upper estimate of the element nesting the parser will build from
// `html`, computed from its tags alone and following the parser's main
// implied-end-tag rules. It stops counting once it passes `limit`. When
// `most_attributes` is given, it receives the most attributes seen on one tag.
size_t estimate_depth(std::string_view html, size_t limit, size_t* most_attributes = nullptr);

// The first descendant of `node` (pre-order) whose local name is `name`.
const GumboInternalNode* find_element(const GumboInternalNode* node, std::string_view name);
// The converted children of a parser element (no depth check).
error::Result<std::vector<node::Node>> convert_children(const GumboInternalNode* element);
std::vector<node::Attr> collect_attrs(const GumboInternalNode* element);

}  // namespace zelvo::template_::markup
