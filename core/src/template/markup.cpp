#include "template/markup.hpp"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <utility>

#include "unicode.hpp"

namespace zelvo::template_::markup {

namespace {

std::string nesting_message() {
  return "document nesting exceeds " + std::to_string(kMaxDepth) + " levels";
}

error::CompileError nesting_fault() { return {nesting_message(), error::Span{}, error::ErrorCode::Render}; }

// ---- nesting estimate ----------------------------------------------------

constexpr std::array<std::string_view, 20> kVoid{"area", "base",  "basefont", "bgsound", "br",    "col",   "embed",
                                                 "frame", "hr",   "image",    "img",     "input", "keygen", "link",
                                                 "meta",  "param", "source",  "track",   "wbr",   "menuitem"};
// Elements whose content the parser reads as text (noscript is parsed as
// markup, so it is not among them).
constexpr std::array<std::string_view, 8> kRawText{"script",   "style",    "xmp",   "iframe",
                                                   "noembed",  "noframes", "textarea", "title"};
// Elements that bound the parser's "in scope" searches.
constexpr std::array<std::string_view, 10> kScopeBarrier{"applet",  "caption", "html",   "table",    "td",
                                                         "th",      "marquee", "object", "template", "frameset"};
constexpr std::array<std::string_view, 14> kFormatting{"a", "b",      "big",    "code",   "em", "font", "i",
                                                       "nobr", "s", "small", "strike", "strong", "tt", "u"};
constexpr std::array<std::string_view, 34> kClosesP{
    "address", "article", "aside", "blockquote", "center", "details", "dialog", "dir",   "div",
    "dl",      "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu",
    "nav",     "ol",      "p",     "section",    "summary", "ul",     "h1",     "h2",    "h3",
    "h4",      "h5",      "h6",    "pre",        "listing", "form",   "table"};
constexpr std::array<std::string_view, 83> kSpecial{
    "address", "applet",   "area",     "article",  "aside",    "base",       "basefont", "bgsound", "blockquote",
    "body",    "br",       "button",   "caption",  "center",   "col",        "colgroup", "dd",      "details",
    "dir",     "div",      "dl",       "dt",       "embed",    "fieldset",   "figcaption", "figure", "footer",
    "form",    "frame",    "frameset", "h1",       "h2",       "h3",         "h4",       "h5",      "h6",
    "head",    "header",   "hgroup",   "hr",       "html",     "iframe",     "img",      "input",   "li",
    "link",    "listing",  "main",     "marquee",  "menu",     "meta",       "nav",      "noembed", "noframes",
    "noscript", "object",  "ol",       "p",        "param",    "plaintext",  "pre",      "script",  "section",
    "select",  "source",   "style",    "summary",  "table",    "tbody",      "td",       "template", "textarea",
    "tfoot",   "th",       "thead",    "title",    "tr",       "track",      "ul",       "wbr",     "xmp",
    "keygen",  "image"};

constexpr std::array<std::string_view, 12> kTableParts{"caption", "col", "colgroup", "tbody", "td", "tfoot",
                                                      "th",      "thead", "tr",     "li",    "dd", "dt"};

// SVG and MathML elements are kept on the model's stack with this prefix, so
// HTML rules never mistake them for HTML elements of the same name.
constexpr std::string_view kForeign = "~";
constexpr std::array<std::string_view, 9> kIntegrationPoints{"~foreignobject", "~desc", "~title", "~mi", "~mo",
                                                             "~mn", "~ms", "~mtext", "~annotation-xml"};
// HTML start tags that end foreign content.
constexpr std::array<std::string_view, 44> kBreakout{
    "b",  "big", "blockquote", "body", "br",   "center", "code", "dd",     "div",    "dl",   "dt",    "em",
    "embed", "h1", "h2",       "h3",   "h4",   "h5",     "h6",   "head",   "hr",     "i",    "img",   "li",
    "listing", "menu", "meta", "nobr", "ol",   "p",      "pre",  "ruby",   "s",      "small", "span", "strong",
    "strike", "sub", "sup",    "table", "tt",  "u",      "ul",   "var"};

bool is_foreign(std::string_view name) { return name.substr(0, kForeign.size()) == kForeign; }
bool is_heading(std::string_view n) { return n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6'; }
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The lists above that a name belongs to, as bits, so that the model looks a
// name up once instead of scanning every list for it at every step.
enum Kind : uint16_t {
  kVoidKind = 1 << 0,
  kRawTextKind = 1 << 1,
  kScopeBarrierKind = 1 << 2,
  kFormattingKind = 1 << 3,
  kClosesPKind = 1 << 4,
  kSpecialKind = 1 << 5,
  kTablePartKind = 1 << 6,
  kIntegrationPointKind = 1 << 7,
  kBreakoutKind = 1 << 8,
};

struct KindEntry {
  std::string_view name;
  uint16_t kinds = 0;
};

constexpr uint32_t name_hash(std::string_view name) {
  uint32_t hash = 2166136261u;
  for (char c : name) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  return hash;
}

// An open-addressed table of every listed name with its kinds; a name
// never listed finds an empty slot.
constexpr size_t kKindSlots = 512;

template <size_t N>
constexpr void add_kind(std::array<KindEntry, kKindSlots>& table, const std::array<std::string_view, N>& names,
                        uint16_t kind) {
  for (std::string_view name : names) {
    size_t i = name_hash(name) % kKindSlots;
    while (!table[i].name.empty() && table[i].name != name) i = (i + 1) % kKindSlots;
    table[i].name = name;
    table[i].kinds |= kind;
  }
}

constexpr auto kKindTable = [] {
  std::array<KindEntry, kKindSlots> table{};
  add_kind(table, kVoid, kVoidKind);
  add_kind(table, kRawText, kRawTextKind);
  add_kind(table, kScopeBarrier, kScopeBarrierKind);
  add_kind(table, kFormatting, kFormattingKind);
  add_kind(table, kClosesP, kClosesPKind);
  add_kind(table, kSpecial, kSpecialKind);
  add_kind(table, kTableParts, kTablePartKind);
  add_kind(table, kIntegrationPoints, kIntegrationPointKind);
  add_kind(table, kBreakout, kBreakoutKind);
  return table;
}();

uint16_t kinds_of(std::string_view name) {
  for (size_t i = name_hash(name) % kKindSlots;; i = (i + 1) % kKindSlots) {
    const KindEntry& entry = kKindTable[i];
    if (entry.name.empty()) return 0;
    if (entry.name == name) return entry.kinds;
  }
}

bool is_barrier(uint16_t kinds) { return kinds & (kScopeBarrierKind | kIntegrationPointKind); }
bool is_special(uint16_t kinds) { return kinds & (kSpecialKind | kIntegrationPointKind); }
// Start tags after which the parser does not reopen formatting elements.
bool starts_block(uint16_t kinds) { return kinds & (kClosesPKind | kTablePartKind); }

// A stack of open element names that mirrors the tree builder closely enough
// to spot runaway nesting before the parser sees it.
class NestingModel {
 public:
  explicit NestingModel(size_t limit) : limit_(limit) {}

  size_t max_depth() const { return max_depth_; }
  bool over() const { return max_depth_ > limit_; }
  // Whether the current node is an SVG or MathML element whose children are
  // foreign too (integration points hold HTML).
  bool in_foreign() const {
    return !stack_.empty() && is_foreign(stack_.back().name) && !(stack_.back().kinds & kIntegrationPointKind);
  }

  // `kinds` are kinds_of(name).
  void start_tag(std::string_view name, uint16_t kinds, bool self_closing) {
    if (in_foreign()) {
      if (!(kinds & kBreakoutKind)) {
        if (!self_closing) push(std::string(kForeign).append(name));
        return;
      }
      while (!stack_.empty() && is_foreign(stack_.back().name)) pop();
    }
    if (name == "html" || name == "head" || name == "body") return;
    // Table parts outside a table (or template) are dropped by the parser.
    if (is_table_part(name) && !table_context()) return;
    if (name == "li") close_list_item({"li"});
    if (name == "dd" || name == "dt") close_list_item({"dd", "dt"});
    if ((kinds & kClosesPKind) || name == "li" || name == "dd" || name == "dt") close_p();
    if (is_heading(name) && !stack_.empty() && is_heading(stack_.back().name)) pop();
    if (name == "option" && top_is("option")) pop();
    if (name == "optgroup") {
      if (top_is("option")) pop();
      if (top_is("optgroup") && holds("select")) pop();
    }
    if (name == "td" || name == "th") pop_to_nearest({"td", "th"}, {"tr", "table", "template"}, true);
    if (name == "tr") {
      pop_to_nearest({"tr"}, {"tbody", "thead", "tfoot", "table", "template"}, true);
      pop_to_nearest({"tbody", "thead", "tfoot", "table"}, {"template"}, false);
    }
    if (name == "table") pop_to_nearest({"table"}, {"td", "th", "caption", "template"}, true);
    if (name == "tbody" || name == "thead" || name == "tfoot" || name == "caption" || name == "colgroup")
      pop_to_nearest({"table"}, {"template"}, false);
    if (name == "a" || name == "nobr" || name == "button") end_tag(name, kinds);
    // A select inside a select closes the open one instead.
    if (name == "select" && holds("select")) {
      end_tag(name, kinds);
      return;
    }
    // A form inside an open form is dropped.
    if (name == "form" && holds("form")) return;
    if (!starts_block(kinds)) reconstruct_formatting();
    // Rows and cells directly in a table get the parser's implied row group and row.
    if ((name == "tr" || name == "td" || name == "th") && top_is("table")) push("tbody");
    if ((name == "td" || name == "th") && top_is("tbody")) push("tr");
    if (name == "svg" || name == "math") {
      if (!self_closing) push(std::string(kForeign).append(name));
      return;
    }
    if (kinds & kVoidKind) return;
    push(std::string(name), kinds);
  }

  // `kinds` are kinds_of(name).
  void end_tag(std::string_view name, uint16_t kinds) {
    if (name == "html" || name == "head" || name == "body" || name == "br" || (kinds & kVoidKind)) return;
    // In foreign content an end tag closes the matching foreign element.
    for (size_t i = stack_.size(); i-- > 0 && is_foreign(stack_[i].name);) {
      if (std::string_view(stack_[i].name).substr(kForeign.size()) == name) {
        while (stack_.size() > i) pop();
        return;
      }
    }
    if (kinds & kFormattingKind) {
      end_formatting(name);
      return;
    }
    // The end tag of any heading closes the open heading, whatever its level.
    if (is_heading(name)) {
      for (size_t i = stack_.size(); i-- > 0 && !is_barrier(stack_[i].kinds);) {
        if (is_heading(stack_[i].name)) {
          while (stack_.size() > i) pop();
          return;
        }
      }
      return;
    }
    // A form's end tag removes the form alone; what it holds stays open.
    if (name == "form") {
      for (size_t i = stack_.size(); i-- > 0 && !is_barrier(stack_[i].kinds);) {
        if (stack_[i].is("form")) {
          stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(i));
          return;
        }
      }
      return;
    }
    const bool special = kinds & kSpecialKind;
    for (size_t i = stack_.size(); i-- > 0;) {
      const Open& open = stack_[i];
      if (open.is(name)) {
        while (stack_.size() > i) pop();
        return;
      }
      if (is_barrier(open.kinds)) return;
      if (!special && is_special(open.kinds)) return;
      if (name == "p" && open.is("button")) return;
    }
  }

  // Non-blank text reopens formatting elements that were closed implicitly.
  void text() { reconstruct_formatting(); }

 private:
  struct Open {
    std::string name;
    uint16_t kinds = 0;
    // Compared as a view, which checks the length before the bytes.
    bool is(std::string_view other) const { return std::string_view(name) == other; }
  };

  size_t limit_;
  std::vector<Open> stack_;
  std::vector<std::string> pending_;  // formatting elements closed implicitly, awaiting reconstruction
  size_t max_depth_ = 0;

  static bool is_table_part(std::string_view name) {
    return name == "caption" || name == "col" || name == "colgroup" || name == "tbody" || name == "td" ||
           name == "tfoot" || name == "th" || name == "thead" || name == "tr";
  }

  bool table_context() const {
    for (size_t i = stack_.size(); i-- > 0;) {
      if (stack_[i].is("table") || stack_[i].is("template")) return true;
      if (stack_[i].is("html")) return false;
    }
    return false;
  }

  bool holds(std::string_view name) const {
    return std::any_of(stack_.begin(), stack_.end(), [&](const Open& open) { return open.is(name); });
  }

  bool top_is(std::string_view name) const { return !stack_.empty() && stack_.back().is(name); }

  void push(std::string name) {
    const uint16_t kinds = kinds_of(name);
    push(std::move(name), kinds);
  }
  void push(std::string name, uint16_t kinds) {
    stack_.push_back(Open{std::move(name), kinds});
    max_depth_ = std::max(max_depth_, stack_.size());
  }

  // Pops the top element; formatting elements closed this way are reopened
  // later, and a cell or caption boundary drops that list.
  void pop(bool implicit = true) {
    Open& open = stack_.back();
    if (open.kinds & kScopeBarrierKind) pending_.clear();
    if (implicit && (open.kinds & kFormattingKind) && std::count(pending_.begin(), pending_.end(), open.name) < 3)
      pending_.push_back(std::move(open.name));
    stack_.pop_back();
  }

  void reconstruct_formatting() {
    while (!pending_.empty() && !over()) {
      push(pending_.front());
      pending_.erase(pending_.begin());
    }
  }

  void close_p() {
    for (size_t i = stack_.size(); i-- > 0;) {
      const Open& open = stack_[i];
      if (open.is("p")) {
        while (stack_.size() > i) pop();
        return;
      }
      if (is_barrier(open.kinds) || open.is("button")) return;
    }
  }

  void close_list_item(std::initializer_list<std::string_view> items) {
    for (size_t i = stack_.size(); i-- > 0;) {
      const Open& open = stack_[i];
      if (std::find(items.begin(), items.end(), open.name) != items.end()) {
        while (stack_.size() > i) pop();
        return;
      }
      if (is_special(open.kinds) && !open.is("address") && !open.is("div") && !open.is("p")) return;
    }
  }

  // Finds the nearest of `targets` above any of `stops`; pops it too when
  // `inclusive`, else only what lies above it.
  void pop_to_nearest(std::initializer_list<std::string_view> targets,
                      std::initializer_list<std::string_view> stops, bool inclusive) {
    for (size_t i = stack_.size(); i-- > 0;) {
      const std::string_view open = stack_[i].name;
      if (std::find(targets.begin(), targets.end(), open) != targets.end()) {
        while (stack_.size() > i + (inclusive ? 0 : 1)) pop();
        return;
      }
      if (open == "html" || open == "frameset" || std::find(stops.begin(), stops.end(), open) != stops.end()) return;
    }
  }

  // The end tag of a formatting element: closes it when nothing special lies
  // above it; otherwise the parser moves it below the special element, which
  // keeps the depth.
  void end_formatting(std::string_view name) {
    bool special_above = false;
    for (size_t i = stack_.size(); i-- > 0;) {
      const Open& open = stack_[i];
      if (open.is(name)) {
        if (special_above) {
          Open moved = std::move(stack_[i]);
          stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(i));
          stack_.push_back(std::move(moved));
        } else {
          while (stack_.size() > i + 1) pop();
          pop(false);
        }
        return;
      }
      if (is_barrier(open.kinds)) break;
      special_above = special_above || is_special(open.kinds);
    }
    const auto it = std::find(pending_.begin(), pending_.end(), name);
    if (it != pending_.end()) pending_.erase(it);
  }
};

// Reads a tag name starting at `at`; returns it in ASCII lower case.
std::string read_tag_name(std::string_view html, size_t& at) {
  std::string name;
  while (at < html.size() && !is_ascii_space(html[at]) && html[at] != '/' && html[at] != '>') {
    name.push_back(lower(html[at]));
    ++at;
  }
  return name;
}

// Skips the attributes of a tag up to and including its ">"; tells whether
// the tag ended with "/>".
bool skip_attributes(std::string_view html, size_t& at, size_t& attributes) {
  attributes = 0;
  bool self_closing = false;
  while (at < html.size()) {
    const char c = html[at];
    if (c == '>') {
      ++at;
      return self_closing;
    }
    if (c == '/') {
      self_closing = true;
      ++at;
      continue;
    }
    self_closing = false;
    if (is_ascii_space(c)) {
      ++at;
      continue;
    }
    // Attribute name, then an optional value.
    ++attributes;
    while (at < html.size() && !is_ascii_space(html[at]) && html[at] != '/' && html[at] != '>' && html[at] != '=') ++at;
    size_t look = at;
    while (look < html.size() && is_ascii_space(html[look])) ++look;
    if (look < html.size() && html[look] == '=') {
      at = look + 1;
      while (at < html.size() && is_ascii_space(html[at])) ++at;
      if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
        const size_t close = html.find(html[at], at + 1);
        at = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        while (at < html.size() && !is_ascii_space(html[at]) && html[at] != '>') ++at;
      }
    }
  }
  return self_closing;
}

