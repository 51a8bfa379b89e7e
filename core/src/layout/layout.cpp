/*
 * Lays out a styled list by building a box tree under one anonymous block root and handing that
 * root, with the fonts and image settings, to block layout. The image-free entry point forwards to
 * the image one with a resolver that has no images.
 */
#include "layout/layout.hpp"

#include <memory>

#include "layout/block.hpp"
#include "layout/boxgen.hpp"

namespace zelvo::layout {

namespace {

// The counter starts at 1 and is passed to the box builder, leaving id 0 for the root set below;
// an empty computed style is passed as the style the top-level nodes inherit from.
boxgen::LayoutBox root_box(const std::vector<style::cascade::StyledNode>& nodes) {
  uint32_t counter = 1;
  const boxgen::StyleSharing sharing;
  auto empty_style = std::make_shared<const style::cascade::ComputedStyle>();
  boxgen::LayoutBox root;
  root.kind = boxgen::build_flow(nodes, empty_style, counter);
  root.id = 0;
  root.role = fragment::role::Group;
  root.display = value::Display::Block;
  return root;
}

}  // namespace

fragment::Fragment layout_with_images(const std::vector<style::cascade::StyledNode>& nodes,
                                      const text::registry::FontRegistry& fonts, const ImageSettings& images,
                                      error::Diagnostics& diagnostics, float available_width) {
  boxgen::LayoutBox root = root_box(nodes);
  return block::layout_tree_with_images(root, fonts, images, diagnostics, available_width);
}

fragment::Fragment layout_with_images(std::vector<style::cascade::StyledNode>&& nodes,
                                      const text::registry::FontRegistry& fonts, const ImageSettings& images,
                                      error::Diagnostics& diagnostics, float available_width) {
  boxgen::LayoutBox root = root_box(nodes);
  // Swapping with an empty vector releases the list's storage, which clear() alone would keep. It
  // must come after root_box, which reads the nodes.
  std::vector<style::cascade::StyledNode>().swap(nodes);
  return block::layout_tree_with_images(root, fonts, images, diagnostics, available_width);
}

fragment::Fragment layout(const std::vector<style::cascade::StyledNode>& nodes,
                          const text::registry::FontRegistry& fonts, error::Diagnostics& diagnostics,
                          float available_width) {
  // A function-local static, because ImageSettings only borrows the resolver and it must outlive
  // every layout call made with it.
  static const image::NoImages kNoImages;
  const ImageSettings images{std::nullopt, &kNoImages};
  return layout_with_images(nodes, fonts, images, diagnostics, available_width);
}

}  // namespace zelvo::layout
