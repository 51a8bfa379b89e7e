/*
 * Answers which shorthand properties set a given longhand. A fixed shorthand-to-longhands table is
 * built once, inverted into a list sorted by longhand name inside a function-local static, and
 * searched by binary search. The returned vectors live in that static for the rest of the process.
 */
#include "style/shorthand.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace zelvo::style::shorthand {

namespace {

using Table = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Each shorthand with every property it sets.
Table shorthand_table() {
  static constexpr std::string_view kSides[] = {"top", "right", "bottom", "left"};
  Table out;
  // Each box shorthand sets its four physical sides and six logical ones, ten longhands in all, so
  // "margin" sets "margin-top" through "margin-inline".
  for (std::string box : {"margin", "padding"}) {
    std::vector<std::string> longhands;
    for (auto side : kSides) longhands.push_back(box + "-" + std::string(side));
    for (std::string_view logical : {"-block-start", "-block-end", "-inline-start", "-inline-end", "-block", "-inline"})
      longhands.push_back(box + std::string(logical));
    out.emplace_back(box, std::move(longhands));
  }
  // For each of width, color and style, the "border" entry collects the side-less property and its
  // four sides, then adds "border-top" to "border-left". So "border" is listed as setting every
  // border longhand, and the nested shorthands too.
  std::vector<std::string> border;
  for (std::string part : {"width", "color", "style"}) {
    std::vector<std::string> per_side;
    for (auto side : kSides) per_side.push_back("border-" + std::string(side) + "-" + part);
    border.push_back("border-" + part);
    border.insert(border.end(), per_side.begin(), per_side.end());
    out.emplace_back("border-" + part, std::move(per_side));
  }
  for (auto side : kSides) {
    const std::string name = "border-" + std::string(side);
    border.push_back(name);
    out.emplace_back(name, std::vector<std::string>{name + "-width", name + "-color", name + "-style"});
  }
  out.emplace_back("border", std::move(border));
  out.emplace_back("background", std::vector<std::string>{"background-color", "background-image",
                                                          "background-position", "background-size",
                                                          "background-repeat", "background-origin",
                                                          "background-clip", "background-attachment"});
  out.emplace_back("flex", std::vector<std::string>{"flex-grow", "flex-shrink", "flex-basis"});
  out.emplace_back("gap", std::vector<std::string>{"row-gap", "column-gap"});
  out.emplace_back("overflow", std::vector<std::string>{"overflow-x", "overflow-y"});
  out.emplace_back("grid-template",
                   std::vector<std::string>{"grid-template-rows", "grid-template-columns", "grid-template-areas"});
  out.emplace_back("grid", std::vector<std::string>{"grid-template", "grid-template-rows", "grid-template-columns",
                                                    "grid-template-areas"});
  return out;
}

// Property name to the shorthands that set it, sorted by property name.
struct Index {
  Table names;  // owns the text the views below point into
  std::vector<std::pair<std::string_view, std::vector<std::string_view>>> entries;
};

const Index& index() {
  // Built once on first call. `names` must stay alive and unmodified afterwards, since every view
  // in `entries` points into its strings.
  static const Index built = [] {
    Index out;
    out.names = shorthand_table();
    for (const auto& [shorthand, longhands] : out.names) {
      for (const auto& longhand : longhands) {
        auto it = std::find_if(out.entries.begin(), out.entries.end(),
                               [&](const auto& e) { return e.first == longhand; });
        // Shorthands are appended in table order, so "border-top-width" gets "border-width", then
        // "border-top", then "border".
        if (it == out.entries.end()) it = out.entries.insert(out.entries.end(), {longhand, {}});
        it->second.push_back(shorthand);
      }
    }
    // Sorting by property name is what lets shorthands_setting use lower_bound.
    std::sort(out.entries.begin(), out.entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
  }();
  return built;
}

}  // namespace

const std::vector<std::string_view>* shorthands_setting(std::string_view property) {
  // Every property a shorthand sets begins with one of these letters; most
  // properties are turned away here.
  if (property.empty() || std::string_view("bcfgmopr").find(property.front()) == std::string_view::npos)
    return nullptr;
  const auto& entries = index().entries;
  // A hit returns a pointer into the static index, valid for the life of the process; an absent
  // name returns null.
  const auto it = std::lower_bound(entries.begin(), entries.end(), property,
                                   [](const auto& e, std::string_view p) { return e.first < p; });
  return it != entries.end() && it->first == property ? &it->second : nullptr;
}

}  // namespace zelvo::style::shorthand
