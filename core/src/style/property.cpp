/*
 * Maps property names to ids through a compile-time open-addressing table, and maps each id to the
 * shorthands that set it through an index built on first use. build_slots places every kNames
 * index at its name's hash slot, probing forward past taken slots. id_of repeats the same probe
 * and stops at the first empty slot or matching name, so both must share the hash and the table
 * size. shorthand_index reads the shorthand table once and resolves its names through id_of.
 */
#include "style/property.hpp"

#include <algorithm>
#include <vector>

#include "style/shorthand.hpp"

namespace zelvo::style::property {

namespace {

static_assert(kCount < kUnknown);
static_assert(std::is_sorted(kNames.begin(), kNames.end()), "property names must stay in byte order");

// A byte-wise xor-and-multiply hash, constexpr so that build_slots can run at compile time.
constexpr uint32_t hash(std::string_view name) {
  uint32_t h = 2166136261u;
  for (const char c : name) h = (h ^ uint8_t(c)) * 16777619u;
  return h;
}

// Open addressing over a table four times as large as the name list.
constexpr size_t kSlots = 1024;
// With at most a quarter of the slots filled, an empty slot always exists, so id_of's probe loop
// ends.
static_assert(kSlots >= 4 * kCount);

constexpr std::array<Id, kSlots> build_slots() {
  std::array<Id, kSlots> slots{};
  for (auto& s : slots) s = kUnknown;
  for (size_t i = 0; i < kCount; ++i) {
    size_t at = hash(kNames[i]) % kSlots;
    while (slots[at] != kUnknown) at = (at + 1) % kSlots;
    slots[at] = Id(i);
  }
  return slots;
}

constexpr std::array<Id, kSlots> kSlotTable = build_slots();

// Each known property with the shorthands that set it, from the shorthand
// table, built once.
struct ShorthandIndex {
  std::vector<Id> ids;
  std::array<std::pair<uint32_t, uint32_t>, kCount> ranges{};  // offset and count in `ids`
};

const ShorthandIndex& shorthand_index() {
  // A function-local static, so C++ runs this initializer once, on the first call.
  static const ShorthandIndex built = [] {
    ShorthandIndex out;
    for (size_t i = 0; i < kCount; ++i) {
      out.ranges[i].first = uint32_t(out.ids.size());
      if (const auto* shorthands = shorthand::shorthands_setting(kNames[i]))
        for (const auto name : *shorthands)
          if (const Id shorthand = id_of(name); shorthand != kUnknown) out.ids.push_back(shorthand);
      out.ranges[i].second = uint32_t(out.ids.size()) - out.ranges[i].first;
    }
    return out;
  }();
  return built;
}

}  // namespace

Id id_of(std::string_view name) {
  for (size_t at = hash(name) % kSlots;; at = (at + 1) % kSlots) {
    const Id id = kSlotTable[at];
    if (id == kUnknown || kNames[id] == name) return id;
  }
}

std::span<const Id> shorthands_setting(Id id) {
  // Ids at or past kCount, kUnknown among them, have no entry and get an empty span.
  if (id >= kCount) return {};
  const auto& index = shorthand_index();
  const auto [offset, count] = index.ranges[id];
  return {index.ids.data() + offset, count};
}

}  // namespace zelvo::style::property
