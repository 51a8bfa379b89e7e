#pragma once
// Painting one page: fragments become content-stream operators.
#include <cstdint>
#include <span>

#include "emit/fonts.hpp"
#include "emit/image.hpp"
#include "emit/pdf/content.hpp"
#include "layout/fragment.hpp"

namespace zelvo::emit::page {

struct PaintContext {
  const fonts::FontStore* fonts = nullptr;
  const image::ImageStore* images = nullptr;  // none: images are not drawn
  float page_height = 0;  // points
  bool cmyk = false;
};

// Paints a list of fragments (one of a page's lists: body, header, footer
// or notes) and their subtrees as one stacking level, in the painting order
// of CSS: the backgrounds and borders of the boxes in the flow, then the
// floats, then the lines (text, images, inline-blocks, flex and grid items),
// then the positioned boxes by z-index, those below 0 before everything
// but the level's own background. Within each layer boxes keep the order of
// the list and their subtrees.
// With a marked-content counter (tagged output) painted text and images are
// marked: as artifacts when `artifact` is set, otherwise with an MCID that
// counts them in pre-order of the list, whatever order they are painted in,
// as the structure tree numbers them; the counter then stands after them.
// Decorations are always artifacts.
void paint_fragments(pdf::Content& content, std::span<const layout::fragment::Fragment> fragments,
                     const PaintContext& context, int32_t* counter, bool artifact);

// Paints the fragment's own content, not its children.
void paint_content(pdf::Content& content, const layout::fragment::Fragment& fragment, const PaintContext& context);

}  // namespace zelvo::emit::page
