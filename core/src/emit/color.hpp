#pragma once
// Fill colours in DeviceRGB or, on request, DeviceCMYK.
#include <cstdint>

#include "emit/pdf/content.hpp"

namespace zelvo::emit::color {

// `word` holds red in its lowest byte, then green and blue; alpha is ignored.
void set_fill(pdf::Content& content, uint32_t word, bool cmyk);

}  // namespace zelvo::emit::color
