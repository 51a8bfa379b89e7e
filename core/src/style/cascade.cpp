#include "style/cascade.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "error.hpp"
#include "numeric.hpp"
#include "style/property.hpp"
#include "unicode.hpp"

namespace zelvo::style::cascade {

// ---- Element contexts ----

namespace {

std::string_view type_text(const node::ElementTag& tag) {
  if (const auto* name = tag.html_name()) return *name;
  return node::display_name(*tag.t_kind());
}

const std::string* first_attr(const std::vector<node::Attr>& attrs, std::string_view name) {
  for (const auto& a : attrs)
    if (a.name == name) return &a.value;
  return nullptr;
}

const node::Attr* first_attr_ignore_case(const std::vector<node::Attr>& attrs, std::string_view name) {
  for (const auto& a : attrs)
    if (unicode::equals_ignore_ascii_case(a.name, name)) return &a;
  return nullptr;
}

}  // namespace

std::vector<Position> positions(const std::vector<node::Node>& nodes) {
  std::vector<std::string_view> types;
  for (const auto& n : nodes)
    if (const auto* e = n.if_element()) types.push_back(type_text(e->tag));
  // Most lists hold a few types: count them in a short list before turning
  // to hash maps.
  struct TypeCount {
    std::string_view type;
    size_t total = 0;
  };
  constexpr size_t kFewTypes = 8;
  std::array<TypeCount, kFewTypes> few;
  size_t distinct = 0;
  std::vector<uint8_t> slots(types.size());
  for (size_t k = 0; k < types.size() && distinct <= kFewTypes; ++k) {
    size_t t = 0;
    while (t < distinct && few[t].type != types[k]) ++t;
    if (t == distinct) {
      if (distinct == kFewTypes) {
        distinct = kFewTypes + 1;
        break;
      }
      few[distinct++] = {types[k], 0};
    }
    ++few[t].total;
    slots[k] = uint8_t(t);
  }
  if (distinct <= kFewTypes) {
    std::array<size_t, kFewTypes> seen{};
    std::vector<Position> out;
    out.reserve(types.size());
    for (size_t k = 0; k < types.size(); ++k)
      out.push_back({k + 1, ++seen[slots[k]], few[slots[k]].total, types.size()});
    return out;
  }
  std::unordered_map<std::string_view, size_t> totals;
  for (auto t : types) ++totals[t];
  std::unordered_map<std::string_view, size_t> seen;
  std::vector<Position> out;
  out.reserve(types.size());
  for (size_t k = 0; k < types.size(); ++k)
    out.push_back({k + 1, ++seen[types[k]], totals[types[k]], types.size()});
  return out;
}

Ctx ctx_of(const node::Element& element, Position position, const Ctx* siblings) {
  Ctx ctx;
  if (const auto* cls = first_attr(element.attrs, "class")) ctx.classes = unicode::split_white_space(*cls);
  ctx.siblings = siblings;
  ctx.attrs = &element.attrs;
  if (const auto* name = element.tag.html_name()) ctx.tag = *name;
  if (const auto* id = first_attr(element.attrs, "id")) ctx.id = *id;
  ctx.index = position.index;
  ctx.type_index = position.type_index;
  ctx.type_count = position.type_count;
  ctx.count = position.count;
  ctx.no_children = element.children.empty();
  return ctx;
}

// ---- Matching ----

bool has_attr(const std::vector<node::Attr>& attrs) { return first_attr_ignore_case(attrs, "href") != nullptr; }

namespace {

bool attr_test_passes(const selector::AttrSel& test, const std::vector<node::Attr>& attrs) {
  const std::string* found = first_attr(attrs, test.name);
  if (!found) return false;
  const std::string_view v = *found;
  const std::string_view w = test.value;
  using selector::AttrOp;
  switch (test.op) {
    case AttrOp::Exists:
      return true;
    case AttrOp::Equals:
      return v == w;
    case AttrOp::Includes:
      for (auto word : unicode::split_white_space(v))
        if (word == w) return true;
      return false;
    case AttrOp::DashMatch:
      return v == w || (v.size() > w.size() && v.starts_with(w) && v[w.size()] == '-');
    case AttrOp::Prefix:
      return v.starts_with(w);
    case AttrOp::Suffix:
      return v.ends_with(w);
    case AttrOp::Substring:
      return v.find(w) != std::string_view::npos;
  }
  return false;
}

bool nth_matches(int64_t a, int64_t b, size_t position) {
  const int64_t p = static_cast<int64_t>(position);
  if (a == 0) return p == b;
  const int64_t diff = p - b;
  return diff % a == 0 && diff / a >= 0;
}

bool tag_is_one_of(const Ctx& ctx, std::initializer_list<std::string_view> names) {
  if (!ctx.tag) return false;
  for (auto n : names)
    if (*ctx.tag == n) return true;
  return false;
}

bool pseudo_matches(const selector::Pseudo& pseudo, const Ctx& ctx) {
  using P = selector::Pseudo;
  const auto& attrs = *ctx.attrs;
  return std::visit(
      [&](const auto& p) -> bool {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, P::FirstChild>) return ctx.index == 1;
        else if constexpr (std::is_same_v<T, P::LastChild>) return ctx.index == ctx.count;
        else if constexpr (std::is_same_v<T, P::OnlyChild>) return ctx.count == 1;
        else if constexpr (std::is_same_v<T, P::FirstOfType>) return ctx.type_index == 1;
        else if constexpr (std::is_same_v<T, P::LastOfType>) return ctx.type_index == ctx.type_count;
        else if constexpr (std::is_same_v<T, P::OnlyOfType>) return ctx.type_count == 1;
        else if constexpr (std::is_same_v<T, P::NthChild>) return nth_matches(p.a, p.b, ctx.index);
        else if constexpr (std::is_same_v<T, P::NthOfType>) return nth_matches(p.a, p.b, ctx.type_index);
        else if constexpr (std::is_same_v<T, P::Root>) return ctx.tag == "html";
        else if constexpr (std::is_same_v<T, P::Empty>) return ctx.no_children;
        else if constexpr (std::is_same_v<T, P::Checked>) return first_attr_ignore_case(attrs, "checked") != nullptr;
        else if constexpr (std::is_same_v<T, P::Enabled>)
          return tag_is_one_of(ctx, {"input", "textarea", "button", "select", "option"}) &&
                 !first_attr_ignore_case(attrs, "disabled");
        else if constexpr (std::is_same_v<T, P::Disabled>) return first_attr_ignore_case(attrs, "disabled") != nullptr;
        else if constexpr (std::is_same_v<T, P::Link>) return tag_is_one_of(ctx, {"a", "area", "link"}) && has_attr(attrs);
        else if constexpr (std::is_same_v<T, P::Not>) {
          for (const auto& c : p.list)
            if (compound_matches(c, ctx)) return false;
          return true;
        } else if constexpr (std::is_same_v<T, P::Is>) {
          for (const auto& c : p.list)
            if (compound_matches(c, ctx)) return true;
          return false;
        } else {
          static_assert(std::is_same_v<T, P::Never>);
          return false;
        }
      },
      pseudo.value);
}

}  // namespace

