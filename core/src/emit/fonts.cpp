/*
 * Gathers the glyphs a document paints for each face and turns each face into an embedded
 * composite font. FontStore::collect walks the page fragment trees, face_index gives each distinct
 * face a position, and record_texts keeps the text each glyph first stood for. prepare then builds
 * one Embedding per face (a subset, or the whole file when subsetting fails), reusing a face's
 * last embedding when the glyph list is identical. After that, painted and remap map original
 * glyph ids to the codes that content shows, and write emits five objects per face; painted panics
 * if prepare has not run.
 */
#include "emit/fonts.hpp"

#include <bit>
#include <memory>
#include <mutex>

#include "emit/subset.hpp"
#include "emit/tounicode.hpp"
#include "error.hpp"

namespace zelvo::emit::fonts {

namespace {

using layout::fragment::Fragment;

// Converts font units to thousandths of an em. A face reporting 0 units per em is treated as
// having 1000, which gives scale 1; 2048 units per em gives about 0.488.
float scale_of(const text::font::FontFace& face) {
  const uint16_t upem = face.metrics.units_per_em ? face.metrics.units_per_em : 1000;
  return 1000.0f / static_cast<float>(upem);
}

// The ToUnicode CMap text of `glyphs` (ascending) of `face` under the codes
// of `e`.
std::string to_unicode_text(const UsedFont& used, const std::vector<uint16_t>& glyphs, const Embedding& e) {
  // The codes run parallel to glyphs, so mappings pairs glyphs[i] with codes[i].
  std::vector<uint16_t> codes;
  codes.reserve(glyphs.size());
  for (uint16_t g : glyphs) codes.push_back(static_cast<uint16_t>(e.new_of_old[g]));
  return tounicode::cmap_text(tounicode::mappings(used.face, glyphs, codes, used.texts));
}

std::shared_ptr<const Embedding> make_embedding(const UsedFont& used, const std::vector<uint16_t>& glyphs) {
  auto made = std::make_shared<Embedding>();
  Embedding& e = *made;
  const auto file = used.face.file();
  // glyphs is ascending, so its last id is the highest drawn, and new_of_old must reach it even
  // when every subset id is smaller.
  const uint16_t top = glyphs.empty() ? 0 : glyphs.back();
  if (auto sub = subset::make_subset(file, used.face.index, glyphs, used.face.subset_memo())) {
    e.program = std::move(sub->program);
    e.old_of_new = std::move(sub->old_of_new);
    // Every slot starts at -1 until the inverse of the subset fills it: with old_of_new {0, 5, 9},
    // new_of_old[9] becomes 2.
    uint16_t highest = top;
    for (uint16_t old : e.old_of_new) highest = std::max(highest, old);
    e.new_of_old.assign(static_cast<size_t>(highest) + 1, -1);
    for (size_t n = 0; n < e.old_of_new.size(); ++n) e.new_of_old[e.old_of_new[n]] = static_cast<int32_t>(n);
  } else {
    // The whole-file fallback keeps original ids as codes: glyph 0 and each drawn glyph map to
    // themselves, and all others stay -1.
    e.whole_font = true;
    e.program.assign(reinterpret_cast<const char*>(file.data()), file.size());
    e.new_of_old.assign(static_cast<size_t>(top) + 1, -1);
    e.new_of_old[0] = 0;
    for (uint16_t g : glyphs) e.new_of_old[g] = g;
  }
  e.compressed_program = pdf::compress(e.program);
  e.to_unicode = to_unicode_text(used, glyphs, e);
  e.compressed_to_unicode = pdf::compress(e.to_unicode);
  // Widths are indexed by original id and set only for drawn glyphs; every other slot stays 0.
  e.widths.assign(e.new_of_old.size(), 0);
  const float scale = scale_of(used.face);
  for (uint16_t g : glyphs) e.widths[g] = static_cast<float>(used.face.glyph_advance(g)) * scale;
  return made;
}

// A face's last embedding, kept in its subsetting memo: renders that share a
// font set often draw the same glyphs of a face, and then reuse it whole
// instead of subsetting and compressing again.
struct LastEmbedding {
  std::vector<uint16_t> glyphs;
  std::shared_ptr<const Embedding> embedding;
};

// The memo holds its entry type-erased. Only a pointer copy is taken under the lock, so the
// comparison and any new embedding are done unlocked. A hit needs exactly the same ascending glyph
// list; texts are not compared here, because write compares the ToUnicode text.
std::shared_ptr<const Embedding> embed(const UsedFont& used) {
  const std::vector<uint16_t> glyphs = used.glyphs.ascending();
  text::font::SubsetMemo* memo = used.face.subset_memo();
  if (memo) {
    std::shared_ptr<const void> last;
    {
      std::lock_guard lock(memo->mutex);
      last = memo->last_embedding;
    }
    const auto* kept = static_cast<const LastEmbedding*>(last.get());
    if (kept && kept->glyphs == glyphs) return kept->embedding;
  }
  std::shared_ptr<const Embedding> e = make_embedding(used, glyphs);
  if (memo) {
    // Replaces the memo's entry whole; when renders race, the last one to store keeps its entry.
    auto kept = std::make_shared<const LastEmbedding>(LastEmbedding{glyphs, e});
    std::lock_guard lock(memo->mutex);
    memo->last_embedding = std::move(kept);
  }
  return e;
}

}  // namespace

// Bit glyph % 64 of word glyph / 64, with the vector growing on demand: glyph 130 sets bit 2 of
// word 2. count_ rises only when the bit was clear, so duplicates are not counted.
void GlyphSet::insert(uint16_t glyph) {
  const size_t word = glyph >> 6;
  if (bits_.size() <= word) bits_.resize(word + 1, 0);
  const uint64_t bit = uint64_t{1} << (glyph & 63);
  if (!(bits_[word] & bit)) {
    bits_[word] |= bit;
    ++count_;
  }
}

bool GlyphSet::contains(uint16_t glyph) const {
  const size_t word = glyph >> 6;
  return word < bits_.size() && (bits_[word] >> (glyph & 63) & 1);
}

// Words are walked in order and each word's lowest set bit is popped with bits &= bits - 1, so ids
// come out ascending without sorting.
std::vector<uint16_t> GlyphSet::ascending() const {
  std::vector<uint16_t> out;
  out.reserve(count_);
  for (size_t w = 0; w < bits_.size(); ++w)
    for (uint64_t bits = bits_[w]; bits; bits &= bits - 1)
      out.push_back(static_cast<uint16_t>(w * 64 + static_cast<size_t>(std::countr_zero(bits))));
  return out;
}

FontStore FontStore::collect(std::span<const paginate::Page> pages) {
  FontStore store;
  for (const auto& page : pages)
    for (const auto* list : {&page.body, &page.header, &page.footer, &page.footnotes})
      for (const auto& fragment : *list) store.collect_fragment(fragment);
  return store;
}

// Uses an explicit stack rather than recursion. Children are pushed in reverse so they pop in
// document order, and that order decides which fragment first records a glyph's text.
void FontStore::collect_fragment(const Fragment& root) {
  std::vector<const Fragment*> stack{&root};
  while (!stack.empty()) {
    const Fragment* f = stack.back();
    stack.pop_back();
    if (const auto* text = f->text()) {
      if (!text->face) error::panic("text fragment without a face");
      const size_t font = face_index(*text->face);
      UsedFont& used = fonts[font];
      // known tells whether this fragment added any glyph; only then are its shaped lists read for
      // texts.
      const size_t known = used.glyphs.size();
      for (const auto& g : text->glyphs) used.glyphs.insert(g.glyph_id);
      painted_glyphs += text->glyphs.size();
      // The text of a glyph comes from the first fragment that draws it.
      if (used.glyphs.size() != known)
        for (const auto& shaped : text->shaped) record_texts(font, shaped);
    }
    for (auto it = f->children.rbegin(); it != f->children.rend(); ++it) stack.push_back(&*it);
  }
}

// Linear search by same_face. A new face is appended with empty glyph sets and no embedding, so
// positions follow first use.
size_t FontStore::face_index(const text::font::FontFace& face) {
  for (size_t k = 0; k < fonts.size(); ++k)
    if (fonts[k].face.same_face(face)) return k;
  fonts.push_back(UsedFont{face, {}, {}, {}, {}});
  return fonts.size() - 1;
}

size_t FontStore::find(const text::font::FontFace& face) const {
  for (size_t k = 0; k < fonts.size(); ++k)
    if (fonts[k].face.same_face(face)) return k;
  error::panic("face was collected before emission");
}

void FontStore::record_texts(size_t font, const text::font::ShapedGlyphs& shaped) {
  if (font >= fonts.size()) error::panic("font position out of range");
  if (!shaped) return;
  // Only a list that brings a glyph not met in a list before can record
  // anything: most words of a document repeat glyphs already read.
  UsedFont& used = fonts[font];
  bool brings_new = false;
  for (const auto& g : *shaped) {
    if (!used.read_glyphs.contains(g.glyph_id)) {
      used.read_glyphs.insert(g.glyph_id);
      brings_new = true;
    }
  }
  if (!brings_new) return;
  // try_emplace keeps a glyph's first recorded text and ignores later clusters for the same glyph.
  for (auto& [glyph, text] : text::font::cluster_texts(*shaped)) used.texts.try_emplace(glyph, std::move(text));
}

// A second call returns at once. The space entry uses insert_or_assign, so it overrides any text
// recorded for that glyph.
void FontStore::prepare() {
  if (prepared_) return;
  for (auto& used : fonts) {
    // Whatever else a document drew with the space glyph (a no-break space,
    // a character the face lacks), it reads as a space.
    if (const auto space = used.face.glyph_index(U' ')) used.texts.insert_or_assign(*space, " ");
    used.embedding = embed(used);
  }
  prepared_ = true;
}

uint16_t FontStore::remap(size_t font, uint16_t glyph) const { return painted(font, glyph).code; }

// Panics unless the glyph was collected for this font and has a code. The width is read from the
// embedding's widths by original id.
PaintedGlyph FontStore::painted(size_t font, uint16_t glyph) const {
  if (font >= fonts.size()) error::panic("font position out of range");
  const UsedFont& used = fonts[font];
  if (!used.embedding) error::panic("fonts are prepared before painting");
  const Embedding& e = *used.embedding;
  if (!used.glyphs.contains(glyph) || glyph >= e.new_of_old.size() || e.new_of_old[glyph] < 0)
    error::panic("glyph was collected for this face");
  return {static_cast<uint16_t>(e.new_of_old[glyph]), e.widths[glyph]};
}

// Computed from the face each time, not from an embedding, so it works before prepare and for any
// glyph id.
float FontStore::advance(size_t font, uint16_t glyph) const {
  if (font >= fonts.size()) error::panic("font position out of range");
  const text::font::FontFace& face = fonts[font].face;
  return static_cast<float>(face.glyph_advance(glyph)) * scale_of(face);
}

// The tag is the number in base 26, least significant digit first. For 27: 27 % 26 = 1 gives 'B',
// 27 / 26 = 1 gives 'B', and the four remaining zeros give 'A', so the result is "BBAAAA+" plus
// the name with every character except ASCII letters and digits dropped.
std::string base_font_name(std::string_view name, uint32_t number) {
  std::string out;
  uint32_t n = number;
  for (int k = 0; k < 6; ++k, n /= 26) out += static_cast<char>('A' + n % 26);
  out += '+';
  for (char c : name)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  return out;
}

// Font k takes objects first + 5k through first + 5k + 4, with the range checked in 64 bits before
// narrowing. The tag of its base font name comes from its program object's number, z + 3.
std::vector<int32_t> FontStore::write(pdf::Writer& writer, int32_t first) const {
  std::vector<int32_t> numbers;
  for (size_t k = 0; k < fonts.size(); ++k) {
    const UsedFont& used = fonts[k];
    const Embedding& e = *used.embedding;
    const int64_t z64 = int64_t{first} + 5 * static_cast<int64_t>(k);
    if (z64 < 1 || z64 + 4 > pdf::kMaxObjectNumber) error::panic("indirect reference out of valid range");
    const auto z = static_cast<int32_t>(z64);
    const auto facts = subset::font_facts(used.face.file(), used.face.index);
    const std::string name = base_font_name(used.face.name, static_cast<uint32_t>(z + 3));
    const float s = scale_of(used.face);

    writer.begin_object(z)
        .begin_dict()
        .key("Type").name("Font")
        .key("Subtype").name("Type0")
        .key("BaseFont").name(name)
        .key("Encoding").name("Identity-H")
        .key("DescendantFonts").begin_array().ref(z + 1).end_array()
        .key("ToUnicode").ref(z + 4)
        .end_dict();
    writer.end_object();

    auto cid = writer.begin_object(z + 1);
    cid.begin_dict()
        .key("Type").name("Font")
        .key("Subtype").name(facts.has_cff ? "CIDFontType0" : "CIDFontType2")
        .key("BaseFont").name(name)
        .key("CIDSystemInfo").begin_dict()
        .key("Registry").literal_string("Adobe")
        .key("Ordering").literal_string("Identity")
        .key("Supplement").integer(0)
        .end_dict()
        .key("FontDescriptor").ref(z + 2)
        .key("CIDToGIDMap").name("Identity")
        .key("DW").integer(0)
        .key("W").begin_array();
    auto width = [&](uint16_t old) { return advance(k, old); };
    // Whole font: codes equal original ids, so /W lists each drawn id with its own one-element
    // array, adding glyph 0 when it is missing. Subset: a single run from code 0 gives the width
    // of each code's original glyph, in code order.
    if (e.whole_font) {
      std::vector<uint16_t> glyphs = used.glyphs.ascending();
      if (glyphs.empty() || glyphs.front() != 0) glyphs.insert(glyphs.begin(), 0);
      for (uint16_t g : glyphs) cid.integer(g).begin_array().real(width(g)).end_array();
    } else {
      cid.integer(0).begin_array();
      for (uint16_t old : e.old_of_new) cid.real(width(old));
      cid.end_array();
    }
    cid.end_array().end_dict();
    writer.end_object();

    writer.begin_object(z + 2)
        .begin_dict()
        .key("Type").name("FontDescriptor")
        .key("FontName").name(name)
        .key("Flags").integer(32)
        .key("FontBBox").begin_array()
        .real(facts.bbox[0] * s).real(facts.bbox[1] * s).real(facts.bbox[2] * s).real(facts.bbox[3] * s)
        .end_array()
        .key("ItalicAngle").integer(0)
        .key("Ascent").real(used.face.metrics.ascender * s)
        .key("Descent").real(used.face.metrics.descender * s)
        .key("CapHeight").real(used.face.metrics.ascender * s)
        .key("StemV").integer(80)
        .key(facts.has_cff ? "FontFile3" : "FontFile2").ref(z + 3)
        .end_dict();
    writer.end_object();

    // The program stream is written from the precompressed bytes. A TrueType program gets /Length1
    // with the uncompressed size; a CFF one gets /Subtype /OpenType.
    auto program = writer.begin_precompressed_stream(z + 3, e.compressed_program);
    if (facts.has_cff) program.key("Subtype").name("OpenType");
    else program.key("Length1").integer(static_cast<int64_t>(e.program.size()));
    writer.end_compressed_stream();

    // The text is rebuilt from this document's recorded texts, because a reused embedding may have
    // been made for an earlier render. The cached compressed stream is written only when the texts
    // match; otherwise the fresh text is compressed here.
    const std::string to_unicode = to_unicode_text(used, used.glyphs.ascending(), e);
    if (to_unicode == e.to_unicode) {
      writer.begin_precompressed_stream(z + 4, e.compressed_to_unicode);
      writer.end_compressed_stream();
    } else {
      writer.compressed_stream_object(z + 4, to_unicode);
    }
    numbers.push_back(z);
  }
  return numbers;
}

}  // namespace zelvo::emit::fonts
