/*
 * Tests the image module's sniff, probe and decode functions and its NoImages resolver. PNG inputs
 * are written with libpng from a PngSpec through write_png, while JPEG, GIF and WebP inputs are
 * built byte by byte. chunk_crc lets a test patch a PNG header and keep the chunk valid. probe
 * reads header fields only, so it accepts some files that decode refuses, such as 12-bit JPEGs and
 * PNGs over the 64 MiB sample cap. decode hands JPEGs back as their own bytes and PNGs as 8-bit
 * colour or grey planes with a separate alpha plane.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "image.hpp"

using namespace zelvo::image;
using namespace std::string_view_literals;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- PNG files written with libpng ----

struct PngSpec {
  // The defaults describe a 1 x 1, 8-bit grey image whose one sample is 0.
  uint32_t width = 1;
  uint32_t height = 1;
  int color_type = PNG_COLOR_TYPE_GRAY;
  int bit_depth = 8;
  bool interlaced = false;
  std::vector<png_color> palette;
  std::vector<uint8_t> palette_alpha;  // tRNS of a palette image
  int transparent_gray = -1;           // tRNS of a grey image
  std::vector<Bytes> rows;             // packed as stored; empty: every row is zeros
};

// libpng write callback. The io pointer set in write_png_rows is the output string, so each piece
// libpng writes is appended to it in order.
void append_bytes(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}
// Nothing is buffered outside the string, so a flush has no work to do.
void flush_nothing(png_structp) {}

// Trivially destructible locals only: libpng errors jump back here.
bool write_png_rows(png_structp png, png_infop info, const PngSpec* spec, std::string* out, png_bytepp rows) {
  // setjmp returns nonzero when a libpng error longjmps back. That jump skips C++ destructors,
  // hence the rule above. The function then returns false, and the caller still destroys the
  // structs.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, append_bytes, flush_nothing);
  png_set_IHDR(png, info, spec->width, spec->height, spec->bit_depth, spec->color_type,
               spec->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The palette and tRNS are only recorded on info here. png_write_info writes them out, so they
  // must be set before it runs.
  if (!spec->palette.empty()) {
    png_set_PLTE(png, info, spec->palette.data(), static_cast<int>(spec->palette.size()));
  }
  if (!spec->palette_alpha.empty()) {
    png_set_tRNS(png, info, spec->palette_alpha.data(), static_cast<int>(spec->palette_alpha.size()), nullptr);
  }
  // -1 means no grey tRNS. A value of 0 or more marks that grey sample as fully transparent.
  if (spec->transparent_gray >= 0) {
    png_color_16 gray{};
    gray.gray = static_cast<png_uint_16>(spec->transparent_gray);
    png_set_tRNS(png, info, nullptr, 0, &gray);
  }
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

Bytes write_png(const PngSpec& spec) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Palette and plain grey fall through to 1 channel.
  const int channels = spec.color_type == PNG_COLOR_TYPE_RGB         ? 3
                       : spec.color_type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                       : spec.color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                      : 1;
  // Row size in bits, rounded up to whole bytes. For 16-bit RGB of width 1: (1 * 3 * 16 + 7) / 8 =
  // 6. For 1-bit grey of width 3: (3 + 7) / 8 = 1.
  const size_t stride = (size_t{spec.width} * channels * spec.bit_depth + 7) / 8;
  Bytes zeros(stride, 0);
  std::vector<png_bytep> rows(spec.height);
  for (uint32_t y = 0; y < spec.height; ++y) {
    // With no rows given, every row points at the same zero row. The const_cast is needed only
    // because libpng's row type is non-const.
    rows[y] = spec.rows.empty() ? zeros.data() : const_cast<png_bytep>(spec.rows[y].data());
  }
  std::string out;
  const bool ok = write_png_rows(png, info, &spec, &out, rows.data());
  png_destroy_write_struct(&png, &info);
  // A libpng failure marks the test failed, but the bytes written so far are still returned.
  EXPECT_TRUE(ok);
  return Bytes(out.begin(), out.end());
}

// ---- JPEG headers by hand ----

// SOI, a JFIF segment, the frame header, a scan header and EOI.
Bytes jpeg(uint16_t width, uint16_t height, uint8_t components, uint8_t precision = 8, uint8_t sof = 0xC0) {
  Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  // The frame length counts itself: 2 length bytes, 1 precision byte, 2 for height, 2 for width
  // and 1 for the component count make 8, plus 3 per component. Three components give 17.
  const size_t length = 8 + 3 * size_t{components};
  Bytes frame = {0xFF,
                 sof,
                 static_cast<uint8_t>(length >> 8),
                 static_cast<uint8_t>(length),
                 precision,
                 static_cast<uint8_t>(height >> 8),
                 static_cast<uint8_t>(height),
                 static_cast<uint8_t>(width >> 8),
                 static_cast<uint8_t>(width),
                 components};
  // Each component gets its id, 1 x 1 sampling and quantisation table 0.
  for (uint8_t c = 1; c <= components; ++c) frame.insert(frame.end(), {c, 0x11, 0});
  b.insert(b.end(), frame.begin(), frame.end());
  b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x12, 0x34, 0xFF, 0xD9});
  return b;
}

// The CRC of PNG chunks.
uint32_t chunk_crc(const uint8_t* data, size_t length) {
  // Bitwise CRC-32 with the reflected polynomial 0xEDB88320, the one PNG uses, starting from all
  // ones. The result is inverted at the end.
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise. The polynomial is
    // therefore XORed in only for set bits, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// Each signature needs all of its bytes: eight for PNG, three for JPEG, six ending in 87a or 89a
// for GIF, and RIFF plus WEBP at bytes 8 to 11 for WebP. One byte short gives Unknown.
TEST(Image, SniffRecognisesLeadingBytes) {
  const Bytes png_signature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  struct Case {
    const char* what;
    Bytes bytes;
    ImageKind kind;
  } cases[] = {
      {"empty", {}, ImageKind::Unknown},
      {"PNG signature", png_signature, ImageKind::Png},
      {"7 bytes of the PNG signature", Bytes(png_signature.begin(), png_signature.end() - 1), ImageKind::Unknown},
      {"FF D8", {0xFF, 0xD8}, ImageKind::Unknown},
      {"FF D8 FF", {0xFF, 0xD8, 0xFF}, ImageKind::Jpeg},
      {"GIF87a", text("GIF87a"), ImageKind::Gif},
      {"GIF89a", text("GIF89a"), ImageKind::Gif},
      {"GIF88a", text("GIF88a"), ImageKind::Unknown},
      {"GIF8", text("GIF8"), ImageKind::Unknown},
      {"WebP", text("RIFF\x10\0\0\0WEBP"sv), ImageKind::Webp},
      {"RIFF of another kind", text("RIFF\x10\0\0\0WAVE"sv), ImageKind::Unknown},
      {"11 bytes of WebP", text("RIFF\x10\0\0\0WEB"sv), ImageKind::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff(c.bytes), c.kind) << c.what;
}

// GIF sizes are little-endian at bytes 6 and 8, so 0x40, 0x01 reads as 320. Each of the following
// gives nullopt: a zero size, a short header, a missing WebP signature or start code, a JPEG cut
// inside its frame header, a scan before the frame, or a segment running past the end.
TEST(Image, ProbeReadsHeaderSizes) {
  // The 12-byte RIFF header (size left 0) is followed by the 4-byte chunk tag, so payload index 0
  // lands at file offset 16.
  auto webp = [](std::string_view chunk, Bytes payload) {
    return concat(concat(text("RIFF\0\0\0\0WEBP"sv), text(chunk)), payload);
  };
  // Extended: 24-bit sizes less one at 24 and 27; its flags (byte 20) clear.
  Bytes extended = webp("VP8X", Bytes(14, 0));
  // Width is 99 + 1 = 100. Height, read little-endian from 27, is 0x012B + 1 = 300. The 14-byte
  // payload ends at offset 29, which is why a cut to 29 bytes fails.
  extended[24] = 99, extended[27] = 0x2B, extended[28] = 0x01;  // 100 x 300
  // Lossless: 14-bit sizes less one packed after the 0x2F signature.
  const uint32_t lossless_bits = (64 - 1) | (32 - 1) << 14;
  // Offset 20 holds 0x2F, and offsets 21 to 24 hold the packed bits, little-endian.
  Bytes lossless = webp("VP8L", {0, 0, 0, 0, 0x2F, static_cast<uint8_t>(lossless_bits),
                                 static_cast<uint8_t>(lossless_bits >> 8), static_cast<uint8_t>(lossless_bits >> 16),
                                 static_cast<uint8_t>(lossless_bits >> 24)});
  // Lossy: start code at 23, sizes at 26 and 28 masked to 14 bits.
  Bytes lossy = webp("VP8 ", {0, 0, 0, 0, 0, 0, 0, 0x9D, 0x01, 0x2A, 0x40, 0xC1, 0x20, 0x00});
  Bytes lossy_zero = lossy;
  // The width bytes 0x00, 0xC0 read as 0xC000, which masked to 14 bits gives 0, and probe rejects
  // a zero size.
  lossy_zero[26] = 0, lossy_zero[27] = 0xC0;

  struct Case {
    const char* what;
    Bytes bytes;
    std::optional<ImageInfo> info;
  } cases[] = {
      {"GIF", concat(text("GIF89a"), {0x40, 0x01, 0xC8, 0x00}), ImageInfo{320, 200, false}},
      {"GIF 0 px wide", concat(text("GIF89a"), {0, 0, 0xC8, 0}), std::nullopt},
      {"GIF of 9 bytes", concat(text("GIF89a"), {1, 0, 1}), std::nullopt},
      {"extended WebP", extended, ImageInfo{100, 300, true}},
      {"extended WebP cut short", Bytes(extended.begin(), extended.begin() + 29), std::nullopt},
      {"lossless WebP", lossless, ImageInfo{64, 32, true}},
      {"lossless WebP without signature", [&] { Bytes b = lossless; b[20] = 0; return b; }(), std::nullopt},
      {"lossy WebP", lossy, ImageInfo{0x0140, 0x0020, false}},
      {"lossy WebP 0 px wide", lossy_zero, std::nullopt},
      {"lossy WebP without start code", [&] { Bytes b = lossy; b[23] = 0; return b; }(), std::nullopt},
      {"WebP of another chunk", webp("ALPH", Bytes(14, 0)), std::nullopt},
      {"JPEG", jpeg(640, 480, 3), ImageInfo{640, 480, false}},
      {"progressive JPEG", jpeg(17, 9, 1, 8, 0xC2), ImageInfo{17, 9, false}},
      {"CMYK JPEG", jpeg(40, 30, 4), ImageInfo{40, 30, false}},
      {"JPEG FF D8 FF only", {0xFF, 0xD8, 0xFF}, std::nullopt},
      {"JPEG cut inside the frame header", [] { Bytes b = jpeg(640, 480, 3); b.resize(26); return b; }(),
       std::nullopt},
      {"JPEG with a scan before its frame",
       {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xC0, 0x00, 0x0B, 8, 0, 1, 0, 1, 1, 1, 0x11, 0}, std::nullopt},
      {"JPEG segment longer than the file", {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 0x00}, std::nullopt},
      {"unknown", text("BM6\0\0\0\0\0\0\0"sv), std::nullopt},
  };
  for (const auto& c : cases) {
    auto info = probe(c.bytes);
    ASSERT_EQ(info.has_value(), c.info.has_value()) << c.what;
    if (!info) continue;
    EXPECT_EQ(info->width, c.info->width) << c.what;
    EXPECT_EQ(info->height, c.info->height) << c.what;
    EXPECT_EQ(info->has_alpha, c.info->has_alpha) << c.what;
  }
}

TEST(Image, JpegDecodesToItsOwnBytes) {
  for (uint8_t components : {1, 3}) {
    Bytes file = jpeg(33, 7, components);
    auto image = decode(file);
    ASSERT_TRUE(image) << int{components};
    EXPECT_TRUE(image->dct);
    EXPECT_EQ(image->rgb, components == 3);
    // The data is the whole file unchanged, so a JPEG is kept as DCT data with no re-encoding.
    EXPECT_EQ(image->data, file);
    EXPECT_FALSE(image->alpha);
    EXPECT_EQ(image->width, 33u);
    EXPECT_EQ(image->height, 7u);
  }
  // CMYK or YCCK, and 12-bit samples, cannot be embedded as they are.
  EXPECT_FALSE(decode(jpeg(33, 7, 4)));
  EXPECT_FALSE(decode(jpeg(33, 7, 2)));
  EXPECT_FALSE(decode(jpeg(33, 7, 3, 12)));
  // probe reads only the header, so the 12-bit file still probes.
  EXPECT_TRUE(probe(jpeg(33, 7, 3, 12)));
}

// In the 2-bit palette case, 0b00011000 yields indices 0, 1 and 2, so alpha is 0, 77 and then 255,
// because index 2 lies past the tRNS entries. Grey tRNS 20 makes only the sample 20 transparent.
// 16-bit samples keep their high byte, 1-bit grey scales to 0 or 255, and interlaced rows come out
// in plain order.
TEST(Image, PngDecodesToEightBitPlanes) {
  const std::vector<png_color> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  struct Case {
    const char* what;
    PngSpec spec;
    bool has_alpha;  // as probed
    bool rgb;
    Bytes data;
    std::optional<Bytes> alpha;
  } cases[] = {
      {"grey", {2, 2, PNG_COLOR_TYPE_GRAY, 8, false, {}, {}, -1, {{10, 20}, {30, 40}}}, false, false,
       {10, 20, 30, 40}, std::nullopt},
      {"grey with alpha", {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {}, {}, -1, {{10, 255, 20, 128}}}, true, false,
       {10, 20}, Bytes{255, 128}},
      {"RGB", {2, 1, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, -1, {{1, 2, 3, 4, 5, 6}}}, false, true,
       {1, 2, 3, 4, 5, 6}, std::nullopt},
      {"RGBA", {2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {}, {}, -1, {{1, 2, 3, 0, 4, 5, 6, 200}}}, true, true,
       {1, 2, 3, 4, 5, 6}, Bytes{0, 200}},
      {"palette", {3, 1, PNG_COLOR_TYPE_PALETTE, 8, false, palette, {}, -1, {{2, 0, 1}}}, false, true,
       {0, 0, 255, 255, 0, 0, 0, 255, 0}, std::nullopt},
      {"palette with tRNS", {3, 1, PNG_COLOR_TYPE_PALETTE, 2, false, palette, {0, 77}, -1, {{0b00011000}}}, true,
       true, {255, 0, 0, 0, 255, 0, 0, 0, 255}, Bytes{0, 77, 255}},
      {"grey with tRNS", {3, 1, PNG_COLOR_TYPE_GRAY, 8, false, {}, {}, 20, {{10, 20, 30}}}, true, false,
       {10, 20, 30}, Bytes{255, 0, 255}},
      {"16-bit RGB", {1, 1, PNG_COLOR_TYPE_RGB, 16, false, {}, {}, -1, {{0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF}}}, false,
       true, {0x12, 0xAB, 0x00}, std::nullopt},
      {"1-bit grey", {3, 1, PNG_COLOR_TYPE_GRAY, 1, false, {}, {}, -1, {{0b10100000}}}, false, false, {255, 0, 255},
       std::nullopt},
      {"interlaced RGB",
       {3, 3, PNG_COLOR_TYPE_RGB, 8, true, {}, {}, -1,
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}, {19, 20, 21, 22, 23, 24, 25, 26, 27}}},
       false, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27},
       std::nullopt},
  };
  for (const auto& c : cases) {
    Bytes file = write_png(c.spec);
    auto info = probe(file);
    ASSERT_TRUE(info) << c.what;
    EXPECT_EQ(info->width, c.spec.width) << c.what;
    EXPECT_EQ(info->height, c.spec.height) << c.what;
    // has_alpha is true for an alpha channel or any tRNS chunk.
    EXPECT_EQ(info->has_alpha, c.has_alpha) << c.what;
    auto image = decode(file);
    ASSERT_TRUE(image) << c.what;
    EXPECT_FALSE(image->dct) << c.what;
    EXPECT_EQ(image->rgb, c.rgb) << c.what;
    EXPECT_EQ(image->data, c.data) << c.what;
    EXPECT_EQ(image->alpha, c.alpha) << c.what;
    EXPECT_EQ(image->width, c.spec.width) << c.what;
    EXPECT_EQ(image->height, c.spec.height) << c.what;
  }
}

TEST(Image, DamagedPngFailsCleanly) {
  PngSpec spec;
  spec.width = 5, spec.height = 4, spec.color_type = PNG_COLOR_TYPE_RGB_ALPHA, spec.interlaced = true;
  // Each row holds distinct values y * 20 + i, so a misplaced sample changes the data.
  for (uint8_t y = 0; y < 4; ++y) {
    Bytes row;
    for (uint8_t i = 0; i < 20; ++i) row.push_back(static_cast<uint8_t>(y * 20 + i));
    spec.rows.push_back(row);
  }
  const Bytes file = write_png(spec);
  const auto whole = decode(file);
  ASSERT_TRUE(whole);

  // Capture covers both loops, so anything printed during a damaged decode fails the checks at the
  // end.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // Cut anywhere: no result, or (once every sample is in) the same result.
  for (size_t length = 0; length < file.size(); ++length) {
    std::span<const uint8_t> cut(file.data(), length);
    auto image = decode(cut);
    if (image) {
      EXPECT_EQ(image->data, whole->data) << length;
      EXPECT_EQ(image->alpha, whole->alpha) << length;
    }
    // 33 = 8 signature bytes plus 25 for the header chunk: length, type, 13 data bytes and CRC.
    if (length < 33) {
      EXPECT_FALSE(probe(cut)) << length;  // signature and header chunk incomplete
    }
  }
  // Any one byte changed: whatever comes out, nothing breaks.
  for (size_t at = 8; at < file.size(); ++at) {
    Bytes bad = file;
    // XOR with 0x5A changes every byte, whatever its value.
    bad[at] ^= 0x5A;
    (void)probe(bad);
    (void)decode(bad);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Image, PngDecodeIsCappedAt64MiB) {
  // A header claiming a million by a million pixels with almost no data.
  PngSpec tiny;
  Bytes huge_claim = write_png(tiny);
  const uint8_t million[4] = {0x00, 0x0F, 0x42, 0x40};
  // Header data starts at offset 16, with width at 16 and height at 20, both big-endian.
  // 0x000F4240 is 1,000,000.
  std::memcpy(&huge_claim[16], million, 4);
  std::memcpy(&huge_claim[20], million, 4);
  // The CRC covers the chunk type at 12 and the 13 data bytes, 17 bytes in all. It is stored
  // big-endian at 29, so the patched header still passes its check.
  const uint32_t crc = chunk_crc(&huge_claim[12], 17);
  for (int i = 0; i < 4; ++i) huge_claim[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  auto info = probe(huge_claim);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 1000000u);
  EXPECT_FALSE(decode(huge_claim));

  // Complete files: 64 MiB of grey samples and one row more.
  PngSpec at_limit;
  // 8192 x 8192 one-byte grey samples come to 67,108,864 bytes, exactly 64 MiB.
  at_limit.width = 8192, at_limit.height = 8192;
  auto image = decode(write_png(at_limit));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->data.size(), size_t{64} << 20);
  // Frees the 64 MiB before the next file is built.
  image.reset();
  PngSpec over_limit = at_limit;
  // One more row of 8192 samples goes 8192 bytes over the cap.
  over_limit.height = 8193;
  Bytes over = write_png(over_limit);
  EXPECT_TRUE(probe(over));
  EXPECT_FALSE(decode(over));
}

// NoImages resolves no name, the empty one included.
TEST(Image, NoImagesResolvesNothing) {
  NoImages none;
  const ImageResolver& resolver = none;
  EXPECT_FALSE(resolver.resolve("logo.png"));
  EXPECT_FALSE(resolver.resolve(""));
}