// Position of the case-insensitive end tag "</name" at or after `from`.
size_t find_end_tag(std::string_view html, size_t from, std::string_view name) {
  for (size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
    if (at + 2 + name.size() > html.size()) return std::string_view::npos;
    bool match = true;
    for (size_t i = 0; i < name.size() && match; ++i) match = lower(html[at + 2 + i]) == name[i];
    if (match) return at;
  }
  return std::string_view::npos;
}

// What the parser may allocate for `html_size` bytes of HTML.
size_t parse_budget(size_t html_size) {
  if (html_size > (SIZE_MAX - kParseBudgetBase) / kParseBudgetPerByte) return SIZE_MAX;
  return kParseBudgetBase + html_size * kParseBudgetPerByte;
}

// ---- parser memory -------------------------------------------------------

// The memory of one parse. The parser's output is nearly all it allocates
// (its scratch buffers add about a tenth), so its allocations are carved from
// a few large blocks and released together with the output, instead of one
// heap allocation and one free for every token, node and buffer.
//
// The parser never checks what its allocator returns, so the arena never
// returns null: when the heap is exhausted, or the parse outgrows its budget,
// it leaves the parser by a long jump back to `run_parser`. The parser is C
// code that keeps all of its state in memory from this arena and has no other
// state, so leaving it that way loses nothing that dropping the arena does not
// free, and no C++ frame with a destructor lies between the hook and the jump's
// target.
class ParseArena {
 public:
  enum class Stop { None, OutOfMemory, OverBudget };

