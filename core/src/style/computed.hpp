#pragma once
// An element's computed style: property name to value text, keys in
// ascending byte order, read like an ordered map. Entries sit in one sorted
// vector; a known property is found by its id (property.hpp) through a
// presence set, with no string comparison, and any other name is kept and
// found by its text.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "style/property.hpp"

namespace zelvo::style::computed {

// A property name: a known name's id, or the text of any other name (which
// copies of the name copy; such names are rare).
class PropertyName {
 public:
  explicit PropertyName(std::string_view name);
  explicit PropertyName(property::Id id) : id_(id) {}
  PropertyName(const PropertyName& other)
      : id_(other.id_), owned_(other.owned_ ? std::make_unique<const std::string>(*other.owned_) : nullptr) {}
  PropertyName(PropertyName&&) noexcept = default;
  PropertyName& operator=(const PropertyName& other) {
    if (this != &other) *this = PropertyName(other);
    return *this;
  }
  PropertyName& operator=(PropertyName&&) noexcept = default;

  property::Id id() const { return id_; }
  bool is_known() const { return id_ != property::kUnknown; }
  std::string_view view() const { return is_known() ? property::name_of(id_) : std::string_view(*owned_); }
  operator std::string_view() const { return view(); }
  size_t size() const { return view().size(); }
  bool starts_with(std::string_view prefix) const { return view().starts_with(prefix); }

  friend bool operator==(const PropertyName& a, const PropertyName& b) {
    if (a.is_known() || b.is_known()) return a.id_ == b.id_;
    return *a.owned_ == *b.owned_;
  }
  friend bool operator==(const PropertyName& a, std::string_view b) { return a.view() == b; }
  friend std::strong_ordering operator<=>(const PropertyName& a, const PropertyName& b) {
    if (a.is_known() && b.is_known()) return a.id_ <=> b.id_;
    return a.view() <=> b.view();
  }
  friend std::ostream& operator<<(std::ostream& out, const PropertyName& name) { return out << name.view(); }

 private:
  property::Id id_ = property::kUnknown;
  std::unique_ptr<const std::string> owned_;  // the text of an unknown name
};

class ComputedStyle {
 public:
  using key_type = PropertyName;
  using mapped_type = std::string;
  using value_type = std::pair<PropertyName, std::string>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;
  using size_type = size_t;

  ComputedStyle() = default;
  // The first of equal names wins, as for a map built from the same list.
  ComputedStyle(std::initializer_list<std::pair<std::string_view, std::string_view>> entries);
  // From any list of (name, value) pairs, such as a map of strings.
  template <std::ranges::input_range Entries>
    requires(!std::is_same_v<std::remove_cvref_t<Entries>, ComputedStyle>)
  explicit ComputedStyle(const Entries& entries) {
    for (const auto& [name, value] : entries) emplace(std::string_view(name), std::string(value));
  }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear();
  void reserve(size_t n) { entries_.reserve(n); }

  // The value of a known property, or null: the lookup layout makes.
  const std::string* get(property::Id id) const {
    if (id >= property::kCount || !known_.test(id)) return nullptr;
    if (unknown_count_ == 0) return &entries_[known_.rank(id)].second;
    return &entries_[position_of_known(id)].second;
  }
  const std::string* get(std::string_view name) const;
  bool has(property::Id id) const { return id < property::kCount && known_.test(id); }
  // Some known property of `set` is present.
  bool has_any(const property::Set& set) const { return known_.intersects(set); }

  iterator find(std::string_view name);
  const_iterator find(std::string_view name) const;
  iterator find(property::Id id);
  size_t count(std::string_view name) const { return get(name) ? 1 : 0; }
  bool contains(std::string_view name) const { return get(name) != nullptr; }
  // Throws std::out_of_range when absent, as a map does.
  const std::string& at(std::string_view name) const;
  std::string& at(std::string_view name);
  std::string& operator[](std::string_view name);

  // Adds the entry unless the name is present.
  std::pair<iterator, bool> emplace(std::string_view name, std::string value);
  std::pair<iterator, bool> emplace(property::Id id, std::string value);
  // Adds the entry or replaces the value of the name present.
  std::pair<iterator, bool> insert_or_assign(std::string_view name, std::string value);
  std::pair<iterator, bool> insert_or_assign(const PropertyName& name, std::string value);
  // The position is only a hint, as for a map.
  iterator emplace_hint(const_iterator, std::string_view name, std::string value) {
    return emplace(name, std::move(value)).first;
  }
  // Appends an entry whose name sorts after every name present (unchecked
  // but for debug builds): the fast way to build a style in order.
  void append_sorted(PropertyName name, std::string value);

  iterator erase(const_iterator it);
  size_t erase(std::string_view name);

  bool operator==(const ComputedStyle& other) const {
    return known_ == other.known_ && unknown_count_ == other.unknown_count_ && entries_ == other.entries_;
  }

 private:
  size_t position_of_known(property::Id id) const;
  // The entry's position, or size() when absent.
  size_t index_of(std::string_view name) const;
  // The first entry whose name is not less than `name`.
  iterator lower_bound(const PropertyName& name);
  std::pair<iterator, bool> place(PropertyName name, std::string value, bool replace);
  void note_added(const PropertyName& name);

  std::vector<value_type> entries_;
  property::Set known_;
  uint32_t unknown_count_ = 0;
};

}  // namespace zelvo::style::computed
