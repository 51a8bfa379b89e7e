#pragma once
// The whole PDF file of one render: object numbering, catalog, page tree,
// pages with their content, fonts and the document information.
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "emit/options.hpp"
#include "emit/image.hpp"
#include "paginate/page.hpp"

namespace zelvo::emit::document {

// The object numbers of one document, fixed before anything is written.
struct Plan {
  std::vector<std::pair<int32_t, int32_t>> pages;  // page object, content stream
  std::vector<int32_t> fonts;   // first of the five numbers of each font
  std::vector<int32_t> images;  // XObject number of each image
  std::vector<int32_t> links;   // annotation number of every internal link
  std::vector<std::vector<int32_t>> annots;  // per page
  int32_t info = 0;
  int32_t dests = 0;
  int32_t icc = 0;
  int32_t metadata = 0;
  int32_t first_font = 0;
  int32_t first_image = 0;
  int32_t structure = 0;  // the structure tree root, with pdf_ua
  bool has_dests = false;
  bool pdf_a = false;
  bool pdf_ua = false;
};

// What the numbering of a document depends on besides its options.
struct Counts {
  size_t pages = 0;
  size_t fonts = 0;
  std::vector<bool> image_has_alpha;  // per stored image: it takes a soft mask too
  std::vector<size_t> links;          // internal links per page
  bool has_dests = false;             // at least one named destination
};

// Numbers the objects of a document up to the structure tree root (the
// structure itself is numbered from there by the tagging plan); a broken
// invariant when they leave the range of object numbers.
Plan make_plan(const Counts& counts, const EmitOptions& options);

// Writes the pages as one PDF file, encrypted when the options ask for it.
// Never fails on data.
std::string build(std::span<const paginate::Page> pages, const EmitOptions& options,
                  const zelvo::image::ImageResolver& resolver);
// The same, freeing each page's fragments as soon as the page is painted,
// while they are still in cache; the pages are left without content.
std::string build_and_free(std::vector<paginate::Page>&& pages, const EmitOptions& options,
                           const zelvo::image::ImageResolver& resolver);

}  // namespace zelvo::emit::document
