#include "text/font.hpp"

#include <hb.h>

#include <algorithm>
#include <array>
#include <climits>
#include <iterator>
#include <cstring>
#include <memory>
#include <new>
#include <mutex>
#include <system_error>

#include "error.hpp"
#include "unicode.hpp"

namespace zelvo::text::font {

namespace {

// A bounds-checked big-endian view of one font table. Reads outside the
// table give 0; callers that must tell "absent" from 0 check has() first.
class TableView {
 public:
  TableView() = default;
  explicit TableView(hb_blob_t* blob) {
    unsigned int length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    if (data != nullptr) bytes_ = {reinterpret_cast<const uint8_t*>(data), length};
  }
  TableView(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  bool has(size_t offset, size_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  uint8_t u8(size_t offset) const { return has(offset, 1) ? bytes_[offset] : 0; }
  uint16_t u16(size_t offset) const {
    return has(offset, 2) ? static_cast<uint16_t>(bytes_[offset] << 8 | bytes_[offset + 1]) : 0;
  }
  int16_t i16(size_t offset) const { return static_cast<int16_t>(u16(offset)); }
  uint32_t u32(size_t offset) const {
    if (!has(offset, 4)) return 0;
    return uint32_t{bytes_[offset]} << 24 | uint32_t{bytes_[offset + 1]} << 16 | uint32_t{bytes_[offset + 2]} << 8 |
           uint32_t{bytes_[offset + 3]};
  }
  TableView from(size_t offset) const { return offset <= bytes_.size() ? TableView(bytes_.subspan(offset)) : TableView(); }
  TableView prefix(size_t length) const { return TableView(bytes_.first(std::min(length, bytes_.size()))); }

 private:
  std::span<const uint8_t> bytes_;
};

struct CmapSubtable {
  uint16_t format = 0;
  TableView data;  // from the subtable's start to the end of the cmap table
};

// The most code points the reverse map walks for one face, over all its
// subtables. A valid subtable covers each code point at most once, so this
// bounds the work on hostile tables (huge or overlapping ranges, many
// subtables) without changing the result for sound ones.
constexpr uint32_t kReverseWalkBudget = 0x110000;
// The most Unicode subtables a face uses. A sound cmap has a handful (one
// per platform and encoding); a hostile one may list thousands, and every
// lookup tries them in turn.
constexpr size_t kMaxUnicodeSubtables = 16;

int16_t clamp_i16(int32_t value) {
  return static_cast<int16_t>(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
}

}  // namespace

// The font file and the HarfBuzz objects that view it. The bytes are the
// first member so they are released last, after every view of them.
struct OwnedFaces {
  std::vector<uint8_t> bytes;
  hb_blob_t* blob = nullptr;
  hb_face_t* face = nullptr;  // table access for our own readers
  hb_font_t* shaper = nullptr;
  hb_blob_t* cmap_blob = nullptr;
  hb_blob_t* hmtx_blob = nullptr;
  std::vector<CmapSubtable> unicode_subtables;  // in cmap order
  TableView hmtx;
  uint16_t glyph_count = 0;
  uint16_t long_metrics = 0;
  // Glyphs of the code points below 256, filled on the first query; most text
  // is Latin and looks up the same characters over and over.
  mutable std::once_flag latin_once;
  mutable std::array<uint16_t, 256> latin{};
  // May view `bytes`: declared after them, so released first.
  mutable SubsetMemo subset_memo;

  OwnedFaces() = default;
  OwnedFaces(const OwnedFaces&) = delete;
  OwnedFaces& operator=(const OwnedFaces&) = delete;
  ~OwnedFaces() {
    hb_font_destroy(shaper);
    hb_blob_destroy(hmtx_blob);
    hb_blob_destroy(cmap_blob);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
  }
};

size_t GlyphList::allocation_size(size_t text_size, size_t count) {
  return sizeof(GlyphList) + count * sizeof(ShapedGlyph) + text_size;
}

GlyphList::GlyphList(std::string_view text, std::span<const ShapedGlyph> glyphs)
    : count_(static_cast<uint32_t>(glyphs.size())), text_size_(static_cast<uint32_t>(text.size())) {
  auto* out = reinterpret_cast<ShapedGlyph*>(this + 1);
  std::uninitialized_copy(glyphs.begin(), glyphs.end(), out);
  if (!text.empty()) std::memcpy(out + glyphs.size(), text.data(), text.size());
}

void GlyphList::release() const {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  const size_t size = allocation_size(text_size_, count_);
  this->~GlyphList();
  ::operator delete(const_cast<GlyphList*>(this), size);
}

ShapedGlyphs ShapedGlyphs::make(std::string_view text, std::span<const ShapedGlyph> glyphs) {
  // Counts and sizes are 32 bits: a longer text keeps its glyphs but not its
  // text (the cache does not keep such texts, and its glyphs then read from
  // the character map).
  if (glyphs.size() > UINT32_MAX) error::panic("glyph list over 2^32 glyphs");
  if (text.size() > UINT32_MAX) text = {};
  void* block = ::operator new(GlyphList::allocation_size(text.size(), glyphs.size()));
  return ShapedGlyphs(new (block) GlyphList(text, glyphs));
}

// Shaped texts, by their text.
// Each text and its glyphs are one GlyphList block, which the cache holds a
// reference to. The blocks sit in two lists ordered by last use, linked
// through the blocks: a new text enters `probation`; used again there, it
// moves to `kept`, which holds at most kKeptShare of the budget and hands its
// least recently used texts back to probation. Texts leave from the old end
// of probation, so a long run of texts used once (the numbers and rare words
// of a long document) passes through probation without pushing out the words
// used over and over. The index is an open-addressed table of (hash, block)
// slots with linear probing, at most half full, so it allocates nothing per
// entry. `bytes` counts each block, its allocator header and two slots, so a
// server that shapes ever new texts stays within `budget`.
struct ShapeCache {
  // The share of the budget the texts used more than once may fill.
  static constexpr size_t kKeptShare = 80;  // percent
  // What an entry costs beside its block: the allocator's header and its
  // share of an index at most half full.
  static constexpr size_t kEntryOverhead = 16 + 2 * (sizeof(size_t) + sizeof(void*));

  struct Slot {
    size_t hash = 0;
    GlyphList* list = nullptr;  // null: empty
  };
  struct Lru {
    GlyphList* newest = nullptr;
    GlyphList* oldest = nullptr;
    size_t bytes = 0;
  };

  std::mutex mutex;
  std::vector<Slot> slots;  // a power of two in size, or empty
  size_t entries = 0;
  Lru probation;
  Lru kept;
  size_t bytes = 0;
  size_t budget = kShapeCacheBytes;

  ShapeCache() = default;
  ShapeCache(const ShapeCache&) = delete;
  ShapeCache& operator=(const ShapeCache&) = delete;
  ~ShapeCache() {
    for (const Slot& slot : slots)
      if (slot.list != nullptr) slot.list->release();
  }

  static size_t cost(size_t text_size, size_t glyph_count) {
    return GlyphList::allocation_size(text_size, glyph_count) + kEntryOverhead;
  }
  static size_t hash_of(std::string_view text) { return std::hash<std::string_view>{}(text); }
  size_t kept_budget() const { return budget / 100 * kKeptShare + budget % 100 * kKeptShare / 100; }

  // The slot holding `text`, or the empty slot where it would go.
  size_t probe(std::string_view text, size_t hash) const {
    const size_t mask = slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (slot.list == nullptr || (slot.hash == hash && slot.list->text() == text)) return i;
    }
  }

  static void unlink(Lru& lru, GlyphList* list) {
    (list->newer_ != nullptr ? list->newer_->older_ : lru.newest) = list->older_;
    (list->older_ != nullptr ? list->older_->newer_ : lru.oldest) = list->newer_;
    list->newer_ = list->older_ = nullptr;
    lru.bytes -= list->bytes_;
  }
  static void push_newest(Lru& lru, GlyphList* list) {
    list->older_ = lru.newest;
    list->newer_ = nullptr;
    (lru.newest != nullptr ? lru.newest->newer_ : lru.oldest) = list;
    lru.newest = list;
    lru.bytes += list->bytes_;
  }

  ShapedGlyphs find(std::string_view text) {
    if (entries == 0) return {};
    const Slot& slot = slots[probe(text, hash_of(text))];
    GlyphList* list = slot.list;
    if (list == nullptr) return {};
    if (list->kept_) {
      if (kept.newest != list) {
        unlink(kept, list);
        push_newest(kept, list);
      }
    } else {
      unlink(probation, list);
      list->kept_ = true;
      push_newest(kept, list);
      rebalance();
    }
    list->retain();
    return ShapedGlyphs(list);
  }

  // Hands the kept list's oldest texts back to probation (as its newest)
  // until the kept list fits its share.
  void rebalance() {
    while (kept.bytes > kept_budget() && kept.oldest != nullptr) {
      GlyphList* old = kept.oldest;
      unlink(kept, old);
      old->kept_ = false;
      push_newest(probation, old);
    }
  }

  // Keeps `glyphs`, shaped from `text`, as the newest text on probation,
  // replacing an older entry for it; a list made without its text is not
  // kept. A text costing more than a quarter of the budget is not
  // kept: it would push out most of the working set for one use.
  void insert(std::string_view text, const ShapedGlyphs& glyphs) {
    const size_t hash = hash_of(text);
    if (entries != 0) {
      if (GlyphList* old = slots[probe(text, hash)].list) erase(old);
    }
    GlyphList* list = const_cast<GlyphList*>(glyphs.get());
    const size_t entry_bytes = cost(text.size(), list->size());
    if (entry_bytes > budget / 4 || list->text() != text) return;
    if ((entries + 1) * 2 > slots.size()) grow();
    list->hash_ = hash;
    list->bytes_ = entry_bytes;
    list->kept_ = false;
    slots[probe(text, hash)] = Slot{hash, list};
    ++entries;
    list->retain();
    push_newest(probation, list);
    bytes += entry_bytes;
    trim();
  }

  void grow() {
    std::vector<Slot> old(std::max<size_t>(slots.size() * 2, 64));
    old.swap(slots);
    for (const Slot& slot : old)
      if (slot.list != nullptr) slots[probe(slot.list->text(), slot.hash)] = slot;
  }

  // Removes `list` from the index and its list and drops the cache's
  // reference. The slots after it in its probe run move back so that no
  // run has a hole (no tombstones).
  void erase(GlyphList* list) {
    const size_t mask = slots.size() - 1;
    size_t hole = probe(list->text(), list->hash_);
    for (size_t i = (hole + 1) & mask; slots[i].list != nullptr; i = (i + 1) & mask) {
      const size_t home = slots[i].hash & mask;
      // The entry at i may fill the hole when its home is not in (hole, i].
      if (((i - home) & mask) >= ((i - hole) & mask)) {
        slots[hole] = slots[i];
        hole = i;
      }
    }
    slots[hole] = Slot{};
    --entries;
    unlink(list->kept_ ? kept : probation, list);
    bytes -= list->bytes_;
    list->release();
  }

  // Drops probation's oldest entries until the budget holds. The kept list
  // stays within its share of the budget, so it gives up entries only as a
  // guard.
  void trim() {
    while (bytes > budget && probation.oldest != nullptr) erase(probation.oldest);
    while (bytes > budget && kept.oldest != nullptr) erase(kept.oldest);
  }
};

namespace {

// ---- character map ----

// The Unicode subtables in the order the cmap lists them: platform 0, and
// platform 3 with encoding 1, or encoding 10 in format 12 or 13. Symbol and
// Macintosh subtables are never used. A subtable that several records share
// is taken once, and at most kMaxUnicodeSubtables are taken.
std::vector<CmapSubtable> unicode_subtables(TableView cmap) {
  std::vector<CmapSubtable> result;
  std::vector<uint32_t> offsets;
  const uint16_t count = cmap.u16(2);
  for (uint32_t i = 0; i < count && result.size() < kMaxUnicodeSubtables; ++i) {
    const size_t record = 4 + size_t{i} * 8;
    if (!cmap.has(record, 8)) break;
    const uint16_t platform = cmap.u16(record);
    const uint16_t encoding = cmap.u16(record + 2);
    const uint32_t offset = cmap.u32(record + 4);
    if (!cmap.has(offset, 2)) continue;
    const uint16_t format = cmap.u16(offset);
    const bool unicode = platform == 0 || (platform == 3 && encoding == 1) ||
                         (platform == 3 && encoding == 10 && (format == 12 || format == 13));
    if (!unicode || std::find(offsets.begin(), offsets.end(), offset) != offsets.end()) continue;
    offsets.push_back(offset);
    result.push_back({format, cmap.from(offset)});
  }
  return result;
}

// Format 2: high-byte mapping through sub-headers. Returns the glyph id or
// nothing; an array entry of 0 is the missing glyph.
std::optional<uint32_t> format2_entry(TableView t, uint16_t subheader, uint8_t low) {
  const size_t header = 6 + 512 + size_t{subheader} * 8;
  if (!t.has(header, 8)) return std::nullopt;
  const uint16_t first = t.u16(header);
  const uint16_t count = t.u16(header + 2);
  const int16_t delta = t.i16(header + 4);
  const uint16_t range_offset = t.u16(header + 6);
  if (low < first || low >= uint32_t{first} + count) return std::nullopt;
  const size_t at = header + 6 + range_offset + static_cast<size_t>(low - first) * 2u;
  if (!t.has(at, 2)) return std::nullopt;
  const uint16_t value = t.u16(at);
  if (value == 0) return std::nullopt;
  return static_cast<uint16_t>(value + delta);
}

std::optional<uint32_t> format2_lookup(TableView t, uint32_t c) {
  if (c > 0xFFFF) return std::nullopt;
  const uint8_t high = static_cast<uint8_t>(c >> 8);
  const uint8_t low = static_cast<uint8_t>(c & 0xFF);
  if (c < 0x100) {
    // A single-byte code: its key must select sub-header 0.
    if (t.u16(6 + size_t{low} * 2) / 8 != 0) return std::nullopt;
    return format2_entry(t, 0, low);
  }
  const uint16_t subheader = t.u16(6 + size_t{high} * 2) / 8;
  if (subheader == 0) return std::nullopt;
  return format2_entry(t, subheader, low);
}

struct Format4 {
  uint16_t seg_count = 0;
  size_t end_codes = 14, start_codes = 0, deltas = 0, range_offsets = 0;
  explicit Format4(TableView t) {
    seg_count = t.u16(6) / 2;
    start_codes = end_codes + size_t{seg_count} * 2 + 2;
    deltas = start_codes + size_t{seg_count} * 2;
    range_offsets = deltas + size_t{seg_count} * 2;
    if (!t.has(range_offsets, size_t{seg_count} * 2)) seg_count = 0;
  }
  std::optional<uint32_t> glyph(TableView t, uint16_t segment, uint32_t c) const {
    const uint16_t delta = t.u16(deltas + size_t{segment} * 2);
    const size_t range_offset_at = range_offsets + size_t{segment} * 2;
    const uint16_t range_offset = t.u16(range_offset_at);
    if (range_offset == 0) return static_cast<uint16_t>(c + delta);
    const size_t at = range_offset_at + range_offset + (c - t.u16(start_codes + size_t{segment} * 2)) * 2;
    if (!t.has(at, 2)) return std::nullopt;
    const uint16_t value = t.u16(at);
    if (value == 0) return std::nullopt;
    return static_cast<uint16_t>(value + delta);
  }
};

std::optional<uint32_t> format4_lookup(TableView t, uint32_t c) {
  if (c > 0xFFFF) return std::nullopt;
  const Format4 f(t);
  // The first segment whose end code is at or above c (end codes ascend).
  uint32_t lo = 0, hi = f.seg_count;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (t.u16(f.end_codes + size_t{mid} * 2) < c) lo = mid + 1;
    else hi = mid;
  }
  if (lo >= f.seg_count) return std::nullopt;
  const auto segment = static_cast<uint16_t>(lo);
  if (t.u16(f.start_codes + size_t{segment} * 2) > c) return std::nullopt;
  return f.glyph(t, segment, c);
}

std::optional<uint32_t> format12_lookup(TableView t, uint32_t c, bool many_to_one) {
  const uint32_t declared = t.u32(12);
  const uint32_t groups = static_cast<uint32_t>(std::min<size_t>(declared, t.size() >= 16 ? (t.size() - 16) / 12 : 0));
  uint32_t lo = 0, hi = groups;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (t.u32(16 + size_t{mid} * 12 + 4) < c) lo = mid + 1;
    else hi = mid;
  }
  if (lo >= groups) return std::nullopt;
  const size_t group = 16 + size_t{lo} * 12;
  const uint32_t start = t.u32(group);
  if (start > c) return std::nullopt;
  const uint32_t glyph = t.u32(group + 8);
  if (many_to_one) return glyph;
  const uint64_t id = uint64_t{glyph} + (c - start);
  if (id > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(id);
}

// The glyph that one subtable maps `c` to, or nothing.
std::optional<uint32_t> subtable_lookup(const CmapSubtable& sub, uint32_t c) {
  const TableView& t = sub.data;
  switch (sub.format) {
    case 0: {
      if (c > 0xFF || !t.has(6 + c, 1)) return std::nullopt;
      const uint8_t glyph = t.u8(6 + c);
      if (glyph == 0) return std::nullopt;
      return glyph;
    }
    case 2:
      return format2_lookup(t, c);
    case 4:
      return format4_lookup(t, c);
    case 6: {
      const uint16_t first = t.u16(6);
      const uint16_t count = t.u16(8);
      if (c < first || c >= uint32_t{first} + count || !t.has(10 + size_t{c - first} * 2, 2)) return std::nullopt;
      return t.u16(10 + size_t{c - first} * 2);
    }
    case 10: {
      const uint32_t first = t.u32(12);
      const uint32_t count = t.u32(16);
      if (c < first || uint64_t{c} - first >= count || !t.has(20 + size_t{c - first} * 2, 2)) return std::nullopt;
      return t.u16(20 + size_t{c - first} * 2);
    }
    case 12:
      return format12_lookup(t, c, false);
    case 13:
      return format12_lookup(t, c, true);
    default:
      return std::nullopt;  // 8, 14 and unknown formats map nothing
  }
}

// Code point per glyph id while the reverse map is built; kNoCode where no
// code maps to the glyph yet. A flat table keeps the walk cheap per step.
constexpr uint32_t kNoCode = UINT32_MAX;
using FirstCodes = std::vector<uint32_t>;

// Records `c` for `glyph` unless an earlier code took it.
void record_first(FirstCodes& first, uint16_t glyph, uint32_t c) {
  if (first[glyph] == kNoCode) first[glyph] = c;
}

// Walks the code points of one subtable in its own order and records each
// glyph's first code point, spending the face's walk budget.
void reverse_subtable(const CmapSubtable& sub, FirstCodes& first, uint32_t& budget) {
  const TableView& t = sub.data;
  const auto record = [&](uint32_t c) {
    if (budget == 0) return false;
    --budget;
    const auto glyph = subtable_lookup(sub, c);
    if (glyph && *glyph <= 0xFFFF) record_first(first, static_cast<uint16_t>(*glyph), c);
    return true;
  };
  switch (sub.format) {
    case 0:
      for (uint32_t c = 0; c < 256; ++c) record(c);
      break;
    case 2:
      for (uint32_t high = 0; high < 256; ++high) {
        const uint16_t subheader = t.u16(6 + size_t{high} * 2) / 8;
        if (subheader == 0) {
          if (!record(high)) return;
          continue;
        }
        const size_t header = 6 + 512 + size_t{subheader} * 8;
        if (!t.has(header, 8)) continue;
        const uint16_t first = t.u16(header);
        const uint32_t end = std::min<uint32_t>(uint32_t{first} + t.u16(header + 2), 256);
        for (uint32_t low = first; low < end; ++low) {
          if (!record(high << 8 | low)) return;
        }
      }
      break;
    case 4: {
      const Format4 f(t);
      for (uint16_t segment = 0; segment < f.seg_count; ++segment) {
        const uint16_t start = t.u16(f.start_codes + size_t{segment} * 2);
        const uint16_t end = t.u16(f.end_codes + size_t{segment} * 2);
        if (start == 0xFFFF && end == 0xFFFF) break;
        for (uint32_t c = start; c <= end; ++c) {
          if (budget == 0) return;
          --budget;
          const auto glyph = f.glyph(t, segment, c);
          if (glyph) record_first(first, static_cast<uint16_t>(*glyph), c);
        }
      }
      break;
    }
    case 6: {
      const uint32_t first = t.u16(6);
      for (uint32_t i = 0; i < t.u16(8); ++i) record(first + i);
      break;
    }
    case 10: {
      const uint32_t first = t.u32(12);
      const uint64_t count = std::min<uint64_t>(t.u32(16), t.size() >= 20 ? (t.size() - 20) / 2 : 0);
      for (uint64_t i = 0; i < count && first + i <= 0x10FFFF; ++i) {
        if (!record(static_cast<uint32_t>(first + i))) return;
      }
      break;
    }
    case 12:
    case 13: {
      const bool many_to_one = sub.format == 13;
      const uint32_t groups =
          static_cast<uint32_t>(std::min<size_t>(t.u32(12), t.size() >= 16 ? (t.size() - 16) / 12 : 0));
      for (uint32_t g = 0; g < groups && budget > 0; ++g) {
        const size_t group = 16 + size_t{g} * 12;
        const uint32_t start = t.u32(group);
        const uint32_t end = std::min<uint32_t>(t.u32(group + 4), 0x10FFFF);
        const uint32_t glyph = t.u32(group + 8);
        if (start > end) continue;
        if (many_to_one) {
          // Every code of the group maps to one glyph: only the first counts.
          --budget;
          if (glyph <= 0xFFFF) record_first(first, static_cast<uint16_t>(glyph), start);
          continue;
        }
        // Glyph ids grow with the code; past 16 bits nothing more maps.
        for (uint32_t c = start; c <= end && budget > 0; ++c) {
          const uint64_t id = uint64_t{glyph} + (c - start);
          if (id > 0xFFFF) break;
          --budget;
          record_first(first, static_cast<uint16_t>(id), c);
        }
      }
      break;
    }
    default:
      break;
  }
}

// ---- metrics ----

// ---- soundness of the embedded tables ----
//
// The writer embeds a subset of the outlines, or the whole file when
// subsetting fails; a file whose tables are cut short would come out as a
// broken font program. These checks refuse such files at load.

// Every table record of face 0 lies inside the file.
bool directory_sound(TableView file) {
  size_t directory = 0;
  if (file.u32(0) == 0x74746366) directory = file.u32(12);  // 'ttcf': the first face
  const uint16_t tables = file.u16(directory + 4);
  if (!file.has(directory + 12, size_t{tables} * 16)) return false;
  for (uint32_t i = 0; i < tables; ++i) {
    const size_t record = directory + 12 + size_t{i} * 16;
    if (!file.has(file.u32(record + 8), file.u32(record + 12))) return false;
  }
  return true;
}

// The end of the CFF INDEX at `at`, or nothing when it leaves the table.
// `offsets_ascend` also asks that every element lie inside the INDEX.
std::optional<size_t> cff_index_end(TableView cff, size_t at, uint16_t* count_out = nullptr,
                                    bool offsets_ascend = false) {
  if (!cff.has(at, 2)) return std::nullopt;
  const uint16_t count = cff.u16(at);
  if (count_out) *count_out = count;
  if (count == 0) return at + 2;
  const uint8_t size = cff.u8(at + 2);
  if (size < 1 || size > 4 || !cff.has(at + 3, (size_t{count} + 1) * size)) return std::nullopt;
  auto offset = [&](size_t i) {
    uint32_t v = 0;
    for (uint8_t b = 0; b < size; ++b) v = v << 8 | cff.u8(at + 3 + i * size + b);
    return v;
  };
  const size_t data = at + 3 + (size_t{count} + 1) * size - 1;  // offsets count from 1
  const uint32_t last = offset(count);
  if (offset(0) != 1 || last < 1 || !cff.has(data + 1, last - 1)) return std::nullopt;
  if (offsets_ascend) {
    for (size_t i = 1, previous = 1; i <= count; ++i) {
      const uint32_t o = offset(i);
      if (o < previous || o > last) return std::nullopt;
      previous = o;
    }
  }
  return data + last;
}

// The operands of operator `op` (one byte) in a CFF DICT, as integers.
std::vector<int32_t> cff_dict_operands(TableView dict, uint8_t op) {
  std::vector<int32_t> operands;
  size_t i = 0;
  while (i < dict.size()) {
    const uint8_t b = dict.u8(i);
    if (b <= 21) {
      if (b == op) return operands;
      i += b == 12 ? 2 : 1;
      operands.clear();
    } else if (b == 28) {
      operands.push_back(dict.i16(i + 1));
      i += 3;
    } else if (b == 29) {
      operands.push_back(static_cast<int32_t>(dict.u32(i + 1)));
      i += 5;
    } else if (b == 30) {  // a real: nibbles up to the end nibble 0xF
      ++i;
      while (i < dict.size() && (dict.u8(i) & 0x0F) != 0x0F && (dict.u8(i) >> 4) != 0x0F) ++i;
      ++i;
      operands.push_back(0);
    } else if (b >= 32 && b <= 246) {
      operands.push_back(int32_t{b} - 139);
      ++i;
    } else if (b >= 247 && b <= 250) {
      operands.push_back((int32_t{b} - 247) * 256 + dict.u8(i + 1) + 108);
      i += 2;
    } else if (b >= 251 && b <= 254) {
      operands.push_back(-(int32_t{b} - 251) * 256 - dict.u8(i + 1) - 108);
      i += 2;
    } else {
      return {};  // reserved byte
    }
  }
  return {};
}

// A CFF table whose indexes, first Top DICT, private DICT and charstrings
// (one per glyph) all lie inside it.
bool cff_sound(TableView cff, uint16_t glyph_count) {
  const size_t header = cff.u8(2);
  if (cff.u8(0) != 1 || header < 4) return false;
  const auto names = cff_index_end(cff, header);
  if (!names) return false;
  uint16_t dicts = 0;
  const auto top_end = cff_index_end(cff, *names, &dicts);
  if (!top_end || dicts == 0) return false;
  const auto strings = cff_index_end(cff, *top_end);
  if (!strings || !cff_index_end(cff, *strings)) return false;
  // The first Top DICT: its data starts right after the offsets.
  const uint8_t size = cff.u8(*names + 2);
  uint32_t first_end = 0;
  for (uint8_t b = 0; b < size; ++b) first_end = first_end << 8 | cff.u8(*names + 3 + size + b);
  const size_t top_start = *names + 3 + (size_t{dicts} + 1) * size;
  if (first_end < 1 || !cff.has(top_start, first_end - 1)) return false;
  const TableView top = TableView(cff.from(top_start)).prefix(first_end - 1);
  const std::vector<int32_t> charstrings = cff_dict_operands(top, 17);
  if (charstrings.size() != 1 || charstrings[0] < 0) return false;
  uint16_t glyphs = 0;
  if (!cff_index_end(cff, static_cast<size_t>(charstrings[0]), &glyphs, true) || glyphs != glyph_count) return false;
  const std::vector<int32_t> private_dict = cff_dict_operands(top, 18);
  if (!private_dict.empty()) {
    if (private_dict.size() != 2 || private_dict[0] < 0 || private_dict[1] < 0) return false;
    if (!cff.has(static_cast<size_t>(private_dict[1]), static_cast<size_t>(private_dict[0]))) return false;
  }
  return true;
}

// A loca table with an entry per glyph and one more, none past the glyf table.
bool loca_sound(TableView loca, TableView glyf, int16_t long_offsets, uint16_t glyph_count) {
  const size_t entry = long_offsets ? 4 : 2;
  if (!loca.has(0, (size_t{glyph_count} + 1) * entry)) return false;
  for (size_t i = 0; i <= glyph_count; ++i) {
    const size_t at = long_offsets ? loca.u32(i * 4) : size_t{loca.u16(i * 2)} * 2;
    if (at > glyf.size()) return false;
  }
  return true;
}

struct Os2 {
  uint16_t version = 0;
  uint16_t fs_selection = 0;
  int16_t typo_ascender = 0, typo_descender = 0, typo_line_gap = 0;
  uint16_t win_ascent = 0, win_descent = 0;
};

// The OS/2 table when it is long enough for its version.
std::optional<Os2> read_os2(TableView t) {
  if (t.size() < 78) return std::nullopt;
  Os2 os2;
  os2.version = t.u16(0);
  const size_t needed = os2.version == 0 ? 78 : os2.version == 1 ? 86 : os2.version <= 4 ? 96 : 100;
  if (t.size() < needed) return std::nullopt;
  os2.fs_selection = t.u16(62);
  os2.typo_ascender = t.i16(68);
  os2.typo_descender = t.i16(70);
  os2.typo_line_gap = t.i16(72);
  os2.win_ascent = t.u16(74);
  os2.win_descent = t.u16(76);
  return os2;
}

FaceMetrics compute_metrics(uint16_t units_per_em, TableView hhea, std::optional<Os2> os2) {
  FaceMetrics m;
  m.units_per_em = units_per_em;
  const int16_t hhea_ascender = hhea.i16(4);
  const int16_t hhea_descender = hhea.i16(6);
  const int16_t hhea_line_gap = hhea.i16(8);
  constexpr uint16_t kUseTypoMetrics = 1u << 7;
  if (os2 && os2->version >= 4 && (os2->fs_selection & kUseTypoMetrics)) {
    m.ascender = os2->typo_ascender;
    m.descender = os2->typo_descender;
    m.line_gap = os2->typo_line_gap;
    return m;
  }
  m.ascender = hhea_ascender;
  m.descender = hhea_descender;
  m.line_gap = hhea_line_gap;
  if (!os2) return m;
  if (m.ascender == 0) m.ascender = os2->typo_ascender;
  if (m.ascender == 0) m.ascender = clamp_i16(os2->win_ascent);
  if (m.descender == 0) m.descender = os2->typo_descender;
  if (m.descender == 0) m.descender = clamp_i16(-int32_t{os2->win_descent});
  if (hhea_ascender == 0 || hhea_descender == 0) {
    m.line_gap = (os2->typo_ascender != 0 || os2->typo_descender != 0) ? os2->typo_line_gap : int16_t{0};
  }
  return m;
}

// ---- shaping ----

// Locks a face's cache; a lock that cannot be taken is a broken invariant.
std::unique_lock<std::mutex> lock_cache(ShapeCache& cache) {
  try {
    return std::unique_lock<std::mutex>(cache.mutex);
  } catch (const std::system_error&) {
    error::panic("shape cache not poisoned");
  }
}

struct BufferDeleter {
  void operator()(hb_buffer_t* buffer) const { hb_buffer_destroy(buffer); }
};

// Texts too long for HarfBuzz's int lengths are shaped without it.
constexpr size_t kMaxShapedBytes = 1u << 30;

// Shapes with HarfBuzz; nothing when HarfBuzz cannot (allocation failure).
std::optional<std::vector<ShapedGlyph>> shape_with_harfbuzz(hb_font_t* font, std::string_view text) {
  if (text.size() > kMaxShapedBytes) return std::nullopt;
  std::unique_ptr<hb_buffer_t, BufferDeleter> buffer(hb_buffer_create());
  const int length = static_cast<int>(text.size());
  hb_buffer_add_utf8(buffer.get(), text.data(), length, 0, length);
  // Direction and script come from the text; the guessed language would come
  // from the process locale, so it is cleared to keep output independent of it.
  hb_buffer_guess_segment_properties(buffer.get());
  hb_direction_t direction = hb_buffer_get_direction(buffer.get());
  if (!HB_DIRECTION_IS_VALID(direction)) direction = HB_DIRECTION_LTR;
  hb_buffer_set_direction(buffer.get(), direction);
  hb_buffer_set_language(buffer.get(), HB_LANGUAGE_INVALID);
  // Default-ignorable characters take part in shaping (joiners, variation
  // selectors) and then leave the output: no glyph stands for them, so none
  // reaches the text layer as a stray character.
  hb_buffer_set_flags(buffer.get(), HB_BUFFER_FLAG_REMOVE_DEFAULT_IGNORABLES);
  if (!hb_buffer_allocation_successful(buffer.get())) return std::nullopt;
  if (!hb_shape_full(font, buffer.get(), nullptr, 0, nullptr)) return std::nullopt;
  if (!hb_buffer_allocation_successful(buffer.get())) return std::nullopt;

  unsigned int count = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer.get(), &count);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer.get(), nullptr);
  std::vector<ShapedGlyph> glyphs;
  if (count == 0) return glyphs;
  if (infos == nullptr || positions == nullptr) return std::nullopt;
  glyphs.reserve(count);
  for (unsigned int i = 0; i < count; ++i) {
    ShapedGlyph g;
    g.x_advance = positions[i].x_advance;
    g.x_offset = positions[i].x_offset;
    g.y_offset = positions[i].y_offset;
    g.cluster = infos[i].cluster;
    g.glyph_id = static_cast<uint16_t>(infos[i].codepoint & 0xFFFF);
    glyphs.push_back(g);
  }
  return glyphs;
}

// One glyph per character from the character map, for a text HarfBuzz could
// not shape: the text still comes out, only without substitutions.
std::vector<ShapedGlyph> shape_nominal(const FontFace& face, std::string_view text) {
  std::vector<ShapedGlyph> glyphs;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t c = unicode::next(text, pos);
    if (unicode::is_default_ignorable(c)) continue;
    ShapedGlyph g;
    g.glyph_id = face.glyph_index(c).value_or(0);
    g.x_advance = face.glyph_advance(g.glyph_id);
    g.cluster = static_cast<uint32_t>(std::min<size_t>(start, UINT32_MAX));
    glyphs.push_back(g);
  }
  return glyphs;
}

