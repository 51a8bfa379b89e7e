#pragma once
// Property names interned as small integers. Every property the system knows
// has a fixed id, given in ascending byte order of the names, so ids compare
// as the names do; any other name (a custom property, a vendor or misspelt
// one) has no id and is kept by its text.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zelvo::style::property {

// The known property names, in ascending byte order; a name's index is its id.
inline constexpr std::array<std::string_view, 182> kNames = {
    "align-content", "align-items", "align-self", "aspect-ratio", "background", "background-attachment",
    "background-clip", "background-color", "background-image", "background-origin", "background-position",
    "background-repeat", "background-size", "border", "border-bottom", "border-bottom-color",
    "border-bottom-left-radius", "border-bottom-right-radius", "border-bottom-style", "border-bottom-width",
    "border-collapse", "border-color", "border-left", "border-left-color", "border-left-style",
    "border-left-width", "border-radius", "border-right", "border-right-color", "border-right-style",
    "border-right-width", "border-spacing", "border-style", "border-top", "border-top-color",
    "border-top-left-radius", "border-top-right-radius", "border-top-style", "border-top-width",
    "border-width", "bottom", "box-shadow", "box-sizing", "break-after", "break-before", "break-inside",
    "caption-side", "clear", "clip", "clip-path", "color", "column-gap", "columns", "content",
    "counter-increment", "counter-reset", "cursor", "direction", "display", "empty-cells", "flex",
    "flex-basis", "flex-direction", "flex-flow", "flex-grow", "flex-shrink", "flex-wrap", "float", "font",
    "font-family", "font-size", "font-stretch", "font-style", "font-variant", "font-weight", "gap", "grid",
    "grid-area", "grid-auto-columns", "grid-auto-flow", "grid-auto-rows", "grid-column", "grid-column-end",
    "grid-column-start", "grid-row", "grid-row-end", "grid-row-start", "grid-template", "grid-template-areas",
    "grid-template-columns", "grid-template-rows", "height", "hyphens", "inset", "justify-content",
    "justify-items", "justify-self", "left", "letter-spacing", "line-height", "list-style",
    "list-style-image", "list-style-position", "list-style-type", "margin", "margin-block",
    "margin-block-end", "margin-block-start", "margin-bottom", "margin-inline", "margin-inline-end",
    "margin-inline-start", "margin-left", "margin-right", "margin-top", "mask", "mask-image", "max-height",
    "max-width", "min-height", "min-width", "object-fit", "object-position", "opacity", "order", "orphans",
    "outline", "outline-color", "outline-offset", "outline-style", "outline-width", "overflow",
    "overflow-wrap", "overflow-x", "overflow-y", "padding", "padding-block", "padding-block-end",
    "padding-block-start", "padding-bottom", "padding-inline", "padding-inline-end", "padding-inline-start",
    "padding-left", "padding-right", "padding-top", "page", "page-break-after", "page-break-before",
    "page-break-inside", "place-content", "place-items", "place-self", "position", "quotes", "right",
    "row-gap", "table-layout", "text-align", "text-decoration", "text-decoration-color",
    "text-decoration-line", "text-decoration-style", "text-indent", "text-overflow", "text-shadow",
    "text-transform", "top", "transform", "transform-origin", "transition", "unicode-bidi", "vertical-align",
    "visibility", "white-space", "widows", "width", "word-break", "word-spacing", "word-wrap", "writing-mode",
    "z-index",
};

inline constexpr size_t kCount = kNames.size();

using Id = uint16_t;
// The id of every name that is not in kNames.
inline constexpr Id kUnknown = 0xFFFF;

constexpr Id find_known(std::string_view name) {
  size_t low = 0, high = kCount;
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (kNames[mid] < name)
      low = mid + 1;
    else
      high = mid;
  }
  return low < kCount && kNames[low] == name ? Id(low) : kUnknown;
}

// The id of `name`, or kUnknown: one hash and at most one comparison.
Id id_of(std::string_view name);
inline std::string_view name_of(Id id) { return kNames[id]; }

// A known property named in the source: resolved to its id at compile time,
// and a name the table lacks does not compile.
struct Known {
  Id id;
  consteval Known(const char* name) : id(find_known(name)) {
    if (id == kUnknown) throw "not a known property name";
  }
};

// A set of known properties.
struct Set {
  static constexpr size_t kWords = (kCount + 63) / 64;
  std::array<uint64_t, kWords> words{};

  constexpr bool test(Id id) const { return words[id >> 6] >> (id & 63) & 1; }
  constexpr void set(Id id) { words[id >> 6] |= uint64_t{1} << (id & 63); }
  constexpr void reset(Id id) { words[id >> 6] &= ~(uint64_t{1} << (id & 63)); }
  constexpr bool intersects(const Set& other) const {
    for (size_t i = 0; i < kWords; ++i)
      if (words[i] & other.words[i]) return true;
    return false;
  }
  // The number of members below `id`.
  constexpr size_t rank(Id id) const {
    size_t n = 0;
    for (size_t i = 0; i < size_t(id >> 6); ++i) n += size_t(std::popcount(words[i]));
    return n + size_t(std::popcount(words[id >> 6] & ((uint64_t{1} << (id & 63)) - 1)));
  }
  bool operator==(const Set&) const = default;
};

// The known properties whose names begin with `prefix`.
constexpr Set with_prefix(std::string_view prefix) {
  Set out;
  for (size_t i = 0; i < kCount; ++i)
    if (kNames[i].starts_with(prefix)) out.set(Id(i));
  return out;
}

// The shorthands that set `id`, as ids; empty for a property no shorthand sets.
std::span<const Id> shorthands_setting(Id id);

}  // namespace zelvo::style::property
