/*
 * Writes big-endian font data byte by byte. Subtables in cmap formats 0, 4, 12 and 13 are wrapped
 * into a cmap by cmap_table. build_font turns a FontSpec into head, hhea, maxp, hmtx, optional
 * OS/2 and cmap tables and hands them to sfnt, which lays out the table directory. collection then
 * joins such files, rebasing each file's table offsets. Fields a spec does not set, checksums
 * included, are written as zero.
 */
#pragma once
// Builds small synthetic font files for tests: exactly the tables a case
// needs (head, hhea, maxp, hmtx, OS/2, cmap), so each rule of the font
// readers can be shown on a file that has only that feature.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::test {

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits of v with the high byte first, the byte order all these tables use.
inline void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
inline void put32(Bytes& b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}
// Overwrites two bytes already present in b, so at + 1 must be in range.
inline void set16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
inline void set32(Bytes& b, size_t at, uint32_t v) {
  set16(b, at, v >> 16);
  set16(b, at + 2, v & 0xFFFF);
}

// Packs four characters with the first in the top byte, so tag values sort like their bytes, the
// order sfnt relies on.
inline uint32_t tag(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
         uint32_t(uint8_t(t[3]));
}

// ---- cmap subtables ----

// Format 0: byte codes 0..255 to glyphs.
inline Bytes cmap_format0(const std::map<uint8_t, uint8_t>& map) {
  Bytes b;
  // Header: format 0, length 262 (6 header bytes plus 256 glyph bytes), language 0.
  put16(b, 0);
  put16(b, 262);
  put16(b, 0);
  // Codes missing from map get glyph 0.
  for (int c = 0; c < 256; ++c) {
    auto it = map.find(static_cast<uint8_t>(c));
    b.push_back(it == map.end() ? 0 : it->second);
  }
  return b;
}

struct Segment {
  uint16_t start, end;
  int16_t delta;
};

// Format 4 with delta-only segments; the closing 0xFFFF segment is added.
inline Bytes cmap_format4(std::vector<Segment> segments) {
  // The closing segment has delta 1, so code 0xFFFF maps to (0xFFFF + 1) mod 65536, which is glyph
  // 0.
  segments.push_back({0xFFFF, 0xFFFF, 1});
  const uint16_t n = static_cast<uint16_t>(segments.size());
  Bytes b;
  put16(b, 4);
  // The length is 14 header bytes, a 2-byte reserved pad, and four 2-byte arrays per segment: 16 +
  // 8n. The default font has one segment plus the closing one, so n = 2 and the length is 32.
  put16(b, 16 + 8 * n);
  put16(b, 0);
  put16(b, 2 * n);
  // searchRange, entrySelector and rangeShift stay zero.
  put16(b, 0);
  put16(b, 0);
  put16(b, 0);
  for (auto& s : segments) put16(b, s.end);
  put16(b, 0);
  for (auto& s : segments) put16(b, s.start);
  for (auto& s : segments) put16(b, static_cast<uint16_t>(s.delta));
  // Every idRangeOffset is zero, so each glyph is its code plus the segment's delta.
  for (size_t i = 0; i < segments.size(); ++i) put16(b, 0);
  return b;
}

struct Group {
  uint32_t start, end, glyph;
};

// Format 12 (sequential) or 13 (many-to-one) groups.
inline Bytes cmap_groups(uint16_t format, const std::vector<Group>& groups) {
  Bytes b;
  put16(b, format);
  put16(b, 0);
  // A 16-bit reserved field follows the format, then a 32-bit length: 16 header bytes plus 12 per
  // group.
  put32(b, 16 + 12 * static_cast<uint32_t>(groups.size()));
  put32(b, 0);
  put32(b, static_cast<uint32_t>(groups.size()));
  for (auto& g : groups) {
    put32(b, g.start);
    put32(b, g.end);
    put32(b, g.glyph);
  }
  return b;
}

struct Encoding {
  uint16_t platform, encoding;
  Bytes subtable;
};

inline Bytes cmap_table(const std::vector<Encoding>& encodings) {
  Bytes b;
  put16(b, 0);
  put16(b, static_cast<uint16_t>(encodings.size()));
  // The first subtable follows the 4-byte header and one 8-byte record per encoding. Each later
  // subtable follows the previous one with no padding.
  uint32_t offset = 4 + 8 * static_cast<uint32_t>(encodings.size());
  for (auto& e : encodings) {
    put16(b, e.platform);
    put16(b, e.encoding);
    put32(b, offset);
    offset += static_cast<uint32_t>(e.subtable.size());
  }
  for (auto& e : encodings) b.insert(b.end(), e.subtable.begin(), e.subtable.end());
  return b;
}

// ---- whole fonts ----

struct Os2Spec {
  uint16_t version = 4;
  uint16_t fs_selection = 0;
  int16_t typo_ascender = 0, typo_descender = 0, typo_line_gap = 0;
  uint16_t win_ascent = 0, win_descent = 0;
};

struct FontSpec {
  uint32_t head_magic = 0x5F0F3CF5;
  uint16_t units_per_em = 1000;
  int16_t ascender = 800, descender = -200, line_gap = 0;
  uint16_t glyph_count = 8;
  std::vector<uint16_t> advances{500, 510, 520, 530};  // long metrics; the rest share the last
  std::optional<Os2Spec> os2;
  Bytes cmap = cmap_table({{3, 1, cmap_format4({{'A', 'D', int16_t(1 - 'A')}})}});  // A..D -> 1..4
  bool with_head = true, with_hhea = true, with_maxp = true, with_hmtx = true;
};