// The directory, and the outline tables present (CFF, or glyf with loca).
bool outlines_sound(hb_face_t* face, std::span<const uint8_t> file, TableView head, uint16_t glyph_count) {
  if (!directory_sound(TableView(file))) return false;
  auto table = [face](hb_tag_t tag) { return hb_face_reference_table(face, tag); };
  hb_blob_t* cff = table(HB_TAG('C', 'F', 'F', ' '));
  hb_blob_t* glyf = table(HB_TAG('g', 'l', 'y', 'f'));
  hb_blob_t* loca = table(HB_TAG('l', 'o', 'c', 'a'));
  bool sound = true;
  if (hb_blob_get_length(cff) > 0) sound = cff_sound(TableView(cff), glyph_count);
  if (sound && hb_blob_get_length(glyf) > 0 && hb_blob_get_length(loca) > 0)
    sound = loca_sound(TableView(loca), TableView(glyf), head.i16(50), glyph_count);
  hb_blob_destroy(loca);
  hb_blob_destroy(glyf);
  hb_blob_destroy(cff);
  return sound;
}

}  // namespace

std::optional<FontFace> FontFace::from_bytes(std::string name, std::span<const uint8_t> bytes, uint16_t weight,
                                             bool italic) {
  if (bytes.empty() || bytes.size() > UINT_MAX) return std::nullopt;
  auto owned = std::make_shared<OwnedFaces>();
  owned->bytes.assign(bytes.begin(), bytes.end());
  owned->blob = hb_blob_create(reinterpret_cast<const char*>(owned->bytes.data()),
                               static_cast<unsigned int>(owned->bytes.size()), HB_MEMORY_MODE_READONLY, nullptr,
                               nullptr);
  owned->face = hb_face_create(owned->blob, 0);

  // The tables every face needs; HarfBuzz itself accepts any bytes, so the
  // file is judged here.
  hb_blob_t* head_blob = hb_face_reference_table(owned->face, HB_TAG('h', 'e', 'a', 'd'));
  hb_blob_t* hhea_blob = hb_face_reference_table(owned->face, HB_TAG('h', 'h', 'e', 'a'));
  hb_blob_t* maxp_blob = hb_face_reference_table(owned->face, HB_TAG('m', 'a', 'x', 'p'));
  hb_blob_t* os2_blob = hb_face_reference_table(owned->face, HB_TAG('O', 'S', '/', '2'));
  const TableView head(head_blob), hhea(hhea_blob), maxp(maxp_blob), os2(os2_blob);
  const uint16_t units_per_em = head.u16(18);
  const uint32_t maxp_version = maxp.u32(0);
  const bool usable = head.size() >= 54 && head.u32(12) == 0x5F0F3CF5 && units_per_em >= 16 &&
                      units_per_em <= 16384 && hhea.size() >= 36 && maxp.size() >= 6 &&
                      (maxp_version == 0x00005000 || (maxp_version == 0x00010000 && maxp.size() >= 32)) &&
                      maxp.u16(4) > 0 && outlines_sound(owned->face, owned->bytes, head, maxp.u16(4));
  std::optional<FontFace> result;
  if (usable) {
    owned->glyph_count = maxp.u16(4);
    owned->long_metrics = hhea.u16(34);
    owned->cmap_blob = hb_face_reference_table(owned->face, HB_TAG('c', 'm', 'a', 'p'));
    owned->unicode_subtables = unicode_subtables(TableView(owned->cmap_blob));
    owned->hmtx_blob = hb_face_reference_table(owned->face, HB_TAG('h', 'm', 't', 'x'));
    owned->hmtx = TableView(owned->hmtx_blob);

    owned->shaper = hb_font_create(owned->face);
    if (owned->shaper == hb_font_get_empty()) {
      hb_blob_destroy(os2_blob);
      hb_blob_destroy(maxp_blob);
      hb_blob_destroy(hhea_blob);
      hb_blob_destroy(head_blob);
      owned->shaper = nullptr;
      error::panic("font shaper refused a parsed face");
    }
    hb_font_make_immutable(owned->shaper);

    FontFace face;
    face.metrics = compute_metrics(units_per_em, hhea, read_os2(os2));
    face.faces = std::move(owned);
    face.name = std::move(name);
    face.shape_cache = std::make_shared<ShapeCache>();
    face.index = 0;
    face.weight = weight;
    face.italic = italic;
    result = std::move(face);
  }
  hb_blob_destroy(os2_blob);
  hb_blob_destroy(maxp_blob);
  hb_blob_destroy(hhea_blob);
  hb_blob_destroy(head_blob);
  return result;
}

