// Text, argument and sorting helpers shared by the built-ins.
#include "template/engine/builtin_support.hpp"

#include <algorithm>
#include <cmath>

#include "template/engine/value_access.hpp"
#include "template/engine/value_cells.hpp"

namespace zelvo::template_::engine {

// ---------------------------------------------------------------------------
// Text

Fault invalid(std::string detail) { return Fault::make(FaultKind::InvalidOperation, std::move(detail)); }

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

std::string from_chars(const std::vector<uint32_t>& cps, size_t begin, size_t end) {
  std::string out;
  end = std::min(end, cps.size());
  for (size_t i = begin; i < end; ++i) encode_utf8(cps[i], out);
  return out;
}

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

std::string text_of(const Value& v) {
  if (v.is_string()) return std::string(v.as_string());
  std::string out;
  append_display_limited(v, out, size_t{1} << 30);
  return out;
}

Value markup_escape(const Value& v) {
  if (v.is_string() && v.is_safe()) return v;
  std::string out;
  escape_html(v.is_string() ? v.as_string() : std::string_view(v.to_display()), out);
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

// ---------------------------------------------------------------------------
// Sorting and attribute keys

Value fold_case(const Value& v, bool case_sensitive) {
  if (!case_sensitive && v.is_string()) return Value::from_string(lower(v.as_string()));
  return v;
}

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

Outcome<Value> replace_text(State& state, const Value& input, const Value* old_v, const Value* new_v,
                            const Value* count_v) {
  if (!old_v || !new_v) return Fault::make(FaultKind::MissingArgument, "replace needs the old and new text");
  auto count_r = int_arg(count_v, -1, "count");
  if (!count_r.ok()) return std::move(count_r.fault());
  auto count = std::move(count_r).value();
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
      auto hit_r = one(v);
      if (!hit_r.ok()) return std::move(hit_r.fault());
      auto hit = std::move(hit_r).value();
      if (hit) return true;
    }
    return false;
  }
  return one(*arg);
}

}  // namespace zelvo::template_::engine
