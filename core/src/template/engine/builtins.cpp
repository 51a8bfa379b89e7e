// Standard filters, tests, global functions and methods of the engine.
#include "template/engine/builtins.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "template/engine/value_cells.hpp"

namespace zelvo::template_::engine {

namespace {

// ---------------------------------------------------------------------------
// Text helpers

Fault invalid(std::string detail) { return Fault::make(FaultKind::InvalidOperation, std::move(detail)); }

// Decodes one UTF-8 scalar at `i` (invalid bytes decode as themselves).
uint32_t decode_utf8(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  if (c < 0x80) {
    ++i;
    return c;
  }
  if ((c & 0xE0) == 0xC0 && cont(1)) {
    uint32_t cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
    i += 2;
    return cp;
  }
  if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    uint32_t cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                  (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
    i += 3;
    return cp;
  }
  if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    uint32_t cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
                  ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) | (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
    i += 4;
    return cp;
  }
  ++i;
  return 0xDC00 | c;  // a lone byte, kept through a private mapping
}

void encode_utf8(uint32_t cp, std::string& out) {
  if ((cp & 0xFFFFFF00u) == 0xDC00u) {
    out += static_cast<char>(cp & 0xFF);
  } else if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::vector<uint32_t> to_chars(std::string_view s) {
  std::vector<uint32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(decode_utf8(s, i));
  return out;
}

std::string from_chars(const std::vector<uint32_t>& cps, size_t begin = 0, size_t end = SIZE_MAX) {
  std::string out;
  end = std::min(end, cps.size());
  for (size_t i = begin; i < end; ++i) encode_utf8(cps[i], out);
  return out;
}

// Case mapping for Latin, Greek and Cyrillic letters.
uint32_t to_upper_cp(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c < 0x80) return c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c == 0xFF) return 0x178;
  if (c == 0xB5) return 0x39C;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x131) return 'I';
    if (c == 0x17F) return 'S';
    bool odd_lower = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    bool even_lower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (odd_lower && (c & 1)) return c - 1;
    if (even_lower && !(c & 1)) return c - 1;
    return c;
  }
  if (c >= 0x3B1 && c <= 0x3C9) return c == 0x3C2 ? 0x3A3 : c - 32;
  if (c >= 0x3AC && c <= 0x3AF) return c == 0x3AC ? 0x386 : c - 37;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}

uint32_t to_lower_cp(uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0x80) return c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130) return 'i';
    bool odd_lower = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    bool even_lower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (odd_lower && !(c & 1)) return c + 1;
    if (even_lower && (c & 1)) return c + 1;
    return c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

bool is_upper_cp(uint32_t c) { return to_lower_cp(c) != c; }
bool is_lower_cp(uint32_t c) { return to_upper_cp(c) != c || c == 0xDF; }
bool is_cased(uint32_t c) { return is_upper_cp(c) || is_lower_cp(c); }
bool is_space_cp(uint32_t c) {
  return c == ' ' || (c >= 9 && c <= 13) || c == 0x1C || c == 0x1D || c == 0x1E || c == 0x1F || c == 0x85 ||
         c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}
bool is_alnum_cp(uint32_t c) {
  return (c >= '0' && c <= '9') || is_cased(c) || (c >= 0xAA && c != 0xD7 && c != 0xF7 && c < 0x2000 && !is_space_cp(c) && c >= 0xC0);
}

void append_upper(uint32_t c, std::string& out) {
  if (c == 0xDF) {
    out += "SS";
    return;
  }
  encode_utf8(to_upper_cp(c), out);
}

std::string upper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) append_upper(decode_utf8(s, i), out);
  return out;
}

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) encode_utf8(to_lower_cp(decode_utf8(s, i)), out);
  return out;
}

std::string capitalize(std::string_view s) {
  std::string out;
  bool first = true;
  for (size_t i = 0; i < s.size();) {
    uint32_t c = decode_utf8(s, i);
    if (first) {
      append_upper(c, out);
    } else {
      encode_utf8(to_lower_cp(c), out);
    }
    first = false;
  }
  return out;
}

// Python's str.title: a cased letter after an uncased character starts a word.
std::string title_method(std::string_view s) {
  std::string out;
  bool prev_cased = false;
  for (size_t i = 0; i < s.size();) {
    uint32_t c = decode_utf8(s, i);
    if (is_cased(c)) {
      if (prev_cased) {
        encode_utf8(to_lower_cp(c), out);
      } else {
        append_upper(c, out);
      }
      prev_cased = true;
    } else {
      encode_utf8(c, out);
      prev_cased = false;
    }
  }
  return out;
}

// The `title` filter: words start after whitespace, "-", "(", "{", "[", "<".
std::string title_filter(std::string_view s) {
  std::string out;
  bool word_start = true;
  for (size_t i = 0; i < s.size();) {
    uint32_t c = decode_utf8(s, i);
    bool sep = is_space_cp(c) || c == '-' || c == '(' || c == '{' || c == '[' || c == '<';
    if (sep) {
      encode_utf8(c, out);
      word_start = true;
    } else if (word_start) {
      append_upper(c, out);
      word_start = false;
    } else {
      encode_utf8(to_lower_cp(c), out);
    }
  }
  return out;
}

std::string_view strip_view(std::string_view s, std::string_view chars, bool left, bool right, bool by_space) {
  // Works on bytes for ASCII sets; a multi-byte set strips whole characters.
  auto cps = to_chars(s);
  auto set = to_chars(chars);
  auto strip_it = [&](uint32_t c) {
    return by_space ? is_space_cp(c) : std::find(set.begin(), set.end(), c) != set.end();
  };
  size_t b = 0, e = cps.size();
  if (left)
    while (b < e && strip_it(cps[b])) ++b;
  if (right)
    while (e > b && strip_it(cps[e - 1])) --e;
  // Map code point positions back to byte offsets.
  size_t byte_b = 0, byte_e = 0, idx = 0;
  for (size_t i = 0; i <= s.size(); ++idx) {
    if (idx == b) byte_b = i;
    if (idx == e) {
      byte_e = i;
      break;
    }
    if (i == s.size()) break;
    decode_utf8(s, i);
  }
  return s.substr(byte_b, byte_e - byte_b);
}

Value same_safety(std::string text, const Value& like) { return Value::from_string(std::move(text), like.is_safe()); }

// The text of a value for string filters (strings as they are).
// Displays larger than any string cap are cut here; the caller's own size
// check then refuses the result.
std::string text_of(const Value& v) {
  if (v.is_string()) return std::string(v.as_string());
  std::string out;
  append_display_limited(v, out, size_t{1} << 30);
  return out;
}

Value markup_escape(const Value& v) {
  if (v.is_string() && v.is_safe()) return v;
  std::string out;
  escape_html(v.is_string() ? v.as_string() : std::string_view(text_of(v)), out);
  return Value::safe_string(std::move(out));
}

