/*
 * Builds ToUnicode CMap text. mappings takes each glyph's text from the shaped document text or,
 * failing that, from the face's character map. It limits that text to what one destination may
 * hold and keeps one mapping per code. cmap_text then writes the mappings as bfchar lines between
 * a fixed head and tail, with text as hexadecimal UTF-16.
 */
#include "emit/tounicode.hpp"

#include <algorithm>

#include "unicode.hpp"

namespace zelvo::emit::tounicode {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Writes four uppercase hex digits: 0x20AC gives "20AC".
void append_unit(std::string& out, uint16_t unit) {
  out += kHex[unit >> 12];
  out += kHex[(unit >> 8) & 15];
  out += kHex[(unit >> 4) & 15];
  out += kHex[unit & 15];
}

bool is_scalar(char32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// Invalid values count as one unit, because append_code_point writes them as U+FFFD.
size_t units_of(char32_t cp) { return is_scalar(cp) && cp >= 0x10000 ? 2 : 1; }

void append_code_point(std::string& out, char32_t cp) {
  if (!is_scalar(cp)) {
    append_unit(out, 0xFFFD);
  } else if (cp >= 0x10000) {
    // U+1F600 becomes 0xF600, giving the high unit 0xD83D and the low unit 0xDE00.
    cp -= 0x10000;
    append_unit(out, static_cast<uint16_t>(0xD800 + (cp >> 10)));
    append_unit(out, static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    append_unit(out, static_cast<uint16_t>(cp));
  }
}

// Codes are two bytes, matching the four-digit source codes that cmap_text writes.
constexpr std::string_view kHead =
    "/CIDInit /ProcSet findresource begin\n"
    "12 dict begin\n"
    "begincmap\n"
    "/CIDSystemInfo <</Registry (Adobe) /Ordering (UCS) /Supplement 0>> def\n"
    "/CMapName /Adobe-Identity-UCS def\n"
    "/CMapType 2 def\n"
    "1 begincodespacerange\n"
    "<0000> <FFFF>\n"
    "endcodespacerange\n";

constexpr std::string_view kTail =
    "endcmap\n"
    "CMapName currentdict /CMap defineresource pop\n"
    "end\n"
    "end\n";

}  // namespace

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  // Relies on unicode::next advancing `i` past each sequence it reads.
  for (size_t i = 0; i < s.size();) out += unicode::next(s, i);
  return out;
}

std::vector<Mapping> mappings(const text::font::FontFace& face, std::span<const uint16_t> glyphs,
                              std::span<const uint16_t> codes, const GlyphTexts& texts) {
  std::vector<Mapping> result;
  result.reserve(glyphs.size());
  std::vector<uint16_t> unseen;  // glyphs shaping recorded no text for
  std::vector<uint16_t> unseen_codes;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const auto source = texts.find(glyphs[i]);
    std::u32string text = source == texts.end() ? std::u32string() : decode_utf8(source->second);
    if (text.empty()) {
      unseen.push_back(glyphs[i]);
      unseen_codes.push_back(codes[i]);
      continue;
    }
    size_t units = 0, keep = 0;
    while (keep < text.size() && units + units_of(text[keep]) <= kMaxUnits) units += units_of(text[keep++]);
    text.resize(keep);
    result.push_back({codes[i], std::move(text)});
  }
  if (!unseen.empty()) {
    // Only glyphs with no shaped text ask the face for a code point.
    auto pairs = face.glyph_to_unicode(unseen);
    // The pairs come in input order: walk both lists together.
    size_t j = 0;
    for (const auto& [glyph, cp] : pairs) {
      while (j < unseen.size() && unseen[j] != glyph) ++j;
      if (j == unseen.size()) break;
      result.push_back({unseen_codes[j++], std::u32string(1, cp)});
    }
  }
  // Ties on code are ordered by text, so the unique below keeps the smallest text for each code.
  std::stable_sort(result.begin(), result.end(), [](const Mapping& a, const Mapping& b) {
    return a.code != b.code ? a.code < b.code : a.text < b.text;
  });
  result.erase(std::unique(result.begin(), result.end(),
                           [](const Mapping& a, const Mapping& b) { return a.code == b.code; }),
               result.end());
  return result;
}

std::string cmap_text(std::span<const Mapping> mappings) {
  std::string out;
  out.reserve(16 * mappings.size() + 512);
  out += kHead;
  // Each bfchar block holds at most 100 entries: 250 mappings make blocks of 100, 100 and 50, and
  // no mappings write only the head and tail.
  for (size_t start = 0; start < mappings.size(); start += 100) {
    const size_t end = std::min(mappings.size(), start + 100);
    out += std::to_string(end - start);
    out += " beginbfchar\n";
    for (size_t i = start; i < end; ++i) {
      out += '<';
      append_unit(out, mappings[i].code);
      out += "> <";
      // An empty text still gets a destination, U+FFFD.
      if (mappings[i].text.empty()) append_unit(out, 0xFFFD);
      for (char32_t cp : mappings[i].text) append_code_point(out, cp);
      out += ">\n";
    }
    out += "endbfchar\n";
  }
  out += kTail;
  return out;
}

}  // namespace zelvo::emit::tounicode