  explicit ParseArena(size_t budget) : budget_(budget) {}
  ParseArena(const ParseArena&) = delete;
  ParseArena& operator=(const ParseArena&) = delete;
  ~ParseArena() {
    while (last_) {
      void* previous = *static_cast<void**>(last_);
      std::free(last_);
      last_ = previous;
    }
  }

  size_t budget() const { return budget_; }
  Stop stopped() const { return stopped_; }

  static void* allocate_for(void* arena, size_t size) { return static_cast<ParseArena*>(arena)->allocate(size); }
  // Freed memory stays in its block until the parse is over.
  static void release(void*, void*) {}

  // Runs the parser over `html`; null when the arena stopped it.
  const GumboOutput* run_parser(GumboOptions* options, std::string_view html);

 private:
  static constexpr size_t kFirstBlock = size_t{16} << 10;
  static constexpr size_t kLargestBlock = size_t{1} << 20;
  // Each block starts with a link to the block made before it.
  static constexpr size_t kLink = alignof(std::max_align_t);

  void* allocate(size_t size) {
    constexpr size_t kAlign = alignof(std::max_align_t);
    if (size > SIZE_MAX - kAlign) stop(Stop::OutOfMemory);
    size = (size + kAlign - 1) / kAlign * kAlign;
    if (size > budget_ - used_) stop(Stop::OverBudget);
    used_ += size;
    if (size > left_) {
      // A request bigger than half a block gets a block of its own, so the
      // room left in the current one is not lost.
      if (size > next_block_ / 2) return new_block(size);
      next_ = static_cast<char*>(new_block(next_block_));
      left_ = next_block_;
      next_block_ = std::min(next_block_ * 2, kLargestBlock);
    }
    void* at = next_;
    next_ += size;
    left_ -= size;
    return at;
  }

