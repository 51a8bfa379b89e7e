// Image sniffing, probing and decoding. Input: an image file.
#include <span>

#include "image.hpp"

using namespace zelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  (void)image::sniff(bytes);
  (void)image::probe(bytes);
  (void)image::decode(bytes);
  return 0;
}
