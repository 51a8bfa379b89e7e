/*
 * Implements the engine's 16-byte Value handle, where scalars sit inline and strings, lists, maps,
 * namespaces and objects share a heap cell through an atomic reference count. Each list and map
 * cell records its nesting depth when it is built. from_json converts JSON trees on an explicit
 * stack and rejects nesting past kMaxDataDepth, and printing and comparison stop descending at
 * that same depth. Equality and ordering can charge a ReadMeter before they read bytes or items.
 * The file also holds the insertion-ordered Map, which gains a hash index for string keys once it
 * is large, plus argument lookup for calls and the default Object behaviour.
 */
#include "template/engine/value.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "numeric.hpp"
#include "template/engine/value_cells.hpp"
#include "unicode.hpp"

namespace zelvo::template_::engine {

// ---------------------------------------------------------------------------
// Faults

std::string_view kind_text(FaultKind kind) {
  // RecursionLimit shares the "invalid operation" text with InvalidOperation, so only the kind
  // tells the two apart; the return after the switch covers a value outside the enumerators.
  switch (kind) {
    case FaultKind::Syntax: return "syntax error";
    case FaultKind::UnknownFilter: return "unknown filter";
    case FaultKind::UnknownTest: return "unknown test";
    case FaultKind::UnknownFunction: return "unknown function";
    case FaultKind::UnknownMethod: return "unknown method";
    case FaultKind::UndefinedValue: return "undefined value";
    case FaultKind::InvalidOperation: return "invalid operation";
    case FaultKind::TooManyArguments: return "too many arguments";
    case FaultKind::MissingArgument: return "missing argument";
    case FaultKind::TemplateNotFound: return "template not found";
    case FaultKind::ImpossibleOperation: return "impossible operation";
    case FaultKind::CannotUnpack: return "cannot unpack";
    case FaultKind::RecursionLimit: return "invalid operation";
  }
  return "invalid operation";
}

Fault Fault::make(FaultKind kind, std::string detail) {
  Fault f;
  f.kind = kind;
  f.detail = std::move(detail);
  // Only RecursionLimit gets a default detail, and a detail the caller gives is kept unchanged.
  if (kind == FaultKind::RecursionLimit && f.detail.empty()) f.detail = "recursion limit exceeded";
  return f;
}

std::string Fault::message() const {
  std::string out(kind_text(kind));
  if (!detail.empty()) {
    out += ": ";
    out += detail;
  }
  if (has_position()) {
    out += " (in ";
    out += template_name;
    out += ':';
    out += std::to_string(line);
    out += ')';
  }
  return out;
}

// ---------------------------------------------------------------------------
// Cells

namespace {

// A relaxed increment is enough because the caller already holds a reference that keeps the cell
// alive; the acq_rel decrement in release makes the last owner see every write before it deletes.
inline Value::Cell* retain(Value::Cell* c) {
  c->refs.fetch_add(1, std::memory_order_relaxed);
  return c;
}

// This depends on the order of Kind: String and every kind after it (List, Map, Namespace,
// Callable) own a cell, and kinds before it are inline, so reordering Kind would break it.
inline bool has_cell(Value::Kind k) { return k >= Value::Kind::String; }

// Scalars, strings and callables count as depth 0; lists and maps return the depth stored when
// their cell was built.
uint32_t depth_of(const Value& v) {
  if (v.is_list()) return cell_of<ListCell>(v)->depth;
  if (v.is_map() || v.is_namespace()) return cell_of<MapCell>(v)->depth;
  return 0;
}

}  // namespace

Value::Cell::~Cell() = default;

// The cell is deleted only when this handle held the last reference; kind_ is left as it is, so
// callers overwrite the handle or are destroying it.
void Value::release() noexcept {
  if (has_cell(kind_)) {
    Cell* c = payload_.cell;
    if (c->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete c;
  }
}

Value::Value(const Value& other) noexcept : kind_(other.kind_), safe_(other.safe_), big_(other.big_) {
  payload_ = other.payload_;
  if (has_cell(kind_)) retain(payload_.cell);
}

// The source gives up its cell without a count change; marking it Undefined makes its destructor
// skip release.
Value::Value(Value&& other) noexcept : kind_(other.kind_), safe_(other.safe_), big_(other.big_) {
  payload_ = other.payload_;
  other.kind_ = Kind::Undefined;
}

Value& Value::operator=(const Value& other) noexcept {
  if (this != &other) {
    if (has_cell(other.kind_)) retain(other.payload_.cell);
    release();
    kind_ = other.kind_;
    safe_ = other.safe_;
    big_ = other.big_;
    payload_ = other.payload_;
  }
  return *this;
}

// The old cell is released, the other cell is taken over without touching its count, and the
// source is left Undefined.
Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    release();
    kind_ = other.kind_;
    safe_ = other.safe_;
    big_ = other.big_;
    payload_ = other.payload_;
    other.kind_ = Kind::Undefined;
  }
  return *this;
}