std::optional<Fault> too_long(size_t bytes, State& s) {
  if (bytes > s.environment().options().max_value_bytes) return invalid("string too long");
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Argument helpers

Outcome<int64_t> int_arg(const Value* v, int64_t fallback, std::string_view what) {
  if (!v || v->is_none() || v->is_undefined()) return fallback;
  if (v->is_int() && v->int_is_unsigned()) return static_cast<int64_t>(INT64_MAX);
  if (v->is_int() || v->is_bool()) return *v->to_i64();
  if (v->is_float() && std::isfinite(v->as_float())) {
    double f = v->as_float();
    if (f > 9e18) return static_cast<int64_t>(INT64_MAX);
    if (f < -9e18) return static_cast<int64_t>(INT64_MIN);
    return static_cast<int64_t>(f);
  }
  return invalid(std::string(what) + " must be an integer, got " + std::string(v->kind_name()));
}

Outcome<std::string> str_arg(const Value* v, std::string fallback, std::string_view what) {
  if (!v || v->is_none() || v->is_undefined()) return fallback;
  if (v->is_string()) return std::string(v->as_string());
  return invalid(std::string(what) + " must be a string, got " + std::string(v->kind_name()));
}

bool bool_arg(const Value* v, bool fallback) {
  if (!v || v->is_undefined()) return fallback;
  return v->truthy();
}

#define ZELVO_TRY(var, expr)         \
  auto var##_r = (expr);             \
  if (!var##_r.ok()) return std::move(var##_r.fault()); \
  auto var = std::move(var##_r).value()

#define ZELVO_CHECK(max_pos, ...)                                   \
  if (auto arity_fault = args.check(max_pos, {__VA_ARGS__})) return *arity_fault

// ---------------------------------------------------------------------------
// Sorting and attribute keys

Value fold_case(const Value& v, bool case_sensitive) {
  if (!case_sensitive && v.is_string()) return Value::from_string(lower(v.as_string()));
  return v;
}

// Keys from an attribute spec: "a.b" or "a,b" (several keys).
std::vector<std::string> split_attributes(std::string_view spec) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = spec.find(',', start);
    std::string part(spec.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    auto b = part.find_first_not_of(' ');
    auto e = part.find_last_not_of(' ');
    out.push_back(b == std::string::npos ? std::string() : part.substr(b, e - b + 1));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

Outcome<int> ordered(const Value& a, const Value& b) {
  if (a.equals(b)) return 0;
  auto c = a.compare(b);
  if (!c) {
    if (a.is_none() && b.is_none()) return 0;
    return invalid("cannot compare " + std::string(a.kind_name()) + " with " + std::string(b.kind_name()));
  }
  return *c;
}

// Stable sort by a key function; the first comparison fault is returned.
Outcome<std::vector<Value>> sort_values(std::vector<Value> items, const std::function<Value(const Value&)>& key,
                                        bool reverse) {
  std::vector<std::pair<Value, Value>> keyed;
  keyed.reserve(items.size());
  for (Value& v : items) keyed.emplace_back(key(v), std::move(v));
  std::optional<Fault> fault;
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& x, const auto& y) {
    if (fault) return false;
    auto c = ordered(x.first, y.first);
    if (!c.ok()) {
      fault = c.fault();
      return false;
    }
    return reverse ? c.value() > 0 : c.value() < 0;
  });
  if (fault) return *fault;
  std::vector<Value> out;
  out.reserve(keyed.size());
  for (auto& kv : keyed) out.push_back(std::move(kv.second));
  return out;
}

// A tuple with named fields (the groups of `groupby`): unpacks like a list
// and reads its fields as attributes.
class NamedTuple final : public Object {
 public:
  NamedTuple(std::vector<std::string> names, std::vector<Value> items)
      : names(std::move(names)), items(std::move(items)) {}
  std::string_view type_name() const override { return "tuple"; }
  bool is_callable() const override { return false; }
  Value attribute(std::string_view name) const override {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return items[i];
    return Value();
  }
  std::string display() const override { return Value::from_list(items).to_display(); }
  std::vector<std::string> names;
  std::vector<Value> items;
};

class Cycler final : public Object {
 public:
  explicit Cycler(std::vector<Value> items) : items_(std::move(items)) {}
  std::string_view type_name() const override { return "cycler"; }
  bool is_callable() const override { return false; }
  Value attribute(std::string_view name) const override {
    if (name == "current") return items_.empty() ? Value() : items_[pos_];
    return Value();
  }
  Outcome<Value> call_method(State& state, std::string_view name, const Args& args) override {
    if (name == "next") {
      if (auto f = args.check(0, {})) return *f;
      if (items_.empty()) return Value();
      Value v = items_[pos_];
      pos_ = (pos_ + 1) % items_.size();
      return v;
    }
    if (name == "reset") {
      pos_ = 0;
      return Value::none();
    }
    return Object::call_method(state, name, args);
  }

 private:
  std::vector<Value> items_;
  size_t pos_ = 0;
};

class Joiner final : public Object {
 public:
  explicit Joiner(Value sep) : sep_(std::move(sep)) {}
  std::string_view type_name() const override { return "joiner"; }
  Outcome<Value> call(State&, const Args& args) override {
    if (auto f = args.check(0, {})) return *f;
    if (!used_) {
      used_ = true;
      return Value::from_string("");
    }
    return sep_;
  }

 private:
  Value sep_;
  bool used_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers

Value get_attr(const Value& obj, std::string_view name) {
  switch (obj.kind()) {
    case Value::Kind::Map:
    case Value::Kind::Namespace:
      if (const Value* v = obj.as_map().find(name)) return *v;
      return Value();
    case Value::Kind::Callable: return obj.as_object().attribute(name);
    default: return Value();
  }
}

Value get_item(const Value& obj, const Value& key) {
  switch (obj.kind()) {
    case Value::Kind::List: {
      if (!key.is_int() && !key.is_bool()) return Value();
      auto i = key.to_i64();
      if (!i) return Value();
      int64_t n = static_cast<int64_t>(obj.as_list().size());
      int64_t idx = *i < 0 ? *i + n : *i;
      if (idx < 0 || idx >= n) return Value();
      return obj.as_list()[static_cast<size_t>(idx)];
    }
    case Value::Kind::String: {
      if (!key.is_int()) return Value();
      auto i = key.to_i64();
      if (!i) return Value();
      auto cps = to_chars(obj.as_string());
      int64_t n = static_cast<int64_t>(cps.size());
      int64_t idx = *i < 0 ? *i + n : *i;
      if (idx < 0 || idx >= n) return Value();
      std::string out;
      encode_utf8(cps[static_cast<size_t>(idx)], out);
      return Value::from_string(std::move(out));
    }
    case Value::Kind::Map:
    case Value::Kind::Namespace:
      if (const Value* v = obj.as_map().find(key)) return *v;
      return Value();
    case Value::Kind::Callable: {
      if (auto* t = dynamic_cast<NamedTuple*>(&obj.as_object())) {
        return get_item(Value::from_list(t->items), key);
      }
      if (key.is_string()) return obj.as_object().attribute(key.as_string());
      return Value();
    }
    default: return Value();
  }
}

Value get_path(const Value& obj, std::string_view path) {
  Value cur = obj;
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    std::string_view part = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    int64_t index = 0;
    auto r = std::from_chars(part.data(), part.data() + part.size(), index);
    Value next;
    if (!part.empty() && r.ec == std::errc() && r.ptr == part.data() + part.size()) {
      next = get_item(cur, Value::from_int(index));
      if (next.is_undefined()) next = get_attr(cur, part);
    } else {
      next = get_attr(cur, part);
    }
    cur = std::move(next);
    if (dot == std::string_view::npos || cur.is_undefined()) return cur;
    start = dot + 1;
  }
}

Outcome<std::vector<Value>> iterate(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Undefined: return std::vector<Value>{};
    case Value::Kind::List: return v.as_list();
    case Value::Kind::Map:
    case Value::Kind::Namespace: {
      std::vector<Value> keys;
      keys.reserve(v.as_map().size());
      for (const auto& [k, x] : v.as_map()) keys.push_back(k);
      return keys;
    }
    case Value::Kind::String: {
      std::vector<Value> chars;
      std::string_view s = v.as_string();
      for (size_t i = 0; i < s.size();) {
        size_t start = i;
        decode_utf8(s, i);
        chars.push_back(Value::from_string(std::string(s.substr(start, i - start)), v.is_safe()));
      }
      return chars;
    }
    case Value::Kind::Callable:
      if (auto* t = dynamic_cast<NamedTuple*>(&v.as_object())) return t->items;
      [[fallthrough]];
    default: return invalid(std::string(v.kind_name()) + " is not iterable");
  }
}

std::string escaped_text(const Value& v) {
  if (v.is_string() && v.is_safe()) return std::string(v.as_string());
  std::string out;
  escape_html(v.is_string() ? v.as_string() : std::string_view(text_of(v)), out);
  return out;
}

Value join_strings(const Value& a, const Value& b, bool markup) {
  if (markup && (a.is_safe() || b.is_safe())) return Value::safe_string(escaped_text(a) + escaped_text(b));
  std::string out;
  out.reserve(a.as_string().size() + b.as_string().size());
  out += a.as_string();
  out += b.as_string();
  return Value::from_string(std::move(out));
}

// ---------------------------------------------------------------------------
// printf-style formatting

namespace {

std::string python_repr(const Value& v) {
  if (v.is_string()) {
    std::string s = "'";
    for (char c : v.as_string()) {
      if (c == '\'' || c == '\\') s += '\\';
      s += c;
    }
    return s + "'";
  }
  return v.to_display();
}

Outcome<std::string> format_one(const Value& v, std::string_view flags, int width, int precision, char conv) {
  std::string body;
  bool numeric = false;
  bool negative = false;
  switch (conv) {
    case 's': body = text_of(v); break;
    case 'r': body = python_repr(v); break;
    case 'd':
    case 'i':
    case 'u': {
      if (!v.is_number() && !v.is_bool()) return invalid("%d format: a number is required, not " + std::string(v.kind_name()));
      if (v.is_float()) {
        double f = std::trunc(v.as_float());
        if (!std::isfinite(f)) return invalid("cannot convert float infinity or nan to integer");
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.0f", std::fabs(f));
        body = buf;
        negative = f < 0;
      } else if (v.is_int() && v.int_is_unsigned()) {
        body = std::to_string(v.as_u64());
      } else {
        int64_t i = *v.to_i64();
        negative = i < 0;
        body = std::to_string(i < 0 ? -static_cast<uint64_t>(i) : static_cast<uint64_t>(i));
      }
      numeric = true;
      break;
    }
    case 'x':
    case 'X':
    case 'o': {
      if (!v.is_int() && !v.is_bool()) return invalid(std::string("%") + conv + " format: an integer is required");
      uint64_t mag;
      if (v.is_int() && v.int_is_unsigned()) {
        mag = v.as_u64();
      } else {
        int64_t i = *v.to_i64();
        negative = i < 0;
        mag = i < 0 ? -static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
      }
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, mag, conv == 'o' ? 8 : 16);
      body.assign(buf, r.ptr);
      if (conv == 'X') body = upper(body);
      if (flags.find('#') != std::string_view::npos) body = (conv == 'o' ? "0o" : (conv == 'x' ? "0x" : "0X")) + body;
      numeric = true;
      break;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      auto f = v.to_f64();
      if (!f) return invalid(std::string("%") + conv + " format: a real number is required, not " + std::string(v.kind_name()));
      double x = *f;
      negative = std::signbit(x) && !std::isnan(x);
      char spec[8] = {'%', '.', '*', conv, 0};
      int prec = precision < 0 ? 6 : std::min(precision, 300);
      int needed = std::snprintf(nullptr, 0, spec, prec, std::fabs(x));
      std::string buf(static_cast<size_t>(needed) + 1, '\0');
      std::snprintf(buf.data(), buf.size(), spec, prec, std::fabs(x));
      buf.resize(static_cast<size_t>(needed));
      body = buf;
      numeric = true;
      break;
    }
    case 'c': {
      if (v.is_string()) {
        body = std::string(v.as_string());
      } else if (auto i = v.to_i64(); i && *i >= 0 && *i <= 0x10FFFF) {
        encode_utf8(static_cast<uint32_t>(*i), body);
      } else {
        return invalid("%c requires an integer or a character");
      }
      break;
    }
    default: return invalid(std::string("unsupported format character '") + conv + "'");
  }
  if (!numeric && precision >= 0 && (conv == 's' || conv == 'r')) {
    auto cps = to_chars(body);
    if (cps.size() > static_cast<size_t>(precision)) body = from_chars(cps, 0, static_cast<size_t>(precision));
  }
  std::string sign;
  if (numeric) {
    if (negative) sign = "-";
    else if (flags.find('+') != std::string_view::npos) sign = "+";
    else if (flags.find(' ') != std::string_view::npos) sign = " ";
  }
  size_t len = utf8_length(sign) + utf8_length(body);
  size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  if (len >= w) return sign + body;
  size_t pad = w - len;
  if (flags.find('-') != std::string_view::npos) return sign + body + std::string(pad, ' ');
  if (numeric && flags.find('0') != std::string_view::npos) return sign + std::string(pad, '0') + body;
  return std::string(pad, ' ') + sign + body;
}

}  // namespace

Outcome<Value> format_percent(std::string_view fmt, const Value& args, bool safe, size_t max_bytes) {
  std::vector<Value> positional;
  const Map* named = nullptr;
  if (args.is_list()) {
    positional = args.as_list();
  } else if (args.is_map()) {
    named = &args.as_map();
    positional.push_back(args);
  } else {
    positional.push_back(args);
  }
  auto prep = [&](const Value& v) { return safe && !(v.is_string() && v.is_safe()) ? markup_escape(v) : v; };
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out += fmt[i];
      continue;
    }
    if (++i >= fmt.size()) return invalid("incomplete format");
    if (fmt[i] == '%') {
      out += '%';
      continue;
    }
    const Value* source = nullptr;
    Value keyed;
    if (fmt[i] == '(') {
      size_t close = fmt.find(')', i);
      if (close == std::string_view::npos) return invalid("incomplete format key");
      if (!named) return invalid("format requires a mapping");
      const Value* found = named->find(fmt.substr(i + 1, close - i - 1));
      if (!found) return invalid("format key '" + std::string(fmt.substr(i + 1, close - i - 1)) + "' not found");
      keyed = *found;
      source = &keyed;
      i = close + 1;
    }
    size_t flag_start = i;
    while (i < fmt.size() && std::strchr("-+ #0", fmt[i]) && fmt[i] != '\0') ++i;
    std::string_view flags = fmt.substr(flag_start, i - flag_start);
    int width = 0, precision = -1;
    auto read_number = [&](int& target) {
      if (i < fmt.size() && fmt[i] == '*') {
        if (next >= positional.size()) return false;
        target = static_cast<int>(std::clamp<int64_t>(positional[next++].to_i64().value_or(0), -100000, 100000));
        ++i;
        return true;
      }
      int64_t n = 0;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        n = std::min<int64_t>(n * 10 + (fmt[i] - '0'), 100000000);
        ++i;
      }
      target = static_cast<int>(n);
      return true;
    };
    if (!read_number(width)) return invalid("not enough arguments for format string");
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      if (!read_number(precision)) return invalid("not enough arguments for format string");
    }
    while (i < fmt.size() && (fmt[i] == 'l' || fmt[i] == 'h' || fmt[i] == 'L')) ++i;
    if (i >= fmt.size()) return invalid("incomplete format");
    if (static_cast<size_t>(std::max(width, 0)) > max_bytes) return invalid("string too long");
    if (!source) {
      if (next >= positional.size()) return invalid("not enough arguments for format string");
      source = &positional[next++];
    }
    ZELVO_TRY(piece, format_one(prep(*source), flags, width, precision, fmt[i]));
    out += piece;
    if (out.size() > max_bytes) return invalid("string too long");
  }
  if (!named && next < positional.size()) return invalid("not all arguments converted during string formatting");
  return Value::from_string(std::move(out), safe);
}