bool compound_matches(const selector::Compound& compound, const Ctx& ctx) {
  if (compound.tag && (!ctx.tag || *ctx.tag != *compound.tag)) return false;
  if (compound.id && (!ctx.id || *ctx.id != *compound.id)) return false;
  for (const auto& cls : compound.classes) {
    bool found = false;
    for (auto have : ctx.classes)
      if (have == cls) {
        found = true;
        break;
      }
    if (!found) return false;
  }
  for (const auto& test : compound.attrs)
    if (!attr_test_passes(test, *ctx.attrs)) return false;
  for (const auto& pseudo : compound.pseudos)
    if (!pseudo_matches(pseudo, ctx)) return false;
  return true;
}

namespace {

// Subsequent-sibling searches within one sibling list, shared by every
// element styled while the list is open (its elements and their
// descendants): the search for a compound before position p covers the
// search before any earlier position, so each sibling is tried once per
// selector step and a long list styles in linear time.
struct SiblingMemo {
  struct Known {
    size_t failed_before = 0;        // no sibling before this position matches
    size_t matched_from = SIZE_MAX;  // from this position on, some earlier sibling matches
  };
  std::map<std::pair<const selector::Selector*, size_t>, Known> searches;
};

// Matches the compounds left of a matched one. `level` j of an element is
// its depth in the path: its ancestors are path[0 .. j). The element at a
// level is the path entry or one of its preceding siblings.
//
// Failed searches are remembered: a descendant search for compound k from
// level j tries the ancestors below j, a subset of those tried from any
// deeper level, so once it fails from j it fails from every level up to j.
// The same holds for a subsequent-sibling search and earlier positions.
class Matcher {
 public:
  // `memos`, when not empty, holds for each path entry the memo of its
  // sibling list (or null).
  Matcher(const selector::Selector& selector, std::span<const Ctx* const> path, std::span<SiblingMemo* const> memos)
      : selector_(selector), path_(path), memos_(memos), descendant_failed_(selector.compounds.size(), 0) {}

  bool match_ancestors(size_t k, size_t j, const Ctx& current) {
    if (k == 0) return true;
    const auto& left = selector_.compounds[k - 1];
    switch (selector_.combinators[k - 1]) {
      case selector::Combinator::Child: {
        if (j == 0) return false;
        const Ctx& parent = *path_[j - 1];
        return compound_matches(left, parent) && match_ancestors(k - 1, j - 1, parent);
      }
      case selector::Combinator::Descendant: {
        if (j <= descendant_failed_[k]) return false;
        for (size_t i = j; i-- > 0;)
          if (compound_matches(left, *path_[i]) && match_ancestors(k - 1, i, *path_[i])) return true;
        descendant_failed_[k] = j;
        return false;
      }
      case selector::Combinator::NextSibling: {
        const auto before = current.prev_siblings();
        return !before.empty() && match_sibling(k, j, before.back());
      }
      case selector::Combinator::SubsequentSibling: {
        const auto before = current.prev_siblings();
        if (j < memos_.size() && memos_[j]) return shared_sibling_search(*memos_[j], k, j, before);
        size_t& failed = sibling_failed(k, j);
        if (before.size() <= failed) return false;
        for (size_t t = before.size(); t-- > 0;)
          if (match_sibling(k, j, before[t])) return true;
        sibling_failed(k, j) = before.size();
        return false;
      }
    }
    return false;
  }

  // The step for one candidate sibling: it stands at the same level.
  bool match_sibling(size_t k, size_t j, const Ctx& sibling) {
    return compound_matches(selector_.compounds[k - 1], sibling) && match_ancestors(k - 1, j, sibling);
  }

 private:
  // A search among the preceding siblings at level j, remembered for the
  // whole sibling list: only siblings not tried before are tested.
  bool shared_sibling_search(SiblingMemo& memo, size_t k, size_t j, std::span<const Ctx> before) {
    auto& known = memo.searches[{&selector_, k}];
    const size_t position = before.size();
    if (position >= known.matched_from) return true;
    if (position <= known.failed_before) return false;
    for (size_t t = known.failed_before; t < position; ++t)
      if (match_sibling(k, j, before[t])) {
        known.matched_from = std::min(known.matched_from, t + 1);
        return true;
      }
    known.failed_before = position;
    return false;
  }

  size_t& sibling_failed(size_t k, size_t j) {
    for (auto& [key_k, key_j, count] : sibling_failed_)
      if (key_k == k && key_j == j) return count;
    sibling_failed_.emplace_back(k, j, 0);
    return std::get<2>(sibling_failed_.back());
  }