  void* new_block(size_t size) {
    void* block = size > SIZE_MAX - kLink ? nullptr : std::malloc(kLink + size);
    if (!block) stop(Stop::OutOfMemory);
    *static_cast<void**>(block) = last_;
    last_ = block;
    return static_cast<char*>(block) + kLink;
  }

  [[noreturn]] void stop(Stop why) {
    stopped_ = why;
    std::longjmp(*exit_, 1);
  }

  size_t budget_;
  size_t used_ = 0;
  void* last_ = nullptr;  // the newest block
  char* next_ = nullptr;
  size_t left_ = 0;
  size_t next_block_ = kFirstBlock;
  Stop stopped_ = Stop::None;
  std::jmp_buf* exit_ = nullptr;
};

// No local of this function changes between the setjmp and a jump back to
// it, so none is left indeterminate by the jump; it stays a frame of its own
// so that the arena, which does change, is not one of its locals.
[[gnu::noinline]] const GumboOutput* ParseArena::run_parser(GumboOptions* options, std::string_view html) {
  std::jmp_buf exit;
  exit_ = &exit;
  if (setjmp(exit) != 0) return nullptr;
  return gumbo_parse_with_options(options, html.data(), html.size());
}

// ---- conversion ----------------------------------------------------------

std::string valid_utf8(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const unicode::Decoded d = unicode::decode(text, at);
    unicode::append(out, d.code_point);
    at += d.length;
  }
  return out;
}