Value::~Value() { release(); }

Value Value::none() {
  Value v;
  v.kind_ = Kind::None;
  return v;
}

Value Value::from_bool(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  // The whole payload is zeroed first so the bytes beside the bool are never left unset.
  v.payload_.i = 0;
  v.payload_.b = b;
  return v;
}

Value Value::from_int(int64_t i) {
  Value v;
  v.kind_ = Kind::Int;
  v.payload_.i = i;
  return v;
}

Value Value::from_uint(uint64_t u) {
  Value v;
  v.kind_ = Kind::Int;
  v.payload_.u = u;
  // Only values above INT64_MAX set big_: 2^63 is read back with as_u64, while 5 keeps the same
  // bits and reads as 5 through as_i64.
  v.big_ = u > static_cast<uint64_t>(INT64_MAX);
  return v;
}

Value Value::from_float(double f) {
  Value v;
  v.kind_ = Kind::Float;
  v.payload_.f = f;
  return v;
}

// A value takes the kind of its cell only once the cell exists: an
// allocation that fails leaves an undefined value, which holds nothing to free.
Value Value::from_string(std::string text, bool safe) {
  Value v;
  v.payload_.cell = new StringCell(std::move(text));
  v.kind_ = Kind::String;
  v.safe_ = safe;
  return v;
}

Value Value::from_list(std::vector<Value> items) {
  Value v;
  auto* cell = new ListCell(std::move(items));
  uint32_t depth = 0;
  // The depth is one more than the deepest item: [[1]] gives the inner list depth 1 and the outer
  // list depth 2.
  for (const Value& item : cell->items) depth = std::max(depth, depth_of(item));
  cell->depth = depth + 1;
  v.kind_ = Kind::List;
  v.payload_.cell = cell;
  return v;
}

static Value map_value(Map map, Value::Kind kind) {
  auto* cell = new MapCell(std::move(map));
  uint32_t depth = 0;
  // Maps and namespaces get the same depth rule; this free function builds the value through
  // make_cell_value.
  for (const auto& [k, item] : cell->map) depth = std::max(depth, depth_of(item));
  cell->depth = depth + 1;
  return make_cell_value(kind, cell);
}

Value Value::from_map(Map map) { return map_value(std::move(map), Kind::Map); }
Value Value::make_namespace(Map initial) { return map_value(std::move(initial), Kind::Namespace); }

Value Value::from_object(std::shared_ptr<Object> object) {
  Value v;
  v.payload_.cell = new ObjectCell(std::move(object));
  v.kind_ = Kind::Callable;
  return v;
}

// Wraps an existing cell without retaining it, so the returned value takes over the reference the
// caller held.
Value make_cell_value(Value::Kind kind, Value::Cell* cell) {
  Value v;
  v.kind_ = kind;
  v.payload_.cell = cell;
  return v;
}

uint32_t nesting_depth(const Value& v) { return depth_of(v); }

std::string_view Value::as_string() const { return cell_of<StringCell>(*this)->text; }

bool is_ascii_string(const Value& v) {
  const StringCell* cell = cell_of<StringCell>(v);
  // The ASCII answer is cached in the cell (-1 unknown, 0 no, 1 yes) and computed on the first
  // ask; racing threads store the same answer, so relaxed order suffices.
  int8_t known = cell->ascii.load(std::memory_order_relaxed);
  if (known < 0) {
    known = 1;
    for (unsigned char c : cell->text)
      if (c >= 0x80) {
        known = 0;
        break;
      }
    cell->ascii.store(known, std::memory_order_relaxed);
  }
  return known == 1;
}
const std::vector<Value>& Value::as_list() const { return cell_of<ListCell>(*this)->items; }
const Map& Value::as_map() const { return cell_of<MapCell>(*this)->map; }
// Returns the map in the shared cell, so a change made through any copy of a namespace is seen by
// every other copy.
Map& Value::namespace_map() const { return cell_of<MapCell>(*this)->map; }
Object& Value::as_object() const { return *cell_of<ObjectCell>(*this)->object; }
std::shared_ptr<Object> Value::object_ptr() const { return cell_of<ObjectCell>(*this)->object; }

