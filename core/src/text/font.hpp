#pragma once
// Font faces: a parsed font file shared by every copy of a face, its
// glyph queries, and shaping through a per-face cache.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvo::text::font {

struct FaceMetrics {
  uint16_t units_per_em = 1000;
  int16_t ascender = 0;
  int16_t descender = 0;  // negative below the baseline
  int16_t line_gap = 0;
  bool operator==(const FaceMetrics&) const = default;
  // ascender - descender + line_gap in 32 bits: the sum overflows 16 bits
  // for faces with extreme metrics.
  int32_t line_height() const { return int32_t{ascender} - int32_t{descender} + int32_t{line_gap}; }
};

struct ShapedGlyph {
  int32_t x_advance = 0;
  int32_t x_offset = 0;
  int32_t y_offset = 0;
  uint32_t cluster = 0;  // byte offset in the shaped text
  uint16_t glyph_id = 0;
  bool operator==(const ShapedGlyph&) const = default;
};

// The mutex-guarded map from shaped text to glyphs, bounded by bytes: texts
// used once leave before texts used again, each group least recently used
// first.
struct ShapeCache;
class ShapedGlyphs;

// The glyphs of one shaped text and the text itself, in one block with its
// reference count. Made only by shaping; read through ShapedGlyphs.
class GlyphList {
 public:
  using value_type = ShapedGlyph;
  using const_iterator = const ShapedGlyph*;
  using iterator = const_iterator;

  GlyphList(const GlyphList&) = delete;
  GlyphList& operator=(const GlyphList&) = delete;

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const ShapedGlyph* data() const { return reinterpret_cast<const ShapedGlyph*>(this + 1); }
  const ShapedGlyph* begin() const { return data(); }
  const ShapedGlyph* end() const { return data() + count_; }
  const ShapedGlyph& operator[](size_t i) const { return data()[i]; }
  // The text these glyphs were shaped from.
  std::string_view text() const { return {reinterpret_cast<const char*>(end()), text_size_}; }
  bool operator==(const std::vector<ShapedGlyph>& other) const {
    return std::equal(begin(), end(), other.begin(), other.end());
  }

 private:
  friend class ShapedGlyphs;
  friend struct ShapeCache;
  GlyphList(std::string_view text, std::span<const ShapedGlyph> glyphs);
  void retain() const { references_.fetch_add(1, std::memory_order_relaxed); }
  void release() const;
  static size_t allocation_size(size_t text_size, size_t count);

  mutable std::atomic<uint32_t> references_{1};
  uint32_t count_ = 0;
  uint32_t text_size_ = 0;
  // Kept by the cache under its lock: the list the entry is in, its
  // neighbours there, its hash and what it counts against the budget.
  bool kept_ = false;
  GlyphList* newer_ = nullptr;
  GlyphList* older_ = nullptr;
  size_t hash_ = 0;
  size_t bytes_ = 0;
};

// A shared, immutable glyph list: copies share one block, the last one
// frees it. Null only when default made.
class ShapedGlyphs {
 public:
  ShapedGlyphs() = default;
  ShapedGlyphs(const ShapedGlyphs& other) noexcept : list_(other.list_) {
    if (list_ != nullptr) list_->retain();
  }
  ShapedGlyphs(ShapedGlyphs&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
  ShapedGlyphs& operator=(ShapedGlyphs other) noexcept {
    std::swap(list_, other.list_);
    return *this;
  }
  ~ShapedGlyphs() {
    if (list_ != nullptr) list_->release();
  }
  // A new list of `glyphs` shaped from `text`.
  static ShapedGlyphs make(std::string_view text, std::span<const ShapedGlyph> glyphs);

  const GlyphList& operator*() const { return *list_; }
  const GlyphList* operator->() const { return list_; }
  const GlyphList* get() const { return list_; }
  explicit operator bool() const { return list_ != nullptr; }

 private:
  friend struct ShapeCache;
  // Takes over one reference to `list`.
  explicit ShapedGlyphs(const GlyphList* list) : list_(list) {}
  const GlyphList* list_ = nullptr;
};

// The text that each glyph of a shaped list stands for, where the character
// map is not enough (ligatures, contextual alternates): the text of the
// glyph's cluster without the default-ignorable characters at its ends.
// Only glyphs that alone make up their cluster are listed; a glyph sharing
// its cluster (a base with its marks), .notdef and a cluster of ignorable
// characters only are left to the character map. Glyphs in list order.
std::vector<std::pair<uint16_t, std::string>> cluster_texts(const GlyphList& glyphs);

// The font file and its parsed views; immutable, shared by all copies.
struct OwnedFaces;

// What the PDF writer keeps with a face's file between renders: how often
// it subset the face, its prepared subsetting input, and its last embedding
// of the face (its own records). Shared by all copies of the face and
// released just before the file.
struct SubsetMemo {
  std::mutex mutex;
  uint32_t subsets = 0;
  std::shared_ptr<void> prepared;
  std::shared_ptr<const void> last_embedding;
};
// The default byte budget of one face's shaping cache: room for the
// vocabulary of a report of a thousand pages (some 24,000 words and figures
// in its body face), a few MiB next to the memory such a render takes.
inline constexpr size_t kShapeCacheBytes = size_t{8} << 20;

class FontFace {
 public:
  std::shared_ptr<const OwnedFaces> faces;
  std::string name;
  std::shared_ptr<ShapeCache> shape_cache;
  uint32_t index = 0;
  uint16_t weight = 400;
  FaceMetrics metrics;
  bool italic = false;

  // Face 0 of `bytes` (copied), or nothing when the file is not a usable font.
  static std::optional<FontFace> from_bytes(std::string name, std::span<const uint8_t> bytes, uint16_t weight,
                                            bool italic);

  std::optional<uint16_t> glyph_index(char32_t character) const;
  uint16_t glyph_advance(uint16_t glyph) const;  // font units, 0 when none
  // (glyph, code point) for each glyph the character map reaches, input order.
  std::vector<std::pair<uint16_t, uint32_t>> glyph_to_unicode(std::span<const uint16_t> glyphs) const;
  // The character map reversed: each glyph to the first code point that the
  // Unicode subtables map to it, in the order they list their codes.
  std::map<uint16_t, uint32_t> reverse_cmap() const;
  // Shapes `text` with this face through the face's cache. A cache hit
  // shares the cached list instead of copying it; never null.
  ShapedGlyphs shape_shared(std::string_view text) const;
  // The same glyphs as a list of the caller's own.
  std::vector<ShapedGlyph> shape(std::string_view text) const {
    const ShapedGlyphs glyphs = shape_shared(text);
    return {glyphs->begin(), glyphs->end()};
  }
  // Sets this face's cache budget in bytes (shared by every copy); entries
  // beyond it are dropped, texts used only once first.
  void set_shape_cache_budget(size_t bytes) const;
  // The bytes the shaping cache holds now, by the same count as the budget.
  size_t shape_cache_bytes() const;

  // The font file's bytes.
  std::span<const uint8_t> file() const;
  // Same face: both view the same font bytes (same address and length).
  bool same_face(const FontFace& other) const;
  uint16_t glyph_count() const;
  // The face's subsetting memo; null for a face without a file.
  SubsetMemo* subset_memo() const;
};

}  // namespace zelvo::text::font
