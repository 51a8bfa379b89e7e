#include "layout/imgsize.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "numeric.hpp"

namespace zelvo::layout::imgsize {

using fragment::Fragment;
using value::LengthPct;

namespace {

// Replaced images are capped at this share of the page body height.
constexpr double kBodyHeightShare = 0.6;

// Sizes are worked out in double so that scaling a side by the intrinsic
// proportions cannot overflow; only the used size goes back to f32.
double resolve_against(const LengthPct& v, double base) {
  switch (v.kind) {
    case LengthPct::Kind::Px: return v.px;
    case LengthPct::Kind::Pct: return v.pct / 100.0 * base;
    case LengthPct::Kind::Calc: return v.pct / 100.0 * base + v.px;
    case LengthPct::Kind::Auto: break;
  }
  return 0;
}

// A size that is negative or not a number counts as 0.
double non_negative(double v) { return v > 0 ? v : 0.0; }

float to_px(double v) {
  if (!(v > 0)) return 0.0f;
  return float(std::min(v, double(std::numeric_limits<float>::max())));
}

// The height the style asks for: a px value, or a percentage or calc when
// there is a basis to take it of; nothing otherwise (auto).
std::optional<double> css_height(const LengthPct& h, const SizingInput& input) {
  if (h.kind == LengthPct::Kind::Px) return h.px;
  if ((h.kind == LengthPct::Kind::Pct || h.kind == LengthPct::Kind::Calc) && input.has_basis)
    return resolve_against(h, input.height_basis);
  return std::nullopt;
}

// The scale factor that brings `size` down to `limit`: 1 unless the limit
// is a number in [0, size).
double fit(double limit, double size) { return limit >= 0 && limit < size ? limit / size : 1.0; }

fragment::Rect finite_rect(fragment::Rect r) {
  return {numeric::finite_or(r.x, 0.0f), numeric::finite_or(r.y, 0.0f),
          std::max(numeric::finite_or(r.width, 0.0f), 0.0f), std::max(numeric::finite_or(r.height, 0.0f), 0.0f)};
}

}  // namespace

std::optional<image::ImageInfo> probe_source(const ImageSettings& images, std::string_view source) {
  if (!images.resolver) return std::nullopt;
  const auto bytes = images.resolver->resolve(source);
  if (!bytes) return std::nullopt;
  return image::probe(*bytes);
}

SizedImage size_replaced(std::string_view source, const image::ImageInfo& info, const SizingInput& input) {
  const auto& s = input.style;
  const double iw = info.width, ih = info.height;
  const double avail = input.available_width;

  std::optional<double> width, height;
  if (!s.width.is_auto()) width = non_negative(resolve_against(s.width, avail));
  if (auto h = css_height(s.height, input)) height = non_negative(*h);

  // A side that is not given follows the intrinsic proportions; without
  // them (an intrinsic side of 0) it takes the given side's length.
  double w = iw, h = ih;
  if (width && height) {
    w = *width;
    h = *height;
  } else if (width) {
    w = *width;
    h = iw > 0 ? ih * w / iw : w;
  } else if (height) {
    h = *height;
    w = ih > 0 ? iw * h / ih : h;
  }

  // One factor for both sides keeps the proportions: the image fits its
  // room, 60 % of the page body, and the style's maximum width and height.
  double scale = avail > 0 ? fit(avail, w) : 1.0;
  if (input.page_body_height) {
    const double room = kBodyHeightShare * double(*input.page_body_height);
    if (room > 0) scale = std::min(scale, fit(room, h));
  }
  if (!s.max_width.is_auto()) scale = std::min(scale, fit(resolve_against(s.max_width, avail), w));
  if (auto max_h = css_height(s.max_height, input)) scale = std::min(scale, fit(*max_h, h));

  SizedImage out;
  out.source = std::string(source);
  out.width = info.width;
  out.height = info.height;
  out.has_alpha = info.has_alpha;
  out.used_width = to_px(w * scale);
  out.used_height = to_px(h * scale);
  return out;
}

std::vector<Fragment> box_images(const boxgen::LayoutBox& box, const value::BoxStyle& style,
                                 const ImageSettings& images, fragment::Rect content_box) {
  std::vector<Fragment> out;
  auto add = [&](const std::string& source, bool mask) {
    const auto info = probe_source(images, source);
    if (!info) return;
    Fragment f;
    f.rect = finite_rect(content_box);
    fragment::Image image;
    image.source = source;
    image.width = info->width;
    image.height = info->height;
    image.has_alpha = info->has_alpha;
    image.mask = mask;
    if (mask) image.tint = style.background_color.value_or(style.color);
    f.content = std::move(image);
    f.source_id = box.id;
    out.push_back(std::move(f));
  };
  if (box.image && !box.image->from_element) add(box.image->url, false);
  if (box.mask_url) add(*box.mask_url, true);
  return out;
}

}  // namespace zelvo::layout::imgsize

namespace zelvo::layout::block {

void stamp_intrinsic_widths(boxgen::LayoutBox& root, const ImageSettings& images) {
  // The intrinsic width of every element image that resolves and probes,
  // read by the intrinsic widths. The walk is iterative.
  std::vector<boxgen::LayoutBox*> work{&root};
  while (!work.empty()) {
    boxgen::LayoutBox* box = work.back();
    work.pop_back();
    if (box->has_element_image())
      if (const auto info = imgsize::probe_source(images, box->image->url))
        box->image_natural_width = float(info->width);
    if (auto* inline_content = std::get_if<boxgen::Inline>(&box->kind)) {
      for (auto& item : inline_content->items)
        if (auto* b = std::get_if<boxgen::InlineBox>(&item.value)) work.push_back(&b->box);
    } else if (std::holds_alternative<boxgen::Special>(box->kind)) {
      continue;
    } else if (auto* children = box->child_boxes()) {
      for (auto& child : *children) work.push_back(&child);
    }
  }
}

}  // namespace zelvo::layout::block