  const selector::Selector& selector_;
  std::span<const Ctx* const> path_;
  std::span<SiblingMemo* const> memos_;
  std::vector<size_t> descendant_failed_;
  std::vector<std::tuple<size_t, size_t, size_t>> sibling_failed_;
};

bool matches_with(const selector::Selector& selector, std::span<const Ctx* const> path,
                  std::span<SiblingMemo* const> memos) {
  if (path.empty() || selector.compounds.empty()) return false;
  const Ctx& subject = *path.back();
  if (!compound_matches(selector.compounds.back(), subject)) return false;
  if (selector.compounds.size() == 1) return true;
  Matcher matcher(selector, path, memos);
  return matcher.match_ancestors(selector.compounds.size() - 1, path.size() - 1, subject);
}

}  // namespace

bool selector_matches(const selector::Selector& selector, std::span<const Ctx* const> path) {
  return matches_with(selector, path, {});
}

// ---- Rule index ----

RuleIndex::RuleIndex(const std::vector<LeveledRule>& rules) {
  ids_.resize(rules.size());
  for (uint32_t r = 0; r < rules.size(); ++r) {
    for (const auto& d : rules[r].declarations) ids_[r].push_back(property::id_of(d.property));
    for (const auto& selector : rules[r].selectors) {
      if (selector.compounds.empty()) continue;  // matches nothing
      const auto& subject = selector.compounds.back();
      std::vector<uint32_t>& list = subject.id                ? by_id_[*subject.id]
                                    : !subject.classes.empty() ? by_class_[subject.classes.front()]
                                    : subject.tag              ? by_tag_[*subject.tag]
                                                               : universal_;
      if (list.empty() || list.back() != r) list.push_back(r);
    }
  }
}

