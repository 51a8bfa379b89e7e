#pragma once
// Page geometry from the first `@page` rule of the author style sheet: its
// `size` and `margin` laid over the defaults the render driver supplies.
#include <optional>
#include <span>

#include "error.hpp"
#include "paginate/page.hpp"
#include "style/parser.hpp"

namespace zelvo::paginate::geometry {

using style::parser::AtRule;

// The largest page side a PDF viewer must accept: 14,400 pt.
inline constexpr float kMaxPageSide = 14400.0f / 0.75f;

// The geometry of the first `@page` rule (ignoring ASCII case, prelude and
// later rules) over `defaults`; the band heights are always the defaults'.
// Fails with code Render on an unknown size token, a page side that is not
// a positive finite size within the PDF limit, or margins that leave no
// body height or no content width. A negative margin is ignored like a
// margin that does not parse.
error::Result<PageGeometry> resolve_geometry(std::span<const AtRule> at_rules, const PageGeometry& defaults);

// A Render fault when the body height (page height less both margins and
// both bands) is not positive; for a geometry whose bands were set after
// `resolve_geometry`.
std::optional<error::CompileError> check_body_height(const PageGeometry& geometry);

}  // namespace zelvo::paginate::geometry
