#pragma once
// The images a document draws: each distinct source stored once with its
// decoded samples, written as an image XObject (with a soft mask for its
// alpha plane) that every page lists as /Im<j>.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../image.hpp"  // the shared image records, not this file
#include "emit/pdf/writer.hpp"
#include "layout/fragment.hpp"
#include "paginate/page.hpp"

namespace zelvo::emit::image {

struct UsedImage {
  std::string source;  // the key: the source text as the fragment carried it
  zelvo::image::DecodedImage image;
};

class ImageStore {
 public:
  std::vector<UsedImage> images;  // in order of first use; position j is resource "Im<j>"

  // Every image the pages draw, walking each page's body, header, footer
  // and footnotes in that order, pages in order.
  static ImageStore collect(std::span<const paginate::Page> pages, const zelvo::image::ImageResolver& resolver);
  // Records the image fragments of the subtree in pre-order.
  void collect_fragment(const layout::fragment::Fragment& fragment, const zelvo::image::ImageResolver& resolver);
  // Resolves and decodes the image named `source` and stores it, unless it
  // is stored already; an image that does not resolve or decode is left out.
  void record(std::string_view source, const zelvo::image::ImageResolver& resolver);
  // Decodes `bytes` and stores them under `source`, unless that source is
  // stored already or the bytes do not decode.
  void record_bytes(std::string_view source, std::span<const uint8_t> bytes);
  // Stores `image` under `source` unless that source is stored already.
  void add(std::string_view source, zelvo::image::DecodedImage image);
  // Position of the first image stored under exactly `source`.
  std::optional<size_t> find(std::string_view source) const;
  // The object numbers the images take from `first` on: one per image, the
  // next one too for an image with an alpha plane.
  std::vector<int32_t> numbers(int32_t first) const;
  // Writes every image from `next` on and advances it past them.
  void write(pdf::Writer& writer, int32_t& next) const;
};

// Writes one image XObject: the samples as they are (a JPEG file with
// /DCTDecode), RGB or grey, 8 bits, with /SMask when `soft_mask` is given.
void write_xobject(pdf::Writer& writer, int32_t number, const zelvo::image::DecodedImage& image,
                   std::optional<int32_t> soft_mask);

}  // namespace zelvo::emit::image