namespace {

// Inserts `sep` between groups of three digits of the integer part of a
// plain decimal text ("1234567.5" → "1,234,567.5").
std::string group_digits(const std::string& text, char sep) {
  size_t end = text.find_first_not_of("0123456789");
  if (end == std::string::npos) end = text.size();
  std::string out;
  for (size_t i = 0; i < end; ++i) {
    if (i > 0 && (end - i) % 3 == 0) out += sep;
    out += text[i];
  }
  out.append(text, end, std::string::npos);
  return out;
}

// One "{:spec}" field: [[fill]align][sign][#][0][width][,|_][.precision][type].
Outcome<std::string> format_spec(const Value& v, std::string_view spec) {
  size_t k = 0;
  std::string fill = " ";
  char align = 0;
  auto is_align = [](char c) { return c == '<' || c == '>' || c == '^' || c == '='; };
  if (spec.size() >= 2 && is_align(spec[1]) && !is_align(spec[0])) {
    fill = std::string(1, spec[0]);
    align = spec[1];
    k = 2;
  } else if (!spec.empty() && is_align(spec[0])) {
    align = spec[0];
    k = 1;
  }
  char sign = '-';
  if (k < spec.size() && (spec[k] == '+' || spec[k] == '-' || spec[k] == ' ')) sign = spec[k++];
  bool alt = false;
  if (k < spec.size() && spec[k] == '#') {
    alt = true;
    ++k;
  }
  if (k < spec.size() && spec[k] == '0') {
    if (!align) {
      fill = "0";
      align = '=';
    }
    ++k;
  }
  int width = 0;
  while (k < spec.size() && spec[k] >= '0' && spec[k] <= '9') width = std::min(width * 10 + (spec[k++] - '0'), 100000);
  char group = 0;
  if (k < spec.size() && (spec[k] == ',' || spec[k] == '_')) group = spec[k++];
  int precision = -1;
  if (k < spec.size() && spec[k] == '.') {
    ++k;
    precision = 0;
    while (k < spec.size() && spec[k] >= '0' && spec[k] <= '9') precision = std::min(precision * 10 + (spec[k++] - '0'), 300);
  }
  char type = k < spec.size() ? spec[k++] : 0;
  if (k != spec.size()) return invalid("invalid format specifier '" + std::string(spec) + "'");

  std::string body, prefix;
  bool numeric = v.is_number() || v.is_bool();
  bool negative = false;
  if (!numeric || type == 's') {
    if (type != 0 && type != 's') return invalid("unknown format code '" + std::string(1, type) + "' for " + std::string(v.kind_name()));
    auto cps = to_chars(text_of(v));
    if (precision >= 0 && cps.size() > static_cast<size_t>(precision)) cps.resize(static_cast<size_t>(precision));
    body = from_chars(cps);
    numeric = false;
  } else if ((v.is_int() || v.is_bool()) && (type == 0 || std::strchr("dnboxXc", type))) {
    if (precision >= 0) return invalid("precision not allowed in integer format specifier");
    __int128 n = v.is_bool() ? v.as_bool() : (v.int_is_unsigned() ? static_cast<__int128>(v.as_u64()) : v.as_i64());
    negative = n < 0;
    unsigned __int128 mag = negative ? static_cast<unsigned __int128>(-n) : static_cast<unsigned __int128>(n);
    int base = type == 'b' ? 2 : type == 'o' ? 8 : (type == 'x' || type == 'X') ? 16 : 10;
    if (type == 'c') {
      encode_utf8(static_cast<uint32_t>(std::min<unsigned __int128>(mag, 0x10FFFF)), body);
    } else {
      do {
        body.insert(body.begin(), "0123456789abcdef"[static_cast<int>(mag % base)]);
        mag /= base;
      } while (mag);
      if (type == 'X') body = upper(body);
      if (alt && base != 10) prefix = base == 2 ? "0b" : base == 8 ? "0o" : (type == 'X' ? "0X" : "0x");
      if (group && base == 10) body = group_digits(body, group);
    }
  } else {
    double x = *v.to_f64();
    negative = std::signbit(x) && !std::isnan(x);
    double mag = std::fabs(x);
    char conv = type ? type : 'g';
    if (!std::strchr("eEfFgG%", conv)) return invalid("unknown format code '" + std::string(1, type) + "' for float");
    if (type == 0 && precision < 0) {
      std::string repr;
      append_float(mag, repr);
      body = repr;
    } else {
      if (conv == '%') mag *= 100;
      char fmt[8] = {'%', '.', '*', conv == '%' ? 'f' : conv, 0};
      int prec = precision < 0 ? 6 : precision;
      int needed = std::snprintf(nullptr, 0, fmt, prec, mag);
      body.assign(static_cast<size_t>(needed) + 1, '\0');
      std::snprintf(body.data(), body.size(), fmt, prec, mag);
      body.resize(static_cast<size_t>(needed));
      if (alt && body.find('.') == std::string::npos && std::strchr("fF%", conv)) body += '.';
      if (conv == '%') body += '%';
    }
    if (group) body = group_digits(body, group);
  }
  std::string sign_text;
  if (numeric) {
    if (negative) sign_text = "-";
    else if (sign == '+') sign_text = "+";
    else if (sign == ' ') sign_text = " ";
  }
  if (!align) align = numeric ? '>' : '<';
  size_t len = utf8_length(sign_text) + utf8_length(prefix) + utf8_length(body);
  size_t pad = static_cast<size_t>(width) > len ? static_cast<size_t>(width) - len : 0;
  auto repeat = [&](size_t n) {
    std::string r;
    for (size_t i = 0; i < n; ++i) r += fill;
    return r;
  };
  switch (align) {
    case '<': return sign_text + prefix + body + repeat(pad);
    case '^': return repeat(pad / 2) + sign_text + prefix + body + repeat(pad - pad / 2);
    case '=': return sign_text + prefix + repeat(pad) + body;
    default: return repeat(pad) + sign_text + prefix + body;
  }
}

// str.format with "{}", "{0}" and "{name}" fields and "{{" / "}}".
Outcome<Value> format_braces(const Value& self, const Args& args, size_t max_bytes) {
  std::string_view fmt = self.as_string();
  std::string out;
  size_t auto_index = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c == '}') {
      if (i + 1 < fmt.size() && fmt[i + 1] == '}') ++i;
      out += '}';
      continue;
    }
    if (c != '{') {
      out += c;
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == '{') {
      out += '{';
      ++i;
      continue;
    }
    size_t close = fmt.find('}', i);
    if (close == std::string_view::npos) return invalid("single '{' encountered in format string");
    std::string_view field = fmt.substr(i + 1, close - i - 1);
    std::string_view spec;
    if (size_t colon = field.find(':'); colon != std::string_view::npos) {
      spec = field.substr(colon + 1);
      field = field.substr(0, colon);
    }
    const Value* v = nullptr;
    if (field.empty()) {
      v = auto_index < args.positional.size() ? &args.positional[auto_index] : nullptr;
      ++auto_index;
    } else if (field[0] >= '0' && field[0] <= '9') {
      size_t idx = 0;
      std::from_chars(field.data(), field.data() + field.size(), idx);
      v = idx < args.positional.size() ? &args.positional[idx] : nullptr;
    } else {
      v = args.get(SIZE_MAX, field);
    }
    if (!v) return invalid("format field '" + std::string(field) + "' has no argument");
    Value shown = self.is_safe() ? markup_escape(*v) : *v;
    if (!spec.empty()) {
      ZELVO_TRY(piece, format_spec(shown, spec));
      out += piece;
    } else {
      out += text_of(shown);
    }
    if (out.size() > max_bytes) return invalid("string too long");
    i = close;
  }
  return Value::from_string(std::move(out), self.is_safe());
}

Outcome<Value> split_method(std::string_view s, const Args& args) {
  ZELVO_CHECK(2, "sep", "maxsplit");
  ZELVO_TRY(maxsplit, int_arg(args.get(1, "maxsplit"), -1, "maxsplit"));
  const Value* sep_v = args.get_present(0, "sep");
  std::vector<Value> parts;
  if (!sep_v) {
    auto cps = to_chars(s);
    size_t i = 0;
    int64_t splits = 0;
    while (i < cps.size()) {
      while (i < cps.size() && is_space_cp(cps[i])) ++i;
      if (i >= cps.size()) break;
      if (maxsplit >= 0 && splits >= maxsplit) {
        size_t e = cps.size();
        while (e > i && is_space_cp(cps[e - 1])) --e;
        parts.push_back(Value::from_string(from_chars(cps, i, e)));
        break;
      }
      size_t j = i;
      while (j < cps.size() && !is_space_cp(cps[j])) ++j;
      parts.push_back(Value::from_string(from_chars(cps, i, j)));
      ++splits;
      i = j;
    }
    return Value::from_list(std::move(parts));
  }
  if (!sep_v->is_string()) return invalid("split separator must be a string");
  std::string_view sep = sep_v->as_string();
  if (sep.empty()) return invalid("empty separator");
  size_t start = 0;
  int64_t splits = 0;
  while (true) {
    size_t pos = (maxsplit >= 0 && splits >= maxsplit) ? std::string_view::npos : s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(Value::from_string(std::string(s.substr(start))));
      break;
    }
    parts.push_back(Value::from_string(std::string(s.substr(start, pos - start))));
    start = pos + sep.size();
    ++splits;
  }
  return Value::from_list(std::move(parts));
}

