#pragma once
// Takes the running-header and running-footer regions apart from a
// template's source before the engine sees it. Pure text operations with
// exact, case-sensitive matching and no knowledge of HTML or template syntax.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zelvo::template_::regions {

struct Taken {
  std::string rest;                   // the source without the region element
  std::optional<std::string> region;  // the element's inner text, if one was found
};

// Cuts the first `<t:NAME ...>...</t:NAME>` element out of `source`.
Taken take_region(std::string_view source, std::string_view name);

// Replaces the empty (`<t:NAME></t:NAME>`) and self-closing (`<t:NAME .../>`)
// forms of an element in a region's text by `code`.
std::string replace_code(std::string_view region, std::string_view name, std::string_view code);

}  // namespace zelvo::template_::regions
