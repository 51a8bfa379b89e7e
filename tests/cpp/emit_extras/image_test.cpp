/*
 * Tests how decoded images become PDF XObjects. ImageStore keeps one entry per source, in the
 * order added, and hands out object numbers, two for an image with an alpha plane (image and soft
 * mask). The document plan reserves these numbers. paint_content draws a stored image by its store
 * index as /ImN, using the PaintContext's store and page height. Other tests write XObject
 * dictionaries, read a hand-built file back through pikepdf, and place centred or tiled image
 * watermarks.
 */
#include <gtest/gtest.h>

#include <limits>

#include "emit/image.hpp"
#include "emit/page.hpp"
#include "emit/pdf/writer.hpp"
#include "emit/watermark.hpp"
#include "error.hpp"
#include "support.hpp"

using namespace zelvo;
using layout::fragment::Fragment;
using zelvo::image::DecodedImage;

namespace {

// A 2 x 2 RGB image: red, green / blue, white; with an alpha plane when asked.
DecodedImage rgb_image(bool with_alpha) {
  DecodedImage d;
  d.rgb = true;
  d.width = 2;
  d.height = 2;
  d.data = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  // One alpha byte per pixel, in the same row order as the colour data.
  if (with_alpha) d.alpha = std::vector<uint8_t>{255, 128, 0, 255};
  return d;
}

// rgb is left false, so this is written as DeviceGray with one byte per pixel.
DecodedImage grey_image() {
  DecodedImage d;
  d.width = 3;
  d.height = 1;
  d.data = {0, 128, 255};
  return d;
}

// The Image's own 2 x 2 size does not decide the drawn size; paint_content scales to rect.
Fragment image_fragment(std::string source, layout::fragment::Rect rect) {
  Fragment f;
  f.rect = rect;
  f.content = layout::fragment::Image{std::move(source), 2, 2, false, false, {}};
  return f;
}

// The duplicate "a.png" is ignored, so the entries are a (with alpha), b and c, at indices 0, 1
// and 2.
emit::image::ImageStore store_of_three() {
  emit::image::ImageStore store;
  store.add("a.png", rgb_image(true));
  store.add("b.png", grey_image());
  store.add("a.png", grey_image());  // already stored: kept as first added
  store.add("c.png", rgb_image(false));
  return store;
}

}  // namespace

// Lookup is by exact source string and case-sensitive. numbers(10) gives a 10 with its mask on 11,
// then b 12 and c 13. A start near the limit raises Panic.
TEST(ImageStore, OneEntryPerSourceAndTwoNumbersForAlpha) {
  const auto store = store_of_three();
  ASSERT_EQ(store.images.size(), 3u);
  EXPECT_TRUE(store.images[0].image.rgb);
  EXPECT_EQ(store.find("b.png"), 1u);
  EXPECT_EQ(store.find("B.png"), std::nullopt);
  EXPECT_EQ(store.numbers(10), (std::vector<int32_t>{10, 12, 13}));
  EXPECT_THROW(store.numbers(emit::pdf::kMaxObjectNumber - 1), error::Panic);
}

// One page puts the first image at 5. The alpha image takes 5 and its mask 6, the next image 7,
// and the information dictionary follows at 8.
TEST(ImageStore, PlanCountsSoftMasksBeforeTheInformationDictionary) {
  emit::document::Counts counts;
  counts.pages = 1;
  counts.image_has_alpha = {true, false};
  const auto plan = emit::document::make_plan(counts, {});
  EXPECT_EQ(plan.first_image, 5);
  EXPECT_EQ(plan.images, (std::vector<int32_t>{5, 7}));
  EXPECT_EQ(plan.info, 8);
}

// The rect is in CSS pixels scaled by 0.75 and flipped against the page height 750. 40 x 30
// becomes 30 x 22.5, x 10 becomes 7.5, and y becomes 750 - (20 + 30) * 0.75 = 712.5. b.png is
// store index 1, hence /Im1.
TEST(ImageStore, PaintingDrawsStoredImagesOnly) {
  const auto store = store_of_three();
  const emit::fonts::FontStore fonts;
  const emit::page::PaintContext context{&fonts, &store, 750, false};
  emit::pdf::Content content;
  emit::page::paint_content(content, image_fragment("b.png", {10, 20, 40, 30}), context);
  EXPECT_EQ(content.data, "q\n30 0 0 22.5 7.5 712.5 cm\n/Im1 Do\nQ\n");
  content.data.clear();
  // An unknown source or a null store paints nothing, leaving the content empty.
  emit::page::paint_content(content, image_fragment("unknown.png", {10, 20, 40, 30}), context);
  EXPECT_EQ(content.data, "");
  const emit::page::PaintContext without_store{&fonts, nullptr, 750, false};
  emit::page::paint_content(content, image_fragment("b.png", {10, 20, 40, 30}), without_store);
  EXPECT_EQ(content.data, "");
}

// JPEG bytes are copied unchanged under /DCTDecode with their own length. A mask number adds
// /SMask to the dictionary.
TEST(ImageStore, XObjectDictionaries) {
  emit::pdf::Writer writer;
  DecodedImage jpeg;
  jpeg.dct = true;
  jpeg.rgb = true;
  jpeg.width = 640;
  jpeg.height = 480;
  jpeg.data = {0xFF, 0xD8, 0xFF, 0xE0, 0x00};
  emit::image::write_xobject(writer, 1, jpeg, std::nullopt);
  emit::image::write_xobject(writer, 2, grey_image(), 7);
  const std::string out = std::move(writer).finish(1, std::nullopt);
  EXPECT_NE(out.find("<< /Length 5 /Type /XObject /Subtype /Image /Width 640 /Height 480 /Filter /DCTDecode"
                     " /ColorSpace /DeviceRGB /BitsPerComponent 8 >>\nstream\n\xFF\xD8\xFF\xE0"),
            std::string::npos);
  EXPECT_NE(out.find("<< /Length 3 /Type /XObject /Subtype /Image /Width 3 /Height 1 /ColorSpace /DeviceGray"
                     " /BitsPerComponent 8 /SMask 7 0 R >>"),
            std::string::npos);
}

