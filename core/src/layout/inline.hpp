#pragma once
// Inline layout: styled text runs and atomic inline boxes are cut into words
// at whitespace, each word into segments of one face (with a fallback face
// per character), and the words are filled greedily into lines whose width a
// callback gives; closing a line places its glyphs and boxes. The text runs
// themselves are built here too, from the text items of the box tree.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error.hpp"
#include "layout/boxgen.hpp"
#include "layout/value.hpp"
#include "text/font.hpp"
#include "text/registry.hpp"

namespace zelvo::layout::inline_ {

// One styled run of text. It refers to its text item's text and to a
// registry face, both of which outlive the layout of the run; copies are
// cheap, the family list being shared.
struct InlineRun {
  std::string_view text;  // exactly as in the tree
  const text::font::FontFace* face = nullptr;  // the primary face of the run's style
  std::shared_ptr<const std::vector<std::string>> families;
  std::optional<float> line_height;  // explicit line height in px
  uint32_t text_id = 0;
  float font_size = 16;
  float letter_spacing = 0;
  value::Rgba color;
  uint16_t weight = 400;
  bool italic = false;
  bool keep_whitespace = false;  // white-space "pre" or "nowrap"
  bool line_feeds_break = false;  // white-space "pre": a line feed ends the line
  uint8_t vertical_align = 0;    // value::VerticalAlign code

  InlineRun clone() const { return *this; }
};

// An atomic inline box already laid out.
struct AtomInfo {
  size_t index = 0;  // into the paragraph's atom fragments
  float width = 0, height = 0;  // border box
  float font_size = 16;
  float margin_top = 0, margin_bottom = 0, margin_left = 0, margin_right = 0;
  uint8_t vertical_align = 0;
};

// One item of a paragraph, in document order.
struct Piece {
  struct Break {};
  std::variant<InlineRun, AtomInfo, Break> value;
};

// One character of a run group being cut into words.
struct CharInfo {
  const text::font::FontFace* face = nullptr;
  size_t run = 0;  // index of its run in the group
  char32_t character = 0;
  // Its bytes in the run's text; length 0 when the character is not spelled
  // there as it reads (a replacement or a substitute).
  uint32_t length = 0;
  size_t offset = 0;
};

// A maximal stretch of one word drawn with one face from one run. It keeps
// the glyphs it was measured with (shared with the face's shaping cache),
// which the line places as they are. `face` is the run's primary face or a
// registry face: it lives as long as the runs being laid out.
struct Seg {
  const text::font::FontFace* face = nullptr;
  text::font::ShapedGlyphs glyphs;
  std::optional<float> line_height;
  float font_size = 16;
  value::Rgba color;
  float letter_spacing = 0;
  uint32_t text_id = 0;
  float width = 0;
  uint8_t vertical_align = 0;
};

inline constexpr uint8_t kTextWord = 255;

// The segments of a word. Most words have one, which is held in place: only
// a word of several segments allocates.
class Segments {
 public:
  void push_back(Seg seg) {
    if (more_.empty() && !has_first_) {
      first_ = std::move(seg);
      has_first_ = true;
      return;
    }
    if (more_.empty()) {
      more_.push_back(std::move(first_));
      has_first_ = false;
    }
    more_.push_back(std::move(seg));
  }
  const Seg* begin() const { return more_.empty() ? &first_ : more_.data(); }
  const Seg* end() const { return begin() + size(); }
  size_t size() const { return more_.empty() ? size_t(has_first_) : more_.size(); }
  bool empty() const { return size() == 0; }
  const Seg& back() const { return *(end() - 1); }

