#pragma once
// The cascade and the styled tree it produces: the rules of every sheet with
// their levels, selector matching against element contexts, computed-style
// resolution (winners, longhands beaten by their shorthand dropped,
// inheritance, "inherit", var(), font-size) and the walk
// that styles a node list.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "node.hpp"
#include "style/computed.hpp"
#include "style/custom.hpp"
#include "style/property.hpp"
#include "style/parser.hpp"
#include "style/selector.hpp"
#include "style/token.hpp"

namespace zelvo::style::cascade {

// Property name (lower case) to value text, keys in ascending byte order.
// Only font-size is normalised (to "<number>px").
using ComputedStyle = computed::ComputedStyle;

// Custom property name to its value after substitution. One map is shared
// by an element and every descendant that declares no custom property of its
// own; a map made for an element shares its parent's and holds only its
// changes, and values are shared between the maps, so a large value declared
// once costs its size once, however many elements inherit it.
using CustomProperties = custom::CustomProperties;
using CustomPtr = custom::CustomPtr;

struct StyledNode;

struct StyledElement {
  node::ElementTag tag;
  std::vector<node::Attr> attrs;
  ComputedStyle style;  // every property but the custom ones
  std::vector<StyledNode> children;
  CustomPtr custom;  // null when none applies

  const std::string* custom_property(std::string_view name) const {
    const custom::Property* found = custom ? custom->find(name) : nullptr;
    return found ? &found->value : nullptr;
  }

  const std::string* attr(std::string_view name) const {
    for (const auto& a : attrs)
      if (a.name == name) return &a.value;
    return nullptr;
  }
};

struct StyledNode {
  struct Text {
    std::string text;
  };
  std::variant<Text, StyledElement> value;

  bool is_text() const { return value.index() == 0; }
  const std::string& as_text() const { return std::get<Text>(value).text; }
  const StyledElement& as_element() const { return std::get<StyledElement>(value); }
  StyledElement& as_element() { return std::get<StyledElement>(value); }
  const StyledElement* if_element() const { return std::get_if<StyledElement>(&value); }
};

// ---- The cascade ----

struct LeveledRule {
  std::vector<selector::Selector> selectors;
  std::vector<parser::Declaration> declarations;
  // Number of declarations added before this rule, over all sheets: the
  // rule's declarations own the orders order, order + 1, ...
  size_t order = 0;
  // 0 user agent, 1 author sheet and presentational hints, 2 style tokens,
  // 3 second sheet, 4 `style` attribute.
  uint8_t level = 0;
};

struct Ctx;

// The rules whose selectors can match an element, found by the id, the
// first class or the tag that a selector's subject compound requires (or
// none): a rule is only tested against elements that have one of its keys.
// Also holds the property id of every declaration.
class RuleIndex {
 public:
  explicit RuleIndex(const std::vector<LeveledRule>& rules);

  // The positions of the rules that may match the element of `ctx`, in
  // ascending order.
  void candidates(const Ctx& ctx, std::vector<uint32_t>& out) const;
  // The property ids of the declarations of rule `r`.
  const std::vector<property::Id>& ids(uint32_t r) const { return ids_[r]; }
  size_t rule_count() const { return ids_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  using Map = std::unordered_map<std::string, std::vector<uint32_t>, Hash, std::equal_to<>>;
  Map by_id_, by_class_, by_tag_;
  std::vector<uint32_t> universal_;
  std::vector<std::vector<property::Id>> ids_;
};

// The styling work of one document, shared by every walk over its cascade
// (the body, the running regions, the notes, each as often as they are
// styled).
struct StyleWork {
  // Bytes of var() substitution left; past them the walk throws
  // error::TooLarge with kTooMuchSubstitutionMessage.
  size_t var_budget_left;
  // Asked between elements whether to stop (the caller limits how often it
  // does anything); once it answers true the walk throws error::Interrupted.
  std::function<bool()> interrupted;
  // The last substitution of an element that declared no custom property:
  // its map, the values it substituted and their results (nothing: invalid).
  struct LastVars {
    custom::CustomPtr table;
    std::vector<std::string> texts;
    std::vector<std::optional<std::string>> results;
  } last_vars;
};

struct Cascade {
  std::vector<LeveledRule> rules;  // ascending order
  token::TokenMap tokens;
  // Made by build_cascade for the rules it built; a cascade without one (or
  // whose rule list has since changed length) gets one per styling walk.
  std::shared_ptr<const RuleIndex> index;
  // Made by build_cascade: one cascade styles one document. Without one,
  // only each element's substitution is bounded, and nothing interrupts.
  std::shared_ptr<StyleWork> work;
};

// ---- Element contexts and selector matching ----

// An element's place among the element siblings of its list (1-based).
struct Position {
  size_t index = 1;
  size_t type_index = 1;
  size_t type_count = 1;
  size_t count = 1;
};

// What selector matching needs to know about one element. Text fields view
// the element's tag and attributes. The contexts of one sibling list live
// together in one array, built before any of them is styled, so the
// preceding siblings are shared rather than copied per element.
struct Ctx {
  std::vector<std::string_view> classes;  // the first "class" attribute, split at white space
  const Ctx* siblings = nullptr;          // the first context of the sibling list
  const std::vector<node::Attr>* attrs = nullptr;
  std::optional<std::string_view> tag;  // local name of an HTML element; absent for `t:` elements
  std::optional<std::string_view> id;   // the first "id" attribute
  size_t index = 1;
  size_t type_index = 1;
  size_t type_count = 1;
  size_t count = 1;
  bool no_children = true;