Value::Cell* Value::cell() const { return payload_.cell; }

// ---------------------------------------------------------------------------
// JSON

Outcome<Value> Value::from_json(const nlohmann::ordered_json& json) {
  using Json = nlohmann::ordered_json;
  // Containers are built bottom-up on an explicit stack: each frame holds
  // the JSON container, the next child to visit, and the values made so far.
  struct Frame {
    const Json* node;
    Json::const_iterator next;
    std::vector<Value> items;  // arrays
    Map map;                   // objects
  };
  // Converts leaf nodes only; binary data becomes a string of the same bytes, and any other type
  // becomes none.
  auto scalar = [](const Json& j) -> Value {
    switch (j.type()) {
      case Json::value_t::null: return Value::none();
      case Json::value_t::boolean: return Value::from_bool(j.get<bool>());
      case Json::value_t::number_integer: return Value::from_int(j.get<int64_t>());
      case Json::value_t::number_unsigned: return Value::from_uint(j.get<uint64_t>());
      case Json::value_t::number_float: return Value::from_float(j.get<double>());
      case Json::value_t::string: return Value::from_string(j.get_ref<const std::string&>());
      case Json::value_t::binary: {
        std::string bytes(j.get_binary().begin(), j.get_binary().end());
        return Value::from_string(std::move(bytes));
      }
      default: return Value::none();
    }
  };
  // A scalar root needs no stack.
  if (!json.is_structured()) return scalar(json);

  std::vector<Frame> stack;
  stack.push_back(Frame{&json, json.cbegin(), {}, {}});
  Value finished;
  // Each turn either finishes the top container and attaches it to its parent, or visits one more
  // child. Structured children get a frame of their own, and scalars are converted in place.
  while (!stack.empty()) {
    // push_back below can move the frames, so the reference to the top frame is taken again on
    // every turn.
    Frame& top = stack.back();
    if (top.next == top.node->cend()) {
      Value made = top.node->is_array() ? Value::from_list(std::move(top.items))
                                        : Value::from_map(std::move(top.map));
      stack.pop_back();
      if (stack.empty()) {
        finished = std::move(made);
        break;
      }
      Frame& parent = stack.back();
      if (parent.node->is_array()) {
        parent.items.push_back(std::move(made));
      } else {
        // parent.next has already moved past the child just finished, so std::prev gives that
        // child's iterator and its key.
        parent.map.append_new(Value::from_string(std::prev(parent.next).key()), std::move(made));
      }
      continue;
    }
    // Advancing before any push leaves the parent frame pointing at its next child when control
    // returns to it.
    auto it = top.next++;
    const Json& child = *it;
    if (child.is_structured()) {
      // The stack size is the number of open containers, so at most kMaxDataDepth containers are
      // ever open at once.
      if (stack.size() >= kMaxDataDepth) {
        return Fault::make(FaultKind::InvalidOperation, "data nested too deeply");
      }
      if (top.node->is_array()) {
        top.items.reserve(top.node->size());
      } else {
        top.map.reserve(top.node->size());
      }
      stack.push_back(Frame{&child, child.cbegin(), {}, {}});
      continue;
    }
    if (top.node->is_array()) {
      top.items.push_back(scalar(child));
    } else {
      top.map.append_new(Value::from_string(it.key()), scalar(child));
    }
  }
  return finished;
}

// ---------------------------------------------------------------------------
// Conversions and queries

std::optional<int64_t> Value::to_i64() const {
  switch (kind_) {
    case Kind::Int:
      if (big_) return std::nullopt;
      return payload_.i;
    case Kind::Bool: return payload_.b ? 1 : 0;
    case Kind::Float: {
      double f = payload_.f;
      if (!std::isfinite(f) || f != std::trunc(f)) return std::nullopt;
      // 9.2233720368547758e18 is 2^63 as a double, so the accepted range is [-2^63, 2^63): 3.0
      // gives 3, while 3.5, 1e19 and NaN give nothing.
      if (f < -9.2233720368547758e18 || f >= 9.2233720368547758e18) return std::nullopt;
      return static_cast<int64_t>(f);
    }
    default: return std::nullopt;
  }
}

