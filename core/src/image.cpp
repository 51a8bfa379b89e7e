#include "image.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace zelvo::image {
namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The most memory the PNG decoder may take for one image: its largest chunk
// and the decoded 8-bit samples (for instance 4096 x 4096 RGBA). A header of
// a few bytes can claim a million by a million pixels; without this limit
// decoding would try to allocate terabytes before finding that the data is
// missing.
constexpr size_t kPngMemoryLimit = size_t{64} << 20;

uint16_t le16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t le24(std::span<const uint8_t> b, size_t at) { return b[at] | b[at + 1] << 8 | uint32_t{b[at + 2]} << 16; }
uint32_t le32(std::span<const uint8_t> b, size_t at) { return le24(b, at) | uint32_t{b[at + 3]} << 24; }
uint16_t be16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
bool starts_with(std::span<const uint8_t> b, size_t at, std::string_view text) {
  return b.size() >= at + text.size() && std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}

// ---- JPEG: the frame header, read by walking the marker segments ----

struct JpegFrame {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t components = 0;
  uint8_t precision = 0;
};

// Start-of-frame markers: C0 to CF except DHT (C4), JPG (C8) and DAC (CC).
bool is_start_of_frame(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::optional<JpegFrame> read_jpeg_frame(std::span<const uint8_t> b) {
  if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  size_t pos = 2;
  for (;;) {
    // Bytes before a marker are skipped, as are fill bytes (repeated FF).
    while (pos < b.size() && b[pos] != 0xFF) ++pos;
    while (pos < b.size() && b[pos] == 0xFF) ++pos;
    if (pos >= b.size()) return std::nullopt;
    const uint8_t marker = b[pos++];
    if (marker == 0x00) continue;                    // a stuffed FF, no marker
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // image end or scan before any frame
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // markers without a segment
    if (b.size() - pos < 2) return std::nullopt;
    const size_t length = be16(b, pos);
    if (length < 2 || length > b.size() - pos) return std::nullopt;
    if (is_start_of_frame(marker)) {
      if (length < 8) return std::nullopt;
      JpegFrame frame;
      frame.precision = b[pos + 2];
      frame.height = be16(b, pos + 3);
      frame.width = be16(b, pos + 5);
      frame.components = b[pos + 7];
      // A height of 0 is defined later in the scan; nothing can size the
      // image from the header then.
      if (frame.width == 0 || frame.height == 0 || frame.components == 0) return std::nullopt;
      if (length < 8 + 3 * size_t{frame.components}) return std::nullopt;
      return frame;
    }
    pos += length;
  }
}

// ---- PNG through libpng ----
//
// libpng reports every error by a longjmp to the setjmp of the call that
// started the work. That setjmp sits in small C-style functions whose own
// locals are trivially destructible, and the callbacks below neither throw
// nor own anything, so the jump never skips a C++ destructor. The buffers
// are owned by the callers of those functions, which the jump never crosses.

struct PngSource {
  const uint8_t* data;
  size_t size;
  size_t offset;
};

void png_read_from_memory(png_structp png, png_bytep out, size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > source->size - source->offset) png_error(png, "truncated");
  std::memcpy(out, source->data + source->offset, length);
  source->offset += length;
}

