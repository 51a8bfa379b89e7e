#include "convert.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "errors.hpp"
#include "stack.hpp"

namespace zelvo::convert {

using py::check;
using py::PyErrorSet;
using py::Ref;
using template_::engine::Map;

namespace {

[[noreturn, gnu::noinline, gnu::cold]] void fail(PyObject* type, const std::string& message) {
  py::raise_error(type, message);
}

[[noreturn, gnu::noinline, gnu::cold]] void fail_render(const char* message) {
  errors::raise(errors::build(error::ErrorCode::Render, message, {}));
  throw PyErrorSet{};
}

// Nesting past the template engine's limit: a value at level L (the root at
// 1) whose own nesting is D reaches level L + D - 1.
[[noreturn]] void fail_too_deep() { fail_render("invalid operation: data nested too deeply"); }
[[noreturn]] void fail_stack_low() { fail_render("data nested too deeply for the thread's stack"); }

// Stack that must stay free below each level of a conversion: a level calls
// the host (a sequence's own iteration, an abstract-class check), whose code
// the host's recursion count bounds but does not size.
constexpr size_t kStackReserve = size_t{64} << 10;

// Items converted between two looks for a signal handler that raised.
constexpr size_t kItemsPerSignalCheck = 4096;

// The host's recursion count, left on every way out.
struct HostRecursion {
  HostRecursion() {
    if (Py_EnterRecursiveCall(" while converting data")) throw PyErrorSet{};
  }
  ~HostRecursion() { Py_LeaveRecursiveCall(); }
  HostRecursion(const HostRecursion&) = delete;
  HostRecursion& operator=(const HostRecursion&) = delete;
};

bool is_abc_mapping(PyObject* obj) {
  static PyObject* mapping_abc = nullptr;
  if (!mapping_abc) {
    Ref module(check(PyImport_ImportModule("collections.abc")));
    mapping_abc = check(PyObject_GetAttrString(module.get(), "Mapping"));
  }
  int r = PyObject_IsInstance(obj, mapping_abc);
  if (r < 0) throw PyErrorSet{};
  return r == 1;
}

std::string str_text(PyObject* str) {
  Py_ssize_t len = 0;
  const char* s = PyUnicode_AsUTF8AndSize(str, &len);
  if (!s) throw PyErrorSet{};
  return std::string(s, static_cast<size_t>(len));
}

// One conversion. Every object is converted while its caller holds a
// reference of its own to it, so an object with more than two references
// (its container's and the caller's) may be reached again: its value is
// kept by identity, with a reference that keeps the identity from being
// reused, and shared wherever the object comes back. The refcount only
// decides what is worth keeping: an object held in one place is reached
// once.
class Converter {
 public:
  Value run(PyObject* root) {
    uint32_t depth = 0;
    return convert(root, 1, depth);
  }

 private:
  struct Made {
    Ref object;
    Value value;
    uint32_t depth = 0;
  };

  static bool may_come_back(PyObject* obj) { return Py_REFCNT(obj) > 2; }

  // `level` is where the value sits (the root at 1); `depth` is set to its
  // nesting of lists and maps.
  Value convert(PyObject* obj, uint32_t level, uint32_t& depth);
  [[gnu::noinline]] Value scalar(PyObject* obj);
  [[gnu::noinline]] Value container(PyObject* obj, uint32_t level, uint32_t& depth);
  [[gnu::noinline]] Value list_of(PyObject* tuple, bool held, uint32_t level, uint32_t& depth);
  [[gnu::noinline]] Value list_from_iterable(PyObject* obj, uint32_t level, uint32_t& depth);
  [[gnu::noinline]] Value map_of_dict(PyObject* dict, uint32_t level, uint32_t& depth);
  [[gnu::noinline]] Value map_of_items(PyObject* items, uint32_t level, uint32_t& depth);
  [[gnu::noinline]] void remember(PyObject* obj, const Value& value, uint32_t depth);
  Value key_of(PyObject* key);
  Value string_of(PyObject* str);
  void count_item();