inline Bytes sfnt(const std::map<uint32_t, Bytes>& tables) {
  Bytes b;
  put32(b, 0x00010000);
  const uint16_t n = static_cast<uint16_t>(tables.size());
  // power ends as the largest power of two not above n, and log2 as its exponent. For 6 tables
  // power is 4, giving searchRange 64, entrySelector 2 and rangeShift 96 - 64 = 32.
  uint16_t power = 1, log2 = 0;
  while (power * 2 <= n) power *= 2, ++log2;
  put16(b, n);
  put16(b, power * 16);
  put16(b, log2);
  put16(b, n * 16 - power * 16);
  // Data starts after the 12-byte header and 16 bytes per record. Each offset advances by the
  // table length rounded up to a multiple of 4, which matches the padding written in the next
  // loop.
  uint32_t offset = 12 + 16 * n;
  for (auto& [t, data] : tables) {  // std::map keeps tags sorted
    put32(b, t);
    put32(b, 0);
    put32(b, offset);
    put32(b, static_cast<uint32_t>(data.size()));
    offset += (static_cast<uint32_t>(data.size()) + 3) & ~3u;
  }
  for (auto& [t, data] : tables) {
    b.insert(b.end(), data.begin(), data.end());
    while (b.size() % 4) b.push_back(0);
  }
  return b;
}

inline Bytes build_font(const FontSpec& spec) {
  std::map<uint32_t, Bytes> tables;
  if (spec.with_head) {
    // Only the version, the magic number and units per em are set; the other bytes of the 54 stay
    // zero.
    Bytes head(54, 0);
    set32(head, 0, 0x00010000);
    set32(head, 12, spec.head_magic);
    set16(head, 18, spec.units_per_em);
    tables[tag("head")] = head;
  }
  if (spec.with_hhea) {
    Bytes hhea(36, 0);
    set32(hhea, 0, 0x00010000);
    set16(hhea, 4, static_cast<uint16_t>(spec.ascender));
    set16(hhea, 6, static_cast<uint16_t>(spec.descender));
    set16(hhea, 8, static_cast<uint16_t>(spec.line_gap));
    // The count of long horizontal metrics is taken from the size of advances.
    set16(hhea, 34, static_cast<uint16_t>(spec.advances.size()));
    tables[tag("hhea")] = hhea;
  }
  if (spec.with_maxp) {
    Bytes maxp;
    // maxp version 0.5 holds nothing but the glyph count.
    put32(maxp, 0x00005000);
    put16(maxp, spec.glyph_count);
    tables[tag("maxp")] = maxp;
  }
  if (spec.with_hmtx) {
    Bytes hmtx;
    // Each long metric is an advance plus a zero side bearing. Each glyph past them up to
    // glyph_count gets only a 2-byte side bearing.
    for (uint16_t a : spec.advances) put16(hmtx, a), put16(hmtx, 0);
    for (size_t i = spec.advances.size(); i < spec.glyph_count; ++i) put16(hmtx, 0);
    tables[tag("hmtx")] = hmtx;
  }
  if (spec.os2) {
    const Os2Spec& o = *spec.os2;
    // The table size follows the version: 78 bytes for 0, 86 for 1, 96 for 2 through 4, and 100
    // above.
    Bytes os2(o.version == 0 ? 78 : o.version == 1 ? 86 : o.version <= 4 ? 96 : 100, 0);
    set16(os2, 0, o.version);
    set16(os2, 62, o.fs_selection);
    set16(os2, 68, static_cast<uint16_t>(o.typo_ascender));
    set16(os2, 70, static_cast<uint16_t>(o.typo_descender));
    set16(os2, 72, static_cast<uint16_t>(o.typo_line_gap));
    set16(os2, 74, o.win_ascent);
    set16(os2, 76, o.win_descent);
    tables[tag("OS/2")] = os2;
  }
  // An empty cmap leaves the table out altogether, which is how a spec asks for a font without
  // one.
  if (!spec.cmap.empty()) tables[tag("cmap")] = spec.cmap;
  return sfnt(tables);
}

// A font collection holding the given font files (each a single-face sfnt).
inline Bytes collection(const std::vector<Bytes>& fonts) {
  Bytes b;
  put32(b, tag("ttcf"));
  put32(b, 0x00010000);
  put32(b, static_cast<uint32_t>(fonts.size()));
  // Font data begins after the 12-byte header and one 4-byte offset per font, so with two fonts
  // the first starts at 20.
  uint32_t offset = 12 + 4 * static_cast<uint32_t>(fonts.size());
  std::vector<uint32_t> starts;
  for (auto& f : fonts) {
    starts.push_back(offset);
    put32(b, offset);
    offset += static_cast<uint32_t>(f.size());
  }
  for (size_t i = 0; i < fonts.size(); ++i) {
    Bytes f = fonts[i];
    // Table offsets in a collection count from the start of the file.
    const uint16_t n = static_cast<uint16_t>(f[4] << 8 | f[5]);
    for (uint16_t t = 0; t < n; ++t) {
      const size_t at = 12 + 16 * t + 8;
      const uint32_t old = uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3];
      set32(f, at, old + starts[i]);
    }
    b.insert(b.end(), f.begin(), f.end());
  }
  return b;
}

}  // namespace zelvo::test