// Errors end the read silently: the caller only learns that there is no
// result. Nothing is printed.
[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_ignore_warning(png_structp, png_const_charp) {}

struct PngHeader {
  uint32_t width;
  uint32_t height;
  int color_type;
  int channels;
  int bit_depth;
  bool has_transparency_chunk;
  size_t row_bytes;
};

// Reads the chunks up to the image data into `header`. With `expand` the
// transformations to 8-bit grey, grey-alpha, RGB or RGBA samples are set up
// first and the header describes the transformed rows.
bool png_read_header(png_structp png, png_infop info, PngSource* source, bool expand, PngHeader* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, source, png_read_from_memory);
  png_set_chunk_malloc_max(png, kPngMemoryLimit);
  // Every ancillary chunk except tRNS is ignored unread: none of them
  // changes what is used here, and text and profile chunks cost inflating.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);
  header->has_transparency_chunk = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (expand) {
    if (png_get_bit_depth(png, info) == 16) png_set_strip_16(png);
    const int color_type = png_get_color_type(png, info);
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color_type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (header->has_transparency_chunk) png_set_tRNS_to_alpha(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
  }
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  header->color_type = png_get_color_type(png, info);
  header->channels = png_get_channels(png, info);
  header->bit_depth = png_get_bit_depth(png, info);
  header->row_bytes = png_get_rowbytes(png, info);
  return true;
}

bool png_read_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

// One libpng read, released on every way out.
class PngReader {
 public:
  explicit PngReader(std::span<const uint8_t> bytes) : source_{bytes.data(), bytes.size(), 0} {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_ignore_warning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
  }
  ~PngReader() { png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  std::optional<PngHeader> header(bool expand) {
    PngHeader header{};
    if (png_ == nullptr || info_ == nullptr) return std::nullopt;
    if (!png_read_header(png_, info_, &source_, expand, &header)) return std::nullopt;
    return header;
  }
  bool rows(png_bytepp rows) { return png_read_rows(png_, rows); }

 private:
  PngSource source_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

std::optional<ImageInfo> probe_png(std::span<const uint8_t> bytes) {
  PngReader reader(bytes);
  auto header = reader.header(false);
  if (!header) return std::nullopt;
  const bool alpha_channel =
      header->color_type == PNG_COLOR_TYPE_GRAY_ALPHA || header->color_type == PNG_COLOR_TYPE_RGB_ALPHA;
  return ImageInfo{header->width, header->height, alpha_channel || header->has_transparency_chunk};
}

std::optional<DecodedImage> decode_png(std::span<const uint8_t> bytes) {
  PngReader reader(bytes);
  auto header = reader.header(true);
  if (!header || header->bit_depth != 8 || header->channels < 1 || header->channels > 4) return std::nullopt;
  const size_t channels = static_cast<size_t>(header->channels);
  const size_t width = header->width, height = header->height;
  if (width == 0 || height == 0 || header->row_bytes != width * channels) return std::nullopt;
  if (header->row_bytes > kPngMemoryLimit / height) return std::nullopt;

  std::vector<uint8_t> samples(header->row_bytes * height);
  std::vector<png_bytep> rows(height);
  for (size_t y = 0; y < height; ++y) rows[y] = samples.data() + y * header->row_bytes;
  if (!reader.rows(rows.data())) return std::nullopt;

  DecodedImage image;
  image.width = header->width;
  image.height = header->height;
  const bool has_alpha = channels == 2 || channels == 4;
  const size_t colours = has_alpha ? channels - 1 : channels;
  image.rgb = colours == 3;
  if (!has_alpha) {
    image.data = std::move(samples);
    return image;
  }
  const size_t pixels = width * height;
  image.data.resize(pixels * colours);
  std::vector<uint8_t> alpha(pixels);
  const uint8_t* in = samples.data();
  uint8_t* out = image.data.data();
  for (size_t i = 0; i < pixels; ++i, in += channels, out += colours) {
    std::memcpy(out, in, colours);
    alpha[i] = in[colours];
  }
  image.alpha = std::move(alpha);
  return image;
}

// ---- GIF and WebP: sizes from fixed header fields ----

std::optional<ImageInfo> probe_gif(std::span<const uint8_t> b) {
  if (b.size() < 10) return std::nullopt;
  const uint32_t width = le16(b, 6), height = le16(b, 8);
  if (width == 0 || height == 0) return std::nullopt;
  return ImageInfo{width, height, false};
}

std::optional<ImageInfo> probe_webp(std::span<const uint8_t> b) {
  if (b.size() < 16 || !starts_with(b, 12, "VP8")) return std::nullopt;
  switch (b[15]) {
    case 'X':  // extended: canvas size
      if (b.size() < 30) return std::nullopt;
      return ImageInfo{1 + le24(b, 24), 1 + le24(b, 27), true};
    case 'L': {  // lossless: 14-bit sizes after the signature byte
      if (b.size() < 25 || b[20] != 0x2F) return std::nullopt;
      const uint32_t bits = le32(b, 21);
      return ImageInfo{1 + (bits & 0x3FFF), 1 + ((bits >> 14) & 0x3FFF), true};
    }
    case ' ': {  // lossy: frame size after the start code
      if (b.size() < 30 || b[23] != 0x9D || b[24] != 0x01 || b[25] != 0x2A) return std::nullopt;
      const uint32_t width = le16(b, 26) & 0x3FFF, height = le16(b, 28) & 0x3FFF;
      if (width == 0 || height == 0) return std::nullopt;
      return ImageInfo{width, height, false};
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

ImageKind sniff(std::span<const uint8_t> bytes) {
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0) return ImageKind::Png;
  if (bytes.size() < 3) return ImageKind::Unknown;
  if (bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return ImageKind::Jpeg;
  if (bytes.size() < 6) return ImageKind::Unknown;
  if (starts_with(bytes, 0, "GIF87a") || starts_with(bytes, 0, "GIF89a")) return ImageKind::Gif;
  if (bytes.size() >= 12 && starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP")) return ImageKind::Webp;
  return ImageKind::Unknown;
}

std::optional<ImageInfo> probe(std::span<const uint8_t> bytes) {
  switch (sniff(bytes)) {
    case ImageKind::Png:
      return probe_png(bytes);
    case ImageKind::Jpeg: {
      auto frame = read_jpeg_frame(bytes);
      if (!frame) return std::nullopt;
      return ImageInfo{frame->width, frame->height, false};
    }
    case ImageKind::Gif:
      return probe_gif(bytes);
    case ImageKind::Webp:
      return probe_webp(bytes);
    case ImageKind::Unknown:
      break;
  }
  return std::nullopt;
}

std::optional<DecodedImage> decode(std::span<const uint8_t> bytes) {
  switch (sniff(bytes)) {
    case ImageKind::Png:
      return decode_png(bytes);
    case ImageKind::Jpeg: {
      // Embedded as it is: only grey and RGB with 8-bit samples can be shown
      // that way (4 components mean CMYK or YCCK).
      auto frame = read_jpeg_frame(bytes);
      if (!frame || frame->precision != 8 || (frame->components != 1 && frame->components != 3)) return std::nullopt;
      DecodedImage image;
      image.dct = true;
      image.rgb = frame->components == 3;
      image.data.assign(bytes.begin(), bytes.end());
      image.width = frame->width;
      image.height = frame->height;
      return image;
    }
    case ImageKind::Gif:
    case ImageKind::Webp:
    case ImageKind::Unknown:
      break;
  }
  return std::nullopt;
}

}  // namespace zelvo::image
