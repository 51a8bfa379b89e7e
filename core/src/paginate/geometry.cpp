/*
 * Turns the first `@page` at-rule into a PageGeometry laid over the caller's defaults.
 * resolve_geometry splits the rule body into `;`-separated declarations and sends `margin` to
 * apply_margin and `size` to apply_size; other properties and pieces without a colon are ignored,
 * and a later declaration overwrites an earlier one. Once every declaration is applied, the body
 * height and then the content width are checked. check_body_height is also exposed separately, for
 * callers that change the band heights afterwards.
 */
#include "paginate/geometry.hpp"

#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "layout/value.hpp"

namespace zelvo::paginate::geometry {

namespace {

using layout::value::parse_px;
using layout::value::split_white_space;
using layout::value::trim_white_space;

constexpr float kEmBase = 16.0f;

struct NamedSize {
  std::string_view keyword;
  float width, height;
};

constexpr NamedSize kNamedSizes[] = {
    {"a3", 1122.5198f, 1587.4016f}, {"a4", 793.7008f, 1122.5198f}, {"a5", 559.3701f, 793.7008f},
    {"letter", 816.0f, 1056.0f},    {"legal", 816.0f, 1344.0f},
};

// Only ASCII letters are folded; every other byte, including UTF-8 sequences, is copied unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

error::CompileError unknown_size(std::string_view token) {
  return error::CompileError{"unknown @page size `" + std::string(token) +
                                 "` (valid: A3, A4, A5, Letter, Legal, or `W H` lengths)",
                             error::Span{}, error::ErrorCode::Render};
}

bool usable_side(float side) { return std::isfinite(side) && side > 0 && side <= kMaxPageSide; }

// Follows the CSS 1-to-4 value shorthand, e.g. "10px 20px" gives top/bottom 10 and left/right 20.
// A bad or negative token returns before any side is assigned, so all four margins keep their
// previous values; five or more tokens are ignored in the same way.
void apply_margin(std::string_view value, PageGeometry& g) {
  const auto tokens = split_white_space(value);
  if (tokens.empty()) return;
  std::vector<float> px;
  for (auto token : tokens) {
    auto length = parse_px(token, kEmBase);
    // A negative margin would put content off the page: ignored like a bad token.
    if (!length || *length < 0) return;
    px.push_back(*length);
  }
  switch (px.size()) {
    case 1:
      g.margin_top = g.margin_right = g.margin_bottom = g.margin_left = px[0];
      break;
    case 2:
      g.margin_top = g.margin_bottom = px[0];
      g.margin_right = g.margin_left = px[1];
      break;
    case 3:
      g.margin_top = px[0];
      g.margin_right = g.margin_left = px[1];
      g.margin_bottom = px[2];
      break;
    case 4:
      g.margin_top = px[0];
      g.margin_right = px[1];
      g.margin_bottom = px[2];
      g.margin_left = px[3];
      break;
    default:
      break;
  }
}

// Tokens may come in any order. The last named size and the last orientation keyword win, and a
// named size takes precedence over lengths. For "a4 landscape" the swap gives width 1122.5198 and
// height 793.7008.
std::optional<error::CompileError> apply_size(std::string_view value, PageGeometry& g) {
  const NamedSize* named = nullptr;
  bool landscape = false;
  std::vector<std::pair<float, std::string_view>> lengths;  // px, the token as written
  for (auto token : split_white_space(value)) {
    const std::string lower = ascii_lower(token);
    const NamedSize* match = nullptr;
    for (const auto& size : kNamedSizes)
      if (size.keyword == lower) match = &size;
    if (match) {
      named = match;
    } else if (lower == "landscape") {
      landscape = true;
    } else if (lower == "portrait") {
      landscape = false;
    } else if (auto length = parse_px(lower, kEmBase)) {
      lengths.emplace_back(*length, token);
    } else {
      return unknown_size(token);
    }
  }
  // Index 1 is the "a4" entry, which is used when neither a name nor a length is given; reordering
  // kNamedSizes changes this default.
  float width = kNamedSizes[1].width, height = kNamedSizes[1].height;
  if (named) {
    width = named->width;
    height = named->height;
  } else if (!lengths.empty()) {
    // A side that no page can have fails like an unknown size.
    const size_t used = lengths.size() == 1 ? 1 : 2;
    for (size_t i = 0; i < used; ++i)
      if (!usable_side(lengths[i].first)) return unknown_size(lengths[i].second);
    width = lengths[0].first;
    height = lengths[used - 1].first;
  }
  if (landscape) std::swap(width, height);
  g.width = width;
  g.height = height;
  return std::nullopt;
}

}  // namespace

error::Result<PageGeometry> resolve_geometry(std::span<const AtRule> at_rules, const PageGeometry& defaults) {
  PageGeometry g = defaults;
  const AtRule* page = nullptr;
  for (const auto& rule : at_rules) {
    if (ascii_lower(rule.name) == "page") {
      page = &rule;
      break;
    }
  }
  if (!page) return g;

  std::string_view body = page->body;
  // The final piece has no `;`; it is still processed, because the npos test comes after the
  // declaration is applied.
  while (true) {
    const size_t end = body.find(';');
    const std::string_view piece = body.substr(0, end);
    const size_t colon = piece.find(':');
    if (colon != std::string_view::npos) {
      const std::string property = ascii_lower(trim_white_space(piece.substr(0, colon)));
      const std::string_view value = trim_white_space(piece.substr(colon + 1));
      if (property == "margin") {
        apply_margin(value, g);
      } else if (property == "size") {
        if (auto fault = apply_size(value, g)) return std::move(*fault);
      }
    }
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  g.header_height = defaults.header_height;
  g.footer_height = defaults.footer_height;
  // Body height is checked before content width, so a geometry that fails both reports the height
  // fault.
  if (auto fault = check_body_height(g)) return std::move(*fault);
  const float content_width = g.content_width();
  // The negated comparison also rejects a NaN width, which `content_width <= 0` would let through.
  if (!(std::isfinite(content_width) && content_width > 0))
    return error::CompileError{"@page margins leave no room for the page body: the left and right margins "
                               "must be narrower than the page width",
                               error::Span{}, error::ErrorCode::Render};
  return g;
}

std::optional<error::CompileError> check_body_height(const PageGeometry& geometry) {
  // Both bands are subtracted as well, e.g. height 1000 with margins 400 + 400 and bands 100 + 100
  // leaves 0 and fails.
  const float body = geometry.body_height();
  if (std::isfinite(body) && body > 0) return std::nullopt;
  return error::CompileError{"@page margins leave no room for the page body: the top and bottom margins "
                             "and the header and footer bands must be smaller than the page height",
                             error::Span{}, error::ErrorCode::Render};
}

}  // namespace zelvo::paginate::geometry
