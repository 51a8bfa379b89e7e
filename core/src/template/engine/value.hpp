#pragma once
// Values of the template engine, the faults it reports, and the argument
// lists handed to filters, tests and functions.
//
// A Value is a small handle (16 bytes). Scalars are stored inline; strings,
// lists, maps, namespaces and objects live on the heap behind an atomic
// reference count, so copying a Value never copies a big list or map and
// values that belong to a compiled template (its constants) can be read by
// renders on many threads at once. Lists, maps and strings are immutable once
// built into a Value; only a namespace (`namespace()` in templates) and
// engine objects (loop, cycler, joiner) change during a render, and those are
// made by the render that uses them.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zelvo::template_::engine {

// ---------------------------------------------------------------------------
// Faults

// What went wrong. Each kind has a fixed description (kind_text); the message
// of a fault is that description, ": " and the detail when there is one, and
// " (in NAME:LINE)" when the fault is tied to a template.
enum class FaultKind : uint8_t {
  Syntax,               // "syntax error"
  UnknownFilter,        // "unknown filter"
  UnknownTest,          // "unknown test"
  UnknownFunction,      // "unknown function"
  UnknownMethod,        // "unknown method"
  UndefinedValue,       // "undefined value"
  InvalidOperation,     // "invalid operation" (also wrong argument types, caps)
  TooManyArguments,     // "too many arguments"
  MissingArgument,      // "missing argument"
  TemplateNotFound,     // "template not found"
  ImpossibleOperation,  // "impossible operation"
  CannotUnpack,         // "cannot unpack"
  // The nesting limit was passed. Kept apart from InvalidOperation so that
  // callers can tell it from every other fault; its text is "invalid
  // operation" and its detail always "recursion limit exceeded".
  RecursionLimit,
};

// The fixed description of a kind, e.g. "unknown filter".
std::string_view kind_text(FaultKind kind);

struct Fault {
  FaultKind kind = FaultKind::InvalidOperation;
  std::string detail;         // may be empty
  std::string template_name;  // empty when the fault is not tied to a template
  uint32_t line = 0;          // 1-based line in the template source, 0 when absent
  uint32_t byte_offset = 0;   // start of the offending source range in that source

  // A fault of a kind with a detail and no position yet. Filters, tests and
  // functions registered by the embedder return such a fault; the engine
  // adds the template name and the position of the call.
  static Fault make(FaultKind kind, std::string detail = {});

  bool has_position() const { return !template_name.empty(); }

  // kind_text, then ": " + detail when there is a detail, then
  // " (in NAME:LINE)" when the fault is tied to a template.
  std::string message() const;
};