Outcome<Value> replace_text(State& state, const Value& input, const Value* old_v, const Value* new_v,
                            const Value* count_v) {
  if (!old_v || !new_v) return Fault::make(FaultKind::MissingArgument, "replace needs the old and new text");
  ZELVO_TRY(count, int_arg(count_v, -1, "count"));
  std::string s = text_of(input);
  std::string old_s = input.is_safe() ? escaped_text(*old_v) : text_of(*old_v);
  std::string new_s = input.is_safe() ? escaped_text(*new_v) : text_of(*new_v);
  std::string out;
  size_t start = 0;
  int64_t done = 0;
  if (old_s.empty()) {
    // Inserts the new text between characters, as Python does.
    auto cps = to_chars(s);
    for (size_t i = 0; i <= cps.size(); ++i) {
      if (count < 0 || done < count) {
        out += new_s;
        ++done;
      }
      if (i < cps.size()) encode_utf8(cps[i], out);
      if (auto f = too_long(out.size(), state)) return *f;
    }
    return same_safety(std::move(out), input);
  }
  while (count < 0 || done < count) {
    size_t pos = s.find(old_s, start);
    if (pos == std::string::npos) break;
    out.append(s, start, pos - start);
    out += new_s;
    start = pos + old_s.size();
    ++done;
    if (auto f = too_long(out.size(), state)) return *f;
  }
  out.append(s, start, std::string::npos);
  return same_safety(std::move(out), input);
}

Outcome<Value> strip_method(const Value& self, const Args& args, bool left, bool right) {
  ZELVO_CHECK(1, "chars");
  const Value* chars = args.get_present(0, "chars");
  if (chars && !chars->is_string()) return invalid("strip characters must be a string");
  std::string_view r = strip_view(self.as_string(), chars ? chars->as_string() : "", left, right, !chars);
  return same_safety(std::string(r), self);
}

Outcome<bool> affix_test(std::string_view s, const Value* arg, bool prefix) {
  if (!arg) return Fault::make(FaultKind::MissingArgument);
  auto one = [&](const Value& v) -> Outcome<bool> {
    if (!v.is_string()) return invalid("affix must be a string");
    std::string_view a = v.as_string();
    if (a.size() > s.size()) return false;
    return prefix ? s.substr(0, a.size()) == a : s.substr(s.size() - a.size()) == a;
  };
  if (arg->is_list()) {
    for (const Value& v : arg->as_list()) {
      ZELVO_TRY(hit, one(v));
      if (hit) return true;
    }
    return false;
  }
  return one(*arg);
}

}  // namespace

Outcome<Value> call_builtin_method(State& state, const Value& obj, std::string_view name, const Args& args) {
  if (obj.is_map()) {
    const Map& m = obj.as_map();
    if (name == "items") {
      ZELVO_CHECK(0);
      std::vector<Value> out;
      out.reserve(m.size());
      for (const auto& [k, v] : m) out.push_back(Value::from_list({k, v}));
      return Value::from_list(std::move(out));
    }
    if (name == "keys" || name == "values") {
      ZELVO_CHECK(0);
      std::vector<Value> out;
      out.reserve(m.size());
      for (const auto& [k, v] : m) out.push_back(name == "keys" ? k : v);
      return Value::from_list(std::move(out));
    }
    if (name == "get") {
      ZELVO_CHECK(2, "key", "default");
      const Value* key = args.get(0, "key");
      if (!key) return Fault::make(FaultKind::MissingArgument, "get needs a key");
      if (const Value* v = m.find(*key)) return *v;
      const Value* d = args.get(1, "default");
      return d ? *d : Value::none();
    }
  }
  if (obj.is_string()) {
    std::string_view s = obj.as_string();
    if (name == "upper") {
      ZELVO_CHECK(0);
      return same_safety(upper(s), obj);
    }
    if (name == "lower") {
      ZELVO_CHECK(0);
      return same_safety(lower(s), obj);
    }
    if (name == "title") {
      ZELVO_CHECK(0);
      return same_safety(title_method(s), obj);
    }
    if (name == "capitalize") {
      ZELVO_CHECK(0);
      return same_safety(capitalize(s), obj);
    }
    if (name == "strip") return strip_method(obj, args, true, true);
    if (name == "lstrip") return strip_method(obj, args, true, false);
    if (name == "rstrip") return strip_method(obj, args, false, true);
    if (name == "startswith" || name == "endswith") {
      ZELVO_CHECK(1, "prefix");
      ZELVO_TRY(hit, affix_test(s, args.get(0, ""), name == "startswith"));
      return Value::from_bool(hit);
    }
    if (name == "split") return split_method(s, args);
    if (name == "replace") {
      ZELVO_CHECK(3, "old", "new", "count");
      return replace_text(state, obj, args.get(0, "old"), args.get(1, "new"), args.get(2, "count"));
    }
    if (name == "format") return format_braces(obj, args, state.environment().options().max_value_bytes);
  }
  return Fault::make(FaultKind::UnknownMethod,
                     std::string(obj.kind_name()) + " has no method named " + std::string(name));
}

// ---------------------------------------------------------------------------
// Filters

namespace {

using FilterFn = Outcome<Value> (*)(State&, const Value&, const Args&);

Outcome<std::vector<Value>> items_of(const Value& v) { return iterate(v); }

Outcome<Value> f_abs(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(0);
  if (v.is_float()) return Value::from_float(std::fabs(v.as_float()));
  if (v.is_bool()) return Value::from_int(v.as_bool());
  if (v.is_int()) {
    if (v.int_is_unsigned() || v.as_i64() >= 0) return v;
    return Value::from_uint(-static_cast<uint64_t>(v.as_i64()));
  }
  return invalid("abs needs a number, got " + std::string(v.kind_name()));
}

Outcome<Value> f_attr(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(1, "name");
  const Value* name = args.get(0, "name");
  if (!name) return Fault::make(FaultKind::MissingArgument, "attr needs a name");
  if (!name->is_string()) return invalid("attribute name must be a string");
  return get_attr(v, name->as_string());
}

Outcome<Value> f_batch(State& state, const Value& v, const Args& args) {
  ZELVO_CHECK(2, "linecount", "fill_with");
  ZELVO_TRY(n, int_arg(args.get(0, "linecount"), 0, "linecount"));
  if (n <= 0) return invalid("batch size must be positive");
  if (static_cast<uint64_t>(n) > state.environment().options().max_list_items) return invalid("list too long");
  const Value* fill = args.get_present(1, "fill_with");
  ZELVO_TRY(items, items_of(v));
  std::vector<Value> out, cur;
  for (Value& item : items) {
    cur.push_back(std::move(item));
    if (static_cast<int64_t>(cur.size()) == n) {
      out.push_back(Value::from_list(std::move(cur)));
      cur.clear();
    }
  }
  if (!cur.empty()) {
    if (fill)
      while (static_cast<int64_t>(cur.size()) < n) cur.push_back(*fill);
    out.push_back(Value::from_list(std::move(cur)));
  }
  return Value::from_list(std::move(out));
}

Outcome<Value> f_capitalize(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(0);
  return same_safety(capitalize(text_of(v)), v);
}

Outcome<Value> f_center(State& state, const Value& v, const Args& args) {
  ZELVO_CHECK(1, "width");
  ZELVO_TRY(width, int_arg(args.get(0, "width"), 80, "width"));
  std::string s = text_of(v);
  int64_t len = static_cast<int64_t>(utf8_length(s));
  if (width <= len) return same_safety(std::move(s), v);
  if (auto f = too_long(static_cast<size_t>(width), state)) return *f;
  int64_t marg = width - len;
  int64_t left = marg / 2 + (marg & width & 1);
  std::string out(static_cast<size_t>(left), ' ');
  out += s;
  out.append(static_cast<size_t>(marg - left), ' ');
  return same_safety(std::move(out), v);
}

Outcome<Value> f_length(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(0);
  if (v.is_undefined()) return Value::from_int(0);
  auto n = v.length();
  if (!n) return invalid(std::string(v.kind_name()) + " has no length");
  return Value::from_int(static_cast<int64_t>(*n));
}

Outcome<Value> f_default(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(2, "default_value", "boolean");
  const Value* d = args.get(0, "default_value");
  bool boolean = bool_arg(args.get(1, "boolean"), false);
  if (v.is_undefined() || (boolean && !v.truthy())) return d ? *d : Value::from_string("");
  return v;
}

Outcome<Value> f_dictsort(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(3, "case_sensitive", "by", "reverse");
  bool cs = bool_arg(args.get(0, "case_sensitive"), false);
  ZELVO_TRY(by, str_arg(args.get(1, "by"), "key", "by"));
  bool reverse = bool_arg(args.get(2, "reverse"), false);
  if (!v.is_map() && !v.is_namespace()) return invalid("dictsort needs a mapping");
  if (by != "key" && by != "value") return invalid("you can only sort by either 'key' or 'value'");
  std::vector<Value> pairs;
  for (const auto& [k, x] : v.as_map()) pairs.push_back(Value::from_list({k, x}));
  size_t idx = by == "key" ? 0 : 1;
  ZELVO_TRY(sorted, sort_values(std::move(pairs), [&](const Value& p) { return fold_case(p.as_list()[idx], cs); }, reverse));
  return Value::from_list(std::move(sorted));
}

Outcome<Value> f_escape(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(0);
  return markup_escape(v);
}

Outcome<Value> f_first(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(0);
  if (v.is_list()) return v.as_list().empty() ? Value() : v.as_list().front();
  ZELVO_TRY(items, items_of(v));
  return items.empty() ? Value() : items.front();
}

Outcome<Value> f_last(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(0);
  if (v.is_list()) return v.as_list().empty() ? Value() : v.as_list().back();
  if (v.is_map() || v.is_namespace()) return invalid("cannot take the last item of a mapping");
  ZELVO_TRY(items, items_of(v));
  return items.empty() ? Value() : items.back();
}

std::optional<double> parse_float_text(std::string_view s) {
  auto b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string_view::npos) return std::nullopt;
  auto e = s.find_last_not_of(" \t\n\r\f\v");
  s = s.substr(b, e - b + 1);
  std::string t;
  for (char c : s)
    if (c != '_') t += c;
  std::string low = lower(t);
  if (low == "inf" || low == "+inf" || low == "infinity" || low == "+infinity") return HUGE_VAL;
  if (low == "-inf" || low == "-infinity") return -HUGE_VAL;
  if (low == "nan" || low == "+nan" || low == "-nan") return std::nan("");
  std::string_view tv = t;
  if (!tv.empty() && tv[0] == '+') tv.remove_prefix(1);
  double d = 0;
  auto r = std::from_chars(tv.data(), tv.data() + tv.size(), d);
  if (r.ptr != tv.data() + tv.size() || tv.empty()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    if (std::fabs(d) < 1) return d;  // underflow keeps the tiny value
    return d < 0 ? -HUGE_VAL : HUGE_VAL;
  }
  if (r.ec != std::errc()) return std::nullopt;
  return d;
}

Outcome<Value> f_float(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(1, "default");
  const Value* d = args.get(0, "default");
  Value fallback = d ? *d : Value::from_float(0.0);
  if (v.is_float()) return v;
  if (v.is_int() || v.is_bool()) return Value::from_float(*v.to_f64());
  if (v.is_string()) {
    if (auto f = parse_float_text(v.as_string())) return Value::from_float(*f);
  }
  return fallback;
}

