#pragma once
// Inline layout: styled text runs and atomic inline boxes are cut into words
// at whitespace, each word into segments of one face (with a fallback face
// per character), and the words are filled greedily into lines whose width a
// callback gives; closing a line places its glyphs and boxes. The text runs
// themselves are built here too, from the text items of the box tree.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "error.hpp"
#include "layout/boxgen.hpp"
#include "layout/value.hpp"
#include "text/font.hpp"
#include "text/registry.hpp"

namespace zelvo::layout::inline_ {

// One styled run of text.
struct InlineRun {
  std::string text;  // exactly as in the tree
  text::font::FontFace face;  // the primary face of the run's style
  std::vector<std::string> families;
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
};

// A maximal stretch of one word drawn with one face from one run. It keeps
// the glyphs it was measured with, which the line places as they are.
struct Seg {
  text::font::FontFace face;
  std::string text;
  std::vector<text::font::ShapedGlyph> glyphs;
  std::optional<float> line_height;
  float font_size = 16;
  value::Rgba color;
  float letter_spacing = 0;
  uint32_t text_id = 0;
  float width = 0;
  uint8_t vertical_align = 0;
};

inline constexpr uint8_t kTextWord = 255;

// The unit of line filling: a text word, an atom or a forced break.
struct Word {
  std::vector<Seg> segments;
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
  text::font::FontFace face;
  uint32_t text_id = 0;
  float font_size = 16;
  value::Rgba color;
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

// From a line's top y (relative to the paragraph) to its left offset and
// available width.
using LineCallback = std::function<std::pair<float, float>(float)>;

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
  float running_width = 0;
  uint8_t text_align = 0;  // value::TextAlign code

  // Closes the current line when it holds words.
  void flush();
};

// Cuts a group of touching runs into words appended to `words`, and empties
// the group. Characters no face can draw raise one lint per run. Words break
// at collapsible white space, between two CJK characters that allow it, and
// after a line feed of a "pre" run (which ends its line and is not drawn).
void flush_run_group(std::vector<InlineRun>& group, const text::registry::FontRegistry& registry,
                     error::Diagnostics& diagnostics, std::vector<Word>& words);

// A segment from a non-empty stretch of characters of one face and run.
Seg make_seg(const std::vector<CharInfo>& chars, const std::vector<InlineRun>& runs);

// Width of one space in the run's primary face, letter spacing included.
float space_width(const InlineRun& run);

// Fills the paragraph's items into lines.
ParagraphResult layout_paragraph_in(const std::vector<Piece>& items, const text::registry::FontRegistry& registry,
                                    uint8_t text_align, error::Diagnostics& diagnostics, float line_height_floor,
                                    const LineCallback& callback);

// The fixed-width line callback: offset 0 and `width` for every line.
LineCallback layout_paragraph(float width);

// Lays text runs out at a fixed width (used to measure text).
ParagraphResult layout_runs(const std::vector<InlineRun>& runs, const text::registry::FontRegistry& registry,
                            uint8_t text_align, error::Diagnostics& diagnostics, float width);

// The height of a line of the face at a font size: ascender - descender +
// line gap, summed in 32 bits.
float face_line_height(const text::font::FontFace& face, float font_size);

}  // namespace zelvo::layout::inline_

namespace zelvo::layout::block {

// The text run of a text item, or nothing (other items, or no face).
std::optional<inline_::InlineRun> text_run(const boxgen::InlineItem& item, const text::registry::FontRegistry& fonts,
                                           float font_size, float containing_width);

// The text runs of a list of items, at containing width 0.
std::vector<inline_::InlineRun> build_runs(const std::vector<boxgen::InlineItem>& items,
                                           const text::registry::FontRegistry& fonts, float font_size);

}  // namespace zelvo::layout::block
