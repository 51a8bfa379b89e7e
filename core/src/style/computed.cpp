/*
 * Implements the sorted-vector map of computed styles. Every insertion goes through place, which
 * finds the slot with lower_bound and, for a new name, records it in known_ or unknown_count_
 * before inserting; erase undoes that record, so the presence set and the count keep describing
 * entries_. While no unknown name is present, a known id's position is read from known_ rather
 * than searched; otherwise lookups binary-search in name order, and unknown names are found by
 * scanning their text.
 */
#include "style/computed.hpp"

#include <algorithm>
#include <cassert>
#include <stdexcept>

namespace zelvo::style::computed {

PropertyName::PropertyName(std::string_view name) : id_(property::id_of(name)) {
  // Only an unknown name keeps a copy of its text.
  if (!is_known()) owned_ = std::make_unique<const std::string>(name);
}

ComputedStyle::ComputedStyle(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
  entries_.reserve(entries.size());
  // emplace never replaces, so a later duplicate name is ignored.
  for (const auto& [name, value] : entries) emplace(name, std::string(value));
}

void ComputedStyle::clear() {
  entries_.clear();
  known_ = {};
  unknown_count_ = 0;
}

size_t ComputedStyle::position_of_known(property::Id id) const {
  // Known ids sort as their names, so the comparison reads a name's text
  // only against an unknown entry.
  const PropertyName key(id);
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const value_type& e, const PropertyName& k) { return e.first < k; });
  return size_t(it - entries_.begin());
}

size_t ComputedStyle::index_of(std::string_view name) const {
  const property::Id id = property::id_of(name);
  if (id != property::kUnknown) {
    if (!known_.test(id)) return size();
    // With no unknown entry, the entries are exactly the present known ids in ascending order, so
    // the id's rank in known_ is its position: with ids 3, 7 and 9 present, id 7 sits at
    // entries_[1].
    return unknown_count_ == 0 ? known_.rank(id) : position_of_known(id);
  }
  // Unknown names are compared by text, one entry after another; the scan is skipped when none is
  // present.
  if (unknown_count_ != 0)
    for (size_t i = 0; i < entries_.size(); ++i)
      if (!entries_[i].first.is_known() && entries_[i].first.view() == name) return i;
  return size();
}

const std::string* ComputedStyle::get(std::string_view name) const {
  const size_t i = index_of(name);
  return i == size() ? nullptr : &entries_[i].second;
}

ComputedStyle::iterator ComputedStyle::find(property::Id id) {
  if (!has(id)) return end();
  return begin() + ptrdiff_t(unknown_count_ == 0 ? known_.rank(id) : position_of_known(id));
}

// index_of gives size() when absent, which makes the iterator end().
ComputedStyle::iterator ComputedStyle::find(std::string_view name) { return begin() + ptrdiff_t(index_of(name)); }

ComputedStyle::const_iterator ComputedStyle::find(std::string_view name) const {
  return begin() + ptrdiff_t(index_of(name));
}

const std::string& ComputedStyle::at(std::string_view name) const {
  const std::string* value = get(name);
  if (!value) throw std::out_of_range("no such property in the computed style");
  return *value;
}

std::string& ComputedStyle::at(std::string_view name) {
  return const_cast<std::string&>(std::as_const(*this).at(name));
}

// Adds an empty value when absent, and otherwise returns the present value untouched.
std::string& ComputedStyle::operator[](std::string_view name) { return emplace(name, std::string()).first->second; }

ComputedStyle::iterator ComputedStyle::lower_bound(const PropertyName& name) {
  if (name.is_known() && unknown_count_ == 0) return begin() + ptrdiff_t(known_.rank(name.id()));
  return std::lower_bound(begin(), end(), name, [](const value_type& e, const PropertyName& k) { return e.first < k; });
}

void ComputedStyle::note_added(const PropertyName& name) {
  if (name.is_known())
    known_.set(name.id());
  else
    ++unknown_count_;
}

std::pair<ComputedStyle::iterator, bool> ComputedStyle::place(PropertyName name, std::string value, bool replace) {
  auto it = lower_bound(name);
  // A present name adds no bookkeeping; its value changes only for insert_or_assign.
  if (it != end() && it->first == name) {
    if (replace) it->second = std::move(value);
    return {it, false};
  }
  note_added(name);
  it = entries_.emplace(it, std::move(name), std::move(value));
  return {it, true};
}

std::pair<ComputedStyle::iterator, bool> ComputedStyle::emplace(std::string_view name, std::string value) {
  return place(PropertyName(name), std::move(value), false);
}

std::pair<ComputedStyle::iterator, bool> ComputedStyle::emplace(property::Id id, std::string value) {
  return place(PropertyName(id), std::move(value), false);
}

std::pair<ComputedStyle::iterator, bool> ComputedStyle::insert_or_assign(std::string_view name, std::string value) {
  return place(PropertyName(name), std::move(value), true);
}

std::pair<ComputedStyle::iterator, bool> ComputedStyle::insert_or_assign(const PropertyName& name,
                                                                         std::string value) {
  return place(name, std::move(value), true);
}

void ComputedStyle::append_sorted(PropertyName name, std::string value) {
  // Only debug builds check the order; an entry out of order breaks every binary search and rank
  // lookup.
  assert(entries_.empty() || entries_.back().first < name);
  note_added(name);
  entries_.emplace_back(std::move(name), std::move(value));
}

ComputedStyle::iterator ComputedStyle::erase(const_iterator it) {
  if (it->first.is_known())
    known_.reset(it->first.id());
  else
    --unknown_count_;
  return entries_.erase(it);
}

// Returns 0 or 1, as a map's erase does.
size_t ComputedStyle::erase(std::string_view name) {
  const auto it = find(name);
  if (it == end()) return 0;
  erase(it);
  return 1;
}

}  // namespace zelvo::style::computed