Outcome<Value> f_int(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(2, "default", "base");
  const Value* d = args.get(0, "default");
  Value fallback = d ? *d : Value::from_int(0);
  ZELVO_TRY(base, int_arg(args.get(1, "base"), 10, "base"));
  if (v.is_int()) return v;
  if (v.is_bool()) return Value::from_int(v.as_bool());
  if (v.is_float()) {
    double f = std::trunc(v.as_float());
    if (!std::isfinite(f)) return fallback;
    if (f >= -9.2233720368547758e18 && f < 9.2233720368547758e18) return Value::from_int(static_cast<int64_t>(f));
    if (f >= 0 && f < 1.8446744073709552e19) return Value::from_uint(static_cast<uint64_t>(f));
    return invalid("integer overflow");
  }
  if (!v.is_string()) return fallback;
  std::string_view s = v.as_string();
  auto b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string_view::npos) return fallback;
  auto e = s.find_last_not_of(" \t\n\r\f\v");
  std::string t;
  for (char c : s.substr(b, e - b + 1))
    if (c != '_') t += c;
  bool negative = false;
  std::string_view tv = t;
  if (!tv.empty() && (tv[0] == '+' || tv[0] == '-')) {
    negative = tv[0] == '-';
    tv.remove_prefix(1);
  }
  int radix = static_cast<int>(base);
  if (tv.size() > 2 && tv[0] == '0') {
    char p = static_cast<char>(tv[1] | 0x20);
    int prefixed = p == 'x' ? 16 : (p == 'o' ? 8 : (p == 'b' ? 2 : 0));
    if (prefixed && (radix == prefixed || radix == 0)) {
      radix = prefixed;
      tv.remove_prefix(2);
    }
  }
  if (radix == 0) radix = 10;
  if (radix < 2 || radix > 36) return invalid("int() base must be >= 2 and <= 36");
  uint64_t mag = 0;
  auto r = std::from_chars(tv.data(), tv.data() + tv.size(), mag, radix);
  if (tv.empty() || r.ptr != tv.data() + tv.size() || r.ec != std::errc()) {
    // Jinja falls back to reading a float for base 10 ("3.7" → 3).
    if (radix == 10) {
      if (auto f = parse_float_text(v.as_string()); f && std::isfinite(*f)) {
        double tf = std::trunc(*f);
        if (tf >= -9.2233720368547758e18 && tf < 9.2233720368547758e18) return Value::from_int(static_cast<int64_t>(tf));
      }
    }
    return fallback;
  }
  if (negative) {
    if (mag > static_cast<uint64_t>(INT64_MAX) + 1) return invalid("integer overflow");
    return Value::from_int(static_cast<int64_t>(0 - mag));
  }
  return Value::from_uint(mag);
}

Outcome<Value> f_format(State& state, const Value& v, const Args& args) {
  if (!v.is_string()) return invalid("format needs a string");
  if (!args.keywords.empty() && !args.positional.empty())
    return invalid("can't handle positional and keyword arguments at the same time");
  Value packed;
  if (!args.keywords.empty()) {
    Map m;
    for (const auto& [k, x] : args.keywords) m.set(k, x);
    packed = Value::from_map(std::move(m));
  } else {
    packed = Value::from_list(std::vector<Value>(args.positional.begin(), args.positional.end()));
  }
  return format_percent(v.as_string(), packed, v.is_safe(), state.environment().options().max_value_bytes);
}

Outcome<Value> f_groupby(State& state, const Value& v, const Args& args) {
  ZELVO_CHECK(3, "attribute", "default", "case_sensitive");
  const Value* attr = args.get(0, "attribute");
  if (!attr) return Fault::make(FaultKind::MissingArgument, "groupby needs an attribute");
  const Value* def = args.get_present(1, "default");
  bool cs = bool_arg(args.get(2, "case_sensitive"), false);
  std::string path = attr->is_string() ? std::string(attr->as_string()) : attr->to_display();
  auto key_of = [&](const Value& item) {
    Value k = get_path(item, path);
    if (k.is_undefined() && def) k = *def;
    return k;
  };
  ZELVO_TRY(items, items_of(v));
  ZELVO_TRY(sorted, sort_values(std::move(items), [&](const Value& item) { return fold_case(key_of(item), cs); }, false));
  std::vector<Value> groups;
  size_t i = 0;
  while (i < sorted.size()) {
    Value key = fold_case(key_of(sorted[i]), cs);
    Value grouper = key_of(sorted[i]);
    std::vector<Value> members;
    while (i < sorted.size() && fold_case(key_of(sorted[i]), cs).equals(key)) members.push_back(sorted[i++]);
    if (grouper.is_undefined() && state.undefined_policy() == UndefinedPolicy::Strict)
      return Fault::make(FaultKind::UndefinedValue, "groupby attribute '" + path + "' is undefined");
    groups.push_back(Value::from_object(std::make_shared<NamedTuple>(
        std::vector<std::string>{"grouper", "list"},
        std::vector<Value>{grouper, Value::from_list(std::move(members))})));
  }
  return Value::from_list(std::move(groups));
}

Outcome<Value> f_indent(State& state, const Value& v, const Args& args) {
  ZELVO_CHECK(3, "width", "first", "blank");
  std::string pad;
  const Value* w = args.get(0, "width");
  if (w && w->is_string()) {
    pad = std::string(w->as_string());
  } else {
    ZELVO_TRY(width, int_arg(w, 4, "width"));
    if (width > 0) {
      if (auto f = too_long(static_cast<size_t>(width), state)) return *f;
      pad.assign(static_cast<size_t>(width), ' ');
    }
  }
  bool first = bool_arg(args.get(1, "first"), false);
  bool blank = bool_arg(args.get(2, "blank"), false);
  std::string s = text_of(v);
  if (v.is_safe()) pad = escaped_text(Value::from_string(pad));
  std::string out;
  size_t start = 0;
  bool is_first = true;
  while (true) {
    size_t nl = s.find('\n', start);
    std::string_view line = std::string_view(s).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    bool indent_it = is_first ? first : (blank || !line.empty());
    if (is_first && first && line.empty() && !blank) indent_it = true;
    if (indent_it) out += pad;
    out += line;
    if (auto f = too_long(out.size(), state)) return *f;
    if (nl == std::string::npos) break;
    out += '\n';
    start = nl + 1;
    is_first = false;
  }
  return same_safety(std::move(out), v);
}

Outcome<Value> f_items(State& state, const Value& v, const Args& args) {
  ZELVO_CHECK(0);
  if (v.is_undefined()) return Value::from_list({});
  if (!v.is_map() && !v.is_namespace()) return invalid("items needs a mapping, got " + std::string(v.kind_name()));
  std::vector<Value> out;
  for (const auto& [k, x] : v.as_map()) out.push_back(Value::from_list({k, x}));
  return Value::from_list(std::move(out));
}

Outcome<Value> f_join(State& state, const Value& v, const Args& args) {
  ZELVO_CHECK(2, "d", "attribute");
  const Value* sep_v = args.get_present(0, "d");
  Value sep = sep_v ? (sep_v->is_string() ? *sep_v : Value::from_string(sep_v->to_display())) : Value::from_string("");
  const Value* attr = args.get_present(1, "attribute");
  ZELVO_TRY(items, items_of(v));
  if (attr) {
    std::string path = attr->is_string() ? std::string(attr->as_string()) : attr->to_display();
    for (Value& item : items) item = get_path(item, path);
  }
  bool markup = state.autoescape() && (sep.is_safe() || std::any_of(items.begin(), items.end(), [](const Value& x) {
                                         return x.is_string() && x.is_safe();
                                       }));
  std::string out, scratch;
  size_t limit = state.environment().options().max_value_bytes;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].is_undefined() && state.undefined_policy() == UndefinedPolicy::Strict)
      return Fault::make(FaultKind::UndefinedValue);
    if (i) out += markup ? escaped_text(sep) : std::string(sep.as_string());
    // The cap is checked while each item is printed: a self-nested list
    // prints far more than fits in memory.
    if (markup && items[i].is_string()) {
      out += escaped_text(items[i]);
    } else if (markup) {
      if (!append_display_limited(items[i], scratch, limit)) return invalid("string too long");
      escape_html(scratch, out);
      scratch.clear();
    } else if (!append_display_limited(items[i], out, limit)) {
      return invalid("string too long");
    }
    if (out.size() > limit) return invalid("string too long");
  }
  return Value::from_string(std::move(out), markup);
}

Outcome<Value> f_list(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(0);
  if (v.is_list()) return v;
  ZELVO_TRY(items, items_of(v));
  return Value::from_list(std::move(items));
}

Outcome<Value> f_lower(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(0);
  return same_safety(lower(text_of(v)), v);
}

Outcome<Value> f_upper(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(0);
  return same_safety(upper(text_of(v)), v);
}

Outcome<Value> f_title(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(0);
  return same_safety(title_filter(text_of(v)), v);
}

Outcome<Value> f_trim(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(1, "chars");
  const Value* chars = args.get_present(0, "chars");
  std::string s = text_of(v);
  if (chars && !chars->is_string()) return invalid("trim characters must be a string");
  return same_safety(std::string(strip_view(s, chars ? chars->as_string() : "", true, true, !chars)), v);
}

Outcome<Value> f_map(State& state, const Value& v, const Args& args) {
  ZELVO_TRY(items, items_of(v));
  const Value* attr = nullptr;
  for (const auto& [k, x] : args.keywords)
    if (k == "attribute") attr = &x;
  if (attr) {
    if (auto f = args.check(0, {"attribute", "default"})) return *f;
    const Value* def = args.get(SIZE_MAX, "default");
    std::string path = attr->is_string() ? std::string(attr->as_string()) : attr->to_display();
    for (Value& item : items) {
      Value r = get_path(item, path);
      if (r.is_undefined() && def) r = *def;
      item = std::move(r);
    }
    return Value::from_list(std::move(items));
  }
  if (args.positional.empty()) return Fault::make(FaultKind::MissingArgument, "map needs a filter name or an attribute");
  if (!args.positional[0].is_string()) return invalid("map filter name must be a string");
  std::string_view name = args.positional[0].as_string();
  Args rest{args.positional.subspan(1), args.keywords};
  for (Value& item : items) {
    ZELVO_TRY(r, state.apply_filter(name, item, rest));
    item = std::move(r);
  }
  return Value::from_list(std::move(items));
}