void RuleIndex::candidates(const Ctx& ctx, std::vector<uint32_t>& out) const {
  out.assign(universal_.begin(), universal_.end());
  auto add = [&](const Map& map, std::string_view key) {
    if (const auto it = map.find(key); it != map.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  };
  if (ctx.id) add(by_id_, *ctx.id);
  for (const auto name : ctx.classes) add(by_class_, name);
  if (ctx.tag) add(by_tag_, *ctx.tag);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

// ---- Computed style ----

namespace {

constexpr property::Set inherited_set() {
  property::Set out;
  for (auto name : kInheritedProperties) out.set(property::find_known(name));
  return out;
}
constexpr property::Set kInherited = inherited_set();

bool is_inherited(const computed::PropertyName& name) {
  return name.is_known() ? kInherited.test(name.id()) : name.starts_with("--");
}

}  // namespace

bool is_inherited(std::string_view property) {
  if (property.starts_with("--")) return true;
  const property::Id id = property::id_of(property);
  return id != property::kUnknown && kInherited.test(id);
}

void push_decls(const std::vector<parser::Declaration>& declarations, uint8_t level,
                selector::Specificity specificity, size_t first_order, std::vector<Cand>& out) {
  size_t order = first_order;
  for (const auto& d : declarations) out.push_back({d.property, d.value, d.important, level, specificity, order++});
}

std::optional<std::string> attr_length(std::string_view value) {
  value = unicode::trim(value);
  if (value.ends_with('%')) {
    if (numeric::parse_float(unicode::trim(value.substr(0, value.size() - 1)))) return std::string(value);
    return std::nullopt;
  }
  if (auto n = numeric::parse_float(value)) return numeric::format_shortest(*n) + "px";
  return std::nullopt;
}

bool has_no_relative_units(const ComputedStyle& style) {
  for (const auto& [name, value] : style)
    if (value.find('%') != std::string::npos || value.find("em") != std::string::npos) return false;
  return true;
}

namespace {

auto priority(const Cand& c) {
  return std::make_tuple(c.important, c.level, c.specificity.ids, c.specificity.classes, c.specificity.types,
                         c.order);
}

// Declarations of presentational attributes, at level 1 and specificity 0.
struct Hints {
  std::vector<parser::Declaration> declarations;
  std::optional<parser::Declaration> cell_padding;
};

Hints presentational_hints(const node::Element& element, std::span<const Ctx* const> path) {
  Hints hints;
  if (const auto* bg = first_attr(element.attrs, "bgcolor")) {
    const auto v = unicode::trim(*bg);
    if (!v.empty()) hints.declarations.push_back({"background-color", std::string(v), false});
  }
  for (std::string_view name : {"width", "height"})
    if (const auto* attr = first_attr(element.attrs, name))
      if (auto length = attr_length(*attr)) hints.declarations.push_back({std::string(name), *length, false});
  const auto* html_name = element.tag.html_name();
  if (html_name && unicode::equals_ignore_ascii_case(*html_name, "font"))
    if (const auto* color = first_attr(element.attrs, "color")) {
      const auto v = unicode::trim(*color);
      if (!v.empty()) hints.declarations.push_back({"color", std::string(v), false});
    }
  if (html_name && (unicode::equals_ignore_ascii_case(*html_name, "td") || unicode::equals_ignore_ascii_case(*html_name, "th"))) {
    // Only the nearest enclosing table counts.
    for (size_t i = path.size() - 1; i-- > 0;) {
      if (path[i]->tag != "table") continue;
      if (const auto* pad = first_attr_ignore_case(*path[i]->attrs, "cellpadding"))
        if (auto n = numeric::parse_float(unicode::trim(pad->value)))
          hints.cell_padding = parser::Declaration{"padding", numeric::format_shortest(*n) + "px", false};
      break;
    }
  }
  return hints;
}

constexpr property::Id kFontSize = property::Known("font-size").id;

// The parent's font size in px: its "font-size" without one trailing "px".
float parent_font_size(const ComputedStyle& parent) {
  const std::string* value = parent.get(kFontSize);
  if (!value) return 16.0f;
  auto v = unicode::trim(*value);
  if (v.ends_with("px")) v = unicode::trim(v.substr(0, v.size() - 2));
  return numeric::parse_float(v).value_or(16.0f);
}

float font_size_px(std::string_view value, float parent) {
  value = unicode::trim(value);
  static constexpr std::pair<std::string_view, float> kKeywords[] = {
      {"xx-small", 9.6f}, {"x-small", 12.0f}, {"small", 14.24f}, {"medium", 16.0f},
      {"large", 19.2f},   {"x-large", 24.0f}, {"xx-large", 32.0f},
  };
  for (const auto& [keyword, size] : kKeywords)
    if (value == keyword) return size;
  if (value == "smaller") return parent / 1.2f;
  if (value == "larger") return parent * 1.2f;
  size_t cut = 0;
  while (cut < value.size()) {
    const char c = value[cut];
    if (c == '%' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) break;
    ++cut;
  }
  const auto number = numeric::parse_float(value.substr(0, cut));
  if (!number) return parent;
  const float n = *number;
  const auto unit = unicode::trim(value.substr(cut));
  if (unit.empty() || unit == "px") return n;
  if (unit == "pt") return n * 96.0f / 72.0f;
  if (unit == "pc") return n * 16.0f;
  if (unit == "in") return n * 96.0f;
  if (unit == "cm") return n * 96.0f / 2.54f;
  if (unit == "mm") return n * 96.0f / 25.4f;
  if (unit == "em") return n * parent;
  if (unit == "rem") return n * 16.0f;
  if (unit == "%") return parent * (n / 100.0f);
  return parent;
}

void normalise_font_size(ComputedStyle& style, const ComputedStyle& parent) {
  const auto it = style.find(kFontSize);
  if (it == style.end()) return;
  const float p = parent_font_size(parent);
  // A size that overflows is unusable like any unreadable value: it falls
  // back to the parent's size, so layout never sees a non-finite number.
  const float size = numeric::finite_or(font_size_px(it->second, p), p);
  it->second = numeric::format_shortest(size) + "px";
}

// An element's style and its custom properties, kept apart.
struct Resolved {
  ComputedStyle style;
  CustomPtr custom;
  // The inherited properties whose values substitution made for this element.
  std::vector<computed::PropertyName> substituted = {};
};

Resolved resolve_with(const node::Element& element, std::span<const Ctx* const> path, const ComputedStyle& parent,
                      const CustomPtr& parent_custom, const Cascade& cascade, std::span<SiblingMemo* const> memos,
                      bool parent_resolved, const RuleIndex* index);

}  // namespace

ComputedStyle resolve_style(const node::Element& element, std::span<const Ctx* const> path,
                            const ComputedStyle& parent, const Cascade& cascade) {
  ComputedStyle parent_style;
  std::vector<CustomProperties::Change> parent_changes;
  for (const auto& [name, value] : parent) {
    if (name.starts_with("--"))
      parent_changes.push_back({name.view(), custom::make_property(name.view(), value)});
    else
      parent_style.emplace_hint(parent_style.end(), name, value);
  }
  std::sort(parent_changes.begin(), parent_changes.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  const CustomPtr parent_custom = CustomProperties::apply(nullptr, parent_changes);
  Resolved resolved = resolve_with(element, path, parent_style, parent_custom, cascade, {}, false, nullptr);
  if (resolved.custom)
    resolved.custom->for_each([&](const custom::Property& p) { resolved.style.emplace(p.name, p.value); });
  return std::move(resolved.style);
}

namespace {

// The winning candidate of each property of one element. Known properties
// sit in a table indexed by id, kept per thread and cleared after use; other
// names (custom properties among them) are sorted by name.
class Winners {
 public:
  struct Unknown {
    std::string_view name;
    const Cand* cand;
  };

  Winners() : slots_(scratch().slots), known_(scratch().known), beaten_(scratch().beaten), unknown_(scratch().unknown) {
    known_.clear();
    beaten_.clear();
    unknown_.clear();
  }
  Winners(const Winners&) = delete;
  Winners& operator=(const Winners&) = delete;
  ~Winners() {
    for (const property::Id id : known_) slots_[id] = nullptr;
  }

  // Keeps per property the candidate with the greatest key; a later one with
  // an equal key replaces the earlier. `ids` holds each candidate's property
  // id.
  void add_all(const std::vector<Cand>& cands, const std::vector<property::Id>& ids) {
    std::vector<Unknown> unknown;
    for (size_t i = 0; i < cands.size(); ++i) {
      const Cand& c = cands[i];
      const property::Id id = ids[i];
      if (id == property::kUnknown) {
        unknown.push_back({c.property, &c});
        continue;
      }
      const Cand*& slot = slots_[id];
      if (!slot)
        known_.push_back(id);
      else if (priority(c) < priority(*slot))
        continue;
      slot = &c;
    }
    std::sort(known_.begin(), known_.end());
    std::stable_sort(unknown.begin(), unknown.end(), [](const Unknown& a, const Unknown& b) { return a.name < b.name; });
    for (const auto& u : unknown) {
      if (!unknown_.empty() && unknown_.back().name == u.name) {
        if (priority(*u.cand) >= priority(*unknown_.back().cand)) unknown_.back().cand = u.cand;
        continue;
      }
      unknown_.push_back(u);
    }
  }

  // Removes every winning longhand that one of its shorthands beats: the
  // shorthand was declared later or more strongly. Every property a
  // shorthand sets is a known one.
  void drop_overridden_longhands() {
    std::erase_if(known_, [&](property::Id id) {
      const auto key = priority(*slots_[id]);
      for (const property::Id shorthand : property::shorthands_setting(id))
        if (const Cand* other = slots_[shorthand]; other && key < priority(*other)) {
          beaten_.push_back(id);
          return true;
        }
      return false;
    });
    for (const property::Id id : beaten_) slots_[id] = nullptr;
  }

  bool declares(property::Id id) const { return slots_[id] != nullptr; }
  // In ascending id order.
  const std::vector<property::Id>& known() const { return known_; }
  const Cand& winner(property::Id id) const { return *slots_[id]; }
  // In ascending byte order.
  const std::vector<Unknown>& unknown() const { return unknown_; }

 private:
  // Kept per thread between elements: one element is resolved at a time.
  struct Scratch {
    std::array<const Cand*, property::kCount> slots{};
    std::vector<property::Id> known, beaten;
    std::vector<Unknown> unknown;
  };
  static Scratch& scratch() {
    thread_local Scratch buffers;
    return buffers;
  }

  std::array<const Cand*, property::kCount>& slots_;
  std::vector<property::Id>& known_;
  std::vector<property::Id>& beaten_;
  std::vector<Unknown>& unknown_;
};

// The parent's inherited properties, then the winners over them, in order.
ComputedStyle inherit_and_apply(const ComputedStyle& parent, const Winners& winners) {
  ComputedStyle style;
  size_t inherited_count = 0;
  for (const auto& entry : parent) inherited_count += is_inherited(entry.first) ? 1 : 0;
  // Custom properties are kept apart from the style (Resolved::custom).
  size_t unknown_count = 0;
  for (const auto& entry : winners.unknown()) unknown_count += entry.name.starts_with("--") ? 0 : 1;
  style.reserve(inherited_count + winners.known().size() + unknown_count);
  std::vector<const ComputedStyle::value_type*> unknown_inherited;
  auto from_parent = parent.begin();
  auto next_inherited = [&]() -> const ComputedStyle::value_type* {
    for (; from_parent != parent.end(); ++from_parent) {
      if (!is_inherited(from_parent->first)) continue;
      if (from_parent->first.is_known()) return &*from_parent++;
      unknown_inherited.push_back(&*from_parent);
    }
    return nullptr;
  };
  const auto* inherited = next_inherited();
  for (const property::Id id : winners.known()) {
    for (; inherited && inherited->first.id() < id; inherited = next_inherited())
      style.append_sorted(inherited->first, inherited->second);
    if (inherited && inherited->first.id() == id) inherited = next_inherited();
    style.append_sorted(computed::PropertyName(id), std::string(winners.winner(id).value));
  }
  for (; inherited; inherited = next_inherited()) style.append_sorted(inherited->first, inherited->second);
  for (const auto* entry : unknown_inherited) style.emplace(entry->first, entry->second);
  for (const auto& [name, cand] : winners.unknown())
    if (!name.starts_with("--")) style.insert_or_assign(name, std::string(cand->value));
  return style;
}

Resolved resolve_with(const node::Element& element, std::span<const Ctx* const> path, const ComputedStyle& parent,
                      const CustomPtr& parent_custom, const Cascade& cascade, std::span<SiblingMemo* const> memos,
                      bool parent_resolved, const RuleIndex* index) {
  // The candidates and their property ids; the buffers are kept per thread
  // between elements, which are resolved one at a time.
  thread_local std::vector<Cand> cands;
  thread_local std::vector<property::Id> ids;
  cands.clear();
  ids.clear();
  auto add_ids = [&] {
    for (size_t i = ids.size(); i < cands.size(); ++i) ids.push_back(property::id_of(cands[i].property));
  };

  const Hints hints = presentational_hints(element, path);
  push_decls(hints.declarations, 1, {}, 0, cands);
  if (hints.cell_padding) cands.push_back({hints.cell_padding->property, hints.cell_padding->value, false, 1, {}, 0});
  add_ids();

  auto apply_rule = [&](const LeveledRule& rule) {
    std::optional<selector::Specificity> best;
    for (const auto& sel : rule.selectors)
      if ((!best || sel.specificity > *best) && matches_with(sel, path, memos)) best = sel.specificity;
    if (best) push_decls(rule.declarations, rule.level, *best, rule.order, cands);
    return best.has_value();
  };
  if (index) {
    thread_local std::vector<uint32_t> rules;
    index->candidates(*path.back(), rules);
    for (const uint32_t r : rules)
      if (apply_rule(cascade.rules[r])) ids.insert(ids.end(), index->ids(r).begin(), index->ids(r).end());
  } else {
    for (const auto& rule : cascade.rules) apply_rule(rule);
    add_ids();
  }

  std::vector<parser::Declaration> token_decls;
  if (const auto* names = first_attr(element.attrs, "t:style")) {
    for (auto name : unicode::split_white_space(*names)) token::resolve_into(name, cascade.tokens, 0, token_decls);
    push_decls(token_decls, 2, {}, 0, cands);
  }
  std::vector<parser::Declaration> inline_decls;
  if (const auto* text = first_attr(element.attrs, "style")) {
    inline_decls = parser::parse_declarations(*text);
    push_decls(inline_decls, 4, {}, 0, cands);
  }
  add_ids();

  Winners winners;
  winners.add_all(cands, ids);
  winners.drop_overridden_longhands();

  ComputedStyle style = inherit_and_apply(parent, winners);
  std::vector<std::string_view> declared_custom;
  std::vector<const Cand*> declared_cands;
  for (const auto& [name, cand] : winners.unknown())
    if (name.starts_with("--")) {
      declared_custom.push_back(name);
      declared_cands.push_back(cand);
    }

  for (auto it = style.begin(); it != style.end();) {
    if (unicode::trim(it->second) == "inherit") {
      const std::string* from = it->first.is_known() ? parent.get(it->first.id()) : parent.get(it->first.view());
      if (!from) {
        it = style.erase(it);
        continue;
      }
      it->second = *from;
    }
    ++it;
  }

  // Custom properties: the element's changes to the parent's map. A value
  // that repeats the parent's (with no var() to substitute) reuses it, so
  // that a rule such as `* { --gap: 4px }` leaves every element the parent's
  // map itself.
  std::vector<CustomProperties::Change> changes;
  changes.reserve(declared_custom.size());
  for (size_t i = 0; i < declared_custom.size(); ++i) {
    const std::string_view name = declared_custom[i];
    const std::string_view value = declared_cands[i]->value;
    custom::PropertyPtr inherited = parent_custom ? parent_custom->find_shared(name) : nullptr;
    if (unicode::trim(value) == "inherit" ||
        (inherited && inherited->value == value && value.find("var(") == std::string_view::npos))
      changes.push_back({name, std::move(inherited)});
    else
      changes.push_back({name, custom::make_property(name, std::string(value))});
  }

  std::vector<computed::PropertyName> substituted;
  resolve_var_refs(style, parent, changes, parent_custom, cascade.work.get(), &substituted);
  std::erase_if(substituted, [](const computed::PropertyName& name) { return !is_inherited(name); });
  // A size inherited from a resolved parent is already in normal form, and
  // normalising it again gives the same text.
  if (!parent_resolved || winners.declares(kFontSize)) normalise_font_size(style, parent);
  return Resolved{std::move(style), CustomProperties::apply(parent_custom, changes), std::move(substituted)};
}

}  // namespace

// ---- Custom properties ----

namespace {

// `Lookup` gives the value of a custom property before substitution, or
// nothing.
template <typename Lookup>
struct Substitution {
  const Lookup& lookup;
  std::vector<std::string_view>& stack;
  size_t& budget;
  bool ran_out = false;  // the budget ended a substitution

  bool on_stack(std::string_view name) const {
    for (auto n : stack)
      if (n == name) return true;
    return false;
  }

  // Appends `text` with its references replaced; false when invalid.
  bool expand(std::string& out, std::string_view text, uint32_t depth) {
    if (text.size() >= budget) {
      ran_out = true;
      return false;
    }
    budget -= text.size() + 1;
    if (depth > kMaxVarDepth || text.find("var(") == std::string_view::npos) {
      out.append(text);
      return out.size() <= kMaxSubstitutedBytes;
    }
    size_t at = 0;
    while (true) {
      const size_t ref = text.find("var(", at);
      if (ref == std::string_view::npos) {
        out.append(text.substr(at));
        break;
      }
      out.append(text.substr(at, ref - at));
      size_t close = ref + 4;
      for (size_t open = 1; close < text.size(); ++close) {
        if (text[close] == '(') {
          ++open;
        } else if (text[close] == ')' && --open == 0) {
          break;
        }
      }
      if (close >= text.size()) {
        out.append(text.substr(ref));  // unclosed: stays as written
        break;
      }
      const auto inside = text.substr(ref + 4, close - ref - 4);
      const size_t comma = inside.find(',');
      const auto name = unicode::trim(inside.substr(0, comma));
      const auto fallback = comma == std::string_view::npos ? std::string_view{} : unicode::trim(inside.substr(comma + 1));
      const std::optional<std::string_view> found = lookup(name);
      bool ok;
      if (found && !unicode::trim(*found).empty() && !on_stack(name)) {
        stack.push_back(name);
        ok = expand(out, unicode::trim(*found), depth + 1);
        stack.pop_back();
      } else {
        ok = expand(out, fallback, depth + 1);
      }
      if (!ok || out.size() > kMaxSubstitutedBytes) return false;
      at = close + 1;
    }
    return out.size() <= kMaxSubstitutedBytes;
  }
};

}  // namespace

namespace {

// Puts the results of substitution in place of the values at `uses`; a value
// without one takes the parent's when inherited, else it is removed.
void replace_var_uses(ComputedStyle& style, const ComputedStyle& parent, std::span<const size_t> uses,
                      std::vector<std::optional<std::string>>& results) {
  // Last first, so that removing an entry moves none still to be visited.
  for (size_t k = uses.size(); k-- > 0;) {
    const auto it = style.begin() + ptrdiff_t(uses[k]);
    if (results[k]) {
      it->second = std::move(*results[k]);
      continue;
    }
    const std::string* inherited = is_inherited(it->first) ? parent.get(it->first.view()) : nullptr;
    if (inherited) {
      it->second = *inherited;
    } else {
      style.erase(it);
    }
  }
}

// Adds to `names` (when given) the names of the values at `uses` that
// substitution made.
void name_substituted(const ComputedStyle& style, std::span<const size_t> uses,
                      const std::vector<std::optional<std::string>>& results,
                      std::vector<computed::PropertyName>* names) {
  if (!names) return;
  for (size_t k = 0; k < uses.size(); ++k)
    if (results[k]) names->push_back((style.begin() + ptrdiff_t(uses[k]))->first);
}

}  // namespace

std::optional<std::string> substitute_vars(std::string_view text, const VarTable& table, uint32_t depth,
                                           std::vector<std::string_view>& stack) {
  auto lookup = [&](std::string_view name) -> std::optional<std::string_view> {
    const auto found = table.find(name);
    if (found == table.end()) return std::nullopt;
    return found->second;
  };
  size_t budget = kVarWorkBudget;
  std::string out;
  if (!Substitution<decltype(lookup)>{lookup, stack, budget}.expand(out, text, depth)) return std::nullopt;
  return out;
}

void resolve_var_refs(ComputedStyle& style, const ComputedStyle& parent,
                      std::vector<CustomProperties::Change>& declared, const CustomPtr& parent_custom_map,
                      StyleWork* work, std::vector<computed::PropertyName>* substituted) {
  const CustomProperties* parent_custom = parent_custom_map.get();
  std::vector<size_t> uses;  // positions in `style`, ascending
  for (size_t i = 0; const auto& [name, value] : style) {
    if (value.find("var(") != std::string::npos) uses.push_back(i);
    ++i;
  }
  std::vector<size_t> custom_uses;  // positions in `declared`
  for (size_t i = 0; i < declared.size(); ++i)
    if (declared[i].property && declared[i].property->value.find("var(") != std::string::npos) custom_uses.push_back(i);
  if (uses.empty() && custom_uses.empty()) return;

  // An element that declares no custom property and whose values are those
  // of the element before it, under the same map, takes that element's
  // results: siblings styled alike substitute once. Each still holds its own
  // copy of them, which the document's budget counts as the work it made.
  const bool reusable = work && declared.empty();
  if (reusable && work->last_vars.table == parent_custom_map && work->last_vars.texts.size() == uses.size()) {
    bool same = true;
    for (size_t k = 0; same && k < uses.size(); ++k)
      same = work->last_vars.texts[k] == (style.begin() + ptrdiff_t(uses[k]))->second;
    if (same) {
      size_t copied = 0;
      for (const auto& result : work->last_vars.results) copied += (result ? result->size() : 0) + 1;
      if (copied > work->var_budget_left) throw error::TooLarge{kTooMuchSubstitutionMessage};
      work->var_budget_left -= copied;
      std::vector<std::optional<std::string>> results = work->last_vars.results;
      name_substituted(style, uses, results, substituted);
      replace_var_uses(style, parent, uses, results);
      return;
    }
  }

  // Every value is substituted against the values before substitution, the
  // element's own over its parent's, before any is replaced.
  auto lookup = [&](std::string_view name) -> std::optional<std::string_view> {
    const auto own = std::lower_bound(declared.begin(), declared.end(), name,
                                      [](const CustomProperties::Change& c, std::string_view n) { return c.name < n; });
    const custom::Property* found = nullptr;
    if (own != declared.end() && own->name == name)
      found = own->property.get();
    else if (parent_custom)
      found = parent_custom->find(name);
    if (!found) return std::nullopt;
    return std::string_view(found->value);
  };
  // Each element's work is bounded on its own, and every element's together.
  const size_t allowed = work ? std::min(kVarWorkBudget, work->var_budget_left) : kVarWorkBudget;
  size_t budget = allowed;
  std::vector<std::string_view> stack;
  bool ran_out = false;
  auto substitute = [&](std::string_view text) -> std::optional<std::string> {
    std::string out;
    stack.clear();
    Substitution<decltype(lookup)> substitution{lookup, stack, budget};
    const bool ok = substitution.expand(out, text, 0);
    ran_out = ran_out || substitution.ran_out;
    if (!ok) return std::nullopt;
    return out;
  };
  std::vector<std::optional<std::string>> results;
  results.reserve(uses.size());
  for (const size_t i : uses) results.push_back(substitute((style.begin() + ptrdiff_t(i))->second));
  std::vector<std::optional<std::string>> custom_results;
  custom_results.reserve(custom_uses.size());
  for (const size_t i : custom_uses) custom_results.push_back(substitute(declared[i].property->value));
  if (work) {
    work->var_budget_left -= allowed - budget;
    if (ran_out && allowed < kVarWorkBudget) throw error::TooLarge{kTooMuchSubstitutionMessage};
  }

  if (reusable) {
    work->last_vars.table = parent_custom_map;
    work->last_vars.texts.clear();
    for (const size_t i : uses) work->last_vars.texts.push_back((style.begin() + ptrdiff_t(i))->second);
    work->last_vars.results = results;
  }
  name_substituted(style, uses, results, substituted);
  replace_var_uses(style, parent, uses, results);
  for (size_t k = 0; k < custom_uses.size(); ++k) {
    CustomProperties::Change& change = declared[custom_uses[k]];
    if (custom_results[k])
      change.property = custom::make_property(change.name, std::move(*custom_results[k]));
    else
      change.property = parent_custom ? parent_custom->find_shared(change.name) : nullptr;
  }
}

// ---- The walk ----

namespace {

// The distinct custom property maps made during one styling walk: an element
// whose map equals one made before shares that one, so memory grows with the
// distinct maps rather than with elements times properties. Their entries
// together are capped (kMaxCustomEntries).
class CustomMaps {
 public:
  CustomPtr share(CustomPtr map) {
    // A flat copy is made once, whether or not the map is kept.
    count(map->folded());
    auto& bucket = maps_[map->hash()];
    for (const auto& known : bucket)
      if (*known == *map) return known;
    count(map->held());
    bucket.push_back(map);
    return map;
  }

 private:
  void count(size_t entries) {
    entries_ += entries;
    if (entries_ > kMaxCustomEntries) throw error::TooLarge{kTooManyCustomMessage};
  }

  std::unordered_map<uint64_t, std::vector<CustomPtr>> maps_;
  size_t entries_ = 0;
};

// One sibling list being styled: its contexts, built before any of its
// elements is styled, and where its styled nodes go.
struct Frame {
  const std::vector<node::Node>* nodes;
  const ComputedStyle* parent;
  CustomPtr parent_custom;
  std::vector<StyledNode>* out;
  bool parent_resolved;  // the parent style is one this walk resolved
  std::vector<Ctx> contexts;
  SiblingMemo siblings;
  size_t next_node = 0;
  size_t next_context = 0;
  // The inherited properties whose values in the parent style substitution
  // made, there or in an ancestor: each element that inherits one holds a
  // copy of it.
  std::vector<computed::PropertyName> substituted = {};
};

// The property's value in `style`, or null.
const std::string* value_of(const ComputedStyle& style, const computed::PropertyName& name) {
  return name.is_known() ? style.get(name.id()) : style.get(name.view());
}

// The inherited properties of `style` whose values substitution made: those
// `resolved` for it, and those it holds as copies of its parent's
// (`from_parent`). The copies count against the document's substitution
// budget, as reused substitutions do, so that a large result inherited by
// thousands of elements fails instead of filling memory.
std::vector<computed::PropertyName> hold_substituted(const ComputedStyle& style, const ComputedStyle& parent,
                                                     std::span<const computed::PropertyName> from_parent,
                                                     std::vector<computed::PropertyName> resolved, StyleWork* work) {
  size_t copied = 0;
  for (const auto& name : from_parent) {
    if (std::find(resolved.begin(), resolved.end(), name) != resolved.end()) continue;
    const std::string* mine = value_of(style, name);
    const std::string* theirs = value_of(parent, name);
    if (!mine || !theirs || *mine != *theirs) continue;
    copied += mine->size() + 1;
    resolved.push_back(name);
  }
  if (work) {
    if (copied > work->var_budget_left) throw error::TooLarge{kTooMuchSubstitutionMessage};
    work->var_budget_left -= copied;
  }
  return resolved;
}

void build_contexts(Frame& frame) {
  const auto places = positions(*frame.nodes);
  frame.contexts.reserve(places.size());
  size_t k = 0;
  for (const auto& n : *frame.nodes)
    if (const auto* e = n.if_element()) frame.contexts.push_back(ctx_of(*e, places[k++], nullptr));
  for (auto& ctx : frame.contexts) ctx.siblings = frame.contexts.data();
}

// The walk of style_siblings. `parent_resolved`: the parent style is one
// that resolution produced, so an inherited font size is already normal.
std::vector<StyledNode> style_children(const std::vector<node::Node>& nodes, std::span<const Ctx* const> path,
                                       const ComputedStyle& parent, const CustomPtr& parent_custom,
                                       const Cascade& cascade, bool parent_resolved,
                                       std::vector<computed::PropertyName> parent_substituted = {}) {
  // The cascade's own index when it has one for its rules, else one for this walk.
  std::optional<RuleIndex> own_index;
  if (!cascade.index || cascade.index->rule_count() != cascade.rules.size()) own_index.emplace(cascade.rules);
  const RuleIndex& index = own_index ? *own_index : *cascade.index;
  std::vector<StyledNode> result;
  result.reserve(nodes.size());
  std::vector<const Ctx*> current_path(path.begin(), path.end());
  // Parallel to the path: the memo of each entry's sibling list (none for
  // the entries handed in).
  std::vector<SiblingMemo*> memo_path(path.size(), nullptr);
  std::deque<Frame> frames;
  CustomMaps custom_maps;
  frames.push_back(Frame{&nodes, &parent, parent_custom, &result, parent_resolved, {}, {}});
  frames.back().substituted = std::move(parent_substituted);
  build_contexts(frames.back());

  // Whether to stop is asked every few elements.
  constexpr size_t kElementsPerCheck = 64;
  size_t until_check = kElementsPerCheck;
  const std::function<bool()>* interrupted =
      cascade.work && cascade.work->interrupted ? &cascade.work->interrupted : nullptr;

  while (!frames.empty()) {
    Frame& frame = frames.back();
    if (frame.next_node == frame.nodes->size()) {
      frames.pop_back();
      if (!frames.empty()) {
        current_path.pop_back();
        memo_path.pop_back();
      }
      continue;
    }
    const node::Node& n = (*frame.nodes)[frame.next_node++];
    const auto* element = n.if_element();
    if (!element) {
      frame.out->push_back(StyledNode{StyledNode::Text{n.as_text()}});
      continue;
    }
    if (interrupted && --until_check == 0) {
      until_check = kElementsPerCheck;
      if ((*interrupted)()) throw error::Interrupted{};
    }
    const Ctx& ctx = frame.contexts[frame.next_context++];
    current_path.push_back(&ctx);
    memo_path.push_back(&frame.siblings);
    Resolved resolved =
        resolve_with(*element, current_path, *frame.parent, frame.parent_custom, cascade, memo_path,
                     frame.parent_resolved, &index);
    if (resolved.custom && resolved.custom != frame.parent_custom)
      resolved.custom = custom_maps.share(std::move(resolved.custom));
    std::vector<computed::PropertyName> substituted =
        frame.substituted.empty() && resolved.substituted.empty()
            ? std::vector<computed::PropertyName>{}
            : hold_substituted(resolved.style, *frame.parent, frame.substituted, std::move(resolved.substituted),
                               cascade.work.get());
    // The output list was reserved for every node, so this element stays put
    // while its children are styled into it.
    frame.out->push_back(StyledNode{
        StyledElement{element->tag, element->attrs, std::move(resolved.style), {}, std::move(resolved.custom)}});
    StyledElement& styled = frame.out->back().as_element();
    if (element->children.empty()) {
      current_path.pop_back();
      memo_path.pop_back();
      continue;
    }
    styled.children.reserve(element->children.size());
    frames.push_back(Frame{&element->children, &styled.style, styled.custom, &styled.children, true, {}, {}});
    frames.back().substituted = std::move(substituted);
    build_contexts(frames.back());
  }
  return result;
}

}  // namespace

std::vector<StyledNode> style_siblings(const std::vector<node::Node>& nodes, std::span<const Ctx* const> path,
                                       const ComputedStyle& parent, const CustomPtr& parent_custom,
                                       const Cascade& cascade) {
  return style_children(nodes, path, parent, parent_custom, cascade, false);
}

std::vector<StyledNode> style_tree(const std::vector<node::Node>& nodes, const Cascade& cascade) {
  const node::Element html(node::ElementTag::html("html"));
  const node::Element body(node::ElementTag::html("body"));
  Ctx html_ctx = ctx_of(html, {}, nullptr);
  html_ctx.siblings = &html_ctx;
  html_ctx.no_children = false;
  Ctx body_ctx = ctx_of(body, {}, nullptr);
  body_ctx.siblings = &body_ctx;
  body_ctx.no_children = nodes.empty();

  const std::vector<const Ctx*> path = {&html_ctx, &body_ctx};
  const Resolved html_style = resolve_with(html, std::span(path).first(1), {}, nullptr, cascade, {}, true, nullptr);
  Resolved body_style = resolve_with(body, path, html_style.style, html_style.custom, cascade, {}, true, nullptr);
  std::vector<computed::PropertyName> substituted = hold_substituted(
      body_style.style, html_style.style, html_style.substituted, std::move(body_style.substituted), cascade.work.get());
  return style_children(nodes, path, body_style.style, body_style.custom, cascade, true, std::move(substituted));
}

}  // namespace zelvo::style::cascade
