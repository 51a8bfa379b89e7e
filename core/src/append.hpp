#pragma once
// Joins PDF files page by page: the pages of a base file, then the pages of
// each further file in order, become one new PDF file.
#include <qpdf/QPDFObjGen.hh>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.hpp"

class QPDF;

namespace zelvo::append {

// Pages a joined document may have, as many as one render may make. A page
// tree can list one small page object any number of times, and every
// listing becomes a page of its own.
inline constexpr size_t kMaxPages = 100'000;

struct AppendError {
  // The base file and all further files together have no page.
  struct NoPages {};
  // The files together have more than kMaxPages pages.
  struct TooManyPages {};
  // A file could not be read; `reader_message` is the PDF reader's own text.
  struct Pdf {
    std::string reader_message;
  };
  std::variant<NoPages, TooManyPages, Pdf> kind;

  // The text reported to callers.
  std::string message() const;
};

// The joined file, or the first fault: a file that cannot be read (base
// first, then the further files in order; later files are not read), more
// than kMaxPages pages (found before the file that passes the count is
// copied), or no page at all once every file has been read. The inputs are
// only read.
//
// The result has a new catalog holding /Type, /Pages and whatever of the
// base catalog's /Dests, /Lang, /MarkInfo and /StructTreeRoot it had, and one
// flat page tree; each page carries the Resources, MediaBox, CropBox and
// Rotate it inherited, and the further files' pages lose their keys into
// their own (dropped) structure trees. The trailer of the base file survives
// (its Info among others); everything else reachable only from the old
// catalogs is dropped. Streams are written as read. The header names the
// highest version among the inputs.
// A file that opens with an empty user password is decrypted on reading; an
// encrypted base is written encrypted again with its own parameters. A file
// that needs a password cannot be read, except the base when
// `base_password` opens it (a render that is encrypted and then appended to).
// Running out of memory throws std::bad_alloc instead of blaming the input.
error::Result<std::vector<uint8_t>, AppendError> append_pdfs(std::span<const uint8_t> base,
                                                             std::span<const std::span<const uint8_t>> extras,
                                                             std::string_view base_password = {});

// The identifiers of a read document's pages, in page order, as the joining
// walks them: a damaged tree's loops are cut and its entries that are no
// page dictionaries left out; a page held directly in /Kids, or listed a
// second time, becomes a new object of the document. Throws the reader's
// exceptions on unreadable objects.
std::vector<QPDFObjGen> ordered_page_ids(QPDF& pdf);

}  // namespace zelvo::append
