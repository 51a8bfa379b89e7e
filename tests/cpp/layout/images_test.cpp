// Images in layout: replaced "img" boxes sized from CSS and the intrinsic
// size, the 60 % page-body cap, and background and mask images of boxes,
// with a resolver that serves images built here.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "layout/helpers.hpp"
#include "layout/imgsize.hpp"

using namespace layout_test;
using zelvo::image::ImageInfo;
using zelvo::layout::ImageSettings;
using zelvo::layout::fragment::Image;
using zelvo::layout::value::BoxStyle;
using zelvo::layout::value::LengthPct;
using zelvo::layout::value::Rgba;
namespace imgsize = zelvo::layout::imgsize;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- image files ----

void collect(png_structp png, png_bytep data, size_t length) {
  // png_get_io_ptr returns the pointer given to png_set_write_fn, here the output buffer, and each
  // chunk that libpng writes is appended to it.
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// The output is held in memory, so there is nothing to flush.
void no_flush(png_structp) {}

// Only trivially destructible locals: a libpng error jumps back here.
bool encode_png(png_structp png, png_infop info, uint32_t width, uint32_t height, int color_type, Bytes* out,
                png_bytepp rows) {
  // On a libpng error, control jumps back here with a nonzero value and the encoder reports false;
  // the first pass returns 0 and goes on.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, collect, no_flush);
  png_set_IHDR(png, info, width, height, 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

// A blank 8-bit PNG, RGBA when `alpha`, else grey.
Bytes png(uint32_t width, uint32_t height, bool alpha = false) {
  // Grey needs one byte per pixel and RGBA four, all at bit depth 8.
  const int color_type = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_GRAY;
  // The width is widened to size_t before the multiply. A 400 px RGBA row takes 1600 bytes, all
  // zero.
  Bytes row(size_t{width} * (alpha ? 4 : 1), 0);
  // Every row pointer shares the one zeroed row, so a single buffer serves the whole image.
  std::vector<png_bytep> rows(height, row.data());
  Bytes out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  const bool ok = encode_png(p, info, width, height, color_type, &out, rows.data());
  // Both structs are freed whether encoding succeeded or not.
  png_destroy_write_struct(&p, &info);
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
  // on failure the partial bytes are still returned.
  EXPECT_TRUE(ok);
  return out;
}

// Start of image, a baseline frame header of three components, end of image.
Bytes jpeg(uint16_t width, uint16_t height) {
  // The segment length is 17: 2 length bytes, 1 precision byte, 2 each for height and width, 1
  // component count, and 3 components of 3 bytes each. Height and width are stored big-endian.
  Bytes b = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 17, 8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8),
             uint8_t(width), 3};
  // Each component has id c, 1x1 sampling, and quantisation table 0.
  for (uint8_t c = 1; c <= 3; ++c) b.insert(b.end(), {c, 0x11, 0});
  // There is no scan data, so the 640 by 480 size can only be read from the frame header.
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

// Serves the images it holds by source text.
class TestImages final : public zelvo::image::ImageResolver {
 public:
  // The transparent std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, Bytes, std::less<>> files;
  std::optional<std::span<const uint8_t>> resolve(std::string_view source) const override {
    auto it = files.find(source);
    if (it == files.end()) return std::nullopt;
    // The span views bytes that the map owns. The resolver is a static, so they outlive every
    // layout.
    return std::span<const uint8_t>(it->second);
  }
};

const TestImages& images() {
  // A lambda fills the resolver once, and all tests share it.
  static const TestImages resolver = [] {
    TestImages r;
    r.files["wide.png"] = png(400, 200, true);
    r.files["tall.png"] = png(200, 800);
    r.files["photo.jpg"] = jpeg(640, 480);
    r.files["icon.png"] = png(16, 16, true);
    // Cut to 20 bytes: the 8-byte signature stays, but the header chunk after it is incomplete, so
    // the data looks like a PNG and cannot be read.
    r.files["broken.png"] = [] { Bytes b = png(400, 200); b.resize(20); return b; }();
    // Plain text bytes that are not in any image format.
    r.files["text.txt"] = Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    return r;
  }();
  return resolver;
}

// The room defaults to 300 px, unlike the 600 of lay_out. Leaving page_body_height empty turns off
// the 60 % cap.
Laid lay_out_images(const std::vector<StyledNode>& nodes, float width = 300,
                    std::optional<float> page_body_height = std::nullopt) {
  Laid out;
  // The settings hold a pointer to the static resolver.
  const ImageSettings settings{page_body_height, &images()};
  out.root = zelvo::layout::layout_with_images(nodes, fonts(), settings, out.diagnostics, width);
  return out;
}

StyledNode img(std::string src, ComputedStyle style = {}, std::vector<zelvo::node::Attr> extra = {}) {
  // src is put first, ahead of any attributes the caller passes.
  extra.insert(extra.begin(), {"src", std::move(src)});
  return el("img", std::move(style), {}, std::move(extra));
}

// ---- sizing ----

struct SizeCase {
  const char* name;
  ImageInfo info;
  LengthPct width, height, max_width = {}, max_height = {};
  float available;
  std::optional<float> body;
  // A value above 0 marks a definite basis for percentage heights, and 0 marks none.
  float height_basis;
  float used_width, used_height;
};

TEST(ImageSizing, WidthHeightProportionsAndCaps) {
  const auto px = LengthPct::from_px;
  const auto pct = LengthPct::from_pct;
  const LengthPct none;
  // Worked examples: 400x200 in a 300 room scales by 0.75 to 300x150; 600x100 given in a 300 room
  // scales by one half to 300x50; 200x800 with a 1000 body is capped at 600 high and so 150 wide;
  // 800x800 with a 400 body is capped at 240 square; a max-width of 20 % of 300 gives 60x30.
  const SizeCase cases[] = {
      {"intrinsic size scaled into the room", {400, 200}, none, none, none, none, 300, {}, 0, 300, 150},
      {"intrinsic size when it fits", {400, 200}, none, none, none, none, 500, {}, 0, 400, 200},
      {"width only keeps the proportions", {400, 200}, px(100), none, none, none, 300, {}, 0, 100, 50},
      {"height only keeps the proportions", {400, 200}, none, px(50), none, none, 300, {}, 0, 100, 50},
      {"both given", {400, 200}, px(100), px(100), none, none, 300, {}, 0, 100, 100},
      {"percentage width of the room", {400, 200}, pct(50), none, none, none, 300, {}, 0, 150, 75},
      {"calc width", {400, 200}, LengthPct::calc(10, 20), none, none, none, 300, {}, 0, 50, 25},
      {"both given, too wide: scaled alike", {400, 200}, px(600), px(100), none, none, 300, {}, 0, 300, 50},
      {"60 % of the page body", {200, 800}, none, none, none, none, 300, 1000.0f, 0, 150, 600},
      {"page body cap and room together", {800, 800}, none, none, none, none, 300, 400.0f, 0, 240, 240},
      {"percentage height without a basis is auto", {400, 200}, none, pct(50), none, none, 300, {}, 0, 300, 150},
      {"percentage height of its basis", {400, 200}, none, pct(50), none, none, 300, {}, 100, 100, 50},
      {"max-width in px", {400, 200}, none, none, px(100), none, 300, {}, 0, 100, 50},
      {"max-width in percent", {400, 200}, none, none, pct(20), none, 300, {}, 0, 60, 30},
      {"max-width larger than the image", {400, 200}, none, none, px(1000), none, 500, {}, 0, 400, 200},
      {"max-height in px", {400, 200}, none, none, none, px(40), 300, {}, 0, 80, 40},
      {"zero intrinsic width, width given", {0, 50}, px(100), none, none, none, 300, {}, 0, 100, 100},
      {"zero intrinsic height, height given", {50, 0}, none, px(30), none, none, 300, {}, 0, 30, 30},
      {"zero intrinsic width, nothing given", {0, 50}, none, none, none, none, 300, {}, 0, 0, 50},
      {"negative width counts as 0", {400, 200}, px(-100), none, none, none, 300, {}, 0, 0, 0},
      {"no room at all: unscaled", {400, 200}, none, none, none, none, 0, {}, 0, 400, 200},
  };
  for (const auto& c : cases) {
    BoxStyle style;
    style.width = c.width;
    style.height = c.height;
    style.max_width = c.max_width;
    style.max_height = c.max_height;
    // The fields, in order, are: whether a basis exists, the basis, the page body height, the box
    // style, and the available width.
    const auto sized = imgsize::size_replaced(
        "a.png", c.info, {c.height_basis > 0, c.height_basis, c.body, style, c.available});
    EXPECT_FLOAT_EQ(sized.used_width, c.used_width) << c.name;
    EXPECT_FLOAT_EQ(sized.used_height, c.used_height) << c.name;
    // The intrinsic size and the source pass through unchanged; only the used size is computed.
    EXPECT_EQ(sized.width, c.info.width) << c.name;
    EXPECT_EQ(sized.height, c.info.height) << c.name;
    EXPECT_EQ(sized.source, "a.png") << c.name;
  }
}

TEST(ImageSizing, ExtremeSizesStayFinite) {
  const float huge = std::numeric_limits<float>::max();
  BoxStyle style;
  style.width = LengthPct::from_px(huge);
  // A tall image whose proportional height would overflow f32.
  auto sized = imgsize::size_replaced("a.png", {1, 1000000}, {false, 0, std::nullopt, style, 0});
  EXPECT_FLOAT_EQ(sized.used_width, huge);
  EXPECT_FLOAT_EQ(sized.used_height, huge);
  // With a 1000 px body, the height is capped at 600.
  sized = imgsize::size_replaced("a.png", {1, 1000000}, {false, 0, 1000.0f, style, 300});
  EXPECT_TRUE(std::isfinite(sized.used_width));
  EXPECT_FLOAT_EQ(sized.used_height, 600);
  style.width = LengthPct::from_pct(huge);
  // A huge percentage is limited to the 300 px room, and a square image gives 300 by 300.
  sized = imgsize::size_replaced("a.png", {4294967295u, 4294967295u}, {false, 0, std::nullopt, style, 300});
  EXPECT_FLOAT_EQ(sized.used_width, 300);
  EXPECT_FLOAT_EQ(sized.used_height, 300);
  style.width = LengthPct::from_px(std::nanf(""));
  // A NaN width, body and room give a size of 0 by 0.
  sized = imgsize::size_replaced("a.png", {400, 200}, {false, 0, std::nanf(""), style, std::nanf("")});
  EXPECT_EQ(sized.used_width, 0);
  EXPECT_EQ(sized.used_height, 0);
}

// ---- replaced images in the flow ----

TEST(ReplacedImage, IsOneImageFragmentWithItsAltTextAndRole) {
  // The padding and border must not change the 300 by 150 result below.
  const auto laid = lay_out_images({img("wide.png", {{"padding", "10px"}, {"border", "2px solid red"}},
                                        {{"alt", "Company logo"}})});
  ASSERT_EQ(laid.root.children.size(), 1u);
  const Fragment& f = laid.root.children[0];
  const Image* image = f.image();
  ASSERT_NE(image, nullptr) << zelvo::layout::dump::to_text(laid.root);
  EXPECT_EQ(image->source, "wide.png");
  EXPECT_EQ(image->width, 400u);
  EXPECT_EQ(image->height, 200u);
  EXPECT_TRUE(image->has_alpha);
  EXPECT_FALSE(image->mask);
  // Padding and borders are neither added nor drawn.
  EXPECT_EQ(f.rect, (zelvo::layout::fragment::Rect{0, 0, 300, 150}));
  EXPECT_EQ(laid.root.rect.height, 150);
  EXPECT_EQ(f.alt, "Company logo");
  EXPECT_EQ(f.role, 10);
  // A source_id of 0 would mean the fragment is tied to no element.
  EXPECT_NE(f.source_id, 0u);
  EXPECT_TRUE(f.children.empty());
  EXPECT_FALSE(f.xref.link);
}

TEST(ReplacedImage, CarriesTheBreakRulesOfItsStyleAndAnEmptyAltWhenItHasNone) {
  const auto laid = lay_out_images({img("photo.jpg", {{"break-before", "page"}, {"position", "relative"}})});
  const Fragment& f = laid.root.children.at(0);
  ASSERT_NE(f.image(), nullptr);
  EXPECT_EQ(f.image()->width, 640u);
  EXPECT_FALSE(f.image()->has_alpha);
  EXPECT_EQ(f.rect.width, 300);
  // 640x480 scaled to the 300 px room: 480 * 300 / 640 = 225.
  EXPECT_EQ(f.rect.height, 225);
  EXPECT_EQ(f.break_before, 2);
  EXPECT_TRUE(f.positioned);
  EXPECT_EQ(f.alt, std::string());
}

TEST(ReplacedImage, UnknownOrUnreadableImagesAreOrdinaryBoxes) {
  // Three ways to fail: not known to the resolver, a truncated PNG, and bytes that are not an
  // image.
  for (const char* src : {"missing.png", "broken.png", "text.txt"}) {
    const auto laid = lay_out_images({img(src, {}, {{"alt", "x"}})});
    const Fragment& f = laid.root.children.at(0);
    EXPECT_NE(f.decoration(), nullptr) << src;
    EXPECT_EQ(f.rect.width, 300) << src;
    // Such a box takes the full 300 px width but is 0 high, and its alt text is dropped.
    EXPECT_EQ(f.rect.height, 0) << src;
    EXPECT_FALSE(f.alt) << src;
  }
  // The entry point without images never shows one.
  const auto laid = lay_out({img("wide.png")}, 300);
  EXPECT_NE(laid.root.children.at(0).decoration(), nullptr);
}

TEST(ReplacedImage, CappedAtSixtyPercentOfThePageBody) {
  // 200x800 fits the 300 px room, but the cap is 60 % of 1000, which is 600 high, and so 150 wide.
  const auto laid = lay_out_images({img("tall.png")}, 300, 1000.0f);
  const Fragment& f = laid.root.children.at(0);
  ASSERT_NE(f.image(), nullptr);
  EXPECT_EQ(f.rect.width, 150);
  EXPECT_EQ(f.rect.height, 600);
  // Without a page body only the room counts.
  EXPECT_EQ(lay_out_images({img("tall.png")}, 300).root.children.at(0).rect.height, 800);
}

TEST(ReplacedImage, PercentageHeightNeedsADefiniteBasis) {
  // A static parent of auto height gives no basis: the height is auto.
  auto laid = lay_out_images({el("div", {}, {img("wide.png", {{"height", "50%"}})})});
  // With the height treated as auto, 400x200 scales to the room: 300x150.
  EXPECT_EQ(laid.root.children.at(0).children.at(0).rect.height, 150);
  // A parent of definite height does.
  laid = lay_out_images({el("div", {{"height", "100px"}}, {img("wide.png", {{"height", "50%"}})})});
  // 50 % of 100 px is 50 px, and the 2:1 ratio then gives 100 px of width.
  EXPECT_EQ(laid.root.children.at(0).children.at(0).rect.height, 50);
  EXPECT_EQ(laid.root.children.at(0).children.at(0).rect.width, 100);
  // An absolutely positioned image takes its containing block's height.
  laid = lay_out_images({el("div", {{"position", "relative"}, {"height", "400px"}},
                            {img("wide.png", {{"position", "absolute"}, {"height", "50%"}, {"top", "0"}})})});
  const Fragment& f = laid.root.children.at(0).children.at(0);
  ASSERT_NE(f.image(), nullptr);
  EXPECT_EQ(f.rect.height, 150);  // 200 high, then scaled to the 300 px room
}

TEST(ReplacedImage, SitsInsideItsMarginsAndIsCentredByAutoMargins) {
  const auto laid = lay_out_images(
      {img("icon.png", {{"margin", "8px auto"}}), img("icon.png", {{"width", "32px"}, {"margin-left", "10px"}})});
  const Fragment& first = laid.root.children.at(0);
  // The 16 px icon is centred in 300 px at (300 - 16) / 2 = 142, below its 8 px top margin.
  EXPECT_EQ(first.rect, (zelvo::layout::fragment::Rect{142, 8, 16, 16}));
  const Fragment& second = laid.root.children.at(1);
  // The second image starts at 8 + 16 + 8 = 32. A width of 32 px gives a 32 px height from the
  // square ratio.
  EXPECT_EQ(second.rect, (zelvo::layout::fragment::Rect{10, 32, 32, 32}));
}

TEST(ReplacedImage, InlineImagesAreAtomsOnTheLine) {
  const auto inline_img = [](ComputedStyle style) {
    style.emplace("display", "inline");
    return img("icon.png", std::move(style), {{"alt", "i"}});
  };
  const auto laid = lay_out_images({el("p", {}, {text("a "), inline_img({}), text(" b")})});
  const Fragment& p = laid.root.children.at(0);
  const Fragment* image = nullptr;
  for (const auto& c : p.children)
    if (c.image()) image = &c;
  ASSERT_NE(image, nullptr) << zelvo::layout::dump::to_text(laid.root);
  EXPECT_EQ(image->rect.width, 16);
  EXPECT_EQ(image->rect.height, 16);
  // The x is greater than 0 because "a " comes before the image on the line.
  EXPECT_GT(image->rect.x, 0);
  EXPECT_EQ(image->alt, "i");
  // Without images an inline "img" is an empty atom, not lost.
  const auto plain = lay_out({el("p", {}, {text("a "), inline_img({{"width", "20px"}, {"height", "10px"}})})});
  bool atom = false;
  // A decorated fragment of the given 20 px width is taken as the empty atom.
  for (const auto& c : plain.root.children.at(0).children) atom |= c.decoration() && c.rect.width == 20;
  EXPECT_TRUE(atom) << zelvo::layout::dump::to_text(plain.root);
}

TEST(ReplacedImage, IntrinsicWidthSizesShrinkToFitContainers) {
  // A float of auto width around an image is as wide as the image.
  const auto laid = lay_out_images({el("div", {{"float", "left"}}, {img("wide.png", {{"width", "auto"}})}),
                                    el("div", {{"float", "left"}}, {img("missing.png")})},
                                   600);
  const Fragment& first = laid.root.children.at(0);
  // The float shrinks to the 400 px intrinsic width because the 600 px room allows it.
  EXPECT_EQ(first.rect.width, 400);
  EXPECT_EQ(first.children.at(0).rect.width, 400);
  // An image that does not resolve has no intrinsic width.
  EXPECT_EQ(laid.root.children.at(1).rect.width, 0);
}

// ---- background and mask images ----

TEST(BoxImages, BackgroundThenMaskCoverTheContentBox) {
  const auto laid = lay_out_images({el("div",
                                       {{"background-image", "url('wide.png')"},
                                        {"mask-image", "url(icon.png)"},
                                        {"padding", "10px"},
                                        {"border", "1px solid black"},
                                        {"height", "50px"},
                                        {"background-color", "#ff0000"}},
                                       {text("hello")})});
  const Fragment& box = laid.root.children.at(0);
  ASSERT_GE(box.children.size(), 3u) << zelvo::layout::dump::to_text(laid.root);
  // Border 1 plus padding 10 gives an offset of 11. The width is 300 - 2 * 11 = 278, and the
  // height is the given 50.
  const zelvo::layout::fragment::Rect content{11, 11, 278, 50};
  const Fragment& background = box.children[0];
  const Fragment& mask = box.children[1];
  ASSERT_NE(background.image(), nullptr);
  ASSERT_NE(mask.image(), nullptr);
  EXPECT_EQ(background.image()->source, "wide.png");
  EXPECT_FALSE(background.image()->mask);
  EXPECT_EQ(mask.image()->source, "icon.png");
  EXPECT_TRUE(mask.image()->mask);
  // The mask is tinted with the box's background colour, #ff0000.
  EXPECT_EQ(mask.image()->tint, (Rgba{255, 0, 0, 255}));
  EXPECT_TRUE(mask.image()->has_alpha);
  EXPECT_EQ(mask.image()->width, 16u);
  for (const Fragment* f : {&background, &mask}) {
    EXPECT_EQ(f->rect, content);
    EXPECT_EQ(f->role, 255);
    EXPECT_EQ(f->source_id, box.source_id);
    EXPECT_FALSE(f->alt);
    EXPECT_FALSE(f->z_index);
    EXPECT_EQ(f->break_before, 0);
    EXPECT_EQ(f->row_group, 2);
  }
  EXPECT_NE(box.children[2].text(), nullptr);
  // The mask source takes the painted background away; it only tints.
  EXPECT_FALSE(box.decoration()->background);
}

TEST(BoxImages, OnlyImagesThatResolveAndProbeAreShown) {
  struct Case {
    const char* name;
    ComputedStyle style;
    std::vector<std::string> sources;
    std::optional<Rgba> tint;
  };
  // sources lists the images expected to be shown, in child order; an empty list means none. The
  // tint is checked only where the case gives one.
  const Case cases[] = {
      {"background shorthand", {{"background", "#fff url(\"photo.jpg\") no-repeat"}}, {"photo.jpg"}, {}},
      {"unknown background", {{"background-image", "url(missing.png)"}}, {}, {}},
      {"unreadable background", {{"background-image", "url(broken.png)"}}, {}, {}},
      {"mask tinted by the text colour", {{"mask-image", "url(icon.png)"}, {"color", "#0000ff"}}, {"icon.png"},
       Rgba{0, 0, 255, 255}},
      {"prefixed mask shorthand", {{"-webkit-mask", "url(icon.png) no-repeat"}}, {"icon.png"}, Rgba{0, 0, 0, 255}},
      {"unknown mask", {{"mask-image", "url(nothing.png)"}}, {}, {}},
  };
  for (const auto& c : cases) {
    // The div has no padding, so its content box is 300 wide and as high as the 10 px paragraph.
    const auto laid = lay_out_images({el("div", c.style, {el("p", {{"height", "10px"}})})});
    const Fragment& box = laid.root.children.at(0);
    std::vector<std::string> shown;
    for (const auto& child : box.children)
      if (const Image* i = child.image()) {
        shown.push_back(i->source);
        EXPECT_EQ(child.rect, (zelvo::layout::fragment::Rect{0, 0, 300, 10})) << c.name;
        if (c.tint) {
          EXPECT_EQ(i->tint, *c.tint) << c.name;
        }
      }
    EXPECT_EQ(shown, c.sources) << c.name << "\n" << zelvo::layout::dump::to_text(laid.root);
    // The last child is the paragraph, and its height shows that the images do not take space in
    // the flow.
    EXPECT_EQ(box.children.back().rect.height, 10) << c.name;
  }
}

TEST(BoxImages, AnImgThatDoesNotResolveShowsNoBackgroundOfItsSource) {
  // The element's own source is not a background image.
  const auto laid = lay_out_images({img("missing.png", {{"height", "20px"}})});
  // Neither an image fragment nor a background for the unresolved src is created.
  EXPECT_TRUE(laid.root.children.at(0).children.empty());
}

}  // namespace
