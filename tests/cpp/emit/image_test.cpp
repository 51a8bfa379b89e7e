/*
 * Checks how decoded images reach the PDF: the store keeps one entry per source and gives each
 * image one object number, or two when an alpha plane needs a soft mask. Painting turns an image
 * fragment's px rectangle into a pt transform plus a Do of the image's resource name, and image
 * watermarks are either centred or tiled. Full documents built through a resolver are read back
 * with qpdf and pikepdf. Helpers build the inputs: small decoded images, a PNG written by libpng,
 * a bare JPEG frame header, and a resolver over an in-memory map.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <limits>
#include <map>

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
  // Twelve bytes, three per pixel in row order; the alpha plane has one byte per pixel.
  DecodedImage d;
  d.rgb = true;
  d.width = 2;
  d.height = 2;
  d.data = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  if (with_alpha) d.alpha = std::vector<uint8_t>{255, 128, 0, 255};
  return d;
}

// One byte per pixel; with rgb left unset, the image is written as DeviceGray.
DecodedImage grey_image() {
  DecodedImage d;
  d.width = 3;
  d.height = 1;
  d.data = {0, 128, 255};
  return d;
}

Fragment image_fragment(std::string source, layout::fragment::Rect rect) {
  Fragment f;
  f.rect = rect;
  f.content = layout::fragment::Image{std::move(source), 2, 2, false, false, {}};
  return f;
}

// The second a.png is ignored, so the store holds three entries and a.png keeps its alpha plane.
emit::image::ImageStore store_of_three() {
  emit::image::ImageStore store;
  store.add("a.png", rgb_image(true));
  store.add("b.png", grey_image());
  store.add("a.png", grey_image());  // already stored: kept as first added
  store.add("c.png", rgb_image(false));
  return store;
}

}  // namespace

TEST(ImageStore, OneEntryPerSourceAndTwoNumbersForAlpha) {
  const auto store = store_of_three();
  ASSERT_EQ(store.images.size(), 3u);
  EXPECT_TRUE(store.images[0].image.rgb);
  EXPECT_EQ(store.find("b.png"), 1u);
  EXPECT_EQ(store.find("B.png"), std::nullopt);
  // a.png takes 10 and its soft mask 11, then b.png takes 12 and c.png 13.
  EXPECT_EQ(store.numbers(10), (std::vector<int32_t>{10, 12, 13}));
  // Starting one below the largest object number leaves no room for four numbers, so numbers()
  // panics.
  EXPECT_THROW(store.numbers(emit::pdf::kMaxObjectNumber - 1), error::Panic);
}

TEST(ImageStore, PlanCountsSoftMasksBeforeTheInformationDictionary) {
  emit::document::Counts counts;
  counts.pages = 1;
  counts.image_has_alpha = {true, false};
  // The image with alpha takes 5 and its mask 6, so the second image is 7 and the information
  // dictionary follows at 8.
  const auto plan = emit::document::make_plan(counts, {});
  EXPECT_EQ(plan.first_image, 5);
  EXPECT_EQ(plan.images, (std::vector<int32_t>{5, 7}));
  EXPECT_EQ(plan.info, 8);
}

TEST(ImageStore, PaintingDrawsStoredImagesOnly) {
  const auto store = store_of_three();
  const emit::fonts::FontStore fonts;
  // 750 is the page height in pt; rects are in px at 0.75 pt each.
  const emit::page::PaintContext context{&fonts, &store, 750, false};
  emit::pdf::Content content;
  emit::page::paint_content(content, image_fragment("b.png", {10, 20, 40, 30}), context);
  // The 40 × 30 px rect at (10, 20) becomes 30 × 22.5 pt at x 7.5, and y flips from the top: 750 −
  // (20 + 30) × 0.75 = 712.5. b.png is store entry 1, hence /Im1.
  EXPECT_EQ(content.data, "q\n30 0 0 22.5 7.5 712.5 cm\n/Im1 Do\nQ\n");
  content.data.clear();
  // A source that is missing from the store, or no store at all, paints nothing.
  emit::page::paint_content(content, image_fragment("unknown.png", {10, 20, 40, 30}), context);
  EXPECT_EQ(content.data, "");
  const emit::page::PaintContext without_store{&fonts, nullptr, 750, false};
  emit::page::paint_content(content, image_fragment("b.png", {10, 20, 40, 30}), without_store);
  EXPECT_EQ(content.data, "");
}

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
  // DCT data is written as it is, with its length, /DCTDecode and DeviceRGB; the grey image names
  // object 7 as its soft mask.
  EXPECT_NE(out.find("<< /Length 5 /Type /XObject /Subtype /Image /Width 640 /Height 480 /Filter /DCTDecode"
                     " /ColorSpace /DeviceRGB /BitsPerComponent 8 >>\nstream\n\xFF\xD8\xFF\xE0"),
            std::string::npos);
  EXPECT_NE(out.find("<< /Length 3 /Type /XObject /Subtype /Image /Width 3 /Height 1 /ColorSpace /DeviceGray"
                     " /BitsPerComponent 8 /SMask 7 0 R >>"),
            std::string::npos);
}

TEST(ImageStore, WrittenImagesReadBackAsTheirPixels) {
  const auto store = store_of_three();
  // A one-page file by hand: the page draws every stored image.
  emit::pdf::Writer writer;
  // Objects are laid out as catalog 1, page tree 2, page 3 and contents 4, with the images from 5
  // on.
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
  // The resource names Im0 to Im2 follow store order, which matches the names the painter emits.
  for (size_t j = 0; j < numbers.size(); ++j) page.key("Im" + std::to_string(j)).ref(numbers[j]);
  page.end_dict().end_dict().end_dict();
  writer.end_object();
  const emit::fonts::FontStore fonts;
  const emit::page::PaintContext context{&fonts, &store, 100, false};
  emit::pdf::Content content;
  // The canvas is 100 pt high; each 40 px square is 30 pt wide, and the three are placed side by
  // side.
  emit::page::paint_content(content, image_fragment("a.png", {0, 0, 40, 40}), context);
  emit::page::paint_content(content, image_fragment("b.png", {40, 0, 40, 40}), context);
  emit::page::paint_content(content, image_fragment("c.png", {80, 0, 40, 40}), context);
  writer.stream_object(4, content.data);
  int32_t next = 5;
  store.write(writer, next);
  // a.png and its mask take 5 and 6, b.png takes 7 and c.png 8, which leaves 9 as the next free
  // number.
  EXPECT_EQ(next, 9);
  const std::string pdf = std::move(writer).finish(1, std::nullopt);

  REQUIRE_TOOL("/usr/bin/qpdf");
  const std::string path = test::write_temp("images", pdf);
  EXPECT_EQ(test::qpdf_check(path), "");
  REQUIRE_PIKEPDF();
  // pikepdf decodes each image back to pixels; only Im0 has a soft mask, and it holds a.png's
  // alpha plane.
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

TEST(ImageWatermark, CentredTiledAndDegenerate) {
  emit::image::ImageStore store;
  DecodedImage tile = grey_image();
  tile.width = 100;  // 75 pt
  tile.height = 100;
  store.add("W", tile);
  emit::watermark::ImageWatermark mark{{'W'}, 0.5f, false};
  emit::pdf::Content content;
  // A 75 pt tile is centred on a 200 × 300 page at (200 − 75) / 2 = 62.5 and (300 − 75) / 2 =
  // 112.5; mark.data holds the bytes the store entry was keyed by.
  emit::watermark::draw_image(content, mark, store, 200, 300);
  EXPECT_EQ(content.data, "q\n75 0 0 75 62.5 112.5 cm\n/Im0 Do\nQ\n");

  content.data.clear();
  mark.tiled = true;
  // Tiled on a 150 × 100 page, tiles start at 0 and 75 in each direction, and the top row runs
  // past the page edge.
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
  // Every call below appends to the same content, so one empty check at the end covers all five.
  emit::watermark::draw_image(content, mark, empty_tile, 150, 100);
  emit::watermark::draw_image(content, mark, store, 0, 100);
  emit::watermark::draw_image(content, mark, store, std::numeric_limits<float>::infinity(), 100);
  emit::watermark::draw_image(content, mark, store, std::numeric_limits<float>::quiet_NaN(), 100);
  mark.data = {'X'};
  emit::watermark::draw_image(content, mark, store, 150, 100);
  EXPECT_EQ(content.data, "");
}

namespace {

// A PNG file of 8-bit RGBA pixels, written with libpng's simplified API.
std::vector<uint8_t> rgba_png(uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels) {
  // Writes in two passes: the first, with no buffer, only reports the size, and the second writes
  // into a buffer of that size. A row stride of 0 lets libpng use the packed RGBA stride. An empty
  // vector means that one of the passes failed.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) return {};
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

// The markers a JPEG decoder reads first: start of image, a baseline frame
// header with `components` components, end of image.
std::vector<uint8_t> jpeg_header(uint16_t width, uint16_t height, uint8_t components) {
  std::vector<uint8_t> out{0xFF, 0xD8, 0xFF, 0xC0};
  // The frame segment length counts itself, the precision, height, width and component count (8
  // bytes), plus 3 per component, so four components give 20.
  const uint16_t length = static_cast<uint16_t>(8 + 3 * components);
  out.insert(out.end(), {uint8_t(length >> 8), uint8_t(length), 8, uint8_t(height >> 8), uint8_t(height),
                         uint8_t(width >> 8), uint8_t(width), components});
  // Each component gets its id, sampling factors 0x11 and quantisation table 0; no scan data comes
  // before the end marker.
  for (uint8_t c = 1; c <= components; ++c) out.insert(out.end(), {c, 0x11, 0});
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// A complete 8 x 8 baseline JPEG of one colour (three components).
const std::vector<uint8_t> kSmallJpeg = {
    0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,
    0xFF, 0xDB, 0x00, 0x43, 0x00, 0x10, 0x0B, 0x0C, 0x0E, 0x0C, 0x0A, 0x10, 0x0E, 0x0D, 0x0E, 0x12, 0x11, 0x10, 0x13, 0x18,
    0x28, 0x1A, 0x18, 0x16, 0x16, 0x18, 0x31, 0x23, 0x25, 0x1D, 0x28, 0x3A, 0x33, 0x3D, 0x3C, 0x39, 0x33, 0x38, 0x37, 0x40,
    0x48, 0x5C, 0x4E, 0x40, 0x44, 0x57, 0x45, 0x37, 0x38, 0x50, 0x6D, 0x51, 0x57, 0x5F, 0x62, 0x67, 0x68, 0x67, 0x3E, 0x4D,
    0x71, 0x79, 0x70, 0x64, 0x78, 0x5C, 0x65, 0x67, 0x63, 0xFF, 0xDB, 0x00, 0x43, 0x01, 0x11, 0x12, 0x12, 0x18, 0x15, 0x18,
    0x2F, 0x1A, 0x1A, 0x2F, 0x63, 0x42, 0x38, 0x42, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63,
    0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63,
    0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0xFF, 0xC0,
    0x00, 0x11, 0x08, 0x00, 0x08, 0x00, 0x08, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xC4, 0x00,
    0x15, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,
    0xFF, 0xC4, 0x00, 0x14, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0xFF, 0xC4, 0x00, 0x15, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x04, 0x06, 0xFF, 0xC4, 0x00, 0x14, 0x11, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F,
    0x00, 0x90, 0x00, 0x8A, 0x87, 0xFF, 0xD9,
};

class MapResolver final : public zelvo::image::ImageResolver {
 public:
  // std::less<> lets find take a string_view without building a string.
  std::map<std::string, std::vector<uint8_t>, std::less<>> files;
  std::optional<std::span<const uint8_t>> resolve(std::string_view source) const override {
    auto it = files.find(source);
    if (it == files.end()) return std::nullopt;
    // The span views the map's vector, so it stays valid only while that entry exists and is
    // unchanged.
    return std::span<const uint8_t>(it->second);
  }
};

}  // namespace

TEST(ImageDocument, EachSourceOnceOnEveryPageAndUnknownOnesLeftOut) {
  MapResolver resolver;
  // Two pixels, opaque red and then blue with alpha 64, so the logo gets a soft mask.
  resolver.files["logo.png"] = rgba_png(2, 1, {255, 0, 0, 255, 0, 0, 255, 64});
  resolver.files["photo.jpg"] = kSmallJpeg;
  resolver.files["cmyk.jpg"] = jpeg_header(64, 48, 4);
  resolver.files["broken.png"] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0};
  ASSERT_FALSE(resolver.files["logo.png"].empty());
  std::vector<paginate::Page> pages;
  // Ten pages draw the logo; page 1 also draws the photo, the CMYK header, the broken PNG and a
  // missing source, in that order, so the missing one gets MCID 4.
  for (uint32_t n = 1; n <= 10; ++n) {
    auto page = test::page_of({image_fragment("logo.png", {10, 10, 40, 20})}, n);
    if (n == 1) {
      for (const char* other : {"photo.jpg", "cmyk.jpg", "broken.png", "missing.png"})
        page.body.push_back(image_fragment(other, {0, 100, 64, 48}));
    }
    pages.push_back(std::move(page));
  }
  emit::EmitOptions options;
  options.watermark = emit::watermark::ImageWatermark{resolver.files["logo.png"], 0.3f, false};
  options.pdf_ua = true;
  const std::string pdf = emit::document::build(pages, options, resolver);
  // Pages 3-22; no fonts; logo 23 and its mask 24, photo 25, the watermark
  // (keyed by its bytes, so stored apart from the same logo) 26 and 27;
  // info 28.
  EXPECT_NE(pdf.find("/XObject << /Im0 23 0 R /Im1 25 0 R /Im2 26 0 R >>"), std::string::npos);
  EXPECT_NE(test::object_text(pdf, 28).find("/Producer"), std::string::npos);
  // Object 4 is read as page 1's content. With a page height of 841.88983 pt, the logo at y 10 px
  // lands at 841.88983 − 30 × 0.75 = 819.38983, and the photo at y 100 px lands at 841.88983 − 148
  // × 0.75 = 730.88983.
  const std::string first = test::object_text(pdf, 4);
  EXPECT_NE(first.find("/Artifact BMC\nq\n/GSwm gs\nq\n1.5 0 0 0.75 296.88782 420.56992 cm\n/Im2 Do\nQ\nQ\nEMC"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("/P <</MCID 0>> BDC\nq\n30 0 0 15 7.5 819.38983 cm\n/Im0 Do\nQ\nEMC"), std::string::npos);
  EXPECT_NE(first.find("/P <</MCID 1>> BDC\nq\n48 0 0 36 0 730.88983 cm\n/Im1 Do\nQ\nEMC"), std::string::npos);
  // The images that were not stored still hold their MCIDs, with nothing drawn.
  EXPECT_NE(first.find("/P <</MCID 4>> BDC\nEMC"), std::string::npos) << first;

  REQUIRE_TOOL("/usr/bin/qpdf");
  const std::string path = test::write_temp("document_images", pdf);
  EXPECT_EQ(test::qpdf_check(path), "");
  REQUIRE_PIKEPDF();
  const auto& jpeg = resolver.files["photo.jpg"];
  // Every page shows one and the same XObject set, the logo's alpha 64 comes back in its soft
  // mask, and the photo's stored bytes equal the JPEG file byte for byte.
  EXPECT_EQ(test::pikepdf(path, R"(
from pikepdf import PdfImage
names = set()
for page in pdf.pages:
    names.add(tuple(sorted((k, v.objgen) for k, v in page.Resources.XObject.items())))
print(len(names))
logo = pdf.pages[0].Resources.XObject.Im0
print(list(PdfImage(logo).as_pil_image().getdata()), list(PdfImage(logo.SMask).as_pil_image().getdata()))
photo = pdf.pages[0].Resources.XObject.Im1
print(photo.Filter, photo.ColorSpace, int(photo.Width), int(photo.Height), photo.read_raw_bytes().hex())
)"),
            "1\n[(255, 0, 0), (0, 0, 255)] [255, 64]\n/DCTDecode /DeviceRGB 8 8 " + test::to_hex(jpeg) + "\n");
}

TEST(ImageDocument, NoImagesLeavesEveryXObjectDictionaryEmpty) {
  // A document built from this page alone stores no image, so its XObject dictionary is empty and
  // nothing is drawn.
  const std::string pdf = test::build({test::page_of({image_fragment("logo.png", {0, 0, 10, 10})})});
  EXPECT_NE(pdf.find("/XObject << >>"), std::string::npos);
  EXPECT_EQ(pdf.find(" Do\n"), std::string::npos);
}
