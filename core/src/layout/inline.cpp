#include "layout/inline.hpp"

#include <cmath>

#include "numeric.hpp"

namespace zelvo::layout::inline_ {

using numeric::max_ignore_nan;
using text::font::FontFace;

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 character at `i` and advances `i`; a malformed sequence
// gives U+FFFD for one byte.
char32_t next_char(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = b0 >= 0xF0 && b0 < 0xF5 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
  if (len == 0 || i + size_t(len) > s.size()) {
    ++i;
    return kReplacement;
  }
  char32_t c = b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + size_t(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  if ((len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (len == 4 && (c < 0x10000 || c > 0x10FFFF))) {
    ++i;
    return kReplacement;
  }
  i += size_t(len);
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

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

Word atom_word(const AtomInfo& atom) {
  Word w;
  w.atom = atom;
  w.kind = atom.vertical_align;
  w.width = atom.width + atom.margin_left + atom.margin_right;
  return w;
}

}  // namespace

float face_line_height(const FontFace& face, float font_size) {
  const auto& m = face.metrics;
  const auto sum = static_cast<int16_t>(int(m.ascender) - int(m.descender) + int(m.line_gap));
  return float(sum) * units_scale(face, font_size);
}

float space_width(const InlineRun& run) { return shaped_width(run.face, " ", run.font_size, run.letter_spacing); }

Seg make_seg(const std::vector<CharInfo>& chars, const std::vector<InlineRun>& runs) {
  const InlineRun& run = runs[chars.front().run];
  Seg seg;
  seg.face = *chars.front().face;
  for (const auto& c : chars) append_utf8(seg.text, c.character);
  seg.line_height = run.line_height;
  seg.font_size = run.font_size;
  seg.color = run.color;
  seg.letter_spacing = run.letter_spacing;
  seg.text_id = run.text_id;
  seg.vertical_align = run.vertical_align;
  seg.width = shaped_width(seg.face, seg.text, seg.font_size, seg.letter_spacing);
  return seg;
}

void flush_run_group(std::vector<InlineRun>& group, const text::registry::FontRegistry& registry,
                     error::Diagnostics& diagnostics, std::vector<Word>& words) {
  // 1. Characters and the face that draws each.
  std::vector<CharInfo> chars;
  for (size_t r = 0; r < group.size(); ++r) {
    const InlineRun& run = group[r];
    bool missing = false;
    const std::string_view text = run.text;
    for (size_t i = 0; i < text.size();) {
      char32_t c = next_char(text, i);
      const FontFace* face = &run.face;
      // Collapsible whitespace is never drawn, so it needs no glyph.
      const bool drawn = run.keep_whitespace || !is_white_space(c);
      if (drawn && !run.face.glyph_index(c)) {
        face = registry.resolve_glyph(run.families, run.weight, run.italic, c);
        if (!face) {
          face = &run.face;
          // Kept whitespace that no face draws (a tab, a newline) shows as a
          // space rather than as a missing glyph.
          if (is_white_space(c))
            c = U' ';
          else
            missing = true;
        }
      }
      chars.push_back({face, r, c});
    }
    if (missing) diagnostics.push({"glyph missing from all fonts", {}, error::LintCode::NotdefGlyph});
  }

  std::vector<std::optional<float>> spaces(group.size());
  auto space_of = [&](size_t run) {
    if (!spaces[run]) spaces[run] = space_width(group[run]);
    return *spaces[run];
  };
  auto collapsible = [&](size_t i) { return is_white_space(chars[i].character) && !group[chars[i].run].keep_whitespace; };

  // 3. A group that begins with a space keeps the space after the word before.
  if (!chars.empty() && !words.empty() && collapsible(0) && words.back().trailing_space == 0)
    words.back().trailing_space = space_of(chars[0].run);

  // 4, 5. Words, each cut into segments of one run and one face.
  size_t i = 0;
  std::vector<CharInfo> stretch;
  while (i < chars.size()) {
    if (collapsible(i)) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < chars.size() && !collapsible(end)) ++end;
    Word word;
    for (size_t k = i; k < end;) {
      size_t stop = k + 1;
      while (stop < end && chars[stop].run == chars[k].run && same_face(*chars[stop].face, *chars[k].face)) ++stop;
      stretch.assign(chars.begin() + std::ptrdiff_t(k), chars.begin() + std::ptrdiff_t(stop));
      word.segments.push_back(make_seg(stretch, group));
      word.width += word.segments.back().width;
      k = stop;
    }
    word.trailing_space = end < chars.size() ? space_of(chars[end].run) : 0;
    words.push_back(std::move(word));
    i = end;
  }
  group.clear();
}

void Placer::flush() {
  if (pending.empty()) return;
  // 1, 2. Vertical extents.
  float height = line_height_floor;
  float ascent = 0, descent = 0;
  for (const auto& word : pending) {
    for (const auto& seg : word.segments) {
      const float scale = units_scale(seg.face, seg.font_size);
      const float shift = vertical_shift(seg.vertical_align, seg.font_size);
      const float seg_height = seg.line_height ? *seg.line_height : face_line_height(seg.face, seg.font_size);
      height = max_ignore_nan(height, seg_height);
      ascent = max_ignore_nan(ascent, float(seg.face.metrics.ascender) * scale + shift);
      descent = max_ignore_nan(descent, -float(seg.face.metrics.descender) * scale - shift);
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

  // 6. Placement.
  InlineLine line;
  float pen = offset;
  for (const auto& word : pending) {
    for (const auto& seg : word.segments) {
      const float scale = units_scale(seg.face, seg.font_size);
      const float shift = vertical_shift(seg.vertical_align, seg.font_size);
      GlyphRun run;
      run.face = seg.face;
      run.text_id = seg.text_id;
      run.font_size = seg.font_size;
      run.color = seg.color;
      float cursor = pen;
      const auto shaped = seg.face.shape_shared(seg.text);
      run.glyphs.reserve(shaped->size());
      for (const auto& g : *shaped) {
        run.glyphs.push_back({cursor + float(g.x_offset) * scale, (baseline - shift) - float(g.y_offset) * scale,
                              g.glyph_id});
        cursor += float(g.x_advance) * scale + seg.letter_spacing;
      }
      line.runs.push_back(std::move(run));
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
    pen += word.trailing_space;
  }

  // 7. Merge runs of the same text item, size, colour and face.
  std::vector<GlyphRun> merged;
  for (auto& run : line.runs) {
    if (!merged.empty()) {
      GlyphRun& last = merged.back();
      if (last.text_id == run.text_id && last.font_size == run.font_size && last.color == run.color &&
          same_face(last.face, run.face)) {
        last.glyphs.insert(last.glyphs.end(), run.glyphs.begin(), run.glyphs.end());
        continue;
      }
    }
    merged.push_back(std::move(run));
  }
  line.runs = std::move(merged);

  // 8. Close the line and ask for the next one.
  line.content_width = content_width;
  line.y = y;
  line.height = height;
  line.x = x;
  lines.push_back(std::move(line));
  pending.clear();
  y += height;
  running_width = 0;
  std::tie(x, available_width) = callback(y);
}

ParagraphResult layout_paragraph_in(const std::vector<Piece>& items, const text::registry::FontRegistry& registry,
                                    uint8_t text_align, error::Diagnostics& diagnostics, float line_height_floor,
                                    const LineCallback& callback) {
  std::vector<Word> words;
  std::vector<InlineRun> group;
  for (const auto& item : items) {
    if (auto* run = std::get_if<InlineRun>(&item.value)) {
      group.push_back(*run);
    } else if (auto* atom = std::get_if<AtomInfo>(&item.value)) {
      flush_run_group(group, registry, diagnostics, words);
      words.push_back(atom_word(*atom));
    } else {
      flush_run_group(group, registry, diagnostics, words);
      Word brk;
      brk.forced_break_after = true;
      words.push_back(std::move(brk));
    }
  }
  flush_run_group(group, registry, diagnostics, words);

  Placer placer;
  placer.callback = callback;
  placer.line_height_floor = line_height_floor;
  placer.text_align = text_align;
  std::tie(placer.x, placer.available_width) = callback(0.0f);
  for (auto& word : words) {
    if (!placer.pending.empty() && placer.running_width + word.width > placer.available_width) placer.flush();
    placer.running_width += word.width + word.trailing_space;
    const bool forced = word.forced_break_after;
    placer.pending.push_back(std::move(word));
    if (forced) placer.flush();
  }
  placer.flush();

  ParagraphResult result;
  result.lines = std::move(placer.lines);
  for (const auto& line : result.lines) {
    result.max_right = max_ignore_nan(result.max_right, line.x + line.content_width);
    result.max_bottom = max_ignore_nan(result.max_bottom, line.y + line.height);
  }
  return result;
}

LineCallback layout_paragraph(float width) {
  return [width](float) { return std::pair<float, float>(0.0f, width); };
}

ParagraphResult layout_runs(const std::vector<InlineRun>& runs, const text::registry::FontRegistry& registry,
                            uint8_t text_align, error::Diagnostics& diagnostics, float width) {
  std::vector<Piece> items;
  items.reserve(runs.size());
  for (const auto& run : runs) items.push_back(Piece{run});
  return layout_paragraph_in(items, registry, text_align, diagnostics, 0.0f, layout_paragraph(width));
}

}  // namespace zelvo::layout::inline_