Outcome<Value> select_common(State& state, const Value& v, const Args& args, bool by_attr, bool keep) {
  ZELVO_TRY(items, items_of(v));
  size_t first_test = 0;
  std::string path;
  if (by_attr) {
    if (args.positional.empty()) return Fault::make(FaultKind::MissingArgument, "an attribute name is required");
    const Value& a = args.positional[0];
    path = a.is_string() ? std::string(a.as_string()) : a.to_display();
    first_test = 1;
  }
  std::string test_name;
  bool has_test = args.positional.size() > first_test;
  if (has_test) {
    if (!args.positional[first_test].is_string()) return invalid("test name must be a string");
    test_name = std::string(args.positional[first_test].as_string());
  }
  Args test_args{has_test ? args.positional.subspan(first_test + 1) : std::span<const Value>{}, args.keywords};
  std::vector<Value> out;
  for (Value& item : items) {
    Value subject = by_attr ? get_path(item, path) : item;
    bool hit;
    if (has_test) {
      ZELVO_TRY(r, state.apply_test(test_name, subject, test_args));
      hit = r;
    } else {
      if (subject.is_undefined() && state.undefined_policy() == UndefinedPolicy::Strict)
        return Fault::make(FaultKind::UndefinedValue);
      hit = subject.truthy();
    }
    if (hit == keep) out.push_back(std::move(item));
  }
  return Value::from_list(std::move(out));
}

Outcome<Value> f_select(State& s, const Value& v, const Args& a) { return select_common(s, v, a, false, true); }
Outcome<Value> f_reject(State& s, const Value& v, const Args& a) { return select_common(s, v, a, false, false); }
Outcome<Value> f_selectattr(State& s, const Value& v, const Args& a) { return select_common(s, v, a, true, true); }
Outcome<Value> f_rejectattr(State& s, const Value& v, const Args& a) { return select_common(s, v, a, true, false); }

Outcome<Value> min_max(State& state, const Value& v, const Args& args, bool want_max) {
  ZELVO_CHECK(2, "case_sensitive", "attribute");
  bool cs = bool_arg(args.get(0, "case_sensitive"), false);
  const Value* attr = args.get_present(1, "attribute");
  std::string path = attr ? (attr->is_string() ? std::string(attr->as_string()) : attr->to_display()) : "";
  ZELVO_TRY(items, items_of(v));
  if (items.empty()) return Value();
  size_t best = 0;
  auto key = [&](const Value& item) { return fold_case(attr ? get_path(item, path) : item, cs); };
  Value best_key = key(items[0]);
  for (size_t i = 1; i < items.size(); ++i) {
    Value k = key(items[i]);
    ZELVO_TRY(c, ordered(k, best_key));
    if (want_max ? c > 0 : c < 0) {
      best = i;
      best_key = std::move(k);
    }
  }
  return items[best];
}

Outcome<Value> f_max(State& s, const Value& v, const Args& a) { return min_max(s, v, a, true); }
Outcome<Value> f_min(State& s, const Value& v, const Args& a) { return min_max(s, v, a, false); }

Outcome<Value> f_replace(State& state, const Value& v, const Args& args) {
  ZELVO_CHECK(3, "old", "new", "count");
  return replace_text(state, v, args.get(0, "old"), args.get(1, "new"), args.get(2, "count"));
}

Outcome<Value> f_reverse(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(0);
  if (v.is_string()) {
    auto cps = to_chars(v.as_string());
    std::reverse(cps.begin(), cps.end());
    return same_safety(from_chars(cps), v);
  }
  ZELVO_TRY(items, items_of(v));
  std::reverse(items.begin(), items.end());
  return Value::from_list(std::move(items));
}

// Rounds to `digits` decimals with ties to even on the exact binary value,
// as the language's round() does.
double round_common(double x, int64_t digits) {
  if (!std::isfinite(x)) return x;
  if (digits >= 0) {
    if (digits > 320) return x;
    int needed = std::snprintf(nullptr, 0, "%.*f", static_cast<int>(digits), x);
    std::string buf(static_cast<size_t>(needed) + 1, '\0');
    std::snprintf(buf.data(), buf.size(), "%.*f", static_cast<int>(digits), x);
    return std::strtod(buf.c_str(), nullptr);
  }
  if (digits < -308) return std::copysign(0.0, x);
  double scale = std::pow(10.0, static_cast<double>(-digits));
  double q = x / scale;
  double r = std::nearbyint(q);  // ties to even in the default rounding mode
  return r * scale;
}

Outcome<Value> f_round(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(2, "precision", "method");
  ZELVO_TRY(precision, int_arg(args.get(0, "precision"), 0, "precision"));
  ZELVO_TRY(method, str_arg(args.get(1, "method"), "common", "method"));
  if (method != "common" && method != "ceil" && method != "floor")
    return invalid("method must be common, ceil or floor");
  if (v.is_int() && method == "common") {
    if (precision >= 0) return v;
    double r = round_common(*v.to_f64(), precision);
    if (std::fabs(r) < 9.2e18) return Value::from_int(static_cast<int64_t>(r));
    return Value::from_float(r);
  }
  auto x = v.to_f64();
  if (!x) return invalid("round needs a number, got " + std::string(v.kind_name()));
  if (method == "common") return Value::from_float(round_common(*x, precision));
  double scale = std::pow(10.0, static_cast<double>(std::clamp<int64_t>(precision, -308, 308)));
  double r = method == "ceil" ? std::ceil(*x * scale) / scale : std::floor(*x * scale) / scale;
  return Value::from_float(r);
}

Outcome<Value> f_safe(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(0);
  if (v.is_string()) return v.with_safe(true);
  return Value::safe_string(v.to_display());
}

Outcome<Value> f_slice(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(2, "slices", "fill_with");
  ZELVO_TRY(n, int_arg(args.get(0, "slices"), 0, "slices"));
  if (n <= 0) return invalid("slice count must be positive");
  const Value* fill = args.get_present(1, "fill_with");
  ZELVO_TRY(items, items_of(v));
  size_t len = items.size();
  size_t slices = static_cast<size_t>(std::min<int64_t>(n, 1'000'000));
  size_t per = len / slices, extra = len % slices;
  std::vector<Value> out;
  size_t offset = 0;
  for (size_t i = 0; i < slices; ++i) {
    size_t start = offset + i * per;
    if (i < extra) ++offset;
    size_t end = offset + (i + 1) * per;
    std::vector<Value> part(items.begin() + static_cast<long>(start), items.begin() + static_cast<long>(end));
    if (fill && i >= extra && extra > 0) part.push_back(*fill);
    out.push_back(Value::from_list(std::move(part)));
  }
  return Value::from_list(std::move(out));
}

Outcome<Value> f_sort(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(3, "reverse", "case_sensitive", "attribute");
  bool reverse = bool_arg(args.get(0, "reverse"), false);
  bool cs = bool_arg(args.get(1, "case_sensitive"), false);
  const Value* attr = args.get_present(2, "attribute");
  std::vector<std::string> paths;
  if (attr) paths = split_attributes(attr->is_string() ? attr->as_string() : std::string_view(attr->to_display()));
  ZELVO_TRY(items, items_of(v));
  auto key = [&](const Value& item) -> Value {
    if (paths.empty()) return fold_case(item, cs);
    if (paths.size() == 1) return fold_case(get_path(item, paths[0]), cs);
    std::vector<Value> keys;
    for (const auto& p : paths) keys.push_back(fold_case(get_path(item, p), cs));
    return Value::from_list(std::move(keys));
  };
  ZELVO_TRY(sorted, sort_values(std::move(items), key, reverse));
  return Value::from_list(std::move(sorted));
}

Outcome<Value> f_string(State& state, const Value& v, const Args& args) {
  ZELVO_CHECK(0);
  if (v.is_string()) return v;
  std::string out;
  if (!append_display_limited(v, out, state.environment().options().max_value_bytes))
    return invalid("string too long");
  return Value::from_string(std::move(out));
}

void decode_entities(std::string_view s, std::string& out) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    size_t semi = s.find(';', i);
    if (semi == std::string_view::npos || semi - i > 10) {
      out += '&';
      continue;
    }
    std::string_view ent = s.substr(i + 1, semi - i - 1);
    uint32_t cp = 0;
    if (ent == "amp") cp = '&';
    else if (ent == "lt") cp = '<';
    else if (ent == "gt") cp = '>';
    else if (ent == "quot") cp = '"';
    else if (ent == "apos") cp = '\'';
    else if (ent == "nbsp") cp = 0xA0;
    else if (ent.size() > 1 && ent[0] == '#') {
      bool hex = ent[1] == 'x' || ent[1] == 'X';
      std::string_view digits = ent.substr(hex ? 2 : 1);
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || cp > 0x10FFFF || cp == 0) cp = 0;
    }
    if (!cp) {
      out += '&';
      continue;
    }
    encode_utf8(cp, out);
    i = semi;
  }
}

Outcome<Value> f_striptags(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(0);
  std::string s = text_of(v);
  // Drop comments and tags, collapse white space, then decode entities.
  std::string no_tags;
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, 4, "<!--") == 0) {
      size_t e = s.find("-->", i + 4);
      if (e != std::string::npos) {
        i = e + 3;
        continue;
      }
    }
    if (s[i] == '<') {
      size_t e = s.find('>', i + 1);
      if (e != std::string::npos && e > i + 1) {
        no_tags += ' ';
        i = e + 1;
        continue;
      }
    }
    no_tags += s[i++];
  }
  std::string collapsed;
  bool in_space = false;
  for (char c : no_tags) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      in_space = true;
      continue;
    }
    if (in_space && !collapsed.empty()) collapsed += ' ';
    in_space = false;
    collapsed += c;
  }
  std::string out;
  decode_entities(collapsed, out);
  return Value::from_string(std::move(out));
}

Outcome<Value> f_sum(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(2, "attribute", "start");
  const Value* attr = args.get_present(0, "attribute");
  const Value* start = args.get(1, "start");
  std::string path = attr ? (attr->is_string() ? std::string(attr->as_string()) : attr->to_display()) : "";
  ZELVO_TRY(items, items_of(v));
  bool is_int = true;
  __int128 isum = 0;
  double fsum = 0;
  auto add = [&](const Value& x) -> std::optional<Fault> {
    if (x.is_int() || x.is_bool()) {
      __int128 n = x.is_bool() ? x.as_bool() : (x.int_is_unsigned() ? static_cast<__int128>(x.as_u64()) : x.as_i64());
      isum += n;
      fsum += static_cast<double>(n);
      if (isum > static_cast<__int128>(UINT64_MAX) || isum < static_cast<__int128>(INT64_MIN))
        return invalid("integer overflow");
      return std::nullopt;
    }
    if (x.is_float()) {
      is_int = false;
      fsum += x.as_float();
      return std::nullopt;
    }
    return invalid("sum needs numbers, got " + std::string(x.kind_name()));
  };
  if (start)
    if (auto f = add(*start)) return *f;
  for (const Value& item : items)
    if (auto f = add(attr ? get_path(item, path) : item)) return *f;
  if (!is_int) {
    // Sum in item order as floats, like the language does.
    double total = start ? *start->to_f64() : 0.0;
    for (const Value& item : items) total += *(attr ? get_path(item, path) : item).to_f64();
    return Value::from_float(total);
  }
  if (isum > static_cast<__int128>(INT64_MAX)) return Value::from_uint(static_cast<uint64_t>(isum));
  return Value::from_int(static_cast<int64_t>(isum));
}

