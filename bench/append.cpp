// Milliseconds to join PDF files: a 20-page base and five further files of
// 40 pages each, every page with its own content stream, font and a link.
// Also the PNG decode time of a 1000 x 1000 RGBA image.
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "append.hpp"
#include "image.hpp"

using namespace zelvo;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a PDF in memory with `pages` pages and returns its bytes as written by QPDFWriter. Every
// page refers to one shared font object, carries its own 40-line content stream and, except the
// last page, a link to the page after it.
Bytes make_pdf(int pages) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFPageDocumentHelper helper(pdf);
  // The font dictionary is made indirect once, before the loop, so each page's /F1 entry points at
  // the same object instead of holding its own copy.
  auto font = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  for (int i = 0; i < pages; ++i) {
    // The /Font dictionary starts empty and is filled on the next line, because the indirect font
    // handle cannot be written into the parsed text.
    auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] /Resources << /Font << >> >> >>");
    page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
    std::string content;
    for (int line = 0; line < 40; ++line) {
      content += "BT /F1 10 Tf 50 " + std::to_string(800 - line * 18) + " Td (Line " + std::to_string(line) +
                 " of page " + std::to_string(i) + ") Tj ET\n";
    }
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
    helper.addPage(pdf.makeIndirectObject(page), false);
  }
  // Links are added in a second pass, because a destination needs the handle of the following
  // page. With 20 pages, pages 0 to 18 get a link and page 19 gets none.
  auto all = pdf.getAllPages();
  for (size_t i = 0; i + 1 < all.size(); ++i) {
    auto link = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>");
    // The destination is the array [next page, /Fit].
    link.replaceKey("/Dest", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{all[i + 1],
                                                                                      QPDFObjectHandle::newName("/Fit")}));
    all[i].replaceKey("/Annots", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{pdf.makeIndirectObject(link)}));
  }
  QPDFWriter w(pdf);
  w.setOutputMemory();
  w.write();
  auto buf = w.getBufferSharedPointer();
  return Bytes(buf->getBuffer(), buf->getBuffer() + buf->getSize());
}

void write_bytes(png_structp png, png_bytep data, size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}
// Nothing needs flushing, because the output only goes into a string in memory.
void flush_nothing(png_structp) {}

// Encodes a size x size, 8-bit RGBA image in memory. If libpng reports an error, the writing steps
// are skipped and whatever bytes were already written are returned.
Bytes make_png(uint32_t size) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::string out;
  std::vector<uint8_t> pixels(size_t{size} * size * 4);
  // Each byte is i * 7 / 5 cut to 8 bits (byte 5 is 7, byte 10 is 14), so the pixels vary instead
  // of repeating one value.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 / 5);
  std::vector<png_bytep> rows(size);
  // Rows lie next to each other in one buffer, size * 4 bytes apart. With size 1000, row 1 starts
  // at byte 4000.
  for (uint32_t y = 0; y < size; ++y) rows[y] = pixels.data() + size_t{y} * size * 4;
  // setjmp returns 0 when called directly. A libpng error jumps back here with a nonzero value,
  // which skips the remaining writes.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_write_fn(png, &out, write_bytes, flush_nothing);
    png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
  }
  // Runs on both the success path and the error path.
  png_destroy_write_struct(&png, &info);
  return Bytes(out.begin(), out.end());
}

// Runs f `runs` times and returns the shortest wall time in milliseconds. The 1e300 starting value
// makes sure the first run replaces it.
template <typename F>
double best_ms(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  const Bytes base = make_pdf(20);
  // All five extras are copies of one 40-page file.
  std::vector<Bytes> extras(5, make_pdf(40));
  // The spans point into `extras`, so `extras` must outlive `views`.
  std::vector<std::span<const uint8_t>> views(extras.begin(), extras.end());
  size_t out_size = 0;
  const double join_ms = best_ms(5, [&] {
    auto joined = append::append_pdfs(base, views);
    // A failed append records an output size of 0 and does not stop the benchmark.
    out_size = joined.ok() ? joined.value().size() : 0;
  });
  // The input size is the base plus five times the first extra, which is exact because all five
  // extras are identical.
  std::printf("append: 20 + 5 x 40 pages (%zu KiB in, %zu KiB out): %.1f ms\n",
              (base.size() + 5 * extras[0].size()) / 1024, out_size / 1024, join_ms);

  const Bytes png = make_png(1000);
  const double decode_ms = best_ms(5, [&] { (void)image::decode(png); });
  // The probe time is converted from milliseconds to microseconds.
  const double probe_us = best_ms(5, [&] { (void)image::probe(png); }) * 1000;
  std::printf("image: decode 1000 x 1000 RGBA PNG (%zu KiB): %.1f ms; probe: %.1f us\n", png.size() / 1024,
              decode_ms, probe_us);
}