  std::unordered_map<PyObject*, Made> made_;
  size_t until_signal_check_ = kItemsPerSignalCheck;
};

void Converter::count_item() {
  if (--until_signal_check_ > 0) return;
  until_signal_check_ = kItemsPerSignalCheck;
  if (PyErr_CheckSignals() < 0) throw PyErrorSet{};
}

Value Converter::string_of(PyObject* str) {
  if (!may_come_back(str)) return Value::from_string(str_text(str));
  if (auto found = made_.find(str); found != made_.end()) return found->second.value;
  Value value = Value::from_string(str_text(str));
  made_.emplace(str, Made{Ref::borrow(str), value, 0});
  return value;
}

Value Converter::key_of(PyObject* key) {
  if (!PyUnicode_Check(key)) fail(PyExc_TypeError, "dict keys must have type str");
  return string_of(key);
}

bool is_scalar(PyObject* obj) {
  return obj == Py_None || PyBool_Check(obj) || PyLong_Check(obj) || PyUnicode_Check(obj) || PyFloat_Check(obj) ||
         PyBytes_Check(obj) || PyByteArray_Check(obj);
}

Value Converter::scalar(PyObject* obj) {
  if (obj == Py_None) return Value::none();
  if (PyBool_Check(obj)) return Value::from_bool(obj == Py_True);
  if (PyLong_Check(obj)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (v == -1 && PyErr_Occurred()) throw PyErrorSet{};
    if (overflow == 0) return v >= 0 ? Value::from_uint(static_cast<uint64_t>(v)) : Value::from_int(v);
    if (overflow > 0) {
      unsigned long long u = PyLong_AsUnsignedLongLong(obj);
      if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) return Value::from_uint(u);
      PyErr_Clear();
    }
    fail(PyExc_Exception, "JSON number out of range");
  }
  if (PyUnicode_Check(obj)) return string_of(obj);
  if (PyFloat_Check(obj)) {
    double d = PyFloat_AsDouble(obj);
    if (d == -1.0 && PyErr_Occurred()) throw PyErrorSet{};
    if (!std::isfinite(d)) return Value::none();
    return Value::from_float(d);
  }
  if (PyBytes_Check(obj)) fail(PyExc_Exception, "invalid type: byte array, expected any valid JSON value");
  fail(PyExc_TypeError, "unexpected type: '" + py::type_name(obj) + "' object cannot be converted to 'bytes'");
}

// Each level of nesting passes through this function, container() and the
// function that fills the list or map; the scalars and the failures are
// kept out of line so that a level takes little stack.
Value Converter::convert(PyObject* obj, uint32_t level, uint32_t& depth) {
  count_item();
  depth = 0;
  if (is_scalar(obj)) return scalar(obj);
  const bool keep = may_come_back(obj);
  if (keep) {
    if (auto found = made_.find(obj); found != made_.end()) {
      depth = found->second.depth;
      if (level + depth > Value::kMaxDataDepth + 1) fail_too_deep();
      return found->second.value;
    }
  }
  if (level > Value::kMaxDataDepth) fail_too_deep();
  if (stack::running_low(kStackReserve)) fail_stack_low();
  HostRecursion recursion;
  Value value = container(obj, level, depth);
  if (keep) remember(obj, value, depth);
  return value;
}

void Converter::remember(PyObject* obj, const Value& value, uint32_t depth) {
  made_.emplace(obj, Made{Ref::borrow(obj), value, depth});
}

Value Converter::container(PyObject* obj, uint32_t level, uint32_t& depth) {
  if (PyList_Check(obj) || PyTuple_Check(obj)) {
    // A list is copied: caller code run by the conversion may change it.
    Ref items(check(PySequence_Tuple(obj)));
    return list_of(items.get(), items.get() != obj, level, depth);
  }
  if (PyDict_Check(obj)) return map_of_dict(obj, level, depth);
  if (PyAnySet_Check(obj)) return list_from_iterable(obj, level, depth);
  // A Mapping converts as a map even when it also looks like a sequence.
  if (is_abc_mapping(obj) || (!PySequence_Check(obj) && PyMapping_Check(obj))) {
    Ref items(check(PyMapping_Items(obj)));
    return map_of_items(items.get(), level, depth);
  }
  if (PySequence_Check(obj)) {
    Ref items(check(PySequence_Tuple(obj)));
    return list_of(items.get(), items.get() != obj, level, depth);
  }
  fail(PyExc_TypeError, "unsupported type " + py::type_name(obj));
}

// The items of `tuple`, a copy of the host's sequence or, when `held` is
// false, the host's own tuple, whose items are then held while they are
// converted.
Value Converter::list_of(PyObject* tuple, bool held, uint32_t level, uint32_t& depth) {
  const Py_ssize_t n = PyTuple_Size(tuple);
  if (n < 0) throw PyErrorSet{};
  std::vector<Value> items;
  items.reserve(static_cast<size_t>(n));
  uint32_t deepest = 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = check(PyTuple_GetItem(tuple, i));
    Ref hold = held ? Ref() : Ref::borrow(item);
    uint32_t item_depth = 0;
    items.push_back(convert(item, level + 1, item_depth));
    deepest = std::max(deepest, item_depth);
  }
  depth = deepest + 1;
  return Value::from_list(std::move(items));
}

