#pragma once
// The cascade and the styled tree it produces.
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "node.hpp"

namespace zelvo::style::cascade {

// Property name (lower case) to value text, keys in ascending byte order.
// Only font-size is normalised (to "<number>px").
using ComputedStyle = std::map<std::string, std::string, std::less<>>;

struct StyledNode;

struct StyledElement {
  node::ElementTag tag;
  std::vector<node::Attr> attrs;
  ComputedStyle style;
  std::vector<StyledNode> children;

  const std::string* attr(std::string_view name) const {
    for (const auto& a : attrs)
      if (a.name == name) return &a.value;
    return nullptr;
  }
};

struct StyledNode {
  struct Text {
    std::string text;
  };
  std::variant<Text, StyledElement> value;

  bool is_text() const { return value.index() == 0; }
  const std::string& as_text() const { return std::get<Text>(value).text; }
  const StyledElement& as_element() const { return std::get<StyledElement>(value); }
  StyledElement& as_element() { return std::get<StyledElement>(value); }
  const StyledElement* if_element() const { return std::get_if<StyledElement>(&value); }
};

}  // namespace zelvo::style::cascade