std::optional<double> Value::to_f64() const {
  switch (kind_) {
    // Unsigned values above the signed range convert from as_u64; above 2^53 the double may round.
    case Kind::Int: return big_ ? static_cast<double>(payload_.u) : static_cast<double>(payload_.i);
    case Kind::Float: return payload_.f;
    case Kind::Bool: return payload_.b ? 1.0 : 0.0;
    default: return std::nullopt;
  }
}

bool Value::truthy() const {
  switch (kind_) {
    case Kind::Undefined:
    case Kind::None: return false;
    case Kind::Bool: return payload_.b;
    case Kind::Int: return payload_.i != 0;
    case Kind::Float: return payload_.f != 0.0;
    case Kind::String: return !as_string().empty();
    case Kind::List: return !as_list().empty();
    case Kind::Map: return !as_map().empty();
    // A namespace is true even when empty, unlike a map.
    case Kind::Namespace: return true;
    case Kind::Callable: return true;
  }
  return false;
}

size_t utf8_length(std::string_view s) { return unicode::keeping_bytes::count_chars(s); }

std::optional<size_t> Value::length() const {
  switch (kind_) {
    // Strings count characters rather than bytes, through the unicode counter.
    case Kind::String: return utf8_length(as_string());
    case Kind::List: return as_list().size();
    case Kind::Map:
    case Kind::Namespace: return as_map().size();
    default: return std::nullopt;
  }
}

std::string_view Value::kind_name() const {
  switch (kind_) {
    case Kind::Undefined: return "undefined";
    case Kind::None: return "none";
    case Kind::Bool: return "bool";
    case Kind::Int: return "integer";
    case Kind::Float: return "float";
    case Kind::String: return "string";
    case Kind::List: return "list";
    case Kind::Map: return "map";
    case Kind::Namespace: return "namespace";
    // A callable reports its object's own type name.
    case Kind::Callable: return as_object().type_name();
  }
  return "value";
}

Value Value::with_safe(bool safe) const {
  Value v = *this;
  // The copy shares the cell, so two handles to one string can carry different safe marks.
  if (kind_ == Kind::String) v.safe_ = safe;
  return v;
}

// ---------------------------------------------------------------------------
// Printing

