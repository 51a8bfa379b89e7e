#include "template/engine/value_access.hpp"

#include <charconv>

#include "template/engine/builtin_support.hpp"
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
      unicode::keeping_bytes::append(out, cps[static_cast<size_t>(idx)]);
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
        unicode::keeping_bytes::next(s, i);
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

}  // namespace zelvo::template_::engine
