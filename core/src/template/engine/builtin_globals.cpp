// The standard global functions: range, dict, namespace, cycler, joiner.
#include "template/engine/builtin_support.hpp"
#include "template/engine/render.hpp"

namespace zelvo::template_::engine {

namespace {

class Cycler final : public Object {
 public:
  explicit Cycler(std::vector<Value> items) : items_(std::move(items)) {}
  std::string_view type_name() const override { return "cycler"; }
  // The cycler is not called directly; it steps only through its next method.
  bool is_callable() const override { return false; }
  Value attribute(std::string_view name) const override {
    // current reads the item at the position without advancing it. An empty cycler gives a default
    // Value instead of indexing an empty vector.
    if (name == "current") return items_.empty() ? Value() : items_[pos_];
    return Value();
  }
  Outcome<Value> call_method(State& state, std::string_view name, const Args& args) override {
    if (name == "next") {
      if (auto f = args.check(0, {})) return *f;
      // Returning here keeps the modulo below from dividing by a zero item count.
      if (items_.empty()) return Value();
      Value v = items_[pos_];
      pos_ = (pos_ + 1) % items_.size();
      return v;
    }
    if (name == "reset") {
      // reset only rewinds the position and leaves the items as they are.
      pos_ = 0;
      return Value::none();
    }
    // Any other method name goes to the base Object handling.
    return Object::call_method(state, name, args);
  }

 private:
  std::vector<Value> items_;
  size_t pos_ = 0;
};

// Returns an empty string on its first call and the separator on every later call. Calling it
// before each item therefore puts separators only between items.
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

Outcome<Value> fn_range(State& state, const Args& args) {
  // Takes up to three positional arguments and no keywords.
  if (auto f = args.check(3, {})) return *f;
  if (args.positional.empty()) return Fault::make(FaultKind::MissingArgument, "range needs at least one argument");
  int64_t v[3] = {0, 0, 1};
  for (size_t i = 0; i < args.positional.size(); ++i) {
    const Value& a = args.positional[i];
    // Bools pass this check and are read as integers through to_i64.
    if (!a.is_int() && !a.is_bool()) return invalid("range arguments must be integers, got " + std::string(a.kind_name()));
    auto n = a.to_i64();
    if (!n) return invalid("range argument out of range");
    v[i] = *n;
  }
  int64_t start = 0, stop, step = 1;
  // With one argument it is the stop and start stays 0. With two or three, they are start, stop
  // and an optional step.
  if (args.positional.size() == 1) {
    stop = v[0];
  } else {
    start = v[0];
    stop = v[1];
    if (args.positional.size() == 3) step = v[2];
  }
  if (step == 0) return invalid("range step must not be zero");
  // The count is computed in 128-bit arithmetic so that stop minus start cannot overflow at
  // extreme 64-bit bounds. For range(0, 10, 3) the count is (10 - 0 + 3 - 1) / 3 = 4, giving 0, 3,
  // 6, 9. For range(10, 0, -3) it is (10 - 0 + 3 - 1) / 3 = 4, giving 10, 7, 4, 1. A step pointing
  // away from stop leaves the count at 0, so the list is empty.
  __int128 count = 0;
  if (step > 0 && stop > start) count = (static_cast<__int128>(stop) - start + step - 1) / step;
  if (step < 0 && stop < start) count = (static_cast<__int128>(start) - stop - step - 1) / -step;
  size_t cap = state.environment().options().max_range_length;
  // The cap is checked before reserving, so an oversized range faults without allocating.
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
    // An existing map or namespace is copied. None or undefined gives an empty dict, and any other
    // value faults.
    if (base.is_map() || base.is_namespace()) {
      m = base.as_map();
    } else if (!base.is_none() && !base.is_undefined()) {
      return invalid("dict needs a mapping");
    }
  }
  // Keywords are applied after the copy, so they replace base entries that have the same key.
  for (const auto& [k, v] : args.keywords) m.set(k, v);
  return Value::from_map(std::move(m));
}

Outcome<Value> fn_namespace(State& state, const Args& args) {
  if (args.positional.size() > 1) return Fault::make(FaultKind::TooManyArguments);
  Map m;
  if (!args.positional.empty()) {
    const Value& base = args.positional[0];
    // Unlike dict, namespace rejects none and undefined as its base.
    if (!base.is_map() && !base.is_namespace()) return invalid("namespace needs a mapping");
    m = base.as_map();
  }
  for (const auto& [k, v] : args.keywords) m.set(k, v);
  Value ns = Value::make_namespace(std::move(m));
  // The new namespace is passed to track_namespace with the render state before it is returned.
  track_namespace(state, ns);
  return ns;
}

}  // namespace

void register_globals(Environment& env) {
  env.register_function("range", fn_range);
  env.register_function("dict", fn_dict);
  env.register_function("namespace", fn_namespace);
  env.register_function("cycler", [](State&, const Args& args) -> Outcome<Value> {
    // Cycler items are taken only positionally, and any keyword is rejected.
    if (!args.keywords.empty()) return Fault::make(FaultKind::TooManyArguments);
    return Value::from_object(std::make_shared<Cycler>(std::vector<Value>(args.positional.begin(), args.positional.end())));
  });
  env.register_function("joiner", [](State&, const Args& args) -> Outcome<Value> {
    if (auto f = args.check(1, {"sep"})) return *f;
    const Value* sep = args.get(0, "sep");
    // Without a sep argument the joiner uses ", ".
    return Value::from_object(std::make_shared<Joiner>(sep ? *sep : Value::from_string(", ")));
  });
}

}  // namespace zelvo::template_::engine
