/*
 * Maps error and lint codes to the fixed names callers match on, and raises internal invariant
 * failures. panic throws a Panic carrying the message, so it never returns.
 */
#include "error.hpp"

namespace zelvo::error {

std::string_view name(ErrorCode code) {
  switch (code) {
    case ErrorCode::TemplateSyntax: return "TemplateSyntax";
    case ErrorCode::UnknownFilter: return "UnknownFilter";
    case ErrorCode::UndefinedValue: return "UndefinedValue";
    case ErrorCode::IncludeDepthExceeded: return "IncludeDepthExceeded";
    case ErrorCode::UnknownElement: return "UnknownElement";
    case ErrorCode::Render: return "Render";
  }
  // Reached only by a value outside the enumerators, for example one cast from an integer; it
  // reads as "Render".
  return "Render";
}

std::string_view name(LintCode code) {
  switch (code) {
    case LintCode::UnsupportedCss: return "UnsupportedCss";
    case LintCode::NonScalarInterpolation: return "NonScalarInterpolation";
    case LintCode::RawOutput: return "RawOutput";
    case LintCode::RegionOverflow: return "RegionOverflow";
    case LintCode::NotdefGlyph: return "NotdefGlyph";
    case LintCode::FootnoteConvergence: return "FootnoteConvergence";
  }
  // An unknown lint value likewise reads as the first lint name.
  return "UnsupportedCss";
}

void panic(std::string message) { throw Panic{std::move(message)}; }

}  // namespace zelvo::error
