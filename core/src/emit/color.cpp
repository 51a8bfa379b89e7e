/*
 * Sets a fill colour from a packed byte-per-channel word, either as DeviceRGB or converted to
 * DeviceCMYK with black taken from the brightest channel.
 */
#include "emit/color.hpp"

#include <algorithm>

namespace zelvo::emit::color {

void set_fill(pdf::Content& content, uint32_t word, bool cmyk) {
  const float r = static_cast<float>(word & 0xFF) / 255.0f;
  const float g = static_cast<float>(word >> 8 & 0xFF) / 255.0f;
  const float b = static_cast<float>(word >> 16 & 0xFF) / 255.0f;
  if (!cmyk) {
    content.set_fill_rgb(r, g, b);
    return;
  }
  const float k = 1.0f - std::max({r, g, b});
  // Pure black gives k = 1, which would divide by zero below.
  if (1.0f - k <= 0.0f) {
    content.set_fill_cmyk(0, 0, 0, 1);
    return;
  }
  // Red 0x0000FF: k = 0, giving 0, 1, 1, 0.
  content.set_fill_cmyk((1.0f - r - k) / (1.0f - k), (1.0f - g - k) / (1.0f - k), (1.0f - b - k) / (1.0f - k), k);
}

}  // namespace zelvo::emit::color