// The element's local name as the parser produced it.
std::string local_name(const GumboNode* node) {
  const GumboElement& element = node->v.element;
  if (element.tag != GUMBO_TAG_UNKNOWN) {
    if (element.tag_namespace == GUMBO_NAMESPACE_SVG) {
      GumboStringPiece piece = element.original_tag;
      gumbo_tag_from_original_text(&piece);
      if (const char* adjusted = gumbo_normalize_svg_tagname(&piece)) return adjusted;
    }
    return gumbo_normalized_tagname(element.tag);
  }
  GumboStringPiece piece = element.original_tag;
  if (piece.data == nullptr || piece.length == 0) return {};
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data, piece.length);
  for (char& c : name) c = lower(c);
  if (element.tag_namespace == GUMBO_NAMESPACE_SVG) {
    if (const char* adjusted = gumbo_normalize_svg_tagname(&piece)) return adjusted;
  }
  return name;
}

bool is_element(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}
bool is_text(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA;
}

const GumboVector& children_of(const GumboNode* node) {
  return node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
}

// Tag of an element name: `t:` names must be known kinds.
error::Result<node::ElementTag> tag_for(std::string name) {
  if (name.size() >= 2 && name.compare(0, 2, "t:") == 0) {
    if (auto kind = node::t_kind(std::string_view(name).substr(2))) return node::ElementTag::t(*kind);
    return error::CompileError{"unknown t: element 't:" + valid_utf8(std::string_view(name).substr(2)) + "'",
                               error::Span{}, error::ErrorCode::UnknownElement};
  }
  return node::ElementTag::html(std::move(name));
}

}  // namespace