void json_string(std::string_view s, std::string& out) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char buf[16];
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        case '\'': out += "\\u0027"; break;
        default:
          if (c < 0x20) {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
      continue;
    }
    uint32_t cp = decode_utf8(s, i);
    if ((cp & 0xFFFFFF00u) == 0xDC00u) cp = 0xFFFD;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
    } else {
      std::snprintf(buf, sizeof buf, "\\u%04x", cp);
    }
    out += buf;
  }
  out += '"';
}

std::optional<Fault> to_json(const Value& v, std::string& out, int64_t indent, size_t level, size_t limit) {
  if (level > Value::kMaxDataDepth) return invalid("value nested too deeply");
  if (out.size() > limit) return invalid("string too long");
  auto newline = [&](size_t lvl) {
    if (indent < 0) return;
    out += '\n';
    out.append(static_cast<size_t>(indent) * lvl, ' ');
  };
  switch (v.kind()) {
    case Value::Kind::Undefined:
    case Value::Kind::None: out += "null"; return std::nullopt;
    case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; return std::nullopt;
    case Value::Kind::Int: append_int(v, out); return std::nullopt;
    case Value::Kind::Float: {
      double f = v.as_float();
      if (std::isnan(f)) out += "NaN";
      else if (std::isinf(f)) out += f < 0 ? "-Infinity" : "Infinity";
      else append_float(f, out);
      return std::nullopt;
    }
    case Value::Kind::String: json_string(v.as_string(), out); return std::nullopt;
    case Value::Kind::List: {
      const auto& items = v.as_list();
      if (items.empty()) {
        out += "[]";
        return std::nullopt;
      }
      out += '[';
      for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += indent >= 0 ? "," : ", ";
        newline(level + 1);
        if (auto f = to_json(items[i], out, indent, level + 1, limit)) return f;
      }
      newline(level);
      out += ']';
      return std::nullopt;
    }
    case Value::Kind::Map:
    case Value::Kind::Namespace: {
      std::vector<std::pair<std::string, const Value*>> entries;
      for (const auto& [k, x] : v.as_map()) entries.emplace_back(k.is_string() ? std::string(k.as_string()) : k.to_display(), &x);
      std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      if (entries.empty()) {
        out += "{}";
        return std::nullopt;
      }
      out += '{';
      for (size_t i = 0; i < entries.size(); ++i) {
        if (i) out += indent >= 0 ? "," : ", ";
        newline(level + 1);
        json_string(entries[i].first, out);
        out += ": ";
        if (auto f = to_json(*entries[i].second, out, indent, level + 1, limit)) return f;
      }
      newline(level);
      out += '}';
      return std::nullopt;
    }
    case Value::Kind::Callable:
      if (auto* t = dynamic_cast<NamedTuple*>(&v.as_object())) return to_json(Value::from_list(t->items), out, indent, level, limit);
      return invalid("cannot serialize " + std::string(v.kind_name()) + " to JSON");
  }
  return std::nullopt;
}

Outcome<Value> f_tojson(State& state, const Value& v, const Args& args) {
  ZELVO_CHECK(1, "indent");
  ZELVO_TRY(indent, int_arg(args.get(0, "indent"), -1, "indent"));
  if (indent > 64) indent = 64;
  std::string out;
  if (auto f = to_json(v, out, indent, 0, state.environment().options().max_value_bytes)) return *f;
  return Value::safe_string(std::move(out));
}

Outcome<Value> f_truncate(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(4, "length", "killwords", "end", "leeway");
  ZELVO_TRY(length, int_arg(args.get(0, "length"), 255, "length"));
  bool killwords = bool_arg(args.get(1, "killwords"), false);
  ZELVO_TRY(end, str_arg(args.get(2, "end"), "...", "end"));
  ZELVO_TRY(leeway, int_arg(args.get(3, "leeway"), 5, "leeway"));
  auto cps = to_chars(text_of(v));
  auto end_len = static_cast<int64_t>(utf8_length(end));
  if (length < end_len) return invalid("expected length >= " + std::to_string(end_len) + ", got " + std::to_string(length));
  if (leeway < 0) return invalid("expected leeway >= 0, got " + std::to_string(leeway));
  if (static_cast<int64_t>(cps.size()) <= length + leeway) return same_safety(from_chars(cps), v);
  std::string head = from_chars(cps, 0, static_cast<size_t>(length - end_len));
  if (!killwords) {
    size_t sp = head.rfind(' ');
    if (sp != std::string::npos) head.resize(sp);
  }
  return same_safety(head + end, v);
}

Outcome<Value> f_unique(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(2, "case_sensitive", "attribute");
  bool cs = bool_arg(args.get(0, "case_sensitive"), false);
  const Value* attr = args.get_present(1, "attribute");
  std::string path = attr ? (attr->is_string() ? std::string(attr->as_string()) : attr->to_display()) : "";
  ZELVO_TRY(items, items_of(v));
  std::vector<Value> out, seen;
  for (Value& item : items) {
    Value key = fold_case(attr ? get_path(item, path) : item, cs);
    bool dup = false;
    for (const Value& s : seen)
      if (s.equals(key)) {
        dup = true;
        break;
      }
    if (dup) continue;
    seen.push_back(std::move(key));
    out.push_back(std::move(item));
  }
  return Value::from_list(std::move(out));
}

