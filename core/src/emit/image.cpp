/*
 * Collects the distinct images the pages draw, keyed by source text, and writes them as image
 * XObjects. collect walks the fragment trees, and record resolves and decodes a source only when
 * no image is stored under it yet. numbers and write assign object numbers the same way, one per
 * image plus one for an alpha mask, so from the same start numbers gives the numbers write will
 * use.
 */
#include "emit/image.hpp"

#include "error.hpp"

namespace zelvo::emit::image {

namespace {

// Views the samples as characters for the writer.
std::string_view bytes_of(const std::vector<uint8_t>& data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Object numbers must lie in 1..kMaxObjectNumber; anything else panics.
int32_t checked(int64_t number) {
  if (number < 1 || number > pdf::kMaxObjectNumber) error::panic("indirect reference out of valid range");
  return static_cast<int32_t>(number);
}

}  // namespace

ImageStore ImageStore::collect(std::span<const paginate::Page> pages, const zelvo::image::ImageResolver& resolver) {
  ImageStore store;
  for (const auto& page : pages) {
    for (const auto* list : {&page.body, &page.header, &page.footer, &page.footnotes})
      for (const auto& f : *list) store.collect_fragment(f, resolver);
  }
  return store;
}

void ImageStore::collect_fragment(const layout::fragment::Fragment& fragment,
                                  const zelvo::image::ImageResolver& resolver) {
  // Children are pushed in reverse so that images are recorded in pre-order, and the first
  // occurrence fixes each image's position.
  std::vector<const layout::fragment::Fragment*> stack{&fragment};
  while (!stack.empty()) {
    const auto* f = stack.back();
    stack.pop_back();
    if (const auto* image = f->image()) record(image->source, resolver);
    for (auto it = f->children.rbegin(); it != f->children.rend(); ++it) stack.push_back(&*it);
  }
}

// The check comes before resolving, so a stored source is not resolved again. A source that fails
// to resolve or decode is not stored, so a later fragment naming it tries again.
void ImageStore::record(std::string_view source, const zelvo::image::ImageResolver& resolver) {
  if (find(source)) return;
  if (const auto bytes = resolver.resolve(source)) record_bytes(source, *bytes);
}

void ImageStore::record_bytes(std::string_view source, std::span<const uint8_t> bytes) {
  if (find(source)) return;
  if (auto decoded = zelvo::image::decode(bytes)) images.push_back({std::string(source), std::move(*decoded)});
}

void ImageStore::add(std::string_view source, zelvo::image::DecodedImage image) {
  if (find(source)) return;
  images.push_back({std::string(source), std::move(image)});
}

std::optional<size_t> ImageStore::find(std::string_view source) const {
  for (size_t j = 0; j < images.size(); ++j)
    if (images[j].source == source) return j;
  return std::nullopt;
}

std::vector<int32_t> ImageStore::numbers(int32_t first) const {
  std::vector<int32_t> out;
  out.reserve(images.size());
  // The counter is 64-bit, so a number past the int32 range reaches checked and panics instead of
  // wrapping. With first 10 and images [with alpha, without], the result is {10, 12}.
  int64_t next = first;
  for (const auto& used : images) {
    out.push_back(checked(next));
    next += used.image.alpha ? 2 : 1;
  }
  return out;
}

void ImageStore::write(pdf::Writer& writer, int32_t& next) const {
  for (const auto& used : images) {
    const auto& image = used.image;
    const int32_t number = checked(next);
    std::optional<int32_t> mask;
    if (image.alpha) mask = checked(int64_t{number} + 1);
    // With a mask, next moves past it: number 10 with alpha gives mask 11 and next 12.
    next = mask.value_or(number) + 1;  // at most the largest int32
    write_xobject(writer, number, image, mask);
    if (mask) {
      // The alpha plane is written as an 8-bit DeviceGray image of the same size, with no filter.
      auto w = writer.begin_stream(*mask, image.alpha->size());
      w.key("Type").name("XObject").key("Subtype").name("Image");
      w.key("Width").integer(image.width).key("Height").integer(image.height);
      w.key("ColorSpace").name("DeviceGray").key("BitsPerComponent").integer(8);
      writer.end_stream(bytes_of(*image.alpha));
    }
  }
}

void write_xobject(pdf::Writer& writer, int32_t number, const zelvo::image::DecodedImage& image,
                   std::optional<int32_t> soft_mask) {
  auto w = writer.begin_stream(number, image.data.size());
  w.key("Type").name("XObject").key("Subtype").name("Image");
  w.key("Width").integer(image.width).key("Height").integer(image.height);
  if (image.dct) w.key("Filter").name("DCTDecode");
  w.key("ColorSpace").name(image.rgb ? "DeviceRGB" : "DeviceGray").key("BitsPerComponent").integer(8);
  if (soft_mask) w.key("SMask").ref(*soft_mask);
  writer.end_stream(bytes_of(image.data));
}

}  // namespace zelvo::emit::image
