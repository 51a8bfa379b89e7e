#pragma once
// The faces a document draws with: collected from the pages, renumbered for
// their embedded programs, and written as composite fonts.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "emit/pdf/writer.hpp"
#include "emit/tounicode.hpp"
#include "layout/fragment.hpp"
#include "paginate/page.hpp"
#include "text/font.hpp"

namespace zelvo::emit::fonts {

// A set of glyph ids, iterated in ascending order.
class GlyphSet {
 public:
  void insert(uint16_t glyph);
  bool contains(uint16_t glyph) const;
  std::vector<uint16_t> ascending() const;
  size_t size() const { return count_; }

 private:
  std::vector<uint64_t> bits_;
  size_t count_ = 0;
};

// How one used face is embedded. With a subset, codes are the subset's own
// glyph ids; when subsetting failed the whole file is embedded and the
// original glyph ids are the codes.
struct Embedding {
  std::string program;               // the font file written as the font program
  std::string compressed_program;    // `program` as the stream holds it
  bool whole_font = false;
  std::vector<uint16_t> old_of_new;  // subset: the original id of each code, by code
  std::vector<int32_t> new_of_old;   // by original id: its code, -1 when it has none
  // The ToUnicode CMap of the glyphs of the document the embedding was
  // made for, and compressed. The text of a glyph follows what each
  // document drew it from, so a later render compares before it reuses them.
  std::string to_unicode;
  std::string compressed_to_unicode;
  std::vector<float> widths;         // by original id: the /W width of each drawn glyph
};

struct UsedFont {
  text::font::FontFace face;
  GlyphSet glyphs;  // the face's glyph ids drawn anywhere in the document
  // Filled by FontStore::prepare; shared with later renders that draw the
  // same glyphs of the face.
  std::shared_ptr<const Embedding> embedding;
  // What each glyph stands for in this document: the text it was first
  // drawn from; the space glyph always reads as a space.
  tounicode::GlyphTexts texts;
  GlyphSet read_glyphs;  // glyphs of the shaped lists read for `texts` so far
};

// What paints one glyph: its code and the width /W gives it.
struct PaintedGlyph {
  uint16_t code = 0;
  float width = 0;
};

class FontStore {
 public:
  std::vector<UsedFont> fonts;  // in order of first use; position k is resource "F<k>"
  size_t painted_glyphs = 0;    // glyphs of all collected text fragments, repeats counted

  // Walks every page's body, header, footer and footnotes in that order.
  static FontStore collect(std::span<const paginate::Page> pages);
  // Records the glyphs of every text fragment of the subtree.
  void collect_fragment(const layout::fragment::Fragment& fragment);
  // Position of `face`, appended with no glyphs when new.
  size_t face_index(const text::font::FontFace& face);
  // Position of a face already in the store; a broken invariant otherwise.
  size_t find(const text::font::FontFace& face) const;
  // Records the texts the glyphs of `shaped` stand for in font `font`,
  // where no earlier text was recorded for them.
  void record_texts(size_t font, const text::font::ShapedGlyphs& shaped);
  // The recorded texts of the glyphs of a face already in the store.
  const tounicode::GlyphTexts& texts_of(const text::font::FontFace& face) const { return fonts[find(face)].texts; }

  // Makes every font's embedding (subset, or the whole file when
  // subsetting fails). Runs once, after the last glyph is collected.
  void prepare();
  // The code painted for `glyph` of font `font`.
  uint16_t remap(size_t font, uint16_t glyph) const;
  // The width /W gives `glyph` of font `font`, in thousandths of an em:
  // how far a reader moves the pen after showing it.
  float advance(size_t font, uint16_t glyph) const;
  // remap and advance of a drawn glyph in one look-up.
  PaintedGlyph painted(size_t font, uint16_t glyph) const;

  // Writes five objects per font from `first` on (Type 0 font, CID font,
  // descriptor, font program, ToUnicode map); returns the Type 0 numbers.
  std::vector<int32_t> write(pdf::Writer& writer, int32_t first) const;

 private:
  bool prepared_ = false;
};

// Six capital letters from `number` (least significant base-26 digit
// first), "+", and the ASCII letters and digits of `name`.
std::string base_font_name(std::string_view name, uint32_t number);

}  // namespace zelvo::emit::fonts