// Objects 1 to 4 are written by hand, so the store starts at 5: a takes 5 with its mask on 6, b
// takes 7 and c takes 8, leaving next at 9. The /ImN names use store indices, matching what
// paint_content emits.
TEST(ImageStore, WrittenImagesReadBackAsTheirPixels) {
  const auto store = store_of_three();
  // A one-page file by hand: the page draws every stored image.
  emit::pdf::Writer writer;
  writer.begin_object(1).begin_dict().key("Type").name("Catalog").key("Pages").ref(2).end_dict();
  writer.end_object();
  writer.begin_object(2).begin_dict().key("Type").name("Pages").key("Kids").begin_array().ref(3).end_array()
      .key("Count").integer(1).end_dict();
  writer.end_object();
  const auto numbers = store.numbers(5);
  auto page = writer.begin_object(3);
  page.begin_dict().key("Type").name("Page").key("Parent").ref(2).key("MediaBox").begin_array().integer(0)
      .integer(0).integer(100).integer(100).end_array().key("Contents").ref(4).key("Resources").begin_dict()
      .key("XObject").begin_dict();
  for (size_t j = 0; j < numbers.size(); ++j) page.key("Im" + std::to_string(j)).ref(numbers[j]);
  page.end_dict().end_dict().end_dict();
  writer.end_object();
  const emit::fonts::FontStore fonts;
  const emit::page::PaintContext context{&fonts, &store, 100, false};
  emit::pdf::Content content;
  emit::page::paint_content(content, image_fragment("a.png", {0, 0, 40, 40}), context);
  emit::page::paint_content(content, image_fragment("b.png", {40, 0, 40, 40}), context);
  emit::page::paint_content(content, image_fragment("c.png", {80, 0, 40, 40}), context);
  writer.stream_object(4, content.data);
  int32_t next = 5;
  store.write(writer, next);
  EXPECT_EQ(next, 9);
  const std::string pdf = std::move(writer).finish(1, std::nullopt);

  REQUIRE_TOOL("/usr/bin/qpdf");
  const std::string path = test::write_temp("images", pdf);
  EXPECT_EQ(test::qpdf_check(path), "");
  REQUIRE_PIKEPDF();
  // Pixels and the soft mask must survive the round trip exactly, and only a.png has a mask.
  EXPECT_EQ(test::pikepdf(path, R"(
from pikepdf import PdfImage
xobjects = pdf.pages[0].Resources.XObject
for name in sorted(xobjects.keys()):
    image = PdfImage(xobjects[name])
    smask = xobjects[name].get('/SMask')
    print(name, image.mode, list(image.as_pil_image().getdata()),
          None if smask is None else list(PdfImage(smask).as_pil_image().getdata()))
)"),
            "/Im0 RGB [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)] [255, 128, 0, 255]\n"
            "/Im1 L [0, 128, 255] None\n"
            "/Im2 RGB [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)] None\n");
}

// A 100 px tile is 75 pt. Centred on 200 x 300, it sits at (200 - 75) / 2 = 62.5 and (300 - 75) /
// 2 = 112.5. The mark's bytes {'W'} select the store entry added as "W".
TEST(ImageWatermark, CentredTiledAndDegenerate) {
  emit::image::ImageStore store;
  DecodedImage tile = grey_image();
  tile.width = 100;  // 75 pt
  tile.height = 100;
  store.add("W", tile);
  emit::watermark::ImageWatermark mark{{'W'}, 0.5f, false};
  emit::pdf::Content content;
  emit::watermark::draw_image(content, mark, store, 200, 300);
  EXPECT_EQ(content.data, "q\n75 0 0 75 62.5 112.5 cm\n/Im0 Do\nQ\n");

  content.data.clear();
  mark.tiled = true;
  // Tiling 150 x 100 starts at 0 and steps by 75, giving two columns and two rows; the second row
  // at y 75 runs past the 100 pt height.
  emit::watermark::draw_image(content, mark, store, 150, 100);
  EXPECT_EQ(content.data,
            "q\n75 0 0 75 0 0 cm\n/Im0 Do\nQ\nq\n75 0 0 75 75 0 cm\n/Im0 Do\nQ\n"
            "q\n75 0 0 75 0 75 cm\n/Im0 Do\nQ\nq\n75 0 0 75 75 75 cm\n/Im0 Do\nQ\n");

  // Nothing for a zero-size tile, a page that is not positive or finite, or
  // bytes that were never stored.
  emit::image::ImageStore empty_tile;
  DecodedImage zero = grey_image();
  zero.width = 0;
  empty_tile.add("W", zero);
  content.data.clear();
  emit::watermark::draw_image(content, mark, empty_tile, 150, 100);
  emit::watermark::draw_image(content, mark, store, 0, 100);
  emit::watermark::draw_image(content, mark, store, std::numeric_limits<float>::infinity(), 100);
  emit::watermark::draw_image(content, mark, store, std::numeric_limits<float>::quiet_NaN(), 100);
  // Bytes that match no stored entry are the last of the cases that draw nothing.
  mark.data = {'X'};
  emit::watermark::draw_image(content, mark, store, 150, 100);
  EXPECT_EQ(content.data, "");
}
