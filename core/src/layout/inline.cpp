#include "layout/inline.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <deque>
#include <limits>
#include <span>

#include "numeric.hpp"
#include "unicode.hpp"

namespace zelvo::layout::inline_ {

using numeric::max_ignore_nan;
using text::font::FontFace;

namespace {

using unicode::is_white_space;

bool same_face(const FontFace& a, const FontFace& b) {
  return a.name == b.name && a.weight == b.weight && a.italic == b.italic;
}

float units_scale(const FontFace& face, float font_size) {
  return font_size / float(face.metrics.units_per_em);
}

// Advance of a shaped text in px, letter spacing after every glyph.
float shaped_width(const FontFace& face, std::string_view text, float font_size, float letter_spacing) {
  const auto glyphs = face.shape_shared(text);
  int64_t advance = 0;
  for (const auto& g : *glyphs) advance += g.x_advance;
  return units_scale(face, font_size) * float(advance) + letter_spacing * float(glyphs->size());
}

float vertical_shift(uint8_t vertical_align, float font_size) {
  if (vertical_align == uint8_t(value::VerticalAlign::Super)) return 0.33f * font_size;
  if (vertical_align == uint8_t(value::VerticalAlign::Sub)) return -0.2f * font_size;
  return 0;
}

// Whether a word goes to a new line after words as wide as `running_width`
// (their trailing spaces included): when it does not fit beside them. A
// forced break never does: it ends the line it follows, however full.
bool starts_new_line(const Word& word, float running_width, float available_width) {
  const bool bare_break = word.forced_break_after && word.segments.empty() && !word.atom;
  return !bare_break && running_width + word.width > available_width;
}

Word atom_word(const AtomInfo& atom) {
  Word w;
  w.atom = atom;
  w.kind = atom.vertical_align;
  w.width = atom.width + atom.margin_left + atom.margin_right;
  return w;
}

}  // namespace

float face_line_height(const FontFace& face, float font_size) {
  return float(face.metrics.line_height()) * units_scale(face, font_size);
}

float space_width(const InlineRun& run) { return shaped_width(*run.face, " ", run.font_size, run.letter_spacing); }

namespace {

// A segment of the characters of one face and one run, `run_of` giving the run
// of a character's run index. Characters spelled in the run's text as they
// read are shaped from it in place; otherwise the text is encoded into
// `scratch`.
template <class RunOf>
Seg segment_of(std::span<const CharInfo> chars, RunOf&& run_of, std::string& scratch) {
  const InlineRun& run = run_of(chars.front().run);
  Seg seg;
  seg.face = chars.front().face;
  bool in_place = true;
  for (size_t k = 0; k < chars.size() && in_place; ++k)
    in_place = chars[k].length != 0 && (k == 0 || chars[k].offset == chars[k - 1].offset + chars[k - 1].length);
  std::string_view text;
  if (in_place) {
    text = run.text.substr(chars.front().offset, chars.back().offset + chars.back().length - chars.front().offset);
  } else {
    scratch.clear();
    for (const auto& c : chars) unicode::append(scratch, c.character);
    text = scratch;
  }
  seg.line_height = run.line_height;
  seg.font_size = run.font_size;
  seg.color = run.color;
  seg.letter_spacing = run.letter_spacing;
  seg.text_id = run.text_id;
  seg.vertical_align = run.vertical_align;
  seg.glyphs = seg.face->shape_shared(text);
  int64_t advance = 0;
  for (const auto& g : *seg.glyphs) advance += g.x_advance;
  seg.width = units_scale(*seg.face, seg.font_size) * float(advance) + seg.letter_spacing * float(seg.glyphs->size());
  return seg;
}

// The space of a run as a segment: one " " in the run's primary face, as
// wide as the run's space width.
Seg space_segment(const InlineRun& run, std::string& scratch) {
  const CharInfo space{run.face, 0, U' '};
  return segment_of(std::span<const CharInfo>(&space, 1), [&](size_t) -> const InlineRun& { return run; }, scratch);
}

// Cuts a group of touching runs into words in one pass over its characters,
// handing each finished word to `emit`. `previous` is the word made just
// before the group, if any: a group that begins with collapsible white space
// gives it its trailing space.
template <class Emit>
void cut_group(std::span<const InlineRun* const> group, const text::registry::FontRegistry& registry,
               error::Diagnostics& diagnostics, Word* previous, Emit&& emit) {
  const auto run_of = [&](size_t r) -> const InlineRun& { return *group[r]; };
  std::string scratch;
  std::vector<std::shared_ptr<const Seg>> spaces(group.size());
  const auto space_of = [&](size_t r) {
    if (!spaces[r]) spaces[r] = std::make_shared<const Seg>(space_segment(*group[r], scratch));
    return spaces[r];
  };

  std::vector<CharInfo> chars;  // of the word being built
  // A zero-width space ended the word being built: it ends there unless
  // white space follows, which it then takes as its trailing space.
  bool break_pending = false;
  // Whether a word before this point ended without ending its line: a
  // break opportunity is already there.
  bool after_word = previous && !previous->forced_break_after;
  const auto finish_word = [&](std::optional<size_t> space_run, bool forced_break) {
    Word word;
    // Segments: maximal stretches of one run and one face.
    for (size_t k = 0; k < chars.size();) {
      size_t stop = k + 1;
      while (stop < chars.size() && chars[stop].run == chars[k].run &&
             (chars[stop].face == chars[k].face || same_face(*chars[stop].face, *chars[k].face)))
        ++stop;
      word.segments.push_back(segment_of(std::span<const CharInfo>(chars).subspan(k, stop - k), run_of, scratch));
      word.width += word.segments.back().width;
      k = stop;
    }
    if (space_run) {
      word.space = space_of(*space_run);
      word.trailing_space = word.space->width;
    }
    word.forced_break_after = forced_break;
    chars.clear();
    break_pending = false;
    after_word = !forced_break;
    emit(std::move(word));
  };

  bool first = true;
  for (size_t r = 0; r < group.size(); ++r) {
    const InlineRun& run = *group[r];
    bool missing = false;
    // Whether the primary face has each ASCII character, looked up once per
    // run: most text is ASCII and repeats the same few characters.
    std::array<uint8_t, 128> ascii{};  // 0 not yet known, 1 has a glyph, 2 has none
    const auto has_glyph = [&](char32_t c) {
      if (c >= 128) return run.face->glyph_index(c).has_value();
      if (ascii[c] == 0) ascii[c] = run.face->glyph_index(c) ? 1 : 2;
      return ascii[c] == 1;
    };
    const std::string_view text = run.text;
    for (size_t i = 0; i < text.size();) {
      const size_t at = i;
      char32_t c = unicode::next(text, i);
      // A zero-width space is a break opportunity drawn as nothing: it ends
      // the word it follows. Right after a word that ended anyway it adds
      // nothing.
      const bool zero_width_space = c == unicode::kZeroWidthSpace && !run.keep_whitespace;
      if (zero_width_space && chars.empty() && after_word) continue;
      // A no-break space joins the words beside it and keeps its width.
      const bool collapsible = !run.keep_whitespace && is_white_space(c) && !unicode::is_no_break_space(c);
      if (first) {
        first = false;
        if (collapsible && previous && previous->trailing_space == 0) {
          previous->space = space_of(r);
          previous->trailing_space = previous->space->width;
        }
      }
      if (collapsible) {
        // Consecutive collapsible white space counts once.
        if (!chars.empty()) finish_word(r, false);
        continue;
      }
      if (run.line_feeds_break && (c == U'\n' || (c == U'\r' && i < text.size() && text[i] == '\n'))) {
        // A line feed (CR LF once) ends the line and is not drawn; a line
        // feed with nothing before it makes an empty line.
        if (c == U'\r') ++i;
        finish_word(std::nullopt, true);
        continue;
      }
      if (break_pending && !zero_width_space) finish_word(std::nullopt, false);
      // No character below U+2E80 is a CJK one.
      if (!chars.empty() && c >= 0x2E80 && chars.back().character >= 0x2E80 && !run.keep_whitespace &&
          !run_of(chars.back().run).keep_whitespace && unicode::cjk_break_between(chars.back().character, c))
        finish_word(std::nullopt, false);
      const FontFace* face = run.face;
      uint32_t length = c == unicode::kReplacement ? 0 : uint32_t(i - at);
      // An ignorable character is drawn as nothing and never needs a glyph:
      // it stays with the face of the character before it, whose shaping it
      // may steer (a joiner, a variation selector), and never splits a
      // segment. A no-break space the face lacks stays with the face too:
      // the shaper draws it with the face's own space, sized for its kind.
      if (unicode::is_default_ignorable(c)) {
        if (!chars.empty() && chars.back().run == r) face = chars.back().face;
      } else if (!has_glyph(c) && !(unicode::is_no_break_space(c) && has_glyph(U' '))) {
        face = registry.resolve_glyph(run.families ? std::span<const std::string>(*run.families)
                                                   : std::span<const std::string>(),
                                      run.weight, run.italic, c);
        if (!face) {
          face = run.face;
          // Kept whitespace that no face draws (a tab, a newline) shows as a
          // space rather than as a missing glyph.
          if (is_white_space(c)) {
            c = U' ';
            length = 0;
          } else {
            missing = true;
          }
        }
      }
      // One that begins a line (the paragraph, or after a forced break)
      // stays with the word it begins: alone, it still makes a line.
      if (zero_width_space && !chars.empty()) break_pending = true;
      chars.push_back({face, r, c, length, at});
    }
    if (missing) diagnostics.push({"glyph missing from all fonts", {}, error::LintCode::NotdefGlyph});
  }
  if (!chars.empty()) finish_word(std::nullopt, false);
}

}  // namespace

void Placer::flush() {
  if (pending.empty()) return;
  // 1, 2. Vertical extents.
  float height = line_height_floor;
  float ascent = 0, descent = 0;
  for (const auto& word : pending) {
    for (const auto& seg : word.segments) {
      const float scale = units_scale(*seg.face, seg.font_size);
      const float shift = vertical_shift(seg.vertical_align, seg.font_size);
      const float seg_height = seg.line_height ? *seg.line_height : face_line_height(*seg.face, seg.font_size);
      height = max_ignore_nan(height, seg_height);
      ascent = max_ignore_nan(ascent, float(seg.face->metrics.ascender) * scale + shift);
      descent = max_ignore_nan(descent, -float(seg.face->metrics.descender) * scale - shift);
    }
    if (word.atom) {
      const auto& a = *word.atom;
      const float h = a.margin_top + a.height + a.margin_bottom;
      height = max_ignore_nan(height, h);
      if (a.vertical_align <= uint8_t(value::VerticalAlign::Middle)) ascent = max_ignore_nan(ascent, h);
    }
  }
  height = max_ignore_nan(height, ascent + descent);
  // 3. Half-leading: the glyph extents are centred in the line box.
  const float baseline = (height - ascent - descent) * 0.5f + ascent;

  // 4, 5. Content width and alignment.
  float content_width = 0;
  for (size_t k = 0; k < pending.size(); ++k) {
    content_width += pending[k].width;
    if (k + 1 < pending.size()) content_width += pending[k].trailing_space;
  }
  float offset = 0;
  if (text_align == uint8_t(value::TextAlign::Right))
    offset = max_ignore_nan(available_width - content_width, 0);
  else if (text_align == uint8_t(value::TextAlign::Center))
    offset = max_ignore_nan((available_width - content_width) * 0.5f, 0);
  if (std::isnan(offset)) offset = 0;

  // 6, 7. Placement. A segment joins the line's last glyph run when that run
  // has the same text item, font size, colour and face; otherwise it starts
  // a new one, so runs of different items or faces stay apart.
  InlineLine line;
  // The glyphs of a segment from `pen`; the .notdef glyph is left out of a
  // space, which must draw nothing.
  const auto place_segment = [&](const Seg& seg, float pen, bool is_space) {
    const float scale = units_scale(*seg.face, seg.font_size);
    const float shift = vertical_shift(seg.vertical_align, seg.font_size);
    // A segment of ignorable characters only has no glyph and makes no run.
    if (seg.glyphs->empty() ||
        (is_space && std::all_of(seg.glyphs->begin(), seg.glyphs->end(), [](const auto& g) { return g.glyph_id == 0; })))
      return;
    GlyphRun* run = line.runs.empty() ? nullptr : &line.runs.back();
    if (!run || run->text_id != seg.text_id || run->font_size != seg.font_size || run->color != seg.color ||
        (run->face != seg.face && !same_face(*run->face, *seg.face))) {
      run = &line.runs.emplace_back();
      run->face = seg.face;
      run->text_id = seg.text_id;
      run->font_size = seg.font_size;
      run->color = seg.color;
    }
    // The space glyph reads as a space whatever it was shaped from; a word
    // just listed is not listed again.
    const auto recent = run->shaped.end() - std::min<ptrdiff_t>(ptrdiff_t(run->shaped.size()), 4);
    if (!is_space &&
        std::none_of(recent, run->shaped.end(), [&](const auto& s) { return s.get() == seg.glyphs.get(); }))
      run->shaped.push_back(seg.glyphs);
    float cursor = pen;
    for (const auto& g : *seg.glyphs) {
      if (!is_space || g.glyph_id != 0)
        run->glyphs.push_back({cursor + float(g.x_offset) * scale, (baseline - shift) - float(g.y_offset) * scale,
                               g.glyph_id});
      cursor += float(g.x_advance) * scale + seg.letter_spacing;
    }
  };
  float pen = offset;
  for (size_t k = 0; k < pending.size(); ++k) {
    const Word& word = pending[k];
    for (const auto& seg : word.segments) {
      place_segment(seg, pen, false);
      pen += seg.width;
    }
    if (word.atom) {
      const auto& a = *word.atom;
      const float h = a.margin_top + a.height + a.margin_bottom;
      float top = 0;
      switch (static_cast<value::VerticalAlign>(a.vertical_align)) {
        case value::VerticalAlign::Baseline: top = baseline - h; break;
        case value::VerticalAlign::Sub: top = baseline - h + 0.2f * a.font_size; break;
        case value::VerticalAlign::Super: top = baseline - h - 0.33f * a.font_size; break;
        case value::VerticalAlign::Middle: top = (height - h) * 0.5f; break;
        case value::VerticalAlign::Top: top = 0; break;
        case value::VerticalAlign::Bottom: top = height - h; break;
      }
      line.atoms.push_back({a.index, pen + a.margin_left, top + a.margin_top});
      pen += a.width + a.margin_left + a.margin_right;
    }
    // A space between two words is written as a glyph, so that the text
    // layer holds it; it takes exactly the gap. A line's last space is not,
    // nor one before the forced break that ends the line.
    const bool word_follows =
        k + 1 < pending.size() && (!pending[k + 1].segments.empty() || pending[k + 1].atom);
    if (word.space && word_follows) place_segment(*word.space, pen, true);
    pen += word.trailing_space;
  }

  // 8. Close the line and ask for the next one.
  line.content_width = content_width;
  line.y = y;
  line.height = height;
  line.x = x;
  lines.push_back(std::move(line));
  pending.clear();
  y += height;
  running_width = 0;
  ask_room();
}

void Placer::ask_room() {
  const LineRoom room = callback(y);
  x = room.x;
  available_width = room.width;
  narrowed_until = room.narrowed_until;
}

void Placer::make_room(float width) {
  // Every step moves down to the bottom of a float beside the line, so this
  // ends after at most one step per float.
  while (width > available_width && std::isfinite(narrowed_until) && narrowed_until > y) {
    y = narrowed_until;
    ask_room();
  }
}

namespace {

// Cuts the paragraph's items into words in order, handing each to `take`;
// `last` gives the word made last (or null), which a following group of runs
// may still give a trailing space.
template <class Last, class Take>
void cut_items(const std::vector<Piece>& items, const text::registry::FontRegistry& registry,
               error::Diagnostics& diagnostics, Last&& last, Take&& take) {
  std::vector<const InlineRun*> group;
  const auto flush_group = [&] {
    cut_group(group, registry, diagnostics, last(), take);
    group.clear();
  };
  for (const auto& item : items) {
    if (auto* run = std::get_if<InlineRun>(&item.value)) {
      group.push_back(run);
    } else if (auto* atom = std::get_if<AtomInfo>(&item.value)) {
      flush_group();
      take(atom_word(*atom));
    } else {
      flush_group();
      Word brk;
      brk.forced_break_after = true;
      take(std::move(brk));
    }
  }
  flush_group();
}

// The widest line the words make at `available_width` from offset 0: the
// lines break exactly as Placer fills them, nothing is placed.
float widest_line(const std::deque<Word>& words, float available_width) {
  float widest = 0;
  const auto close = [&](size_t first, size_t end) {
    float content_width = 0;
    for (size_t k = first; k < end; ++k) {
      content_width += words[k].width;
      if (k + 1 < end) content_width += words[k].trailing_space;
    }
    widest = max_ignore_nan(widest, 0.0f + content_width);
  };
  size_t first = 0;
  float running_width = 0;
  for (size_t k = 0; k < words.size(); ++k) {
    if (k > first && starts_new_line(words[k], running_width, available_width)) {
      close(first, k);
      first = k;
      running_width = 0;
    }
    running_width += words[k].width + words[k].trailing_space;
    if (words[k].forced_break_after) {
      close(first, k + 1);
      first = k + 1;
      running_width = 0;
    }
  }
  if (first < words.size()) close(first, words.size());
  return widest;
}

}  // namespace

std::deque<Word> cut_paragraph(const std::vector<Piece>& items, const text::registry::FontRegistry& registry,
                               error::Diagnostics& diagnostics) {
  std::deque<Word> words;
  cut_items(items, registry, diagnostics, [&] { return words.empty() ? nullptr : &words.back(); },
            [&](Word&& word) { words.push_back(std::move(word)); });
  return words;
}

ParagraphWidths widths_of(const std::deque<Word>& words) {
  return {widest_line(words, std::numeric_limits<float>::max()), widest_line(words, 0.0f)};
}

ParagraphWidths measure_paragraph(const std::vector<Piece>& items, const text::registry::FontRegistry& registry,
                                  error::Diagnostics& diagnostics) {
  return widths_of(cut_paragraph(items, registry, diagnostics));
}

namespace {

Placer start_placer(uint8_t text_align, float line_height_floor, const LineCallback& callback) {
  Placer placer;
  placer.callback = callback;
  placer.line_height_floor = line_height_floor;
  placer.text_align = text_align;
  placer.ask_room();
  return placer;
}

// Adds a word to the current line, closing the line first when the word
// does not fit and after it when a forced break follows. A line whose first
// word does not fit beside the floats moves down past them.
void fill(Placer& placer, Word&& word) {
  if (!placer.pending.empty() && starts_new_line(word, placer.running_width, placer.available_width))
    placer.flush();
  if (placer.pending.empty()) placer.make_room(word.width);
  placer.running_width += word.width + word.trailing_space;
  const bool forced = word.forced_break_after;
  placer.pending.push_back(std::move(word));
  if (forced) placer.flush();
}

ParagraphResult finish(Placer& placer) {
  placer.flush();
  ParagraphResult result;
  result.lines = std::move(placer.lines);
  for (const auto& line : result.lines) {
    result.max_right = max_ignore_nan(result.max_right, line.x + line.content_width);
    result.max_bottom = max_ignore_nan(result.max_bottom, line.y + line.height);
  }
  return result;
}

}  // namespace

ParagraphResult layout_words(std::deque<Word> words, uint8_t text_align, float line_height_floor,
                             const LineCallback& callback) {
  Placer placer = start_placer(text_align, line_height_floor, callback);
  for (auto& word : words) fill(placer, std::move(word));
  return finish(placer);
}

ParagraphResult layout_paragraph_in(const std::vector<Piece>& items, const text::registry::FontRegistry& registry,
                                    uint8_t text_align, error::Diagnostics& diagnostics, float line_height_floor,
                                    const LineCallback& callback) {
  Placer placer = start_placer(text_align, line_height_floor, callback);
  // Words stream into the lines as they are cut, so a paragraph never holds
  // more than one line's words. The last word made is held back until the
  // next one, because a following group may still give it a trailing space.
  std::optional<Word> held;
  const auto take = [&](Word&& word) {
    if (held) fill(placer, std::move(*held));
    held = std::move(word);
  };
  cut_items(items, registry, diagnostics, [&] { return held ? &*held : nullptr; }, take);
  if (held) fill(placer, std::move(*held));
  return finish(placer);
}

LineCallback layout_paragraph(float width) {
  return [width](float) { return LineRoom{0.0f, width}; };
}

}  // namespace zelvo::layout::inline_

