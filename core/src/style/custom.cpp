#include "style/custom.hpp"

#include <algorithm>
#include <functional>

namespace zelvo::style::custom {

namespace {

uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Changes of a map past which the maps derived from it start from a flat
// copy of it instead of copying its changes: more than this many and more
// than the square root of its list's length, so that a copy of the changes
// costs at most about the square root of the list, and a fold, the list's
// length, happens at most once per that many changes.
constexpr size_t kFewChanges = 32;

bool has_many_changes(size_t changes, size_t listed) {
  return changes > kFewChanges && changes * changes > listed;
}

}  // namespace

PropertyPtr make_property(std::string_view name, std::string value) {
  const uint64_t hash = mix(std::hash<std::string_view>{}(name) * 0x9e3779b97f4a7c15ULL ^
                            std::hash<std::string_view>{}(value));
  return std::make_shared<const Property>(Property{std::string(name), std::move(value), hash});
}

bool same(const Property* a, const Property* b) {
  if (a == b) return true;
  return a && b && a->hash == b->hash && a->name == b->name && a->value == b->value;
}

CustomPtr CustomProperties::flat(List list) {
  if (list.empty()) return nullptr;
  auto out = std::make_shared<CustomProperties>();
  out->size_ = list.size();
  out->held_ = list.size();
  for (const auto& p : list) out->hash_ += p->hash;
  out->base_ = std::make_shared<const List>(std::move(list));
  return out;
}

const PropertyPtr* CustomProperties::locate(std::string_view name) const {
  const auto slot = std::lower_bound(changes_.begin(), changes_.end(), name,
                                     [](const Slot& s, std::string_view n) { return s.name < n; });
  if (slot != changes_.end() && slot->name == name) return &slot->property;
  const auto listed = std::lower_bound(base_->begin(), base_->end(), name,
                                       [](const PropertyPtr& p, std::string_view n) { return p->name < n; });
  if (listed != base_->end() && (*listed)->name == name) return &*listed;
  return nullptr;
}

const Property* CustomProperties::find(std::string_view name) const {
  const PropertyPtr* found = locate(name);
  return found ? found->get() : nullptr;
}

PropertyPtr CustomProperties::find_shared(std::string_view name) const {
  const PropertyPtr* found = locate(name);
  return found ? *found : nullptr;
}

const CustomProperties& CustomProperties::flattened(size_t& made) const {
  if (changes_.empty()) return *this;
  if (!flattened_) {
    List list;
    list.reserve(size_);
    for_each([&](const Property& p) { list.push_back(*locate(p.name)); });
    made += list.size();
    flattened_ = flat(std::move(list));
  }
  return *flattened_;
}

CustomPtr CustomProperties::apply(const CustomPtr& base, std::span<const Change> changes) {
  if (changes.empty()) return base;
  if (!base) {
    List list;
    for (const auto& c : changes)
      if (c.property) list.push_back(c.property);
    return flat(std::move(list));
  }
  bool changes_nothing = true;
  for (const auto& c : changes)
    if (!same(base->find(c.name), c.property.get())) {
      changes_nothing = false;
      break;
    }
  if (changes_nothing) return base;

  size_t folded = 0;
  const CustomProperties& from =
      has_many_changes(base->changes_.size(), base->base_->size()) ? base->flattened(folded) : *base;
  auto out = std::make_shared<CustomProperties>();
  out->base_ = from.base_;
  out->size_ = from.size_;
  out->hash_ = from.hash_;
  out->folded_ = folded;
  for (const auto& c : changes) {
    if (const Property* before = from.find(c.name)) {
      --out->size_;
      out->hash_ -= before->hash;
    }
    if (c.property) {
      ++out->size_;
      out->hash_ += c.property->hash;
    }
  }
  if (out->size_ == 0) return nullptr;

  // The base's changes and the new ones merged, the new ones winning; a
  // change is kept only where it differs from the list.
  const List& list = *out->base_;
  auto listed = [&](std::string_view name) -> const Property* {
    const auto it = std::lower_bound(list.begin(), list.end(), name,
                                     [](const PropertyPtr& p, std::string_view n) { return p->name < n; });
    return it != list.end() && (*it)->name == name ? it->get() : nullptr;
  };
  auto& merged = out->changes_;
  merged.reserve(from.changes_.size() + changes.size());
  auto old = from.changes_.begin();
  for (const auto& c : changes) {
    for (; old != from.changes_.end() && old->name < c.name; ++old) merged.push_back(*old);
    if (old != from.changes_.end() && old->name == c.name) ++old;
    const Property* in_list = listed(c.name);
    if (c.property) {
      if (!same(in_list, c.property.get())) merged.push_back({c.property->name, c.property});
    } else if (in_list) {
      merged.push_back({in_list->name, nullptr});
    }
  }
  merged.insert(merged.end(), old, from.changes_.end());
  out->held_ = merged.size();
  return out;
}

bool operator==(const CustomProperties& a, const CustomProperties& b) {
  if (&a == &b) return true;
  if (a.size_ != b.size_ || a.hash_ != b.hash_) return false;
  if (a.base_ == b.base_) {
    // Changes against one list are kept only where they differ from it, so
    // equal maps hold equal changes.
    if (a.changes_.size() != b.changes_.size()) return false;
    for (size_t i = 0; i < a.changes_.size(); ++i)
      if (a.changes_[i].name != b.changes_[i].name || !same(a.changes_[i].property.get(), b.changes_[i].property.get()))
        return false;
    return true;
  }
  // Equal sizes: every property of one found in the other makes them equal.
  bool equal = true;
  a.for_each([&](const Property& p) {
    if (equal && !same(&p, b.find(p.name))) equal = false;
  });
  return equal;
}

}  // namespace zelvo::style::custom
