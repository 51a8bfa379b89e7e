#pragma once
// Box generation: the styled tree becomes the box tree that layout works on.
// Hidden elements disappear, block-level elements become boxes, inline
// content becomes inline items, and loose inline content between blocks is
// wrapped into anonymous boxes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "layout/style_record.hpp"
#include "node.hpp"
#include "style/cascade.hpp"

namespace zelvo::layout::inline_ {
struct InlineRun;
struct CutParagraph;
}

namespace zelvo::layout::boxgen {

using style::cascade::ComputedStyle;
using style::cascade::StyledNode;

struct LayoutBox;
struct InlineItem;

// The image a box shows: the source of an "img" element (a candidate for a
// replaced image) or a background image URL.
struct BoxImage {
  std::string url;
  bool from_element = false;
};

// What a box contains.
struct Blocks {
  std::vector<LayoutBox> children;
};
struct Inline {
  std::vector<InlineItem> items;
};
struct Flex {
  std::vector<LayoutBox> children;
};
struct Grid {
  std::vector<LayoutBox> children;
};
struct Table {
  std::vector<LayoutBox> children;
};
// A `t:` element laid out as a block placeholder.
struct Special {
  uint8_t kind = 0;  // node::TKind
  std::optional<size_t> note;  // a footnote call's source index
};
using BoxKind = std::variant<Blocks, Inline, Flex, Grid, Table, Special>;

// Memo of the records resolved from one computed style. A record that
// depends on the parent font size or the containing width is kept for the
// last pair it was resolved at, and the record the intrinsic measurements
// read is kept apart, so that measuring and laying out do not evict each
// other's record. Boxes whose computed styles are equal share one memo.
struct StyleCache {
  enum class State : uint8_t { Empty, Uncacheable, Cached };
  State state = State::Empty;
  std::unique_ptr<value::BoxStyle> cached;
  uint32_t font_size_bits = 0;  // Uncacheable: the pair `cached` was resolved at
  uint32_t width_bits = 0;
  // Uncacheable: the record at width 0 and the parent font size whose bits
  // are `measuring_font_size_bits`.
  std::unique_ptr<const value::BoxStyle> measuring;
  uint32_t measuring_font_size_bits = 0;
  std::unique_ptr<const value::LayoutStyle> layout;  // memo of layout_style()
  // Inline layout's memo of the run style of text inheriting this style, at
  // one font size.
  std::shared_ptr<const inline_::InlineRun> run;
  uint32_t run_font_size_bits = 0;
};

using StylePtr = std::shared_ptr<const ComputedStyle>;

// A box's computed style. It is built once, never changed, and shared with
// the inline content that inherits it, so boxes hold a pointer to one map
// instead of a copy of it. Reads as a `const ComputedStyle&`.
class SharedStyle {
 public:
  SharedStyle() : ptr_(empty()) {}
  SharedStyle(StylePtr ptr) : ptr_(ptr ? std::move(ptr) : empty()) {}
  SharedStyle& operator=(StylePtr ptr) {
    ptr_ = ptr ? std::move(ptr) : empty();
    return *this;
  }
  SharedStyle& operator=(ComputedStyle style) {
    ptr_ = std::make_shared<const ComputedStyle>(std::move(style));
    return *this;
  }

  operator const ComputedStyle&() const { return *ptr_; }
  const ComputedStyle& get() const { return *ptr_; }
  const StylePtr& ptr() const { return ptr_; }

  auto begin() const { return ptr_->begin(); }
  auto end() const { return ptr_->end(); }
  template <class K>
  auto find(const K& key) const {
    return ptr_->find(key);
  }
  template <class K>
  size_t count(const K& key) const {
    return ptr_->count(key);
  }

 private:
  static const StylePtr& empty() {
    static const StylePtr none = std::make_shared<const ComputedStyle>();
    return none;
  }
  StylePtr ptr_;
};

struct LayoutBox {
  SharedStyle style;
  std::vector<node::Attr> attrs;
  BoxKind kind;
  std::optional<BoxImage> image;
  std::optional<std::string> mask_url;
  // Shared with the boxes of an equal style; made on first use otherwise.
  mutable std::shared_ptr<StyleCache> style_cache;
  // Flex and grid item measurements: (key of the exact width measured at, width, height).
  mutable std::vector<std::tuple<uint32_t, float, float>> measure_cache;
  std::optional<std::string> alt;
  mutable std::optional<float> natural_width_memo;
  mutable std::optional<float> min_content_memo;
  // Inline content: the text's widest line unwrapped and wrapped at every
  // break, both measured from one cutting of its words.
  mutable std::optional<std::pair<float, float>> text_widths_memo;
  // The words that measuring cut from the box's text, until the box is laid
  // out (only for text without inline boxes or breaks).
  mutable std::shared_ptr<inline_::CutParagraph> measured_words;
  std::optional<float> image_natural_width;
  uint32_t id = 0;
  uint8_t role = 255;
  uint8_t heading_level = 0;
  value::Display display = value::Display::Block;

  LayoutBox();
  LayoutBox(LayoutBox&&) noexcept;
  LayoutBox& operator=(LayoutBox&&) noexcept;
  ~LayoutBox();

  // The style record at a parent font size and containing width, through
  // the memo when it cannot depend on them.
  value::BoxStyle resolved(float parent_font_size, float containing_width) const;
  // The style record at a parent font size and width 0, as the intrinsic
  // measurements read it: resolved once and kept in a slot of its own. The
  // reference holds until the next call at another font size.
  const value::BoxStyle& resolved_at_zero_width(float parent_font_size) const;
  // The layout record of the box's style, resolved on first use.
  const value::LayoutStyle& layout_style() const;