Value Converter::list_from_iterable(PyObject* obj, uint32_t level, uint32_t& depth) {
  Ref it(check(PyObject_GetIter(obj)));
  std::vector<Value> items;
  uint32_t deepest = 0;
  while (PyObject* raw = PyIter_Next(it.get())) {
    Ref item(raw);
    uint32_t item_depth = 0;
    items.push_back(convert(item.get(), level + 1, item_depth));
    deepest = std::max(deepest, item_depth);
  }
  if (PyErr_Occurred()) throw PyErrorSet{};
  depth = deepest + 1;
  return Value::from_list(std::move(items));
}

Value Converter::map_of_dict(PyObject* dict, uint32_t level, uint32_t& depth) {
  // The entries are taken first: caller code run by the conversion may
  // change the dict.
  std::vector<std::pair<Ref, Ref>> entries;
  entries.reserve(static_cast<size_t>(PyDict_Size(dict)));
  PyObject *k, *v;
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict, &pos, &k, &v)) entries.emplace_back(Ref::borrow(k), Ref::borrow(v));
  Map map;
  map.reserve(entries.size());
  uint32_t deepest = 0;
  for (auto& [key, value] : entries) {
    Value key_value = key_of(key.get());
    uint32_t value_depth = 0;
    Value converted = convert(value.get(), level + 1, value_depth);
    map.append_new(std::move(key_value), std::move(converted));
    deepest = std::max(deepest, value_depth);
  }
  depth = deepest + 1;
  return Value::from_map(std::move(map));
}

// Items of a (key, value) pair sequence, as made by PyMapping_Items.
Value Converter::map_of_items(PyObject* items, uint32_t level, uint32_t& depth) {
  const Py_ssize_t n = PyList_Size(items);
  if (n < 0) throw PyErrorSet{};
  Map map;
  map.reserve(static_cast<size_t>(n));
  uint32_t deepest = 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref pair = Ref::borrow(PyList_GetItem(items, i));
    if (!pair) throw PyErrorSet{};
    // A pair tuple holds its key and value; another sequence's items are held here.
    Ref key, value;
    PyObject* key_object = nullptr;
    PyObject* value_object = nullptr;
    if (PyTuple_Check(pair.get()) && PyTuple_Size(pair.get()) >= 2) {
      key_object = PyTuple_GetItem(pair.get(), 0);
      value_object = PyTuple_GetItem(pair.get(), 1);
    } else {
      key = Ref(check(PySequence_GetItem(pair.get(), 0)));
      value = Ref(check(PySequence_GetItem(pair.get(), 1)));
      key_object = key.get();
      value_object = value.get();
    }
    Value key_value = key_of(key_object);
    uint32_t value_depth = 0;
    Value converted = convert(value_object, level + 1, value_depth);
    map.append_new(std::move(key_value), std::move(converted));
    deepest = std::max(deepest, value_depth);
  }
  depth = deepest + 1;
  return Value::from_map(std::move(map));
}

}  // namespace

Value data_to_value(PyObject* obj) { return Converter().run(obj); }

PyObject* diagnostics_to_py(const error::Diagnostics& diagnostics) {
  Ref list(check(PyList_New(0)));
  for (const auto& lint : diagnostics.lints()) {
    Ref dict(check(PyDict_New()));
    Ref code(py::new_str(error::name(lint.code)));
    Ref message(py::new_str(lint.message));
    Ref line(py::new_uint(lint.span.line));
    Ref col(py::new_uint(lint.span.col));
    if (PyDict_SetItemString(dict.get(), "code", code.get()) < 0 ||
        PyDict_SetItemString(dict.get(), "message", message.get()) < 0 ||
        PyDict_SetItemString(dict.get(), "line", line.get()) < 0 ||
        PyDict_SetItemString(dict.get(), "col", col.get()) < 0)
      throw PyErrorSet{};
    if (PyList_Append(list.get(), dict.get()) < 0) throw PyErrorSet{};
  }
  return list.release();
}

}  // namespace zelvo::convert
