#pragma once
// The fragment tree: the only output of layout, the input of pagination and
// of the PDF writer. Plain owned values; copy and destruction are iterative.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "layout/value.hpp"
#include "node.hpp"
#include "text/font.hpp"

namespace zelvo::layout::fragment {

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct PositionedGlyph {
  float x = 0;  // relative to the text fragment's rect
  float y = 0;  // the baseline
  uint16_t glyph_id = 0;
};

// An optional value kept on the heap: one pointer wide when absent, for the
// fields that few fragments carry. Copies are deep, as with std::optional.
template <class T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(std::nullopt_t) {}
  template <class U>
    requires std::constructible_from<T, U&&>
  Boxed(U&& value) : value_(std::make_unique<T>(std::forward<U>(value))) {}
  Boxed(const std::optional<T>& value) {
    if (value) value_ = std::make_unique<T>(*value);
  }
  Boxed(const Boxed& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  template <class U>
    requires std::constructible_from<T, U&&>
  Boxed& operator=(U&& value) {
    value_ = std::make_unique<T>(std::forward<U>(value));
    return *this;
  }

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }
  operator std::optional<T>() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }

  friend bool operator==(const Boxed& a, const Boxed& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
  }
  template <class U>
  friend bool operator==(const Boxed& a, const U& b) {
    return a.has_value() && *a == b;
  }

 private:
  std::unique_ptr<T> value_;
};

struct XrefMeta {
  Boxed<std::string> id;    // anchor name (t:anchor only)
  Boxed<std::string> link;  // internal link target, without "#"
};

struct Decoration {
  Boxed<value::LinearGradient> gradient;
  std::array<value::BorderSide, 4> borders;  // top, right, bottom, left
  Boxed<value::BoxShadow> shadow;
  // a, b, c, d, translate x, translate y, origin x, origin y
  Boxed<std::array<float, 8>> transform;
  float radius = 0;
  std::optional<value::Rgba> background;
  // The box's top and bottom padding in px: pagination keeps them, with the
  // borders, at the start and end of a box it splits over pages.
  float padding_top = 0;
  float padding_bottom = 0;
};

struct Text {
  std::vector<PositionedGlyph> glyphs;
  // A face of the render's font registry, which outlives every fragment laid
  // out with it; never null in a laid-out tree.
  const text::font::FontFace* face = nullptr;
  float size = 0;  // font size in CSS px
  value::Rgba color;
  // The shaped texts the glyphs were placed from: what each glyph stands
  // for in the document's text layer.
  std::vector<text::font::ShapedGlyphs> shaped;
};

struct Marker {
  uint8_t kind = 0;  // node::TKind number; 0 is a footnote call
};

struct Image {
  std::string source;
  uint32_t width = 0, height = 0;
  bool has_alpha = false;
  bool mask = false;
  value::Rgba tint;
};

using FragmentContent = std::variant<Decoration, Text, Marker, Image>;

inline constexpr uint8_t kNoRole = 255;

// Structure roles read by the tagged-PDF writer.
namespace role {
inline constexpr uint8_t Group = 0;
inline constexpr uint8_t Heading = 1;
inline constexpr uint8_t Paragraph = 2;
inline constexpr uint8_t List = 3;
inline constexpr uint8_t ListItem = 4;
inline constexpr uint8_t Table = 6;
inline constexpr uint8_t TableRow = 7;
inline constexpr uint8_t HeaderCell = 8;
inline constexpr uint8_t DataCell = 9;
inline constexpr uint8_t Figure = 10;
inline constexpr uint8_t Span = 11;
inline constexpr uint8_t Caption = 12;  // a table's caption
}  // namespace role

struct StructureRole {
  uint8_t role = kNoRole;
  uint8_t heading_level = 0;  // 1 to 6 for a heading, else 0
  bool operator==(const StructureRole&) const = default;
};

// The role of an HTML element by its local name, compared exactly.
StructureRole structure_role(std::string_view local_name);
// The internal link target of an element: its first "href" when that begins
// with "#" and names something, without the "#".
std::optional<std::string> link_target(std::span<const node::Attr> attrs);

// How a box takes part in the painting order of its stacking level.
enum class PaintKind : uint8_t {
  Flow,    // in the flow: its background with the blocks', its text with the lines
  Float,   // a float: painted whole above the blocks' backgrounds, below the lines
  Atomic,  // an inline-block: painted whole among the lines
  Item,    // a flex or grid item: painted whole among the lines; a z-index stacks it
  // In the flow inside a float: painted with the float, or like a float
  // itself when pagination split the float and placed this piece alone.
  InFloat,
};

struct Fragment {
  Rect rect;
  FragmentContent content;
  std::vector<size_t> markers;
  uint8_t avoid_break_inside = 0;
  uint8_t break_before = 0;  // 0 auto, 1 avoid, 2 forced page break
  uint8_t break_after = 0;
  uint8_t row_group = 2;     // 0 header-group row, 1 footer-group row, 2 other
  uint8_t orphans = 2;
  uint8_t widows = 2;
  // A table row with a cell that spans the rows below it: pages break the
  // rows such a cell covers as one group.
  bool spans_rows = false;
  std::vector<Fragment> children;
  XrefMeta xref;
  Boxed<std::string> alt;
  std::optional<int32_t> z_index;
  uint32_t source_id = 0;
  uint8_t role = kNoRole;
  uint8_t heading_level = 0;
  bool positioned = false;
  PaintKind paint_kind = PaintKind::Flow;
  // Absolutely or fixed positioned: outside the flow.
  bool out_of_flow = false;
  // How far a relatively positioned box was moved down from its place in
  // the flow (up when negative); 0 for every other fragment. Pages break the
  // box at that place.
  float relative_dy = 0;

  Fragment();
  Fragment(const Fragment& other);
  Fragment(Fragment&& other) noexcept;
  Fragment& operator=(const Fragment& other);
  Fragment& operator=(Fragment&& other) noexcept;
  ~Fragment();

  // Moves the fragment and its whole subtree; glyph positions are relative
  // and stay as they are. Positions saturate at the largest finite float;
  // an offset that is not finite moves nothing.
  void translate(float dx, float dy);
  // Deep copy; text fragments refer to the same face.
  Fragment clone() const { return *this; }

  const Text* text() const { return std::get_if<Text>(&content); }
  const Decoration* decoration() const { return std::get_if<Decoration>(&content); }
  const Marker* marker() const { return std::get_if<Marker>(&content); }
  const Image* image() const { return std::get_if<Image>(&content); }
};

// Appends the footnote-call marker indices of the subtree in pre-order.
void collect_marker_indices(const Fragment& root, std::vector<size_t>& out);

}  // namespace zelvo::layout::fragment
