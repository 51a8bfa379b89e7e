#pragma once
// The ways into layout: a styled list laid out at a width into one root
// fragment. Layout never fails; problems become lints. Text fragments refer
// to faces of `fonts`, which must outlive the fragments.
#include <optional>
#include <vector>

#include "error.hpp"
#include "image.hpp"
#include "layout/fragment.hpp"
#include "style/cascade.hpp"
#include "text/registry.hpp"

namespace zelvo::layout {

// The image options of one layout call, borrowed for its length.
struct ImageSettings {
  // When present, replaced images also fit 60 % of this height.
  std::optional<float> page_body_height;
  const image::ImageResolver* resolver = nullptr;
};

// Lays out the body of a document with the caller's images.
fragment::Fragment layout_with_images(const std::vector<style::cascade::StyledNode>& nodes,
                                      const text::registry::FontRegistry& fonts, const ImageSettings& images,
                                      error::Diagnostics& diagnostics, float available_width);

// The same, releasing the styled list as soon as the boxes are built from
// it, so that a long document's styles are not held through layout.
fragment::Fragment layout_with_images(std::vector<style::cascade::StyledNode>&& nodes,
                                      const text::registry::FontRegistry& fonts, const ImageSettings& images,
                                      error::Diagnostics& diagnostics, float available_width);

// Lays out a small document (running regions, note flows) without images.
fragment::Fragment layout(const std::vector<style::cascade::StyledNode>& nodes,
                          const text::registry::FontRegistry& fonts, error::Diagnostics& diagnostics,
                          float available_width);

}  // namespace zelvo::layout