  // The contexts of the preceding element siblings, nearest last.
  std::span<const Ctx> prev_siblings() const { return {siblings, index - 1}; }
};

// The positions of the element nodes of a sibling list, in order. Elements
// of the same type share a count: an HTML element by its local name, a `t:`
// element by its kind.
std::vector<Position> positions(const std::vector<node::Node>& nodes);
// `siblings` is the first context of the element's sibling list.
Ctx ctx_of(const node::Element& element, Position position, const Ctx* siblings);

// Some attribute is named "href", ignoring ASCII case.
bool has_attr(const std::vector<node::Attr>& attrs);
bool compound_matches(const selector::Compound& compound, const Ctx& ctx);
// The matching path runs from the outermost element down to the element
// matched (its last entry). Backtracking over ancestors and siblings is
// memoised, so matching is polynomial in the path and sibling counts.
bool selector_matches(const selector::Selector& selector, std::span<const Ctx* const> path);

// ---- Computed style ----

// The properties inherited from the parent, besides every custom property.
inline constexpr std::array<std::string_view, 16> kInheritedProperties = {
    "color",       "font-family", "font-size",      "font-weight",     "font-style",
    "line-height", "text-align",  "text-indent",    "letter-spacing",  "word-spacing",
    "white-space", "text-transform", "hyphens",     "list-style-type", "list-style-position",
    "visibility"};
bool is_inherited(std::string_view property);

// One cascade candidate. The texts view declarations that outlive the
// resolution of the element.
struct Cand {
  std::string_view property;
  std::string_view value;
  bool important = false;
  uint8_t level = 0;
  selector::Specificity specificity;
  size_t order = 0;
};
void push_decls(const std::vector<parser::Declaration>& declarations, uint8_t level,
                selector::Specificity specificity, size_t first_order, std::vector<Cand>& out);

// The CSS length of an HTML width or height attribute: "50%" stays as
// written, "120" becomes "120px", anything else gives nothing.
std::optional<std::string> attr_length(std::string_view value);
// No value holds "%" or "em": the style does not depend on the containing
// block or the parent's font size.
bool has_no_relative_units(const ComputedStyle& style);

// Styles `nodes` as the children of a `body` element inside an `html` root
// element (neither has attributes; neither is returned), so rules on html,
// body and :root apply and are inherited.
std::vector<StyledNode> style_tree(const std::vector<node::Node>& nodes, const Cascade& cascade);
// Styles a sibling list under the given ancestor path, parent style and
// parent custom properties. The walk keeps its own stack: tree depth does not
// grow the call stack.
std::vector<StyledNode> style_siblings(const std::vector<node::Node>& nodes, std::span<const Ctx* const> path,
                                       const ComputedStyle& parent, const CustomPtr& parent_custom,
                                       const Cascade& cascade);
// The computed style of `element`, whose context is the last entry of
// `path`, with its custom properties among the other properties (so is
// `parent`).
ComputedStyle resolve_style(const node::Element& element, std::span<const Ctx* const> path,
                            const ComputedStyle& parent, const Cascade& cascade);

// ---- Custom properties ----

// Custom property name to its value before substitution.
using VarTable = std::map<std::string_view, std::string_view, std::less<>>;

// var() nesting beyond this depth stays as written.
inline constexpr uint32_t kMaxVarDepth = 16;
// A substituted value longer than this is invalid: chains of variables that
// double at every step cannot exhaust memory.
inline constexpr size_t kMaxSubstitutedBytes = 64 * 1024;
// Bytes scanned by the substitution of all values of one element; past it
// the values still being substituted are invalid.
inline constexpr size_t kVarWorkBudget = size_t{1} << 20;
// Bytes scanned by the substitution of all elements of one document (of
// every walk over one cascade): well under a second of work, and a hundred
// times what a document of 100,000 elements with a few var() each needs. Past it the walk
// throws error::TooLarge with kTooMuchSubstitutionMessage.
inline constexpr size_t kDocumentVarBudget = size_t{64} << 20;
inline constexpr const char* kTooMuchSubstitutionMessage =
    "too much custom property substitution: the var() references of the document's styles take more than "
    "67108864 bytes to substitute";
// Entries of the distinct custom property maps of one styling walk (elements
// with equal maps share one; a map holds its changes to the map it shares,
// and a flat copy made of a map with many changes counts its length); past
// it the walk throws error::TooLarge with kTooManyCustomMessage.
inline constexpr size_t kMaxCustomEntries = size_t{4} << 20;
inline constexpr const char* kTooManyCustomMessage =
    "too many custom properties: the document's elements hold more than 4194304 distinct custom property values";

// Replaces the var() references of `text`; nothing when the result is
// invalid (over kMaxSubstitutedBytes or over the work budget).
std::optional<std::string> substitute_vars(std::string_view text, const VarTable& table, uint32_t depth,
                                           std::vector<std::string_view>& stack);
// Rewrites every value of `style` that contains "var(", and each custom
// property that `declared` sets (the element's own changes to the parent's
// custom properties, sorted by name), against the element's custom
// properties before substitution: `declared` over `parent_custom`. A value
// whose substitution is invalid behaves as if it had not been declared: it
// takes the parent's value when inherited, else it is removed. The work is
// charged to `work` when given; `substituted`, when given, gets the names of
// the properties whose values substitution made.
void resolve_var_refs(ComputedStyle& style, const ComputedStyle& parent,
                      std::vector<CustomProperties::Change>& declared, const CustomPtr& parent_custom,
                      StyleWork* work, std::vector<computed::PropertyName>* substituted = nullptr);

}  // namespace zelvo::style::cascade