std::string expand_self_closing(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  size_t pos = 0;
  for (;;) {
    const size_t open = html.find("<t:", pos);
    if (open == std::string_view::npos) break;
    out += html.substr(pos, open - pos);
    const size_t gt = html.find('>', open);
    if (gt == std::string_view::npos) {
      pos = open;
      break;
    }
    if (html[gt - 1] != '/') {
      out += html.substr(open, gt + 1 - open);
      pos = gt + 1;
      continue;
    }
    const size_t slash = gt - 1;
    const std::string_view open_part = html.substr(open, slash - open);
    size_t name_end = open + 1;
    while (name_end < slash) {
      const unicode::Decoded d = unicode::decode(html, name_end);
      if (unicode::is_white_space(d.code_point)) break;
      name_end += d.length;
    }
    name_end = std::min(name_end, slash);
    out += open_part;
    out += "></";
    out += html.substr(open + 1, name_end - open - 1);
    out += ">";
    pos = gt + 1;
  }
  out += html.substr(pos);
  return out;
}

size_t estimate_depth(std::string_view html, size_t limit, size_t* most_attributes) {
  NestingModel model(limit);
  size_t at = 0;
  size_t attributes = 0, most = 0;
  while (at < html.size() && !model.over()) {
    const size_t lt = html.find('<', at);
    const size_t text_end = lt == std::string_view::npos ? html.size() : lt;
    for (size_t i = at; i < text_end; ++i) {
      if (!is_ascii_space(html[i])) {
        model.text();
        break;
      }
    }
    if (lt == std::string_view::npos) break;
    at = lt + 1;
    if (at >= html.size()) break;
    const char c = html[at];
    if (html.compare(at, 3, "!--") == 0) {
      const size_t end = html.find("-->", at + 3);
      at = end == std::string_view::npos ? html.size() : end + 3;
    } else if (c == '!' || c == '?') {
      const size_t end = html.find('>', at);
      at = end == std::string_view::npos ? html.size() : end + 1;
    } else if (c == '/') {
      ++at;
      if (at < html.size() && is_ascii_alpha(html[at])) {
        const std::string tag = read_tag_name(html, at);
        const std::string_view name = tag;
        skip_attributes(html, at, attributes);
        most = std::max(most, attributes);
        model.end_tag(name, kinds_of(name));
      } else {
        const size_t end = html.find('>', at);
        at = end == std::string_view::npos ? html.size() : end + 1;
      }
    } else if (is_ascii_alpha(c)) {
      const std::string tag = read_tag_name(html, at);
      const std::string_view name = tag;
      const bool self_closing = skip_attributes(html, at, attributes);
      most = std::max(most, attributes);
      const bool foreign = model.in_foreign();
      const uint16_t kinds = kinds_of(name);
      model.start_tag(name, kinds, self_closing);
      if (name == "plaintext") break;
      if (!foreign && (kinds & kRawTextKind)) {
        const size_t end = find_end_tag(html, at, name);
        at = end == std::string_view::npos ? html.size() : end;
      }
    } else {
      model.text();
    }
  }
  if (most_attributes) *most_attributes = most;
  return model.max_depth();
}