namespace {

std::optional<uint16_t> lookup_glyph(const OwnedFaces& faces, char32_t character) {
  for (const CmapSubtable& sub : faces.unicode_subtables) {
    const auto glyph = subtable_lookup(sub, static_cast<uint32_t>(character));
    if (glyph && *glyph != 0 && *glyph <= 0xFFFF) return static_cast<uint16_t>(*glyph);
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint16_t> FontFace::glyph_index(char32_t character) const {
  if (!faces) return std::nullopt;
  if (character >= 256) return lookup_glyph(*faces, character);
  const OwnedFaces& f = *faces;
  std::call_once(f.latin_once, [&f] {
    for (char32_t c = 0; c < 256; ++c) f.latin[c] = lookup_glyph(f, c).value_or(0);
  });
  const uint16_t glyph = f.latin[character];
  if (glyph == 0) return std::nullopt;
  return glyph;
}

uint16_t FontFace::glyph_advance(uint16_t glyph) const {
  if (!faces || glyph >= faces->glyph_count || faces->long_metrics == 0) return 0;
  const uint16_t metric = std::min<uint16_t>(glyph, faces->long_metrics - 1);
  const size_t at = size_t{metric} * 4;
  if (!faces->hmtx.has(at, 2)) return 0;
  return faces->hmtx.u16(at);
}

std::map<uint16_t, uint32_t> FontFace::reverse_cmap() const {
  std::map<uint16_t, uint32_t> map;
  if (!faces) return map;
  FirstCodes first(size_t{0xFFFF} + 1, kNoCode);
  uint32_t budget = kReverseWalkBudget;
  for (const CmapSubtable& sub : faces->unicode_subtables) reverse_subtable(sub, first, budget);
  for (size_t glyph = 0; glyph < first.size(); ++glyph)
    if (first[glyph] != kNoCode) map.emplace_hint(map.end(), static_cast<uint16_t>(glyph), first[glyph]);
  return map;
}

std::vector<std::pair<uint16_t, uint32_t>> FontFace::glyph_to_unicode(std::span<const uint16_t> glyphs) const {
  const std::map<uint16_t, uint32_t> map = reverse_cmap();
  std::vector<std::pair<uint16_t, uint32_t>> pairs;
  pairs.reserve(glyphs.size());
  for (const uint16_t glyph : glyphs) {
    const auto it = map.find(glyph);
    if (it != map.end()) pairs.emplace_back(glyph, it->second);
  }
  return pairs;
}

ShapedGlyphs FontFace::shape_shared(std::string_view text) const {
  static const ShapedGlyphs kNone = ShapedGlyphs::make({}, {});
  if (!faces) return kNone;
  if (shape_cache) {
    const auto lock = lock_cache(*shape_cache);
    if (ShapedGlyphs hit = shape_cache->find(text)) return hit;
  }
  std::optional<std::vector<ShapedGlyph>> shaped = shape_with_harfbuzz(faces->shaper, text);
  // Not cached: the failure may pass.
  if (!shaped) return ShapedGlyphs::make(text, shape_nominal(*this, text));
  // The list holds its text whether or not the cache keeps it: the text
  // layer reads the glyphs' clusters from it.
  ShapedGlyphs glyphs = ShapedGlyphs::make(text, *shaped);
  if (shape_cache) {
    const auto lock = lock_cache(*shape_cache);
    shape_cache->insert(text, glyphs);
  }
  return glyphs;
}

void FontFace::set_shape_cache_budget(size_t bytes) const {
  if (!shape_cache) return;
  const auto lock = lock_cache(*shape_cache);
  shape_cache->budget = bytes;
  shape_cache->rebalance();
  shape_cache->trim();
}

size_t FontFace::shape_cache_bytes() const {
  if (!shape_cache) return 0;
  const auto lock = lock_cache(*shape_cache);
  return shape_cache->bytes;
}

// The most bytes of cluster text kept per glyph: more than any ToUnicode
// entry holds (256 UTF-16 units).
constexpr size_t kMaxSourceBytes = 1024;

std::vector<std::pair<uint16_t, std::string>> cluster_texts(const GlyphList& glyphs) {
  std::vector<std::pair<uint16_t, std::string>> sources;
  const std::string_view text = glyphs.text();
  if (text.empty()) return sources;
  std::vector<uint32_t> starts;
  starts.reserve(glyphs.size());
  for (const ShapedGlyph& g : glyphs) starts.push_back(g.cluster);
  std::sort(starts.begin(), starts.end());
  for (const ShapedGlyph& g : glyphs) {
    if (g.glyph_id == 0) continue;  // .notdef stands for any missing character
    const auto [first, last] = std::equal_range(starts.begin(), starts.end(), g.cluster);
    if (last - first != 1) continue;
    size_t begin = g.cluster;
    size_t end = last == starts.end() ? text.size() : *last;
    if (begin >= end || end > text.size()) continue;
    // A removed ignorable character leaves its bytes in the cluster before
    // it (or after it, at the start of the text): they are not the glyph's.
    for (size_t at = begin; at < end;) {
      if (!unicode::is_default_ignorable(unicode::next(text, at))) break;
      begin = at;
    }
    for (size_t at = end; at > begin;) {
      if (!unicode::is_default_ignorable(unicode::decode_backward(text, at))) break;
      end = at;
    }
    if (begin >= end) continue;
    // A cluster can be as long as the text (a base with endless marks); only
    // a short prefix ever reaches a ToUnicode map, so only that is kept.
    size_t keep = std::min(end - begin, kMaxSourceBytes);
    while (keep < end - begin && keep > 0 && (static_cast<uint8_t>(text[begin + keep]) & 0xC0) == 0x80) --keep;
    sources.emplace_back(g.glyph_id, std::string(text.substr(begin, keep)));
  }
  return sources;
}

std::span<const uint8_t> FontFace::file() const {
  if (!faces) return {};
  return faces->bytes;
}

bool FontFace::same_face(const FontFace& other) const {
  const std::span<const uint8_t> a = file(), b = other.file();
  if (!faces || !other.faces) return faces == other.faces;
  return a.data() == b.data() && a.size() == b.size();
}

uint16_t FontFace::glyph_count() const { return faces ? faces->glyph_count : 0; }

SubsetMemo* FontFace::subset_memo() const { return faces ? &faces->subset_memo : nullptr; }

}  // namespace zelvo::text::font
