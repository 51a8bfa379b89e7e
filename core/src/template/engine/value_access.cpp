/*
 * Implements the value lookups the renderer and the built-ins share: attribute and item access,
 * dotted paths built from them, iteration into a vector of values, and escape-aware string
 * joining. A lookup that finds nothing returns an undefined Value rather than a fault, so get_path
 * stops at the first missing step and callers decide how strict to be. String indexing keeps a
 * cursor in the StringCell, so rising character indexes resume from the last position instead of
 * rescanning from the start. iterate and join_strings report oversized results as Outcome faults.
 */
#include "template/engine/value_access.hpp"

#include <charconv>

#include "template/engine/builtin_support.hpp"
#include "template/engine/value_cells.hpp"
#include "unicode.hpp"

namespace zelvo::template_::engine {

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
      // Besides integers, a bool key is accepted and converted by to_i64; any other kind, a float
      // included, finds nothing.
      if (!key.is_int() && !key.is_bool()) return Value();
      auto i = key.to_i64();
      if (!i) return Value();
      int64_t n = static_cast<int64_t>(obj.as_list().size());
      // A negative index counts from the end: with three items, -1 becomes 2 and -4 becomes -1,
      // which is out of range and gives undefined.
      int64_t idx = *i < 0 ? *i + n : *i;
      if (idx < 0 || idx >= n) return Value();
      return obj.as_list()[static_cast<size_t>(idx)];
    }
    case Value::Kind::String: {
      // Unlike lists, strings take only integer keys.
      if (!key.is_int()) return Value();
      auto i = key.to_i64();
      if (!i) return Value();
      // Walked in place: a character of a long text costs no copy of it.
      std::string_view s = obj.as_string();
      int64_t idx = *i;
      if (is_ascii_string(obj)) {
        // One byte per character: a loop over indexes stays linear.
        if (idx < 0) idx += static_cast<int64_t>(s.size());
        if (idx < 0 || static_cast<uint64_t>(idx) >= s.size()) return Value();
        return Value::from_string(std::string(1, s[static_cast<size_t>(idx)]));
      }
      // A negative index on non-ASCII text needs the character count, which walks the whole text
      // once.
      if (idx < 0) idx += static_cast<int64_t>(utf8_length(s));
      if (idx < 0) return Value();
      // Texts are capped far below 4 GiB, so index and offset fit 32 bits each.
      const StringCell* cell = cell_of<StringCell>(obj);
      uint64_t last = cell->last_index.load(std::memory_order_relaxed);
      int64_t skipped = 0;
      size_t at = 0;
      // The cursor is reused only when its index is at or before the target. For example, with the
      // cursor at index 5 and offset 9, a request for 7 walks two characters from offset 9, while
      // a request for 3 starts again from offset 0.
      if (static_cast<int64_t>(last >> 32) <= idx) {
        skipped = static_cast<int64_t>(last >> 32);
        at = static_cast<size_t>(last & 0xFFFFFFFFu);
      }
      for (; skipped < idx && at < s.size(); ++skipped) unicode::keeping_bytes::next(s, at);
      // The walk stops early at the end of the text, so an index past the last character gives
      // undefined here.
      if (at >= s.size()) return Value();
      // The stored pair is the requested index and the offset where its character starts, because
      // `at` has not yet moved past it. Relaxed ordering is enough because both halves travel in
      // one word.
      if (s.size() <= 0xFFFFFFFFu)
        cell->last_index.store(static_cast<uint64_t>(skipped) << 32 | at, std::memory_order_relaxed);
      std::string out;
      unicode::keeping_bytes::append(out, unicode::keeping_bytes::next(s, at));
      return Value::from_string(std::move(out));
    }
    case Value::Kind::Map:
    case Value::Kind::Namespace:
      if (const Value* v = obj.as_map().find(key)) return *v;
      return Value();
    case Value::Kind::Callable: {
      // A named tuple indexes like a list of its items, negative indexes included; other callables
      // take only string keys, looked up as attributes.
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
    // from_chars accepts a leading '-', so "items.-1" reads the last item of a list.
    auto r = std::from_chars(part.data(), part.data() + part.size(), index);
    Value next;
    // A part that parses fully as an integer is tried as an item first, then as an attribute. For
    // a map keyed by the string "0", the integer lookup finds nothing and get_attr("0") finds it.
    // Empty parts, as in "a..b", go to get_attr.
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

Outcome<std::vector<Value>> iterate(const Value& v, size_t max_string_items) {
  switch (v.kind()) {
    // Map and namespace iteration yields only keys, in the map's own order.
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
        // The check runs before each character is added, so a text of exactly max_string_items
        // characters succeeds and only a longer one fails. With a limit of 0, any non-empty text
        // fails.
        if (chars.size() == max_string_items) return invalid("list too long");
        size_t start = i;
        unicode::keeping_bytes::next(s, i);
        // Each character keeps the safe flag of the whole string.
        chars.push_back(Value::from_string(std::string(s.substr(start, i - start)), v.is_safe()));
      }
      return chars;
    }
    case Value::Kind::Callable:
      if (auto* t = dynamic_cast<NamedTuple*>(&v.as_object())) return t->items;
      // Callables other than named tuples are not iterable.
      [[fallthrough]];
    default: return invalid(std::string(v.kind_name()) + " is not iterable");
  }
}

size_t escaped_size(std::string_view text) {
  size_t n = text.size();
  for (char c : text) {
    switch (c) {
      // Each case adds the entity's length minus the one byte it replaces: '&' grows by 4, '<' and
      // '>' by 3, and the quotes and '/' by 5. For example, "a<b" sizes to 3 + 3 = 6.
      case '&': n += 4; break;
      case '<':
      case '>': n += 3; break;
      case '"':
      case '\'':
      case '/': n += 5; break;
      default: break;
    }
  }
  return n;
}

Outcome<std::string> escaped_text(const Value& v, size_t limit) {
  // An already-safe string passes through unescaped; everything else goes through markup_escape
  // under the same limit.
  if (v.is_string() && v.is_safe()) return std::string(v.as_string());
  auto escaped_r = markup_escape(v, limit);
  if (!escaped_r.ok()) return std::move(escaped_r.fault());
  return std::string(escaped_r.value().as_string());
}

Outcome<Value> join_strings(const Value& a, const Value& b, bool markup, size_t limit) {
  // Escaping applies only when markup is on and at least one side is safe. The safe side passes
  // through escaped_text unchanged and the other side is escaped.
  if (markup && (a.is_safe() || b.is_safe())) {
    auto left = escaped_text(a, limit);
    if (!left.ok()) return std::move(left.fault());
    auto right = escaped_text(b, limit);
    if (!right.ok()) return std::move(right.fault());
    // The limit is measured on the escaped sizes, which can exceed the raw ones.
    if (left.value().size() + right.value().size() > limit) return invalid("string too long");
    return Value::safe_string(std::move(left).value() + right.value());
  }
  // Otherwise both sides are read as strings and joined as they are. With markup off, a safe side
  // does not make the result safe.
  if (a.as_string().size() + b.as_string().size() > limit) return invalid("string too long");
  std::string out;
  out.reserve(a.as_string().size() + b.as_string().size());
  out += a.as_string();
  out += b.as_string();
  return Value::from_string(std::move(out));
}

}  // namespace zelvo::template_::engine