void url_quote(std::string_view s, bool for_qs, std::string& out) {
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
                c == '-' || c == '~' || (!for_qs && c == '/');
    if (keep) {
      out += static_cast<char>(c);
    } else if (for_qs && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

Outcome<Value> f_urlencode(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(0);
  std::string out;
  if (v.is_string()) {
    url_quote(v.as_string(), false, out);
    return Value::from_string(std::move(out));
  }
  std::vector<std::pair<Value, Value>> pairs;
  if (v.is_map() || v.is_namespace()) {
    for (const auto& [k, x] : v.as_map()) pairs.emplace_back(k, x);
  } else if (v.is_list()) {
    for (const Value& p : v.as_list()) {
      if (!p.is_list() || p.as_list().size() != 2) return invalid("urlencode needs pairs");
      pairs.emplace_back(p.as_list()[0], p.as_list()[1]);
    }
  } else {
    url_quote(v.to_display(), false, out);
    return Value::from_string(std::move(out));
  }
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += '&';
    url_quote(text_of(pairs[i].first), true, out);
    out += '=';
    url_quote(text_of(pairs[i].second), true, out);
  }
  return Value::from_string(std::move(out));
}

Outcome<Value> f_wordcount(State&, const Value& v, const Args& args) {
  ZELVO_CHECK(0);
  auto cps = to_chars(text_of(v));
  int64_t n = 0;
  bool in_word = false;
  for (uint32_t c : cps) {
    bool word = is_alnum_cp(c) || c == '_';
    if (word && !in_word) ++n;
    in_word = word;
  }
  return Value::from_int(n);
}

Outcome<Value> f_wordwrap(State& state, const Value& v, const Args& args) {
  ZELVO_CHECK(4, "width", "break_long_words", "wrapstring", "break_on_hyphens");
  ZELVO_TRY(width, int_arg(args.get(0, "width"), 79, "width"));
  bool break_long = bool_arg(args.get(1, "break_long_words"), true);
  ZELVO_TRY(wrap, str_arg(args.get(2, "wrapstring"), "\n", "wrapstring"));
  if (width <= 0) return invalid("invalid width " + std::to_string(width) + " (must be > 0)");
  std::string s = text_of(v);
  std::string out;
  size_t start = 0;
  bool first_para = true;
  while (true) {
    size_t nl = s.find('\n', start);
    std::string_view para = std::string_view(s).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!first_para) out += wrap;
    first_para = false;
    // Greedy filling of whitespace-separated words.
    std::vector<std::vector<uint32_t>> words;
    auto cps = to_chars(para);
    for (size_t i = 0; i < cps.size();) {
      while (i < cps.size() && is_space_cp(cps[i])) ++i;
      size_t j = i;
      while (j < cps.size() && !is_space_cp(cps[j])) ++j;
      if (j > i) words.emplace_back(cps.begin() + static_cast<long>(i), cps.begin() + static_cast<long>(j));
      i = j;
    }
    std::vector<uint32_t> line;
    bool first_line = true;
    auto flush = [&]() {
      if (!first_line) out += wrap;
      out += from_chars(line);
      first_line = false;
      line.clear();
    };
    for (auto& w : words) {
      size_t need = line.empty() ? w.size() : line.size() + 1 + w.size();
      if (need <= static_cast<size_t>(width)) {
        if (!line.empty()) line.push_back(' ');
        line.insert(line.end(), w.begin(), w.end());
        continue;
      }
      if (!line.empty()) flush();
      while (break_long && w.size() > static_cast<size_t>(width)) {
        line.assign(w.begin(), w.begin() + width);
        flush();
        w.erase(w.begin(), w.begin() + width);
      }
      line = w;
    }
    if (!line.empty()) flush();
    if (auto f = too_long(out.size(), state)) return *f;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return same_safety(std::move(out), v);
}

Outcome<Value> f_xmlattr(State& state, const Value& v, const Args& args) {
  ZELVO_CHECK(1, "autospace");
  bool autospace = bool_arg(args.get(0, "autospace"), true);
  if (!v.is_map() && !v.is_namespace()) return invalid("xmlattr needs a mapping");
  std::string out;
  for (const auto& [k, x] : v.as_map()) {
    if (x.is_none() || x.is_undefined()) continue;
    std::string key = text_of(k);
    for (char c : key) {
      if (c == ' ' || c == '/' || c == '>' || c == '=' || c == '\t' || c == '\n' || c == '\f')
        return invalid("invalid character in attribute name: '" + key + "'");
    }
    out += ' ';
    escape_html(key, out);
    out += "=\"";
    out += escaped_text(x);
    out += '"';
  }
  if (!autospace && !out.empty()) out.erase(0, 1);
  return Value::safe_string(std::move(out));
}

// ---------------------------------------------------------------------------
// Tests

using TestFn = Outcome<bool> (*)(State&, const Value&, const Args&);

Outcome<bool> one_arg(const Args& args, const Value*& out) {
  if (auto f = args.check(1, {"value"})) return *f;
  out = args.get(0, "value");
  if (!out) return Fault::make(FaultKind::MissingArgument, "the test needs a value to compare with");
  return true;
}

Outcome<bool> compare_test(const Value& v, const Args& args, int mode) {
  const Value* other = nullptr;
  ZELVO_TRY(ok, one_arg(args, other));
  (void)ok;
  if (mode == 0) return v.equals(*other);
  if (mode == 1) return !v.equals(*other);
  auto c = v.compare(*other);
  if (!c) return invalid("cannot compare " + std::string(v.kind_name()) + " with " + std::string(other->kind_name()));
  switch (mode) {
    case 2: return *c < 0;
    case 3: return *c <= 0;
    case 4: return *c > 0;
    default: return *c >= 0;
  }
}

Outcome<bool> int_parity(const Value& v, const Args& args, bool odd) {
  if (auto f = args.check(0, {})) return *f;
  if (!v.is_int() && !v.is_bool()) {
    if (v.is_float() && v.to_i64()) return (*v.to_i64() % 2 != 0) == odd;
    return invalid("odd/even need an integer, got " + std::string(v.kind_name()));
  }
  uint64_t bits = v.is_bool() ? v.as_bool() : v.as_u64();
  return ((bits & 1) != 0) == odd;
}

bool is_lower_text(std::string_view s, bool want_lower) {
  bool cased = false;
  for (size_t i = 0; i < s.size();) {
    uint32_t c = decode_utf8(s, i);
    if (!is_cased(c)) continue;
    cased = true;
    if (want_lower ? is_upper_cp(c) && !is_lower_cp(c) : is_lower_cp(c) && !is_upper_cp(c)) return false;
  }
  return cased;
}

void register_tests(Environment& env) {
  auto reg = [&](const char* name, TestFn fn) { env.register_test(name, fn); };
  reg("defined", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    return !v.is_undefined();
  });
  reg("undefined", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    return v.is_undefined();
  });
  reg("none", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    return v.is_none();
  });
  reg("true", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    return v.is_bool() && v.as_bool();
  });
  reg("false", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    return v.is_bool() && !v.as_bool();
  });
  reg("boolean", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    return v.is_bool();
  });
  reg("number", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    return v.is_number() || v.is_bool();
  });
  reg("integer", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    return v.is_int();
  });
  reg("float", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    return v.is_float();
  });
  reg("string", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    return v.is_string();
  });
  reg("mapping", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    return v.is_map() || v.is_namespace();
  });
  reg("sequence", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    return v.is_list() || v.is_string() || v.is_map();
  });
  reg("iterable", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    return v.is_list() || v.is_string() || v.is_map() || v.is_namespace();
  });
  reg("callable", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    return v.is_callable() && v.as_object().is_callable();
  });
  reg("odd", [](State&, const Value& v, const Args& a) { return int_parity(v, a, true); });
  reg("even", [](State&, const Value& v, const Args& a) { return int_parity(v, a, false); });
  reg("divisibleby", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(1, {"num"})) return *f;
    const Value* n = a.get(0, "num");
    if (!n) return Fault::make(FaultKind::MissingArgument, "divisibleby needs a number");
    if ((v.is_int() || v.is_bool()) && (n->is_int() || n->is_bool())) {
      auto x = v.to_i64(), y = n->to_i64();
      if (!x || !y) return invalid("divisibleby: integer out of range");
      if (*y == 0) return invalid("modulo by zero");
      if (*y == -1) return true;
      return *x % *y == 0;
    }
    auto x = v.to_f64(), y = n->to_f64();
    if (!x || !y) return invalid("divisibleby needs numbers");
    if (*y == 0) return invalid("modulo by zero");
    return std::fmod(*x, *y) == 0;
  });
  const std::pair<const char*, int> comparisons[] = {
      {"eq", 0}, {"equalto", 0}, {"==", 0}, {"ne", 1}, {"!=", 1}, {"lt", 2}, {"lessthan", 2}, {"<", 2},
      {"le", 3}, {"<=", 3},      {"gt", 4}, {"greaterthan", 4}, {">", 4}, {"ge", 5}, {">=", 5}};
  for (const auto& [name, mode] : comparisons) {
    int m = mode;
    env.register_test(name, [m](State&, const Value& v, const Args& a) { return compare_test(v, a, m); });
  }
  reg("in", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    const Value* seq = nullptr;
    ZELVO_TRY(ok, one_arg(a, seq));
    (void)ok;
    if (seq->is_string()) {
      if (!v.is_string()) return invalid("'in <string>' requires a string as left operand");
      return seq->as_string().find(v.as_string()) != std::string_view::npos;
    }
    if (seq->is_list()) {
      for (const Value& x : seq->as_list())
        if (x.equals(v)) return true;
      return false;
    }
    if (seq->is_map() || seq->is_namespace()) return seq->as_map().find(v) != nullptr;
    return invalid("cannot test membership in " + std::string(seq->kind_name()));
  });
  reg("sameas", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    const Value* other = nullptr;
    ZELVO_TRY(ok, one_arg(a, other));
    (void)ok;
    if (v.kind() != other->kind()) return false;
    switch (v.kind()) {
      case Value::Kind::Undefined:
      case Value::Kind::None: return true;
      case Value::Kind::Bool: return v.as_bool() == other->as_bool();
      case Value::Kind::Int:
      case Value::Kind::Float: return v.equals(*other);
      default: return v.cell() == other->cell();
    }
  });
  reg("escaped", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    return v.is_string() && v.is_safe();
  });
  reg("lower", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    return v.is_string() && is_lower_text(v.as_string(), true);
  });
  reg("upper", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    return v.is_string() && is_lower_text(v.as_string(), false);
  });
  reg("filter", [](State& s, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    return v.is_string() && s.environment().find_filter(v.as_string()) != nullptr;
  });
  reg("test", [](State& s, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    return v.is_string() && s.environment().find_test(v.as_string()) != nullptr;
  });
  reg("startingwith", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(1, {"prefix"})) return *f;
    if (!v.is_string()) return false;
    return affix_test(v.as_string(), a.get(0, "prefix"), true);
  });
  reg("endingwith", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(1, {"suffix"})) return *f;
    if (!v.is_string()) return false;
    return affix_test(v.as_string(), a.get(0, "suffix"), false);
  });
}

// ---------------------------------------------------------------------------
// Global functions

Outcome<Value> fn_range(State& state, const Args& args) {
  if (auto f = args.check(3, {})) return *f;
  if (args.positional.empty()) return Fault::make(FaultKind::MissingArgument, "range needs at least one argument");
  int64_t v[3] = {0, 0, 1};
  for (size_t i = 0; i < args.positional.size(); ++i) {
    const Value& a = args.positional[i];
    if (!a.is_int() && !a.is_bool()) return invalid("range arguments must be integers, got " + std::string(a.kind_name()));
    auto n = a.to_i64();
    if (!n) return invalid("range argument out of range");
    v[i] = *n;
  }
  int64_t start = 0, stop, step = 1;
  if (args.positional.size() == 1) {
    stop = v[0];
  } else {
    start = v[0];
    stop = v[1];
    if (args.positional.size() == 3) step = v[2];
  }
  if (step == 0) return invalid("range step must not be zero");
  __int128 count = 0;
  if (step > 0 && stop > start) count = (static_cast<__int128>(stop) - start + step - 1) / step;
  if (step < 0 && stop < start) count = (static_cast<__int128>(start) - stop - step - 1) / -step;
  size_t cap = state.environment().options().max_range_length;
  if (count > static_cast<__int128>(cap))
    return invalid("range has more than " + std::to_string(cap) + " items");
  std::vector<Value> out;
  out.reserve(static_cast<size_t>(count));
  __int128 x = start;
  for (__int128 i = 0; i < count; ++i, x += step) out.push_back(Value::from_int(static_cast<int64_t>(x)));
  return Value::from_list(std::move(out));
}

Outcome<Value> fn_dict(State&, const Args& args) {
  if (args.positional.size() > 1) return Fault::make(FaultKind::TooManyArguments);
  Map m;
  if (!args.positional.empty()) {
    const Value& base = args.positional[0];
    if (base.is_map() || base.is_namespace()) {
      m = base.as_map();
    } else if (!base.is_none() && !base.is_undefined()) {
      return invalid("dict needs a mapping");
    }
  }
  for (const auto& [k, v] : args.keywords) m.set(k, v);
  return Value::from_map(std::move(m));
}

Outcome<Value> fn_namespace(State& state, const Args& args) {
  if (args.positional.size() > 1) return Fault::make(FaultKind::TooManyArguments);
  Map m;
  if (!args.positional.empty()) {
    const Value& base = args.positional[0];
    if (!base.is_map() && !base.is_namespace()) return invalid("namespace needs a mapping");
    m = base.as_map();
  }
  for (const auto& [k, v] : args.keywords) m.set(k, v);
  Value ns = Value::make_namespace(std::move(m));
  track_namespace(state, ns);
  return ns;
}

}  // namespace

void register_builtins(Environment& env) {
  const std::pair<const char*, FilterFn> filters[] = {
      {"abs", f_abs},           {"attr", f_attr},         {"batch", f_batch},
      {"capitalize", f_capitalize}, {"center", f_center}, {"count", f_length},
      {"d", f_default},         {"default", f_default},   {"dictsort", f_dictsort},
      {"e", f_escape},          {"escape", f_escape},     {"first", f_first},
      {"float", f_float},       {"format", f_format},     {"groupby", f_groupby},
      {"indent", f_indent},     {"int", f_int},           {"items", f_items},
      {"join", f_join},         {"last", f_last},         {"length", f_length},
      {"list", f_list},         {"lower", f_lower},       {"map", f_map},
      {"max", f_max},           {"min", f_min},           {"reject", f_reject},
      {"rejectattr", f_rejectattr}, {"replace", f_replace}, {"reverse", f_reverse},
      {"round", f_round},       {"safe", f_safe},         {"select", f_select},
      {"selectattr", f_selectattr}, {"slice", f_slice},   {"sort", f_sort},
      {"string", f_string},     {"striptags", f_striptags}, {"sum", f_sum},
      {"title", f_title},       {"tojson", f_tojson},     {"trim", f_trim},
      {"truncate", f_truncate}, {"unique", f_unique},     {"upper", f_upper},
      {"urlencode", f_urlencode}, {"wordcount", f_wordcount}, {"wordwrap", f_wordwrap},
      {"xmlattr", f_xmlattr},
  };
  for (const auto& [name, fn] : filters) env.register_filter(name, fn);
  register_tests(env);
  env.register_function("range", fn_range);
  env.register_function("dict", fn_dict);
  env.register_function("namespace", fn_namespace);
  env.register_function("cycler", [](State&, const Args& args) -> Outcome<Value> {
    if (!args.keywords.empty()) return Fault::make(FaultKind::TooManyArguments);
    return Value::from_object(std::make_shared<Cycler>(std::vector<Value>(args.positional.begin(), args.positional.end())));
  });
  env.register_function("joiner", [](State&, const Args& args) -> Outcome<Value> {
    if (auto f = args.check(1, {"sep"})) return *f;
    const Value* sep = args.get(0, "sep");
    return Value::from_object(std::make_shared<Joiner>(sep ? *sep : Value::from_string(", ")));
  });
}

}  // namespace zelvo::template_::engine
#undef ZELVO_TRY
#undef ZELVO_CHECK