void append_float(double f, std::string& out) {
  if (std::isnan(f)) {
    out += "nan";
    return;
  }
  if (std::isinf(f)) {
    out += f < 0 ? "-inf" : "inf";
    return;
  }
  if (f == 0) {
    out += std::signbit(f) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  // The scientific form is used only to read the decimal exponent: 12345.0 gives "1.2345e+04",
  // exponent 4, which is inside [-4, 16), so the shortest digits "12345" get ".0" appended, giving
  // "12345.0".
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  size_t e = sci.find('e');
  int exponent = 0;
  // A leading '+' is skipped because from_chars does not accept one.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
  if (exponent >= -4 && exponent < 16) {
    std::string text = numeric::format_shortest(f);
    out += text;
    if (text.find('.') == std::string::npos) out += ".0";
    return;
  }
  // Very large or small magnitudes: mantissa, "e", sign and at least two
  // exponent digits ("1e+16", "2.5e-07").
  out.append(sci.data(), e);
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  int mag = exponent < 0 ? -exponent : exponent;
  if (mag < 10) out += '0';
  out += std::to_string(mag);
}

void append_int(const Value& v, std::string& out) {
  char buf[32];
  // Values above INT64_MAX print from the unsigned field, and all others print from the signed
  // one.
  auto res = v.int_is_unsigned() ? std::to_chars(buf, buf + sizeof buf, v.as_u64())
                                 : std::to_chars(buf, buf + sizeof buf, v.as_i64());
  out.append(buf, res.ptr);
}

namespace {

void append_quoted(std::string_view s, std::string& out) {
  out += '"';
  // Only the quote, backslash, newline, carriage return and tab are escaped; every other byte,
  // non-ASCII included, is copied unchanged.
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
}

// Appends the printed text; stops and returns false once `out` holds more
// than `limit` bytes.
bool append_display_at(const Value& v, std::string& out, bool nested, size_t depth, size_t limit) {
  switch (v.kind()) {
    case Value::Kind::Undefined:
      // Undefined prints nothing at the top level but "undefined" inside a container.
      if (nested) out += "undefined";
      break;
    case Value::Kind::None: out += "none"; break;
    case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case Value::Kind::Int: append_int(v, out); break;
    case Value::Kind::Float: append_float(v.as_float(), out); break;
    case Value::Kind::String:
      // A string longer than the limit could never fit, so it is rejected before any of it is
      // copied.
      if (v.as_string().size() > limit) return false;
      if (nested) {
        append_quoted(v.as_string(), out);
      } else {
        out += v.as_string();
      }
      break;
    case Value::Kind::List: {
      // Depth counts container levels from 0 at the top; at the cap a placeholder replaces the
      // contents instead of recursing.
      if (depth >= Value::kMaxDataDepth) {
        out += "[...]";
        break;
      }
      out += '[';
      bool first = true;
      for (const Value& item : v.as_list()) {
        if (!first) out += ", ";
        first = false;
        if (!append_display_at(item, out, true, depth + 1, limit)) return false;
      }
      out += ']';
      break;
    }
    case Value::Kind::Map:
    case Value::Kind::Namespace: {
      if (depth >= Value::kMaxDataDepth) {
        out += "{...}";
        break;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.as_map()) {
        if (!first) out += ", ";
        first = false;
        // Keys are printed as nested values, so string keys are quoted: {"a": 1}.
        if (!append_display_at(key, out, true, depth + 1, limit)) return false;
        out += ": ";
        if (!append_display_at(item, out, true, depth + 1, limit)) return false;
      }
      out += '}';
      break;
    }
    case Value::Kind::Callable: out += v.as_object().display(); break;
  }
  // This final check catches growth from scalars, brackets and separators; inside containers each
  // item is checked as soon as it is printed.
  return out.size() <= limit;
}

}  // namespace

void Value::append_display(std::string& out) const { append_display_at(*this, out, false, 0, SIZE_MAX); }

bool append_display_limited(const Value& v, std::string& out, size_t limit) {
  return append_display_at(v, out, false, 0, limit);
}

std::string Value::to_display() const {
  // A top-level string is its own text, so it is returned without going through the printer.
  if (kind_ == Kind::String) return std::string(as_string());
  std::string out;
  append_display(out);
  return out;
}

// ---------------------------------------------------------------------------
// Equality and ordering

namespace {

// Integers compare exactly across the signed and unsigned ranges.
int compare_ints(const Value& a, const Value& b) {
  // __int128 holds the whole u64 and i64 ranges, so 2^63 compares above -1 with no wraparound.
  __int128 x = a.int_is_unsigned() ? static_cast<__int128>(a.as_u64()) : a.as_i64();
  __int128 y = b.int_is_unsigned() ? static_cast<__int128>(b.as_u64()) : b.as_i64();
  return x < y ? -1 : (x > y ? 1 : 0);
}

bool is_numeric(const Value& v) { return v.is_int() || v.is_float() || v.is_bool(); }

std::optional<int> compare_numbers(const Value& a, const Value& b) {
  // Any pair involving a float or bool is compared as doubles, and NaN leaves the pair unordered.
  if (a.is_int() && b.is_int()) return compare_ints(a, b);
  double x = *a.to_f64(), y = *b.to_f64();
  if (std::isnan(x) || std::isnan(y)) return std::nullopt;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Text compared a chunk at a time, each chunk charged before it is read, so
// that a comparison that the budget stops has read at most one chunk more.
constexpr size_t kCompareChunk = 64 << 10;

// Returns the sign of the first differing byte as memcmp sees it (unsigned), and otherwise puts
// the shorter text first: "ab" sorts before "abc".
int compare_text(std::string_view x, std::string_view y, ReadMeter* m) {
  const size_t common = std::min(x.size(), y.size());
  for (size_t at = 0; at < common; at += kCompareChunk) {
    const size_t n = std::min(kCompareChunk, common - at);
    if (m) m->bytes(n);
    if (int c = std::memcmp(x.data() + at, y.data() + at, n)) return c < 0 ? -1 : 1;
  }
  return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
}

bool same_cell(const Value& a, const Value& b) { return a.cell() == b.cell(); }

bool equals_at(const Value& a, const Value& b, size_t depth, ReadMeter* m) {
  // Bools count as numbers here, so true equals 1 and false equals 0.0.
  if (is_numeric(a) && is_numeric(b)) {
    auto c = compare_numbers(a, b);
    return c && *c == 0;
  }
  if (a.kind() != b.kind()) {
    // A map and a namespace with the same entries are equal.
    bool maps = (a.is_map() || a.is_namespace()) && (b.is_map() || b.is_namespace());
    if (!maps) return false;
  }
  switch (a.kind()) {
    case Value::Kind::Undefined:
    case Value::Kind::None: return true;
    case Value::Kind::String:
      if (same_cell(a, b)) return true;
      // The length check reads no bytes, so unequal lengths cost nothing against the meter.
      if (a.as_string().size() != b.as_string().size()) return false;
      return compare_text(a.as_string(), b.as_string(), m) == 0;
    case Value::Kind::List: {
      const auto& x = a.as_list();
      const auto& y = b.as_list();
      if (x.size() != y.size()) return false;
      if (&x == &y) return true;
      // Lists nested beyond the cap compare unequal rather than being read.
      if (depth >= Value::kMaxDataDepth) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (m) m->items(1);
        if (!equals_at(x[i], y[i], depth + 1, m)) return false;
      }
      return true;
    }
    case Value::Kind::Map:
    case Value::Kind::Namespace: {
      const Map& x = a.as_map();
      const Map& y = b.as_map();
      if (&x == &y) return true;
      // Each key of x is looked up in y, so entry order does not matter.
      if (x.size() != y.size() || depth >= Value::kMaxDataDepth) return false;
      for (const auto& [key, item] : x) {
        // The lookup hashes and compares the key.
        if (m) m->bytes(ReadMeter::kItemBytes + (key.is_string() ? key.as_string().size() : 0));
        const Value* other = y.find(key);
        if (!other || !equals_at(item, *other, depth + 1, m)) return false;
      }
      return true;
    }
    // Objects are equal only when they are the same object.
    case Value::Kind::Callable: return &a.as_object() == &b.as_object();
    default: return false;
  }
}

std::optional<int> compare_at(const Value& a, const Value& b, size_t depth, ReadMeter* m) {
  if (is_numeric(a) && is_numeric(b)) return compare_numbers(a, b);
  if (a.is_string() && b.is_string()) {
    if (same_cell(a, b)) return 0;
    return compare_text(a.as_string(), b.as_string(), m);
  }
  if (a.is_list() && b.is_list()) {
    const auto& x = a.as_list();
    const auto& y = b.as_list();
    if (depth >= Value::kMaxDataDepth) return std::nullopt;
    // The first pair of items that differ decides the order; if that pair is unordered (1 against
    // "a"), the whole comparison is unordered. A list that is a prefix of the other sorts first.
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
      if (m) m->items(1);
      if (equals_at(x[i], y[i], depth + 1, m)) continue;
      return compare_at(x[i], y[i], depth + 1, m);
    }
    return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
  }
  return std::nullopt;
}

}  // namespace