 private:
  Seg first_;
  bool has_first_ = false;
  std::vector<Seg> more_;
};

// The unit of line filling: a text word, an atom or a forced break.
struct Word {
  Segments segments;
  std::optional<AtomInfo> atom;
  uint8_t kind = kTextWord;  // 255 text or break, else the atom's vertical-align code
  float width = 0;
  float trailing_space = 0;
  // The space that follows, drawn as the space glyph of its run's face when
  // another word follows on the line; none when no space follows.
  std::shared_ptr<const Seg> space;
  bool forced_break_after = false;
};

struct PlacedGlyph {
  float x = 0, y = 0;
  uint16_t glyph_id = 0;
};

// The glyphs of one segment, or of several merged segments, on one line.
struct GlyphRun {
  std::vector<PlacedGlyph> glyphs;  // x from the line's left, y the baseline from its top
  const text::font::FontFace* face = nullptr;  // a registry face, as in Seg
  uint32_t text_id = 0;
  float font_size = 16;
  value::Rgba color;
  // The shaped texts the glyphs come from, for the document's text layer.
  std::vector<text::font::ShapedGlyphs> shaped;
};

// An atomic inline box on a line, relative to the line's top left.
struct PlacedAtom {
  size_t index = 0;
  float x = 0, y = 0;
};

struct InlineLine {
  std::vector<GlyphRun> runs;
  std::vector<PlacedAtom> atoms;
  float content_width = 0;
  float y = 0;       // line top, relative to the paragraph
  float height = 0;
  float x = 0;       // left offset from the line callback
};

// The room of a line: its left offset and available width, and where the
// floats that narrow it end (the next top at which the room may widen,
// relative to the paragraph; infinity when nothing narrows the line).
struct LineRoom {
  float x = 0;
  float width = 0;
  float narrowed_until = std::numeric_limits<float>::infinity();
};

// From a line's top y (relative to the paragraph) to its room.
using LineCallback = std::function<LineRoom(float)>;

struct ParagraphResult {
  std::vector<InlineLine> lines;
  float max_right = 0;   // greatest line x + content width
  float max_bottom = 0;  // greatest line y + height
};

// Collects the words of the current line and closes lines.
struct Placer {
  std::vector<InlineLine> lines;
  std::vector<Word> pending;
  LineCallback callback;
  float line_height_floor = 0;
  float y = 0;
  float x = 0;
  float available_width = 0;
  float narrowed_until = std::numeric_limits<float>::infinity();  // of the current line's room
  float running_width = 0;
  uint8_t text_align = 0;  // value::TextAlign code

  // Closes the current line when it holds words.
  void flush();
  // Moves the empty current line down past the floats beside it until
  // `width` fits in its room or no float narrows it any more.
  void make_room(float width);
  // Takes the room of the line at y from the callback.
  void ask_room();
};

// Width of one space in the run's primary face, letter spacing included.
float space_width(const InlineRun& run);

// Fills the paragraph's items into lines.
ParagraphResult layout_paragraph_in(const std::vector<Piece>& items, const text::registry::FontRegistry& registry,
                                    uint8_t text_align, error::Diagnostics& diagnostics, float line_height_floor,
                                    const LineCallback& callback);

// The widest line of the paragraph's items laid out from offset 0 at an
// unbounded width (natural) and at zero width (minimum), as
// layout_paragraph_in would fill them; nothing is placed.
struct ParagraphWidths {
  float natural = 0;
  float minimum = 0;
};
ParagraphWidths measure_paragraph(const std::vector<Piece>& items, const text::registry::FontRegistry& registry,
                                  error::Diagnostics& diagnostics);

// A paragraph of text cut into words once by the measurements and kept for
// laying it out: the words layout_paragraph_in would cut from the same runs,
// and the lints cutting them raised.
struct CutParagraph {
  std::deque<Word> words;
  std::vector<error::Lint> lints;
  uint32_t font_size_bits = 0;  // of the font size the runs were made at
};
// The words of the paragraph's items, in order. A deque: a word stays where
// it is while later ones are added.
std::deque<Word> cut_paragraph(const std::vector<Piece>& items, const text::registry::FontRegistry& registry,
                               error::Diagnostics& diagnostics);
// What measure_paragraph measures, from the words of a paragraph.
ParagraphWidths widths_of(const std::deque<Word>& words);
// Fills words already cut into lines, as layout_paragraph_in fills the words
// it cuts.
ParagraphResult layout_words(std::deque<Word> words, uint8_t text_align, float line_height_floor,
                             const LineCallback& callback);

// The fixed-width line callback: offset 0 and `width` for every line.
LineCallback layout_paragraph(float width);

// The height of a line of the face at a font size: ascender - descender +
// line gap, summed in 32 bits.
float face_line_height(const text::font::FontFace& face, float font_size);

}  // namespace zelvo::layout::inline_

namespace zelvo::layout::block {

// Whether inline items hold only text and markers: their pieces are the same
// whether measured or laid out.
bool text_only(const std::vector<boxgen::InlineItem>& items);

// The text run of a text item, or nothing (other items, or no face).
std::optional<inline_::InlineRun> text_run(const boxgen::InlineItem& item, const text::registry::FontRegistry& fonts,
                                           float font_size, float containing_width);

}  // namespace zelvo::layout::block
