// The standard tests (`{% if x is even %}`).
#include <cmath>

#include "template/engine/builtin_support.hpp"
#include "template/engine/render.hpp"
#include "template/engine/value_access.hpp"
#include "unicode.hpp"

namespace zelvo::template_::engine {

namespace {

using TestFn = Outcome<bool> (*)(State&, const Value&, const Args&);

// Validates the arguments with args.check (one slot, named "value") and points `out` at it; the
// bool result only signals success, so callers look at nothing but ok() and the fault, and an
// absent argument fails as MissingArgument.
Outcome<bool> one_arg(const Args& args, const Value*& out) {
  if (auto f = args.check(1, {"value"})) return *f;
  out = args.get(0, "value");
  if (!out) return Fault::make(FaultKind::MissingArgument, "the test needs a value to compare with");
  return true;
}

// Mode codes follow the table in register_tests: 0 eq, 1 ne, 2 lt, 3 le, 4 gt, anything else ge.
// Equality modes only answer true or false, while ordering modes need compare_metered to give an
// order; for `3 is lt 5` it gives a negative result, so case 2 returns true.
Outcome<bool> compare_test(const Value& v, const Args& args, int mode, ReadMeter& meter) {
  const Value* other = nullptr;
  auto ok_r = one_arg(args, other);
  if (!ok_r.ok()) return std::move(ok_r.fault());
  auto ok = std::move(ok_r).value();
  (void)ok;
  if (mode == 0) return equals_metered(v, *other, meter);
  if (mode == 1) return !equals_metered(v, *other, meter);
  // An empty result means the two kinds have no order, and it becomes an InvalidOperation naming
  // both kinds.
  auto c = compare_metered(v, *other, meter);
  if (!c) return invalid("cannot compare " + std::string(v.kind_name()) + " with " + std::string(other->kind_name()));
  switch (mode) {
    case 2: return *c < 0;
    case 3: return *c <= 0;
    case 4: return *c > 0;
    default: return *c >= 0;
  }
}

// Takes no arguments. Ints and bools are judged by their lowest bit, with a bool counting as 0 or
// 1, so `true is odd` holds; a float is judged by the integer to_i64 gives for it and fails like
// any other kind when to_i64 gives none.
Outcome<bool> int_parity(const Value& v, const Args& args, bool odd) {
  if (auto f = args.check(0, {})) return *f;
  if (!v.is_int() && !v.is_bool()) {
    if (v.is_float() && v.to_i64()) return (*v.to_i64() % 2 != 0) == odd;
    return invalid("odd/even need an integer, got " + std::string(v.kind_name()));
  }
  uint64_t bits = v.is_bool() ? v.as_bool() : v.as_u64();
  return ((bits & 1) != 0) == odd;
}

// True only when `s` has at least one cased character and none of the wrong case, so "abc1" is
// lower, "123" is neither lower nor upper, and a character that counts as both upper and lower
// never disqualifies.
bool is_lower_text(std::string_view s, bool want_lower) {
  bool cased = false;
  for (size_t i = 0; i < s.size();) {
    uint32_t c = unicode::keeping_bytes::next(s, i);
    // keeping_bytes::next advances `i` itself, which is why the loop header has no increment and
    // `continue` cannot stall.
    if (!is_cased(c)) continue;
    cased = true;
    if (want_lower ? is_upper_cp(c) && !is_lower_cp(c) : is_lower_cp(c) && !is_upper_cp(c)) return false;
  }
  return cased;
}

}  // namespace

// Tests are stored by name through register_test, which replaces any earlier test of the same
// name. Most tests first reject every argument with a.check(0, {}) and then look only at the kind
// or contents of the value.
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
  // Bools count as numbers here, while "integer" below takes ints only.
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
  // Maps count as sequences but namespaces do not; "iterable" takes both and "mapping" takes
  // namespaces too.
  reg("sequence", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    return v.is_list() || v.is_string() || v.is_map();
  });
  reg("iterable", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    return v.is_list() || v.is_string() || v.is_map() || v.is_namespace();
  });
  // Both the value's kind and its object's own is_callable must agree, the same check State::call
  // makes before calling.
  reg("callable", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    return v.is_callable() && v.as_object().is_callable();
  });
  reg("odd", [](State&, const Value& v, const Args& a) { return int_parity(v, a, true); });
  reg("even", [](State&, const Value& v, const Args& a) { return int_parity(v, a, false); });
  // Pairs of ints or bools use 64-bit modulo; any other pair goes through doubles and fmod, so
  // `7.5 is divisibleby 2.5` holds. A zero divisor fails in both paths.
  reg("divisibleby", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(1, {"num"})) return *f;
    const Value* n = a.get(0, "num");
    if (!n) return Fault::make(FaultKind::MissingArgument, "divisibleby needs a number");
    if ((v.is_int() || v.is_bool()) && (n->is_int() || n->is_bool())) {
      auto x = v.to_i64(), y = n->to_i64();
      if (!x || !y) return invalid("divisibleby: integer out of range");
      if (*y == 0) return invalid("modulo by zero");
      // Answers -1 before the `%` because INT64_MIN % -1 overflows in C++, while every integer is
      // divisible by -1.
      if (*y == -1) return true;
      return *x % *y == 0;
    }
    auto x = v.to_f64(), y = n->to_f64();
    if (!x || !y) return invalid("divisibleby needs numbers");
    if (*y == 0) return invalid("modulo by zero");
    return std::fmod(*x, *y) == 0;
  });
  // Several names share each mode, and the mode number is all compare_test switches on.
  const std::pair<const char*, int> comparisons[] = {
      {"eq", 0}, {"equalto", 0}, {"==", 0}, {"ne", 1}, {"!=", 1}, {"lt", 2}, {"lessthan", 2}, {"<", 2},
      {"le", 3}, {"<=", 3},      {"gt", 4}, {"greaterthan", 4}, {">", 4}, {"ge", 5}, {">=", 5}};
  for (const auto& [name, mode] : comparisons) {
    // Copied into a plain variable because a structured binding cannot be captured by a lambda
    // before C++20; the capturing lambda is why this goes to env.register_test instead of `reg`,
    // which takes a plain function pointer.
    int m = mode;
    env.register_test(name, [m](State& s, const Value& v, const Args& a) -> Outcome<bool> {
      return compare_test(v, a, m, read_meter(s));
    });
  }
  // The tested value is the needle and the argument the container. Strings need a string needle
  // and use contains_text; lists compare element by element, charging one item per element visited
  // and stopping at the first match; maps and namespaces look the value up as a key. Any other
  // container fails.
  reg("in", [](State& s, const Value& v, const Args& a) -> Outcome<bool> {
    const Value* seq = nullptr;
    auto ok_r = one_arg(a, seq);
    if (!ok_r.ok()) return std::move(ok_r.fault());
    auto ok = std::move(ok_r).value();
    (void)ok;
    if (seq->is_string()) {
      if (!v.is_string()) return invalid("'in <string>' requires a string as left operand");
      return contains_text(seq->as_string(), v.as_string(), read_meter(s));
    }
    ReadMeter& meter = read_meter(s);
    if (seq->is_list()) {
      for (const Value& x : seq->as_list()) {
        meter.items(1);
        if (equals_metered(x, v, meter)) return true;
      }
      return false;
    }
    if (seq->is_map() || seq->is_namespace()) {
      // Only a string key is charged for its bytes, kItemBytes plus its length, before the lookup.
      if (v.is_string()) meter.bytes(ReadMeter::kItemBytes + v.as_string().size());
      return seq->as_map().find(v) != nullptr;
    }
    return invalid("cannot test membership in " + std::string(seq->kind_name()));
  });
  // Values of different kinds are never the same. Undefined and None match any value of their
  // kind, bools and numbers compare by value, and every other kind compares cell identity, so two
  // separately built equal lists are not the same while one list bound to two names is.
  reg("sameas", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    const Value* other = nullptr;
    auto ok_r = one_arg(a, other);
    if (!ok_r.ok()) return std::move(ok_r.fault());
    auto ok = std::move(ok_r).value();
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
  // Only strings that carry the safe mark pass; a safe value of another kind gives false.
  reg("escaped", [](State&, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    return v.is_string() && v.is_safe();
  });
  // The tests that read the text of the value take steps for it (the
  // renderer charges only the arguments of a test).
  reg("lower", [](State& s, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    // The value's text is charged before it is read, and a spending fault is returned without
    // running the test.
    if (auto spent = spend_work(s, text_work_of(v))) return std::move(*spent);
    return v.is_string() && is_lower_text(v.as_string(), true);
  });
  reg("upper", [](State& s, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    if (auto spent = spend_work(s, text_work_of(v))) return std::move(*spent);
    // With want_lower false, is_lower_text checks for no lower-only characters, which makes it the
    // upper test.
    return v.is_string() && is_lower_text(v.as_string(), false);
  });
  reg("filter", [](State& s, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    if (auto spent = spend_work(s, text_work_of(v))) return std::move(*spent);
    // True when the string names a filter registered in this environment; non-strings give false.
    return v.is_string() && s.environment().find_filter(v.as_string()) != nullptr;
  });
  reg("test", [](State& s, const Value& v, const Args& a) -> Outcome<bool> {
    if (auto f = a.check(0, {})) return *f;
    if (auto spent = spend_work(s, text_work_of(v))) return std::move(*spent);
    return v.is_string() && s.environment().find_test(v.as_string()) != nullptr;
  });
  // A non-string value gives false rather than a fault; affix_test takes a string or a list of
  // strings as the argument.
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

}  // namespace zelvo::template_::engine
