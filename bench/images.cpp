// Lays out 2000 table-like rows, each with a product thumbnail (PNG or JPEG)
// and a box with a background image, with a resolver that serves them, and
// the same rows with no images, to show what resolving and probing cost.
#include <png.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "error.hpp"
#include "image.hpp"
#include "layout/layout.hpp"
#include "style/cascade.hpp"
#include "text/registry.hpp"

using namespace zelvo;
using style::cascade::ComputedStyle;
using style::cascade::StyledElement;
using style::cascade::StyledNode;
using Bytes = std::vector<uint8_t>;

namespace {

// libpng write callback that appends each chunk of output to the Bytes vector passed as the io
// pointer.
void collect(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void no_flush(png_structp) {}

// Keeps the setjmp frame around just the writing steps. A libpng error jumps back with a nonzero
// value, and the function returns false.
bool encode(png_structp png, png_infop info, uint32_t size, Bytes* out, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, collect, no_flush);
  png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

// Every row pointer aliases one row of 0x80 bytes, so the image is a single flat colour of size x
// size pixels.
Bytes square_png(uint32_t size) {
  Bytes row(size_t{size} * 4, 0x80);
  std::vector<png_bytep> rows(size, row.data());
  Bytes out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  // A failed encode returns an empty vector.
  if (!encode(p, info, size, &out, rows.data())) out.clear();
  png_destroy_write_struct(&p, &info);
  return out;
}

// Height is written before width, each as a big-endian 16-bit value (1200 becomes 0x04 0xB0). The
// 17 is the segment length: 2 length bytes + 1 precision + 4 size bytes + 1 component count + 3
// components of 3 bytes. No image data follows.
Bytes jpeg_header(uint16_t width, uint16_t height) {
  Bytes b = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 17, 8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8),
             uint8_t(width), 3};
  for (uint8_t c = 1; c <= 3; ++c) b.insert(b.end(), {c, 0x11, 0});
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

// Resolver backed by an in-memory map. std::less<> lets find take the string_view without building
// a string. The returned span points into the stored vector.
class Files final : public image::ImageResolver {
 public:
  std::map<std::string, Bytes, std::less<>> files;
  std::optional<std::span<const uint8_t>> resolve(std::string_view source) const override {
    auto it = files.find(source);
    if (it == files.end()) return std::nullopt;
    return std::span<const uint8_t>(it->second);
  }
};

StyledNode element(std::string tag, ComputedStyle style, std::vector<StyledNode> children,
                   std::vector<node::Attr> attrs = {}) {
  StyledElement e;
  e.tag = node::ElementTag::html(std::move(tag));
  style.emplace("font-size", "12px");
  e.style = std::move(style);
  e.children = std::move(children);
  e.attrs = std::move(attrs);
  return StyledNode{std::move(e)};
}

// Times only layout_with_images at width 718. It then walks the fragment tree with an explicit
// stack, untimed, and counts the fragments that have an image.
double run_ms(const std::vector<StyledNode>& nodes, const text::registry::FontRegistry& fonts,
              const layout::ImageSettings& settings, size_t& images_out) {
  error::Diagnostics diagnostics;
  const auto start = std::chrono::steady_clock::now();
  const auto root = layout::layout_with_images(nodes, fonts, settings, diagnostics, 718);
  const auto stop = std::chrono::steady_clock::now();
  images_out = 0;
  std::vector<const layout::fragment::Fragment*> work{&root};
  while (!work.empty()) {
    const auto* f = work.back();
    work.pop_back();
    if (f->image()) ++images_out;
    for (const auto& c : f->children) work.push_back(&c);
  }
  return std::chrono::duration<double, std::milli>(stop - start).count();
}

}  // namespace

int main() {
  Files files;
  files.files["thumb.png"] = square_png(64);
  files.files["photo.jpg"] = jpeg_header(1200, 800);
  files.files["paper.png"] = square_png(8);
  const auto fonts = text::registry::FontRegistry::new_();

  std::vector<StyledNode> rows;
  for (int i = 0; i < 2000; ++i) {
    // Odd rows use the PNG thumbnail and even rows the JPEG, so there are 1000 of each.
    const std::string src = i % 2 ? "thumb.png" : "photo.jpg";
    rows.push_back(element(
        "div", {{"background-image", "url(paper.png)"}, {"padding", "4px"}},
        {element("img", {{"width", "48px"}, {"float", "left"}}, {}, {{"src", src}, {"alt", "item"}}),
         element("p", {}, {StyledNode{StyledNode::Text{"Item " + std::to_string(i) + " in stock"}}})}));
  }

  const image::NoImages none;
  size_t shown = 0;
  // The first pass warms the shaping caches for both timings.
  run_ms(rows, fonts, {std::nullopt, &none}, shown);
  const double without = run_ms(rows, fonts, {std::nullopt, &none}, shown);
  // The count is saved because the next run overwrites `shown`.
  const size_t shown_without = shown;
  // This run differs from the one above in both settings fields: the first value and the resolver.
  const double with = run_ms(rows, fonts, {1000.0f, &files}, shown);
  std::printf("2000 rows without images: %.1f ms (%zu image fragments)\n", without, shown_without);
  std::printf("2000 rows with a thumbnail and a background each: %.1f ms (%zu image fragments)\n", with, shown);
  return 0;
}
