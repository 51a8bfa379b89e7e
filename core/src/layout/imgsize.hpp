#pragma once
// Images in layout: an "img" whose image resolves and is recognised is a
// replaced image, sized from its CSS width and height and its intrinsic
// size; any box may also show a background image and a mask image over its
// content box. Before a layout call, a pre-pass stores the intrinsic width
// of every element image on its box.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image.hpp"
#include "layout/boxgen.hpp"
#include "layout/fragment.hpp"
#include "layout/layout.hpp"
#include "layout/style_record.hpp"

namespace zelvo::layout::imgsize {

// What sizing a replaced image depends on besides its intrinsic size.
struct SizingInput {
  // Whether a percentage height can be resolved, and against what.
  bool has_basis = false;
  float height_basis = 0;
  // When present, the image also fits 60 % of this height.
  std::optional<float> page_body_height;
  const value::BoxStyle& style;
  float available_width = 0;
};

// A sized replaced image: the probed values and the used size in px.
struct SizedImage {
  std::string source;
  uint32_t width = 0, height = 0;  // intrinsic, as probed
  bool has_alpha = false;
  float used_width = 0, used_height = 0;
};

// The probed size of the image named `source`: nothing when the resolver
// has no bytes for it or they are not a recognised image.
std::optional<image::ImageInfo> probe_source(const ImageSettings& images, std::string_view source);

// The used size of a replaced image: its CSS width and height, a missing
// side following the intrinsic proportions, then scaled down alike to fit
// the available width, 60 % of the page body height and the style's
// maximum width and height. The result is finite and never negative; an
// intrinsic size of 0 gives no division by zero.
SizedImage size_replaced(std::string_view source, const image::ImageInfo& info, const SizingInput& input);

// The background image, then the mask image of a box, each only when it
// resolves and is recognised, stretched over `content_box`.
std::vector<fragment::Fragment> box_images(const boxgen::LayoutBox& box, const value::BoxStyle& style,
                                           const ImageSettings& images, fragment::Rect content_box);

}  // namespace zelvo::layout::imgsize

namespace zelvo::layout::block {

// Stores the intrinsic width of every element image of the subtree, for
// the intrinsic widths to read: the pre-pass before a layout call.
void stamp_intrinsic_widths(boxgen::LayoutBox& box, const ImageSettings& images);

}  // namespace zelvo::layout::block
