/*
 * Turns the styled element tree into the layout box tree and keeps a per-style cache of resolved
 * style records. classify sorts each node into nothing, inline items or one block box. build_flow
 * gathers a parent's levels and, once a block or a line-leaving box appears, wraps the inline runs
 * between blocks into anonymous paragraph boxes through flush_run. build_block_box picks a box's
 * kind (special, flex, grid, table, table part or flow) and attaches its image, mask and role.
 * While a StyleSharing is alive on the thread, equal computed styles among its few most recent
 * ones share one pointer and one StyleCache, which resolved and resolved_at_zero_width fill.
 */
#include "layout/boxgen.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <utility>

#include "error.hpp"
#include "layout/fragment.hpp"
#include "numeric.hpp"
#include "stack.hpp"
#include "unicode.hpp"

namespace zelvo::layout::boxgen {

using style::cascade::StyledElement;
using value::trim_white_space;

LayoutBox::LayoutBox() = default;
LayoutBox::LayoutBox(LayoutBox&&) noexcept = default;
LayoutBox& LayoutBox::operator=(LayoutBox&&) noexcept = default;
LayoutBox::~LayoutBox() = default;

// Only block, flex, grid and table boxes hold child boxes; any other kind gives null.
const std::vector<LayoutBox>* LayoutBox::child_boxes() const {
  if (auto* b = std::get_if<Blocks>(&kind)) return &b->children;
  if (auto* f = std::get_if<Flex>(&kind)) return &f->children;
  if (auto* g = std::get_if<Grid>(&kind)) return &g->children;
  if (auto* t = std::get_if<Table>(&kind)) return &t->children;
  return nullptr;
}

std::vector<LayoutBox>* LayoutBox::child_boxes() {
  // Reuses the const lookup; casting away const on the result is valid because this overload is
  // only reached through a non-const box.
  return const_cast<std::vector<LayoutBox>*>(std::as_const(*this).child_boxes());
}

namespace {

const std::string* find(const ComputedStyle& style, style::property::Known name) { return style.get(name.id); }

const std::string* first_attr(const std::vector<node::Attr>& attrs, std::string_view name) {
  for (const auto& a : attrs)
    if (a.name == name) return &a.value;
  return nullptr;
}

// Text that collapses away: white space only, no-break spaces aside, which
// keep their width.
bool only_white_space(std::string_view text) {
  // unicode::next advances i past one whole code point, so the loop steps by characters of any
  // byte length.
  for (size_t i = 0; i < text.size();) {
    const char32_t c = unicode::next(text, i);
    if (!unicode::is_white_space(c) || unicode::is_no_break_space(c)) return false;
  }
  return true;
}

Level inline_level(std::vector<InlineItem> items) {
  Level level;
  level.kind = Level::Kind::Inline;
  level.items = std::move(items);
  return level;
}

Level block_level(LayoutBox box) {
  Level level;
  level.kind = Level::Kind::Block;
  level.block = std::move(box);
  return level;
}

InlineItem box_item(LayoutBox box) { return InlineItem{InlineBox{std::move(box)}}; }

// Each text item takes the next counter value as its id; it gets a StyleCache only when its style
// pointer is among the active StyleSharing's recent entries, else null.
InlineItem text_item(const std::string& text, const StylePtr& style, uint32_t& counter) {
  InlineText item{text, style, counter++};
  item.style_memo = StyleSharing::memo_of(style.get());
  return InlineItem{std::move(item)};
}

// The branches of classify that build boxes or recurse are kept out of line
// so that the frames of a deep tree stay small.
[[gnu::noinline]] Level block_of(const StyledElement& element, uint32_t& counter) {
  return block_level(build_block_box(element, counter));
}

[[gnu::noinline]] Level atomic_of(const StyledElement& element, uint32_t& counter) {
  std::vector<InlineItem> items;
  items.push_back(box_item(build_block_box(element, counter)));
  return inline_level(std::move(items));
}

[[gnu::noinline]] Level single_item(InlineItem item) {
  std::vector<InlineItem> items;
  items.push_back(std::move(item));
  return inline_level(std::move(items));
}

// A block-level box inside inline content is an atomic inline box, unless
// it floats or is positioned out of flow: then it leaves the line.
InlineItem block_item(LayoutBox box) {
  const bool leaves_line = leaves_flow(box.style);
  return InlineItem{InlineBox{std::move(box), leaves_line}};
}

bool holds_box_leaving_line(const std::vector<InlineItem>& items) {
  return std::any_of(items.begin(), items.end(), [](const InlineItem& item) {
    auto* b = std::get_if<InlineBox>(&item.value);
    return b && b->leaves_line;
  });
}

// A Skip level matches neither branch and adds nothing; a block level becomes an inline box that
// may leave the line.
[[gnu::noinline]] void append_items(Level level, std::vector<InlineItem>& items) {
  if (level.kind == Level::Kind::Inline) {
    for (auto& item : level.items) items.push_back(std::move(item));
  } else if (level.kind == Level::Kind::Block) {
    items.push_back(block_item(std::move(*level.block)));
  }
}

// An inline element makes no box: its children's items take its place, with
// its own style as their parent style.
[[gnu::noinline]] Level inline_children(const StyledElement& element, uint32_t& counter) {
  // The shared pointer becomes the parent style of every text item below, so equal styles give
  // equal pointers for memo_of to find.
  const StylePtr own_style = StyleSharing::share(element.style).style;
  std::vector<InlineItem> items;
  for (const auto& child : element.children) append_items(classify(child, own_style, counter), items);
  return inline_level(std::move(items));
}

// The image of an "img" element from its source attributes.
std::optional<BoxImage> element_image(const std::vector<node::Attr>& attrs) {
  // The attributes are tried in this order and the first whose trimmed value is non-empty wins;
  // srcset is read only when none of them has one.
  static constexpr std::array<std::string_view, 6> kSources = {
      "src", "data-src", "data-landscape-url", "data-portrait-url", "data-original", "data-image-src"};
  for (auto name : kSources) {
    const std::string* v = first_attr(attrs, name);
    if (!v) continue;
    std::string_view t = trim_white_space(*v);
    if (!t.empty()) return BoxImage{std::string(t), true};
  }
  // Only the first srcset candidate, up to its first comma, is read, and its first non-empty piece
  // is the URL: "a.png 2x, b.png 3x" gives "a.png".
  if (const std::string* srcset = first_attr(attrs, "srcset")) {
    std::string_view first = *srcset;
    first = first.substr(0, first.find(','));
    for (auto piece : value::split_white_space(first))
      if (!piece.empty()) return BoxImage{std::string(piece), true};
  }
  return std::nullopt;
}

// background-image wins over the shorthand; in background, the first token that reads as url(...)
// is taken.
std::optional<BoxImage> background_image(const ComputedStyle& style) {
  if (const std::string* v = find(style, "background-image"))
    if (auto url = url_token(*v)) return BoxImage{std::move(*url), false};
  if (const std::string* v = find(style, "background"))
    for (auto token : value::css_value_tokens(*v))
      if (auto url = url_token(token)) return BoxImage{std::move(*url), false};
  return std::nullopt;
}

std::optional<std::string> mask_image(const ComputedStyle& style) {
  static constexpr std::array<std::string_view, 4> kProps = {"mask-image", "-webkit-mask-image", "mask",
                                                             "-webkit-mask"};
  // Each property is first tried whole as one url(...), then token by token, so "url(m.svg)
  // no-repeat" yields "m.svg"; the first property that yields a URL wins.
  for (auto name : kProps) {
    const std::string* v = style.get(name);
    if (!v) continue;
    if (auto url = url_token(trim_white_space(*v))) return url;
    for (auto token : value::css_value_tokens(*v))
      if (auto url = url_token(trim_white_space(token))) return url;
  }
  return std::nullopt;
}

// Only submit, reset and button inputs that carry a value attribute qualify; build_block_box uses
// that value as the label text.
bool is_button_with_label(const StyledElement& element) {
  if (!element.tag.is("input")) return false;
  const std::string* type = element.attr("type");
  if (!type || (*type != "submit" && *type != "reset" && *type != "button")) return false;
  return element.attr("value") != nullptr;
}

// Script and style elements hold source text, and a template element holds
// inert markup kept for scripts, not content: they make no box wherever they
// stand.
bool is_source_text(const StyledElement& element) {
  return element.tag.is("script") || element.tag.is("style") || element.tag.is("template");
}

// A table's caption: a "caption" element the style sheets leave a block, or
// any element whose display is table-caption.
bool is_caption(const StyledElement& element) {
  const value::Display display = value::display_of(element.style);
  return display == value::Display::TableCaption || (element.tag.is("caption") && display == value::Display::Block);
}

// Rows and row groups hold rows and cells; loose content in them is wrapped
// into anonymous cells. A "tbody" the style sheets leave a block is the
// body row group it is in HTML.
bool is_table_part(const StyledElement& element, value::Display display) {
  using value::Display;
  if (display == Display::TableRow || display == Display::TableHeaderGroup || display == Display::TableFooterGroup)
    return true;
  // Past this point the display is Block, so a row group is recognised from the "tbody" tag or
  // from the declared display text.
  if (display != Display::Block) return false;
  if (element.tag.is("tbody")) return true;
  const std::string* raw = find(element.style, "display");
  return raw && trim_white_space(*raw) == "table-row-group";
}

bool has_internal_link(const StyledElement& element) {
  const std::string* href = element.attr("href");
  // At least two characters are needed: "#x" counts, a bare "#" does not.
  return href && href->size() >= 2 && (*href)[0] == '#';
}

}  // namespace

// The layout style record is resolved on first use and kept in the StyleCache, which other boxes
// of the same shared style may also read.
const value::LayoutStyle& LayoutBox::layout_style() const {
  StyleCache& memo = cache();
  if (!memo.layout) memo.layout = std::make_unique<const value::LayoutStyle>(value::resolve_layout_style(style));
  return *memo.layout;
}

// A box built while no StyleSharing was active has no cache; a fresh one is made on first use.
StyleCache& LayoutBox::cache() const {
  if (!style_cache) style_cache = std::make_shared<StyleCache>();
  return *style_cache;
}

namespace {
// The innermost live StyleSharing on this thread: each constructor pushes itself and each
// destructor restores the one before, so instances must end in reverse order of creation.
thread_local StyleSharing* active_sharing = nullptr;
}  // namespace

StyleSharing::StyleSharing() : previous_(active_sharing) {
  recent_.reserve(kRecent);
  active_sharing = this;
}

StyleSharing::~StyleSharing() { active_sharing = previous_; }

template <class Style>
StyleSharing::Shared StyleSharing::find_or_add(Style&& style) {
  // A linear search over at most kRecent entries; comparing sizes first rejects most mismatches
  // before the full map comparison.
  for (size_t i = 0; i < recent_.size(); ++i) {
    if (recent_[i].style->size() != style.size() || *recent_[i].style != style) continue;
    // A hit is rotated to the front, so the list stays ordered from most to least recently used.
    std::rotate(recent_.begin(), recent_.begin() + ptrdiff_t(i), recent_.begin() + ptrdiff_t(i) + 1);
    return recent_.front();
  }
  // When full, the least recently used entry is dropped; boxes already holding its style and cache
  // keep their own shared pointers.
  if (recent_.size() == kRecent) recent_.pop_back();
  recent_.insert(recent_.begin(), Shared{std::make_shared<const ComputedStyle>(std::forward<Style>(style)),
                                         std::make_shared<StyleCache>()});
  return recent_.front();
}

StyleSharing::Shared StyleSharing::share(const ComputedStyle& style) {
  if (active_sharing) return active_sharing->find_or_add(style);
  return {std::make_shared<const ComputedStyle>(style), nullptr};
}

// Matches by pointer identity, so a cache is found only for a style pointer handed out by the
// active sharing and still among its recent entries.
std::shared_ptr<StyleCache> StyleSharing::memo_of(const ComputedStyle* style) {
  if (!active_sharing) return nullptr;
  for (const auto& entry : active_sharing->recent_)
    if (entry.style.get() == style) return entry.cache;
  return nullptr;
}

StyleSharing::Shared StyleSharing::share(ComputedStyle&& style) {
  if (active_sharing) return active_sharing->find_or_add(std::move(style));
  return {std::make_shared<const ComputedStyle>(std::move(style)), nullptr};
}

namespace {

// Whether a box's style record cannot depend on the parent font size or the
// containing width: an absolute font size and no relative unit anywhere.
bool style_is_fixed(const ComputedStyle& style) {
  bool absolute_size = false;
  if (const std::string* fs = find(style, "font-size")) {
    auto raw = value::parse_raw(*fs);
    absolute_size = raw && raw->unit == value::RawUnit::Absolute;
  }
  return absolute_size && style::cascade::has_no_relative_units(style);
}

}  // namespace

// The cache moves from Empty to Cached when the style is fixed, since one record then fits every
// argument, and otherwise to Uncacheable. In the Uncacheable state it keeps the last full record
// with its arguments, and a zero-width request may also be answered by the measuring record.
value::BoxStyle LayoutBox::resolved(float parent_font_size, float containing_width) const {
  StyleCache& style_cache = cache();
  if (style_cache.state == StyleCache::State::Cached) return *style_cache.cached;
  // The arguments are compared by bit pattern, so 0.0 and -0.0 count as different and a NaN
  // matches an identical NaN.
  const auto font_size_bits = std::bit_cast<uint32_t>(parent_font_size);
  const auto width_bits = std::bit_cast<uint32_t>(containing_width);
  if (style_cache.state == StyleCache::State::Uncacheable) {
    if (style_cache.cached && style_cache.font_size_bits == font_size_bits && style_cache.width_bits == width_bits)
      return *style_cache.cached;
    if (style_cache.measuring && width_bits == 0 && style_cache.measuring_font_size_bits == font_size_bits)
      return *style_cache.measuring;
    value::BoxStyle result = value::resolve_box_style(style, parent_font_size, containing_width);
    if (style_cache.cached) *style_cache.cached = result;
    else style_cache.cached = std::make_unique<value::BoxStyle>(result);
    style_cache.font_size_bits = font_size_bits;
    style_cache.width_bits = width_bits;
    return result;
  }
  // From Empty, the record is kept only for a fixed style; an uncacheable style's first result is
  // not stored, so its next call resolves again.
  value::BoxStyle result = value::resolve_box_style(style, parent_font_size, containing_width);
  if (style_is_fixed(style)) {
    style_cache.state = StyleCache::State::Cached;
    style_cache.cached = std::make_unique<value::BoxStyle>(result);
  } else {
    style_cache.state = StyleCache::State::Uncacheable;
  }
  return result;
}

// Returns a reference into the cache: a later call here with another font size replaces the
// measuring record it points to.
const value::BoxStyle& LayoutBox::resolved_at_zero_width(float parent_font_size) const {
  StyleCache& style_cache = cache();
  const auto font_size_bits = std::bit_cast<uint32_t>(parent_font_size);
  if (style_cache.state == StyleCache::State::Cached) return *style_cache.cached;
  if (style_cache.measuring && style_cache.measuring_font_size_bits == font_size_bits) return *style_cache.measuring;
  auto record = std::make_unique<value::BoxStyle>(value::resolve_box_style(style, parent_font_size, 0.0f));
  // Only an Empty cache can turn Cached here; from Uncacheable it stays so and only the measuring
  // record is replaced.
  if (style_cache.state == StyleCache::State::Empty && style_is_fixed(style)) {
    style_cache.state = StyleCache::State::Cached;
    style_cache.cached = std::move(record);
    return *style_cache.cached;
  }
  style_cache.state = StyleCache::State::Uncacheable;
  style_cache.measuring = std::move(record);
  style_cache.measuring_font_size_bits = font_size_bits;
  return *style_cache.measuring;
}

// The whole attribute must be an unsigned decimal number: "12" gives 12, while "12a", "", "-1" or
// a value too big for size_t give nothing.
std::optional<size_t> footnote_index(const StyledElement& element) {
  const std::string* value = element.attr(kFootnoteIndexAttr);
  if (!value) return std::nullopt;
  size_t index = 0;
  const char* end = value->data() + value->size();
  auto [at, fault] = std::from_chars(value->data(), end, index);
  if (fault != std::errc{} || at != end) return std::nullopt;
  return index;
}

// An anonymous box keeps only the parent's properties that is_inherited accepts, with their
// computed text unchanged.
ComputedStyle anonymous_style(const ComputedStyle& parent) {
  ComputedStyle out;
  for (const auto& [name, value] : parent)
    if (style::cascade::is_inherited(name)) out.emplace(name, value);
  return out;
}

bool leaves_flow(const ComputedStyle& style) {
  const value::Position position = value::position_of(style);
  return position == value::Position::Absolute || position == value::Position::Fixed ||
         value::float_of(style) != value::FloatSide::None;
}

// An inline or inline-block element that floats or is absolutely or fixed positioned is treated as
// a block.
value::Display box_display(const ComputedStyle& style) {
  const value::Display display = value::display_of(style);
  if ((display == value::Display::Inline || display == value::Display::InlineBlock) && leaves_flow(style))
    return value::Display::Block;
  return display;
}

// Any one of these checks marks the element hidden: display none, visibility hidden, an opacity of
// 0 or less, a clip rect(...), a clip-path inset(...) containing 50% or 100%, or overflow hidden
// with width and height both "0", "0px" or "1px".
bool is_hidden(const ComputedStyle& style) {
  auto trimmed = [&](style::property::Known name) -> std::optional<std::string_view> {
    const std::string* v = find(style, name);
    if (!v) return std::nullopt;
    return trim_white_space(*v);
  };
  if (value::display_of(style) == value::Display::None) return true;
  if (trimmed("visibility") == "hidden") return true;
  if (auto opacity = trimmed("opacity")) {
    auto n = numeric::parse_float(*opacity);
    if (n && *n <= 0) return true;
  }
  if (auto clip = trimmed("clip"); clip && clip->starts_with("rect(")) return true;
  if (auto clip_path = trimmed("clip-path")) {
    if (clip_path->find("inset(") != std::string_view::npos &&
        (clip_path->find("50%") != std::string_view::npos || clip_path->find("100%") != std::string_view::npos))
      return true;
  }
  bool overflow_hidden = trimmed("overflow") == "hidden" || trimmed("overflow-x") == "hidden" ||
                         trimmed("overflow-y") == "hidden";
  if (overflow_hidden) {
    auto tiny = [](std::optional<std::string_view> v) { return v && (*v == "0" || *v == "0px" || *v == "1px"); };
    if (tiny(trimmed("width")) && tiny(trimmed("height"))) return true;
  }
  return false;
}

std::optional<std::string> url_token(std::string_view text) {
  std::string_view t = trim_white_space(text);
  // "url()" has five characters and passes this test, but its inner text is empty and gives
  // nothing below.
  if (t.size() <= 4 || !t.starts_with("url(") || !t.ends_with(")")) return std::nullopt;
  std::string_view inner = trim_white_space(t.substr(4, t.size() - 5));
  // Quotes are stripped from each end independently and repeatedly, so " url( 'a.png' ) " gives
  // "a.png".
  auto is_quote = [](char c) { return c == '"' || c == '\''; };
  while (!inner.empty() && is_quote(inner.front())) inner.remove_prefix(1);
  while (!inner.empty() && is_quote(inner.back())) inner.remove_suffix(1);
  inner = trim_white_space(inner);
  if (inner.empty()) return std::nullopt;
  return std::string(inner);
}

// Returns whether a paragraph box was added; run is empty afterwards either way. Line-leaving
// boxes are moved to blocks even when the rest of the run is blank.
bool flush_run(std::vector<InlineItem>& run, const ComputedStyle& parent_style, uint32_t& counter,
               std::vector<LayoutBox>& blocks) {
  // Floats and positioned boxes go just before the run's box, so that a
  // float met in a line floats beside the whole paragraph and the text
  // around it stays one paragraph.
  if (holds_box_leaving_line(run)) {
    std::erase_if(run, [&](InlineItem& item) {
      auto* b = std::get_if<InlineBox>(&item.value);
      if (!b || !b->leaves_line) return false;
      blocks.push_back(std::move(b->box));
      return true;
    });
  }
  // The run is blank only if every item is text that collapses away; any marker, line break or box
  // makes it content.
  bool blank = true;
  for (const auto& item : run) {
    auto* text = std::get_if<InlineText>(&item.value);
    if (!text || !only_white_space(text->text)) {
      blank = false;
      break;
    }
  }
  if (blank) {
    run.clear();
    return false;
  }
  // The anonymous paragraph takes the next id after any boxes already built from the run.
  LayoutBox box;
  box.id = counter++;
  auto shared = StyleSharing::share(anonymous_style(parent_style));
  box.style = std::move(shared.style);
  box.style_cache = std::move(shared.cache);
  box.kind = Inline{std::move(run)};
  box.role = fragment::role::Paragraph;
  box.display = value::Display::Block;
  blocks.push_back(std::move(box));
  run.clear();
  return true;
}

// When no level is block-level, every item merges into one Inline kind. Otherwise the inline runs
// between blocks become anonymous paragraphs, so text, div, text gives paragraph, div, paragraph.
BoxKind build_flow(const std::vector<StyledNode>& nodes, const StylePtr& parent_style, uint32_t& counter) {
  std::vector<Level> kept;
  kept.reserve(nodes.size());
  bool any_block = false;
  for (const auto& n : nodes) {
    Level level = classify(n, parent_style, counter);
    if (level.kind == Level::Kind::Skip) continue;
    // A float or positioned box does not end the inline run it sits in.
    if (level.kind == Level::Kind::Block && leaves_flow(level.block->style))
      level = single_item(block_item(std::move(*level.block)));
    // A float inside the run also forces the block path, so flush_run can lift it out before its
    // paragraph.
    any_block = any_block || level.kind == Level::Kind::Block || holds_box_leaving_line(level.items);
    kept.push_back(std::move(level));
  }
  if (!any_block) {
    Inline out;
    for (auto& level : kept)
      for (auto& item : level.items) out.items.push_back(std::move(item));
    return out;
  }
  Blocks out;
  std::vector<InlineItem> pending;
  for (auto& level : kept) {
    if (level.kind == Level::Kind::Inline) {
      for (auto& item : level.items) pending.push_back(std::move(item));
    } else {
      flush_run(pending, *parent_style, counter, out.children);
      out.children.push_back(std::move(*level.block));
    }
  }
  flush_run(pending, *parent_style, counter, out.children);
  return out;
}

// The order matters: text, then special tags, then hidden and source-text elements, line breaks,
// internal links, and finally the display value.
Level classify(const StyledNode& n, const StylePtr& parent_style, uint32_t& counter) {
  // Every recursion passes through here or build_block_box, so a tree deep enough to exhaust the
  // stack ends in TooDeep instead of a crash.
  if (stack::running_low()) throw error::TooDeep{};
  if (n.is_text()) return single_item(text_item(n.as_text(), parent_style, counter));
  const StyledElement& element = n.as_element();
  if (auto kind = element.tag.t_kind()) {
    using node::TKind;
    switch (*kind) {
      case TKind::Footnote:
      case TKind::Page:
      case TKind::Pages:
      case TKind::Counter:
      case TKind::Leader:
      // Markers take the next counter id; a footnote also records its index, and an anchor its
      // name when that is non-empty.
      case TKind::Anchor: {
        InlineMarker marker;
        marker.id = counter++;
        marker.kind = uint8_t(*kind);
        if (*kind == TKind::Footnote) marker.note = footnote_index(element);
        if (*kind == TKind::Anchor)
          if (const std::string* name = element.attr("name"); name && !name->empty()) marker.name = *name;
        return single_item(InlineItem{std::move(marker)});
      }
      // Other special tags become Special boxes; like the markers, they are placed before the
      // hidden check and are never skipped.
      default:
        return block_of(element, counter);
    }
  }
  if (is_hidden(element.style) || is_source_text(element)) return {};
  if (element.tag.is("br")) return single_item(InlineItem{LineBreak{}});
  if (element.tag.is("a") && has_internal_link(element))
    return leaves_flow(element.style) ? block_of(element, counter) : atomic_of(element, counter);
  switch (box_display(element.style)) {
    case value::Display::Inline:
      // An inline "img" has no children to stand for it: it is one atomic
      // inline box, so its image is not lost.
      if (element.tag.is("img")) return atomic_of(element, counter);
      return inline_children(element, counter);
    case value::Display::InlineBlock: return atomic_of(element, counter);
    default: return block_of(element, counter);
  }
}

LayoutBox build_block_box(const StyledElement& element, uint32_t& counter) {
  if (stack::running_low()) throw error::TooDeep{};
  LayoutBox box;
  // The box takes its id before its children are built, so a box's id is lower than every id
  // inside it.
  box.id = counter++;
  auto shared = StyleSharing::share(element.style);
  const StylePtr own_style = shared.style;
  box.style = std::move(shared.style);
  box.style_cache = std::move(shared.cache);
  box.attrs = element.attrs;
  if (auto kind = element.tag.t_kind()) {
    box.kind = Special{uint8_t(*kind), *kind == node::TKind::Footnote ? footnote_index(element) : std::nullopt};
    box.role = fragment::kNoRole;
    box.display = value::Display::Block;
    return box;
  }
  box.display = box_display(element.style);
  // The value attribute becomes the only content, in place of the element's children.
  if (is_button_with_label(element)) {
    std::vector<StyledNode> label;
    label.push_back(StyledNode{StyledNode::Text{*element.attr("value")}});
    box.kind = build_flow(label, own_style, counter);
  } else if (box.display == value::Display::Flex) {
    box.kind = Flex{item_boxes(element, own_style, counter)};
  } else if (box.display == value::Display::Grid) {
    box.kind = Grid{item_boxes(element, own_style, counter)};
  } else if (box.display == value::Display::Table) {
    box.kind = Table{table_part_boxes(element, own_style, counter)};
  } else if (is_table_part(element, box.display)) {
    // A row or row group keeps its parts as block children, with loose content wrapped into
    // anonymous cells.
    box.kind = Blocks{table_part_boxes(element, own_style, counter)};
  } else {
    box.kind = build_flow(element.children, own_style, counter);
  }
  const bool is_img = element.tag.is("img");
  // An img's own source wins; the background image is the fallback for any box, including an img
  // without a usable source.
  if (is_img) box.image = element_image(element.attrs);
  if (!box.image) box.image = background_image(element.style);
  box.mask_url = mask_image(element.style);
  const std::string* name = element.tag.html_name();
  // An element with no HTML name is given the role of an empty name.
  auto role = fragment::structure_role(name ? std::string_view(*name) : std::string_view());
  box.role = role.role;
  box.heading_level = role.heading_level;
  if (is_img) {
    const std::string* alt = element.attr("alt");
    // An img without an alt attribute gets an empty alt text.
    box.alt = alt ? *alt : std::string();
  }
  return box;
}

std::vector<LayoutBox> child_block_boxes(const StyledElement& element, uint32_t& counter) {
  // The element's style is shared first, then its children go through the same caption and
  // anonymous-cell grouping as a table.
  return table_part_boxes(element, StyleSharing::share(element.style).style, counter);
}

std::vector<LayoutBox> table_part_boxes(const StyledElement& element, const StylePtr& own_style, uint32_t& counter) {
  std::vector<LayoutBox> out;
  std::vector<InlineItem> run;
  // Loose inline content (text, inline elements, markers) between the parts
  // goes into one anonymous cell, so that it is laid out, not dropped.
  auto flush_cell = [&] {
    // When flush_run adds no box, out.back() is left alone, so a blank run never relabels the part
    // before it.
    if (!flush_run(run, *own_style, counter, out)) return;
    out.back().role = fragment::role::DataCell;
    out.back().display = value::Display::TableCell;
  };
  const bool is_table = value::display_of(element.style) == value::Display::Table;
  for (const auto& child : element.children) {
    const StyledElement* e = child.if_element();
    // Captions of a table are kept apart from its rows, marked as captions.
    if (e && !e->tag.t_kind() && is_table && is_caption(*e)) {
      if (is_hidden(e->style) || is_source_text(*e)) continue;
      flush_cell();
      LayoutBox caption = build_block_box(*e, counter);
      caption.display = value::Display::TableCaption;
      caption.role = fragment::role::Caption;
      out.push_back(std::move(caption));
      continue;
    }
    Level level = classify(child, own_style, counter);
    if (level.kind == Level::Kind::Inline) {
      // Boxes that float inside loose content stay in its cell: a table
      // part has no room of its own for them.
      for (auto& item : level.items) {
        if (auto* b = std::get_if<InlineBox>(&item.value)) b->leaves_line = false;
        run.push_back(std::move(item));
      }
    } else if (level.kind == Level::Kind::Block) {
      flush_cell();
      out.push_back(std::move(*level.block));
    }
  }
  flush_cell();
  return out;
}

// Each element child becomes its own item box, while each stretch of consecutive text children
// becomes one anonymous paragraph item; flush_run drops stretches that are only white space.
std::vector<LayoutBox> item_boxes(const StyledElement& element, const StylePtr& own_style, uint32_t& counter) {
  std::vector<LayoutBox> out;
  std::vector<InlineItem> text_run;
  for (const auto& child : element.children) {
    if (child.is_text()) {
      text_run.push_back(text_item(child.as_text(), own_style, counter));
      continue;
    }
    const StyledElement& e = child.as_element();
    // Elements that make no box do not split the text around them.
    if (!e.tag.t_kind() && (is_hidden(e.style) || is_source_text(e))) continue;
    flush_run(text_run, element.style, counter, out);
    out.push_back(build_block_box(e, counter));
  }
  flush_run(text_run, element.style, counter, out);
  return out;
}

}  // namespace zelvo::layout::boxgen
