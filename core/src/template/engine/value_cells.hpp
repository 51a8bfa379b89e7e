#pragma once
// Heap cells behind Value handles (engine implementation only).
#include <atomic>
#include <memory>
#include <string>
#include <optional>
#include <vector>

#include "template/engine/engine.hpp"
#include "template/engine/value.hpp"

namespace zelvo::template_::engine {

struct Value::Cell {
  std::atomic_uint32_t refs{1};
  virtual ~Cell();
};

struct StringCell : Value::Cell {
  explicit StringCell(std::string t) : text(std::move(t)) {}
  std::string text;
  // Whether every byte is ASCII, found on first need (-1: not yet known). The
  // text never changes, so indexing an ASCII text needs no walk.
  mutable std::atomic_int8_t ascii{-1};
  // The last character index reached by indexing and its byte offset, packed
  // in one word (index << 32 | offset) so threads sharing the text read a
  // consistent pair; an index at or after it walks on from there.
  mutable std::atomic_uint64_t last_index{0};
};

// True when a String value's text is all ASCII (computed once per text).
bool is_ascii_string(const Value& v);

struct ListCell : Value::Cell {
  explicit ListCell(std::vector<Value> v) : items(std::move(v)) {}
  std::vector<Value> items;
  uint32_t depth = 1;  // nesting of lists and maps, this one included
};

struct MapCell : Value::Cell {
  explicit MapCell(Map m) : map(std::move(m)) {}
  Map map;
  uint32_t depth = 1;
};

struct ObjectCell : Value::Cell {
  explicit ObjectCell(std::shared_ptr<Object> o) : object(std::move(o)) {}
  std::shared_ptr<Object> object;
};

template <typename C>
C* cell_of(const Value& v) {
  return static_cast<C*>(v.cell());
}

Value make_cell_value(Value::Kind kind, Value::Cell* cell);
// Nesting of lists and maps in a value (0 for scalars).
uint32_t nesting_depth(const Value& v);
size_t utf8_length(std::string_view s);
void append_float(double f, std::string& out);
void append_int(const Value& v, std::string& out);
// Value::append_display that gives up (returning false) once `out` holds
// more than `limit` bytes; guards printing of huge shared structures.
bool append_display_limited(const Value& v, std::string& out, size_t limit);

// Counts the work of reading values: bytes of text and items of lists and
// maps that comparing, ordering and hashing visit. A render owns one and
// charges it to its budget every kFlushBytes; the charge may unwind the read
// with the render's fault (the budget is spent, or the render was stopped),
// so a read of huge nested values is cut short instead of running to its
// end. Without an owner nothing is charged.
struct ReadMeter {
  // Work of one item visited, in bytes: comparing two small items costs
  // about as long as comparing this many bytes of text.
  static constexpr size_t kItemBytes = kBytesPerStep / kItemsPerStep;
  // Work of one byte of text that a filter, method or test walks character
  // by character (decoding, mapping and encoding each one), in bytes.
  static constexpr size_t kTextByteWeight = 64;
  // Work of one byte that a text search prepares (of the needle) or
  // compares one at a time: about as slow as text walked character by
  // character.
  static constexpr size_t kSearchByteWeight = kTextByteWeight;
  static constexpr size_t kFlushBytes = 16 * kBytesPerStep;

  void bytes(size_t n) {
    pending += n;
    if (pending >= kFlushBytes) [[unlikely]] flush(*this);
  }
  void items(size_t n) { bytes(n * kItemBytes); }

  size_t pending = 0;  // work not charged yet, in bytes
  void (*flush)(ReadMeter& meter) = [](ReadMeter& m) { m.pending = 0; };
  void* owner = nullptr;
};

// Value::equals and Value::compare, reporting what they visit to `meter`.
bool equals_metered(const Value& a, const Value& b, ReadMeter& meter);
std::optional<int> compare_metered(const Value& a, const Value& b, ReadMeter& meter);

}  // namespace zelvo::template_::engine
