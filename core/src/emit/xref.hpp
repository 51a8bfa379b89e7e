#pragma once
// Anchors and internal links: gathered from the pages, written as named
// destinations and link annotations with go-to actions.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "emit/fonts.hpp"
#include "emit/pdf/writer.hpp"
#include "layout/fragment.hpp"

namespace zelvo::emit::xref {

// Where an anchor lies: its page, the top-left corner of its fragment in
// page coordinates (CSS px) and the page height in points.
struct Place {
  size_t page = 0;
  float x = 0;
  float y = 0;
  float page_height = 0;
};

struct Link {
  std::string target;  // the anchor name, without "#"
  layout::fragment::Rect rect;  // CSS px, page coordinates
  float page_height = 0;  // points
  const layout::fragment::Fragment* fragment = nullptr;  // the linked fragment, while the pages live
};

struct Xref {
  std::map<std::string, Place> anchors;  // by name, in byte order
  std::vector<std::vector<Link>> links;  // per page, in page order
};

// Records the anchor and link of every fragment of the subtree in pre-order.
// An anchor name already in `anchors` keeps its first place.
void walk(const layout::fragment::Fragment& fragment, size_t page_index, std::map<std::string, Place>& anchors,
          std::vector<Link>& links, float page_height);

// Writes the named-destination dictionary as object `number`: every anchor
// as an explicit /XYZ destination on its page. `page_objects` holds the page
// object number of each page.
void write_dests(pdf::Writer& writer, int32_t number, const Xref& xref, std::span<const int32_t> page_objects);

// What a tagged document adds to each link annotation: the text readers
// announce for it, and its key in the structure parent tree (consecutive
// from `first_key`, pages in order and links of a page in order).
struct AnnotationTags {
  std::vector<std::string> contents;  // one per link, in the same order
  int64_t first_key = 0;
};

// The text of a link: the text of the text fragments of its subtree (a
// space between fragments that stand apart), read as the document's text
// layer reads it from `fonts`, else the alternative text of its images,
// else its target; white space collapsed and trimmed.
std::string link_text(const Link& link, const fonts::FontStore& fonts);

// Writes one link annotation per link, pages in order and links of a page
// in order, numbered from `numbers`. With `printable` each carries the print
// flag, which PDF/A asks of every annotation; with `tags` each carries its
// text as /Contents and its /StructParent.
void write_annotations(pdf::Writer& writer, const Xref& xref, std::span<const int32_t> numbers, bool printable,
                       const AnnotationTags* tags = nullptr);

}  // namespace zelvo::emit::xref