bool Value::equals(const Value& other) const { return equals_at(*this, other, 0, nullptr); }
std::optional<int> Value::compare(const Value& other) const { return compare_at(*this, other, 0, nullptr); }
bool equals_metered(const Value& a, const Value& b, ReadMeter& meter) { return equals_at(a, b, 0, &meter); }
std::optional<int> compare_metered(const Value& a, const Value& b, ReadMeter& meter) {
  return compare_at(a, b, 0, &meter);
}

// ---------------------------------------------------------------------------
// Map

namespace {
constexpr size_t kIndexFrom = 9;  // maps this large get a hash index of their string keys

inline size_t hash_key(std::string_view key) { return std::hash<std::string_view>{}(key); }
}  // namespace

Map::Map() = default;
Map::~Map() = default;
Map::Map(Map&& other) noexcept = default;
Map& Map::operator=(Map&& other) noexcept = default;
Map::Map(const Map& other) = default;
Map& Map::operator=(const Map& other) = default;

// The slot count is a power of two of at least 16 and at least twice the entries, so a mask
// replaces modulo and the table is at most half full; 9 entries give 32 slots.
void Map::rebuild_index() {
  size_t slots = 16;
  while (slots < entries_.size() * 2) slots *= 2;
  index_.assign(slots, 0);
  for (size_t i = 0; i < entries_.size(); ++i) index_entry(i);
}

// Linear probing stores position + 1 so that 0 can mark an empty slot; non-string keys are never
// indexed.
void Map::index_entry(size_t position) {
  const Value& key = entries_[position].first;
  if (!key.is_string()) return;
  size_t mask = index_.size() - 1;
  for (size_t slot = hash_key(key.as_string()) & mask;; slot = (slot + 1) & mask) {
    if (index_[slot] == 0) {
      index_[slot] = static_cast<uint32_t>(position + 1);
      return;
    }
  }
}