const GumboNode* find_element(const GumboNode* root, std::string_view name) {
  std::vector<const GumboNode*> work;
  const GumboVector& top = children_of(root);
  for (size_t i = top.length; i-- > 0;) work.push_back(static_cast<const GumboNode*>(top.data[i]));
  while (!work.empty()) {
    const GumboNode* node = work.back();
    work.pop_back();
    if (!is_element(node)) continue;
    if (local_name(node) == name) return node;
    const GumboVector& children = node->v.element.children;
    for (size_t i = children.length; i-- > 0;) work.push_back(static_cast<const GumboNode*>(children.data[i]));
  }
  return nullptr;
}

std::vector<node::Attr> collect_attrs(const GumboNode* element) {
  std::vector<node::Attr> attrs;
  const GumboVector& list = element->v.element.attributes;
  attrs.reserve(list.length);
  for (size_t i = 0; i < list.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(list.data[i]);
    attrs.push_back(node::Attr{attr->name, attr->value});
  }
  return attrs;
}

// Builds the node list of a subtree in one pre-order walk, which stops at
// the first fault in document order: an element deeper than `max_depth` or
// an unrecognised `t:` name.
static error::Result<std::vector<node::Node>> build_tree(const GumboNode* root, size_t max_depth) {
  std::vector<node::Node> result;
  // An element whose children are being built; each target list is reserved
  // for all its children first, so the pointers into it stay valid.
  struct Level {
    const GumboVector* children;
    std::vector<node::Node>* target;
    size_t next = 0;
  };
  std::vector<Level> open;
  result.reserve(children_of(root).length);
  open.push_back(Level{&children_of(root), &result});
  while (!open.empty()) {
    Level& level = open.back();
    if (level.next == level.children->length) {
      open.pop_back();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(level.children->data[level.next++]);
    std::vector<node::Node>& target = *level.target;
    if (is_text(child)) {
      target.push_back(node::Node::text(child->v.text.text));
      continue;
    }
    if (!is_element(child)) continue;
    // The child's level below the root: the number of open levels.
    if (open.size() > max_depth) return nesting_fault();
    auto tag = tag_for(local_name(child));
    if (!tag) return std::move(tag).error();
    target.push_back(node::Node::element(node::Element(std::move(tag).value(), collect_attrs(child))));
    const GumboVector& grandchildren = child->v.element.children;
    if (grandchildren.length > 0) {
      std::vector<node::Node>& list = target.back().as_element().children;
      list.reserve(grandchildren.length);
      open.push_back(Level{&grandchildren, &list});
    }
  }
  return result;
}

error::Result<std::vector<node::Node>> convert_children(const GumboNode* element) {
  return build_tree(element, SIZE_MAX);
}

error::Result<std::vector<node::Node>> parse(std::string_view html) {
  const std::string expanded = expand_self_closing(html);
  // Guard before the parser: its work grows with the square of the nesting
  // and with the square of the attributes of one tag.
  size_t most_attributes = 0;
  if (estimate_depth(expanded, kMaxDepth, &most_attributes) > kMaxDepth) return nesting_fault();
  if (most_attributes > kMaxAttributes)
    return error::CompileError{"an element has more than " + std::to_string(kMaxAttributes) + " attributes",
                               error::Span{}, error::ErrorCode::Render};

  // The parser records no errors, and its output lives in the arena.
  ParseArena arena(parse_budget(expanded.size()));
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  options.allocator = &ParseArena::allocate_for;
  options.deallocator = &ParseArena::release;
  options.userdata = &arena;
  const GumboOutput* output = arena.run_parser(&options, expanded);
  if (arena.stopped() == ParseArena::Stop::OutOfMemory) throw std::bad_alloc();
  if (arena.stopped() == ParseArena::Stop::OverBudget)
    return error::CompileError{"parsing the HTML builds more than " + std::to_string(arena.budget() >> 20) +
                                   " MiB of elements, the limit for " + std::to_string(expanded.size()) +
                                   " bytes of HTML",
                               error::Span{}, error::ErrorCode::Render};
  if (!output) error::panic("the HTML parser failed to allocate its output");
  // A frameset document has no body, so nothing of it reaches the tree.
  const GumboNode* body = find_element(output->document, "body");
  if (body == nullptr) return std::vector<node::Node>{};
  // The exact depth check, on the parser's tree.
  return build_tree(body, kMaxDepth);
}

}  // namespace zelvo::template_::markup
