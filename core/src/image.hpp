#pragma once
// Images reach the system only through a resolver of source texts to bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zelvo::image {

class ImageResolver {
 public:
  virtual ~ImageResolver() = default;
  // The encoded bytes of the image named `source`; the view lives as long
  // as the resolver.
  virtual std::optional<std::span<const uint8_t>> resolve(std::string_view source) const = 0;
};

// Resolves nothing: the only resolver the Python calls use.
class NoImages final : public ImageResolver {
 public:
  std::optional<std::span<const uint8_t>> resolve(std::string_view) const override { return std::nullopt; }
};

enum class ImageKind : uint8_t { Png = 0, Jpeg = 1, Gif = 2, Webp = 3, Unknown = 255 };

struct ImageInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  bool has_alpha = false;
};

struct DecodedImage {
  std::optional<std::vector<uint8_t>> alpha;
  bool dct = false;
  bool rgb = false;
  std::vector<uint8_t> data;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The format, recognised from the leading bytes.
ImageKind sniff(std::span<const uint8_t> bytes);

// The intrinsic size in px and whether the image can be transparent, read
// from the header alone; nothing when it cannot be read.
std::optional<ImageInfo> probe(std::span<const uint8_t> bytes);

// The image ready for embedding: a JPEG of grey or RGB 8-bit samples as it
// is, a PNG as 8-bit grey or RGB samples with its alpha plane apart. Nothing
// for any other format, for a damaged file, or for a PNG whose decoded
// samples would take more than 64 MiB.
std::optional<DecodedImage> decode(std::span<const uint8_t> bytes);

}  // namespace zelvo::image