namespace zelvo::layout::block {

bool text_only(const std::vector<boxgen::InlineItem>& items) {
  for (const auto& item : items)
    if (!std::holds_alternative<boxgen::InlineText>(item.value) &&
        !std::holds_alternative<boxgen::InlineMarker>(item.value))
      return false;
  return true;
}

std::optional<inline_::InlineRun> text_run(const boxgen::InlineItem& item, const text::registry::FontRegistry& fonts,
                                           float font_size, float containing_width) {
  const auto* t = std::get_if<boxgen::InlineText>(&item.value);
  if (!t) return std::nullopt;
  // Measuring and laying out resolve the same item at the same font size,
  // and text of one shared style resolves the same run style: the run's
  // style is kept for the next call.
  const uint32_t font_size_bits = std::bit_cast<uint32_t>(font_size);
  auto& memo = t->style_memo ? t->style_memo->run : t->run_memo;
  auto& memo_bits = t->style_memo ? t->style_memo->run_font_size_bits : t->run_memo_font_size_bits;
  if (memo && memo_bits == font_size_bits) {
    if (!memo->face) return std::nullopt;
    inline_::InlineRun run = *memo;
    run.text = t->text;
    run.text_id = t->id;
    return run;
  }
  static const style::cascade::ComputedStyle kEmpty;
  const auto& computed_style = t->style ? *t->style : kEmpty;
  value::BoxStyle s = value::resolve_text_style(computed_style, font_size);
  inline_::InlineRun run;
  run.face = fonts.select(s.font_family, s.font_weight, s.italic);
  run.families = std::make_shared<const std::vector<std::string>>(std::move(s.font_family));
  run.line_height = s.line_height;
  run.text_id = t->id;
  run.font_size = s.font_size;
  run.letter_spacing = s.letter_spacing;
  run.color = s.color;
  run.weight = s.font_weight;
  run.italic = s.italic;
  run.keep_whitespace = s.white_space != value::WhiteSpace::Normal;
  run.line_feeds_break = s.white_space == value::WhiteSpace::Pre;
  run.vertical_align = uint8_t(s.vertical_align);
  memo = std::make_shared<const inline_::InlineRun>(run);
  memo_bits = font_size_bits;
  if (!run.face) return std::nullopt;
  run.text = t->text;
  return run;
}

}  // namespace zelvo::layout::block