  // The memo of the box's resolved records.
  StyleCache& cache() const;

  bool is_root() const { return id == 0; }
  bool has_element_image() const { return image && image->from_element; }
  // The child boxes of a Blocks, Flex, Grid or Table box; nullptr otherwise.
  const std::vector<LayoutBox>* child_boxes() const;
  std::vector<LayoutBox>* child_boxes();
};

// Inline content.
struct InlineText {
  std::string text;
  // The style the text inherits: its nearest enclosing box-generating
  // element's, or the inline element's it sits in. Shared, never changed.
  std::shared_ptr<const ComputedStyle> style;
  uint32_t id = 0;
  // Inline layout's memo of the run style at one font size: the one of the
  // style shared with other text when there is one, else the item's own.
  std::shared_ptr<StyleCache> style_memo = nullptr;
  mutable std::shared_ptr<const inline_::InlineRun> run_memo = nullptr;
  mutable uint32_t run_memo_font_size_bits = 0;
};
struct InlineBox {
  LayoutBox box;  // laid out as one atomic inline box
  // A float or an absolutely or fixed positioned box met in inline content:
  // it is carried up to the nearest block container and placed there just
  // before the anonymous box of the run it sits in, never laid out in a line.
  bool leaves_line = false;
};
struct LineBreak {};
struct InlineMarker {
  std::optional<std::string> name;
  uint32_t id = 0;
  uint8_t kind = 0;  // node::TKind
  std::optional<size_t> note;  // a footnote call's source index
};

struct InlineItem {
  std::variant<InlineText, InlineBox, LineBreak, InlineMarker> value;
};

// While one is alive on a thread, the boxes built on that thread share one
// style, and one memo of its resolved records, with the recent boxes whose
// computed styles are equal: the cells of a table or the paragraphs of a
// section then resolve their style once instead of once each. Without one,
// every box holds a style and a memo of its own.
class StyleSharing {
 public:
  StyleSharing();
  ~StyleSharing();
  StyleSharing(const StyleSharing&) = delete;
  StyleSharing& operator=(const StyleSharing&) = delete;

  struct Shared {
    StylePtr style;
    std::shared_ptr<StyleCache> cache;  // null without sharing
  };
  // The style to hold for `style` (moved from when it is an rvalue), through
  // the sharing alive on this thread, if any.
  static Shared share(const ComputedStyle& style);
  static Shared share(ComputedStyle&& style);
  // The memo shared with `style` when it is one of the recent shared styles.
  static std::shared_ptr<StyleCache> memo_of(const ComputedStyle* style);

 private:
  template <class Style>
  Shared find_or_add(Style&& style);

  static constexpr size_t kRecent = 8;
  std::vector<Shared> recent_;  // most recently used first
  StyleSharing* previous_ = nullptr;
};

// The result of classifying one node.
struct Level {
  enum class Kind : uint8_t { Block, Inline, Skip };
  Kind kind = Kind::Skip;
  std::optional<LayoutBox> block;
  std::vector<InlineItem> items;
};

// The attribute through which the render driver gives a footnote call the
// index of its note, counted in document order. Its name holds a blank, so
// no markup can write it.
inline constexpr std::string_view kFootnoteIndexAttr = "footnote index";
// The note index a footnote call element carries, if any.
std::optional<size_t> footnote_index(const style::cascade::StyledElement& element);

// The content of a list of nodes whose nearest box-generating ancestor has
// `parent_style`: Blocks or Inline.
BoxKind build_flow(const std::vector<StyledNode>& nodes, const StylePtr& parent_style, uint32_t& counter);
Level classify(const StyledNode& node, const StylePtr& parent_style, uint32_t& counter);
// The box of one element node (or `t:` element node).
LayoutBox build_block_box(const style::cascade::StyledElement& element, uint32_t& counter);
// The child boxes of a table container (see table_part_boxes).
std::vector<LayoutBox> child_block_boxes(const style::cascade::StyledElement& element, uint32_t& counter);
// The child boxes of a table, a row group or a row: one box per element
// child that is not inline-level, and one anonymous cell (display
// table-cell, role of a data cell) per run of inline content that is not
// only whitespace. A table's captions are marked with display table-caption
// and the caption role. `own_style` is the element's own style.
std::vector<LayoutBox> table_part_boxes(const style::cascade::StyledElement& element, const StylePtr& own_style,
                                        uint32_t& counter);
// The items of a flex or grid container: one box per element child, and one
// anonymous box per run of text children that is not only whitespace.
// `own_style` is the element's own style, shared with the text runs.
std::vector<LayoutBox> item_boxes(const style::cascade::StyledElement& element, const StylePtr& own_style,
                                  uint32_t& counter);
// Empties `run` into one anonymous box appended to `blocks`, or drops it
// when it holds only whitespace; tells whether it appended that box. The
// floats and positioned boxes of the run are appended first, in order.
bool flush_run(std::vector<InlineItem>& run, const ComputedStyle& parent_style, uint32_t& counter,
               std::vector<LayoutBox>& blocks);
bool is_hidden(const ComputedStyle& style);
// Whether an element floats or is absolutely or fixed positioned.
bool leaves_flow(const ComputedStyle& style);
// The display an element's box takes: that of its style, made block-level
// (inline and inline-block become block) when the element leaves the flow.
value::Display box_display(const ComputedStyle& style);
// The URL inside "url(...)", unquoted; nothing when empty or not a url token.
std::optional<std::string> url_token(std::string_view text);
// The style of an anonymous box: the inherited properties and the custom
// properties of its parent.
ComputedStyle anonymous_style(const ComputedStyle& parent);

}  // namespace zelvo::layout::boxgen