// Every indexed slot holds a string key, so as_string is valid; probing stops at the first empty
// slot. Without an index the entries are scanned in order.
const Value* Map::find(std::string_view key) const {
  if (!index_.empty()) {
    size_t mask = index_.size() - 1;
    for (size_t slot = hash_key(key) & mask;; slot = (slot + 1) & mask) {
      uint32_t at = index_[slot];
      if (at == 0) return nullptr;
      const Entry& e = entries_[at - 1];
      if (e.first.as_string() == key) return &e.second;
    }
  }
  for (const auto& [k, v] : entries_)
    if (k.is_string() && k.as_string() == key) return &v;
  return nullptr;
}

const Value* Map::find(const Value& key) const {
  // A string key takes the string path, so it never matches a non-string key; other keys are
  // scanned with equals.
  if (key.is_string()) return find(key.as_string());
  for (const auto& [k, v] : entries_)
    if (!k.is_string() && k.equals(key)) return &v;
  return nullptr;
}

void Map::append_new(Value key, Value value) {
  entries_.emplace_back(std::move(key), std::move(value));
  // The ninth entry builds the first index of 32 slots. After that, a rebuild happens when twice
  // the entry count passes the slot count: the 17th entry grows the table to 64.
  if (entries_.size() < kIndexFrom) return;
  if (entries_.size() * 2 > index_.size()) {
    rebuild_index();
  } else {
    index_entry(entries_.size() - 1);
  }
}

void Map::set(Value key, Value value) {
  if (const Value* existing = find(key)) {
    // The key and its position stay the same, so the index needs no change; const_cast is needed
    // because find returns a const pointer.
    const_cast<Value&>(*existing) = std::move(value);
    return;
  }
  append_new(std::move(key), std::move(value));
}

void Map::set(std::string_view key, Value value) {
  if (const Value* existing = find(key)) {
    const_cast<Value&>(*existing) = std::move(value);
    return;
  }
  append_new(Value::from_string(std::string(key)), std::move(value));
}

// ---------------------------------------------------------------------------
// Args

const Value* Args::get(size_t index, std::string_view name) const {
  // A positional argument wins over a keyword of the same name; keywords are searched only when a
  // name is given, and the first match is returned.
  if (index < positional.size()) return &positional[index];
  if (!name.empty()) {
    for (const auto& [k, v] : keywords)
      if (k == name) return &v;
  }
  return nullptr;
}

const Value* Args::get_present(size_t index, std::string_view name) const {
  const Value* v = get(index, name);
  // Treating none and undefined as absent lets callers fall back to their defaults.
  if (v && (v->is_none() || v->is_undefined())) return nullptr;
  return v;
}

std::optional<Fault> Args::check(size_t max_positional,
                                 std::initializer_list<std::string_view> names) const {
  if (positional.size() > max_positional) return Fault::make(FaultKind::TooManyArguments);
  for (const auto& [k, v] : keywords) {
    size_t pos = 0;
    bool known = false;
    for (std::string_view n : names) {
      if (n == k) {
        known = true;
        break;
      }
      ++pos;
    }
    if (!known) {
      return Fault::make(FaultKind::TooManyArguments, "unexpected keyword argument '" + std::string(k) + "'");
    }
    // names[i] belongs to position i: with check(1, {"a", "b"}), one positional argument plus
    // a=... is a duplicate, b=... passes, and c=... is unexpected.
    if (pos < positional.size()) {
      return Fault::make(FaultKind::TooManyArguments, "duplicate argument '" + std::string(k) + "'");
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Object

Object::~Object() = default;

Outcome<Value> Object::call(State&, const Args&) {
  // Objects that do not override call report that their type is not callable.
  return Fault::make(FaultKind::InvalidOperation, std::string(type_name()) + " is not callable");
}

// With no override, every attribute reads as undefined.
Value Object::attribute(std::string_view) const { return Value(); }

Outcome<Value> Object::call_method(State&, std::string_view name, const Args&) {
  return Fault::make(FaultKind::UnknownMethod, std::string(type_name()) + " has no method named " + std::string(name));
}

// Prints the type name in angle brackets unless a type overrides display.
std::string Object::display() const { return "<" + std::string(type_name()) + ">"; }

}  // namespace zelvo::template_::engine
