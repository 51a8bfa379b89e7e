/*
 * Collects anchors and internal links by walking each page's fragment tree, then writes them as
 * PDF objects. walk fills an Xref page by page. write_dests then turns every anchor into a named
 * /XYZ destination, and write_annotations turns every link into a Link annotation whose GoTo
 * action names that destination. write_annotations takes object numbers, and optional tag texts
 * and keys, in the same order as the links: pages in order, then the links of each page. link_text
 * reads back the words of a linked subtree for the annotation's /Contents.
 */
#include "emit/xref.hpp"

#include <map>
#include <optional>

#include "error.hpp"
#include "unicode.hpp"

namespace zelvo::emit::xref {

namespace {

// CSS px to points.
constexpr float kPtPerPx = 0.75f;
// Annotation flag bit 3, the Print flag.
constexpr int kPrintFlag = 4;
// Space between two glyphs or text fragments of a link, in font sizes,
// above which they read as two words (a space is about a quarter).
constexpr float kWordGap = 0.2f;

// The words of `text` joined by single spaces.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  for (std::string_view word : unicode::split_white_space(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

}  // namespace

void walk(const layout::fragment::Fragment& fragment, size_t page_index, std::map<std::string, Place>& anchors,
          std::vector<Link>& links, float page_height) {
  // An explicit stack keeps deep trees off the call stack. Children are pushed in reverse, so they
  // pop in document order, giving the pre-order the header promises.
  std::vector<const layout::fragment::Fragment*> stack{&fragment};
  while (!stack.empty()) {
    const auto* f = stack.back();
    stack.pop_back();
    if (f->xref.id) anchors.try_emplace(*f->xref.id, Place{page_index, f->rect.x, f->rect.y, page_height});
    if (f->xref.link) links.push_back({*f->xref.link, f->rect, page_height, f});
    for (auto it = f->children.rbegin(); it != f->children.rend(); ++it) stack.push_back(&*it);
  }
}

void write_dests(pdf::Writer& writer, int32_t number, const Xref& xref, std::span<const int32_t> page_objects) {
  auto w = writer.begin_object(number);
  w.begin_dict();
  for (const auto& [name, place] : xref.anchors) {
    // Fails when an anchor's page index has no written page object.
    if (place.page >= page_objects.size()) error::panic("anchor on a page that is not written");
    w.key(name).begin_array().ref(page_objects[place.page]).name("XYZ");
    // Flips y, because PDF measures up from the bottom. With page_height 842 and y at 100 px, the
    // top is 842 - 75 = 767. A null zoom leaves the viewer's zoom unchanged.
    w.real(place.x * kPtPerPx).real(place.page_height - place.y * kPtPerPx).null().end_array();
  }
  w.end_dict();
  writer.end_object();
}

std::string link_text(const Link& link, const fonts::FontStore& fonts) {
  std::string text, alts;
  // Holds the rect of the last text fragment in the whole subtree, so gaps between fragments are
  // measured as well as gaps within a run.
  std::optional<layout::fragment::Rect> previous;
  std::vector<const layout::fragment::Fragment*> stack;
  if (link.fragment) stack.push_back(link.fragment);
  while (!stack.empty()) {
    const auto* f = stack.back();
    stack.pop_back();
    if (const auto* run = f->text()) {
      // A fragment on another line, or clear of the one before, is another word.
      if (previous) {
        const float gap = f->rect.x - (previous->x + previous->width);
        // At size 16 the threshold is 3.2, so a gap of 4 adds a space.
        if (f->rect.y != previous->y || gap > kWordGap * run->size) text += ' ';
      }
      previous = f->rect;
      const tounicode::GlyphTexts& recorded = fonts.texts_of(*run->face);
      std::vector<std::string_view> sources;
      std::vector<uint16_t> unseen;
      for (const auto& g : run->glyphs) {
        const auto it = recorded.find(g.glyph_id);
        // A glyph missing from the recorded texts, or recorded with empty text, is queued for the
        // character map.
        sources.push_back(it == recorded.end() ? std::string_view() : std::string_view(it->second));
        if (sources.back().empty()) unseen.push_back(g.glyph_id);
      }
      // Glyphs that shaping recorded no text for read from the character map.
      std::map<uint16_t, uint32_t> mapped;
      if (!unseen.empty()) {
        // For a glyph returned more than once, emplace keeps its first code point.
        for (const auto& [glyph, code_point] : run->face->glyph_to_unicode(unseen)) mapped.emplace(glyph, code_point);
      }
      const uint16_t em = run->face->metrics.units_per_em;
      // With zero units per em the scale is 0, so the gap below becomes the plain distance between
      // the two glyph x positions.
      const float scale = em ? run->size / em : 0.0f;
      for (size_t k = 0; k < run->glyphs.size(); ++k) {
        const auto& g = run->glyphs[k];
        // A glyph set clear of the one before starts another word.
        if (k > 0) {
          const auto& before = run->glyphs[k - 1];
          if (g.x - (before.x + run->face->glyph_advance(before.glyph_id) * scale) > kWordGap * run->size) text += ' ';
        }
        if (!sources[k].empty()) {
          text += sources[k];
        } else if (const auto it = mapped.find(g.glyph_id); it != mapped.end()) {
          unicode::append(text, it->second);
        }
      }
    } else if (f->image() && f->alt) {
      // Alternative texts are gathered apart from the text and are used only when the text
      // collapses to nothing.
      alts += ' ';
      alts += *f->alt;
    }
    for (auto it = f->children.rbegin(); it != f->children.rend(); ++it) stack.push_back(&*it);
  }
  std::string collapsed = collapse_white_space(text);
  if (collapsed.empty()) collapsed = collapse_white_space(alts);
  return collapsed.empty() ? link.target : collapsed;
}

void write_annotations(pdf::Writer& writer, const Xref& xref, std::span<const int32_t> numbers, bool printable,
                       const AnnotationTags* tags) {
  // Counts links across all pages, so it indexes both `numbers` and tags->contents.
  size_t next = 0;
  for (const auto& page : xref.links) {
    for (const auto& link : page) {
      if (next >= numbers.size()) error::panic("one ref per link");
      const auto& r = link.rect;
      const float h = link.page_height;
      auto w = writer.begin_object(numbers[next++]);
      w.begin_dict().key("Type").name("Annot").key("Subtype").name("Link");
      if (printable) w.key("F").integer(kPrintFlag);
      if (tags) {
        // next is already incremented, so next - 1 is this link's index.
        if (next > tags->contents.size()) error::panic("one text per link");
        w.key("Contents").text_string(tags->contents[next - 1]);
        w.key("StructParent").integer(tags->first_key + static_cast<int64_t>(next - 1));
      }
      // The rectangle flips y like the destinations: lower-left from the fragment's bottom edge,
      // upper-right from its top edge.
      w.key("Rect").begin_array().real(r.x * kPtPerPx).real(h - (r.y + r.height) * kPtPerPx);
      w.real((r.x + r.width) * kPtPerPx).real(h - r.y * kPtPerPx).end_array();
      // A zero-width border draws no outline around the link.
      w.key("Border").begin_array().integer(0).integer(0).integer(0).end_array();
      // The named destination resolves through the dictionary written by write_dests.
      w.key("A").begin_dict().key("S").name("GoTo").key("D").name(link.target).end_dict();
      w.end_dict();
      writer.end_object();
    }
  }
}

}  // namespace zelvo::emit::xref
