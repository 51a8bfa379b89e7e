#pragma once
// Custom property maps: an element's custom properties (name to value after
// substitution), shared copy-on-write between elements. A map made for an
// element refers to a flat list of properties (its base, shared) and holds
// only its own changes to it, so that an element declaring one property
// under a root that declares thousands costs that one change, not a copy.
// Changes are folded into a new flat list once they outgrow a small share of
// it. Every map knows its size and an order-independent hash of its entries,
// updated change by change, so that equal maps are found without reading
// them whole.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::style::custom {

// One custom property with its value, shared by every map that holds it.
struct Property {
  std::string name;
  std::string value;
  uint64_t hash = 0;  // of name and value
};
using PropertyPtr = std::shared_ptr<const Property>;

PropertyPtr make_property(std::string_view name, std::string value);
// Same name and value.
bool same(const Property* a, const Property* b);

class CustomProperties;
using CustomPtr = std::shared_ptr<const CustomProperties>;

class CustomProperties {
 public:
  // Sets `name` to the value of `property`, or removes it when `property`
  // is null.
  struct Change {
    std::string_view name;
    PropertyPtr property;
  };

  // `base` (null: the empty map) with `changes` applied, which are sorted by
  // name, one per name. `base` itself when they change nothing; null when
  // the result is empty.
  static CustomPtr apply(const CustomPtr& base, std::span<const Change> changes);

  const Property* find(std::string_view name) const;
  PropertyPtr find_shared(std::string_view name) const;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint64_t hash() const { return hash_; }
  // The entries that this map holds itself (not through a list it shares).
  size_t held() const { return held_; }
  // The entries of the flat list that making this map folded from its
  // base's changes (0 when it folded none): memory made once, whether or
  // not this map is kept.
  size_t folded() const { return folded_; }

  // Calls `visit` with every property in ascending name order.
  template <typename F>
  void for_each(F&& visit) const {
    auto from_base = base_->begin();
    for (const Slot& slot : changes_) {
      for (; from_base != base_->end() && (*from_base)->name < slot.name; ++from_base) visit(**from_base);
      if (from_base != base_->end() && (*from_base)->name == slot.name) ++from_base;
      if (slot.property) visit(*slot.property);
    }
    for (; from_base != base_->end(); ++from_base) visit(**from_base);
  }

  friend bool operator==(const CustomProperties& a, const CustomProperties& b);

 private:
  using List = std::vector<PropertyPtr>;  // sorted by name
  // A name whose property differs from the base's; null: removed from it.
  // The name views a property that the map keeps alive.
  struct Slot {
    std::string_view name;
    PropertyPtr property;
  };

  static CustomPtr flat(List list);
  // The property of `name`, null when removed, or nothing when absent.
  const PropertyPtr* locate(std::string_view name) const;
  // This map as one flat list with no changes, made on first use and kept:
  // the base of the maps derived from a map with many changes.
  const CustomProperties& flattened(size_t& made) const;

  std::shared_ptr<const List> base_;  // never null
  std::vector<Slot> changes_;         // sorted by name
  size_t size_ = 0;
  uint64_t hash_ = 0;
  size_t held_ = 0;
  size_t folded_ = 0;
  // The styling walk that makes and reads maps runs on one thread.
  mutable CustomPtr flattened_;
};

}  // namespace zelvo::style::custom
