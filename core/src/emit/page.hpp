#pragma once
// Painting one page: fragments become content-stream operators.
#include <cstdint>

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

// Paints the fragment and its subtree in pre-order. With a marked-content
// counter (tagged output) painted text and images are marked: as artifacts
// when `artifact` is set, otherwise with the next MCID; decorations are
// always artifacts.
void paint_fragment(pdf::Content& content, const layout::fragment::Fragment& fragment, const PaintContext& context,
                    int32_t* counter, bool artifact);

// Paints the fragment's own content, not its children.
void paint_content(pdf::Content& content, const layout::fragment::Fragment& fragment, const PaintContext& context);

}  // namespace zelvo::emit::page