// A result or the fault that ended the operation.
template <typename T>
class Outcome {
 public:
  Outcome(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Outcome(Fault fault) : v_(std::in_place_index<1>, std::move(fault)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  Fault& fault() & { return std::get<1>(v_); }
  const Fault& fault() const& { return std::get<1>(v_); }
  Fault&& fault() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Fault> v_;
};

// ---------------------------------------------------------------------------
// Values

class Value;
class Map;
class Object;
class State;
struct Args;

class Value {
 public:
  enum class Kind : uint8_t {
    Undefined,  // a missing variable, attribute or item
    None,
    Bool,
    Int,        // signed 64-bit, or unsigned 64-bit above the signed range
    Float,      // IEEE double
    String,     // UTF-8 (any bytes, NUL included), with a safe mark
    List,       // also what tuples evaluate to
    Map,        // ordered by insertion
    Namespace,  // a map that `set ns.attr = ...` may change during a render
    Callable,   // macros, global functions, loop, cycler, joiner, embedder objects
  };

  Value() noexcept : kind_(Kind::Undefined) { payload_.i = 0; }
  Value(const Value& other) noexcept;
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other) noexcept;
  Value& operator=(Value&& other) noexcept;
  ~Value();

  static Value undefined() { return Value(); }
  static Value none();
  static Value from_bool(bool b);
  static Value from_int(int64_t i);
  static Value from_uint(uint64_t u);
  static Value from_float(double f);
  static Value from_string(std::string text, bool safe = false);
  static Value safe_string(std::string text) { return from_string(std::move(text), true); }
  static Value from_list(std::vector<Value> items);
  static Value from_map(Map map);
  static Value make_namespace(Map initial);
  static Value from_object(std::shared_ptr<Object> object);

  // Converts a JSON tree without recursion: null → none, booleans, integers
  // (signed and unsigned 64-bit), floats, strings, arrays → lists, objects →
  // maps in key order. A tree nested deeper than kMaxDataDepth fails with an
  // "invalid operation" fault (deeper values could not be printed or freed
  // safely).
  static constexpr size_t kMaxDataDepth = 1000;
  static Outcome<Value> from_json(const nlohmann::ordered_json& json);

  Kind kind() const { return kind_; }
  bool is_undefined() const { return kind_ == Kind::Undefined; }
  bool is_none() const { return kind_ == Kind::None; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_int() const { return kind_ == Kind::Int; }
  bool is_float() const { return kind_ == Kind::Float; }
  bool is_number() const { return kind_ == Kind::Int || kind_ == Kind::Float; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_list() const { return kind_ == Kind::List; }
  bool is_map() const { return kind_ == Kind::Map; }
  bool is_namespace() const { return kind_ == Kind::Namespace; }
  bool is_callable() const { return kind_ == Kind::Callable; }
  bool is_safe() const { return safe_; }  // strings only: printed without escaping

  // Raw accessors; each requires the matching kind.
  bool as_bool() const { return payload_.b; }
  bool int_is_unsigned() const { return big_; }  // Int above INT64_MAX
  int64_t as_i64() const { return payload_.i; }  // Int within the signed range
  uint64_t as_u64() const { return payload_.u; } // Int when int_is_unsigned()
  double as_float() const { return payload_.f; }
  std::string_view as_string() const;
  const std::vector<Value>& as_list() const;
  const Map& as_map() const;        // Map or Namespace
  Map& namespace_map() const;       // Namespace only: the changeable entries
  Object& as_object() const;        // Callable only
  std::shared_ptr<Object> object_ptr() const;

  // Conversions used for arguments. to_i64 accepts integers in range, whole
  // floats in range and booleans; to_f64 accepts integers, floats and
  // booleans. Neither reads strings.
  std::optional<int64_t> to_i64() const;
  std::optional<double> to_f64() const;

  // Truth as in the template language: false, none, undefined, 0, 0.0, "",
  // empty lists and maps are false; everything else is true. (The strict
  // undefined policy is applied by the evaluator before this is asked.)
  bool truthy() const;

  // Length of a string (in Unicode characters), list or map; nothing for
  // other kinds.
  std::optional<size_t> length() const;

  // The printed text of the value, without HTML escaping: undefined prints
  // nothing, none "none", booleans "true"/"false", integers in decimal,
  // floats with shortest round-trip digits and always a point ("2.0"),
  // strings as they are, lists and maps in a JSON-like form (strings quoted
  // inside them). Nesting deeper than kMaxDataDepth prints as "...".
  std::string to_display() const;
  void append_display(std::string& out) const;

  // Equality of the language: numbers compare by value across int and
  // float, strings by bytes (the safe mark is ignored), lists and maps
  // element-wise, objects by identity; undefined equals only undefined.
  bool equals(const Value& other) const;
  friend bool operator==(const Value& a, const Value& b) { return a.equals(b); }

  // Ordering for comparisons and sorting: numbers with numbers, strings with
  // strings (bytewise), lists element-wise; any other pair is not ordered.
  // Returns <0, 0, >0, or nothing when the pair is not ordered.
  std::optional<int> compare(const Value& other) const;

  // A name of the kind for messages ("string", "list", ...).
  std::string_view kind_name() const;

  // Copy of a string value with the safe mark set or cleared; other kinds
  // are returned unchanged.
  Value with_safe(bool safe) const;

  struct Cell;  // the heap part; defined in the implementation
  Cell* cell() const;  // for the implementation only
  friend Value make_cell_value(Kind kind, Cell* cell);

 private:
  void release() noexcept;
  Kind kind_;
  bool safe_ = false;
  bool big_ = false;
  union {
    bool b;
    int64_t i;
    uint64_t u;
    double f;
    Cell* cell;
  } payload_;
};

// Insertion-ordered map. Keys are values (strings in practice; integers,
// booleans and none are allowed as keys of literals); string keys are found
// through a hash index once the map grows past a few entries.
class Map {
 public:
  using Entry = std::pair<Value, Value>;

  Map();
  Map(const Map& other);
  Map(Map&& other) noexcept;
  Map& operator=(const Map& other);
  Map& operator=(Map&& other) noexcept;
  ~Map();

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  const Value* find(std::string_view key) const;
  const Value* find(const Value& key) const;
  // Replaces the value of an existing key in place (keeping its position),
  // otherwise appends.
  void set(Value key, Value value);
  void set(std::string_view key, Value value);
  // Appends a key the caller knows is not in the map yet (faster than set).
  void append_new(Value key, Value value);
  void reserve(size_t n) { entries_.reserve(n); }

 private:
  void rebuild_index();
  void index_entry(size_t position);
  std::vector<Entry> entries_;
  // Open-addressing table of entry positions + 1 (0 = empty slot) for the
  // string keys; empty until the map has kIndexFrom entries.
  std::vector<uint32_t> index_;
};

// Arguments of a call: positional values in order, then keyword arguments
// in the order written.
struct Args {
  std::span<const Value> positional;
  std::span<const std::pair<std::string_view, Value>> keywords;

  size_t size() const { return positional.size() + keywords.size(); }
  // The argument at a position, or else the keyword of that name; nullptr
  // when neither was given.
  const Value* get(size_t index, std::string_view name) const;
  // As get, but none and undefined count as absent.
  const Value* get_present(size_t index, std::string_view name) const;
  // A "too many arguments" fault when more than max_positional positional
  // arguments were given or a keyword is not one of `names`; also a fault
  // when a keyword repeats an argument already given by position (names[i]
  // belongs to position i).
  std::optional<Fault> check(size_t max_positional,
                             std::initializer_list<std::string_view> names) const;
};

// Base of engine objects that templates can call or read attributes from
// (Value::Kind::Callable). Objects are per render unless they are immutable.
class Object {
 public:
  virtual ~Object();
  // Shown in messages and by printing ("<macro foo>" style is up to the type).
  virtual std::string_view type_name() const = 0;
  // Whether `x()` is allowed (the `callable` test).
  virtual bool is_callable() const { return true; }
  virtual Outcome<Value> call(State& state, const Args& args);
  // `x.name`; undefined when there is no such attribute.
  virtual Value attribute(std::string_view name) const;
  // `x.name(args)`; the default reports "unknown method".
  virtual Outcome<Value> call_method(State& state, std::string_view name, const Args& args);
  // Text when printed.
  virtual std::string display() const;
};

}  // namespace zelvo::template_::engine
