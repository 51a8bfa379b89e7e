#include "convert.hpp"

#include <cmath>

#include "teardown.hpp"

namespace zelvo::convert {

using py::check;
using py::PyErrorSet;
using py::Ref;

namespace {

[[noreturn]] void fail(PyObject* type, const std::string& message) { py::raise_error(type, message); }

// Nesting deeper than this fails even when the host's recursion limit was
// raised: the conversion recurses on the C++ stack.
constexpr int kMaxDepth = 2000;
thread_local int t_depth = 0;

// The host's recursion guard plus the fixed bound; left on every way out.
struct RecursionGuard {
  RecursionGuard() {
    if (t_depth >= kMaxDepth)
      py::raise_error(PyExc_RecursionError, "maximum recursion depth exceeded while converting data");
    if (Py_EnterRecursiveCall(" while converting data")) throw PyErrorSet{};
    ++t_depth;
  }
  ~RecursionGuard() {
    --t_depth;
    Py_LeaveRecursiveCall();
  }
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

std::string key_text(PyObject* key) {
  if (!PyUnicode_Check(key)) fail(PyExc_TypeError, "dict keys must have type str");
  Py_ssize_t len = 0;
  const char* s = PyUnicode_AsUTF8AndSize(key, &len);
  if (!s) throw PyErrorSet{};
  return std::string(s, static_cast<size_t>(len));
}

// Appends without the ordered map's linear key search: host dict keys are
// already unique. `value` is moved only once there is room for it.
void append_entry(Json& object, std::string key, Json& value) {
  auto& entries = static_cast<std::vector<std::pair<const std::string, Json>>&>(object.get_ref<Json::object_t&>());
  entries.emplace_back(std::move(key), std::move(value));
}

Json convert(PyObject* obj);

// A container being filled, and the converted value on its way in. When the
// conversion fails (a host exception, or memory running out) both are freed
// without allocating before the failure goes on.
struct Building {
  Json out;
  Json child;
  explicit Building(Json empty) : out(std::move(empty)) {}
  template <typename Fill>
  Json run(Fill fill) {
    try {
      fill(*this);
    } catch (...) {
      teardown::dismantle_json(child);
      teardown::dismantle_json(out);
      throw;
    }
    return std::move(out);
  }
};

// Items of a (key, value) pair sequence, as made by PyMapping_Items.
Json object_from_items(PyObject* items) {
  return Building(Json::object()).run([&](Building& b) {
    Py_ssize_t n = PyList_Size(items);
    if (n < 0) throw PyErrorSet{};
    for (Py_ssize_t i = 0; i < n; ++i) {
      Ref pair = Ref::borrow(PyList_GetItem(items, i));
      if (!pair) throw PyErrorSet{};
      Ref key(check(PySequence_GetItem(pair.get(), 0)));
      Ref value(check(PySequence_GetItem(pair.get(), 1)));
      std::string k = key_text(key.get());
      b.child = convert(value.get());
      append_entry(b.out, std::move(k), b.child);
    }
  });
}

// A snapshot holding strong references is converted: caller code run by the
// conversion may change the container.
Json array_from_sequence(PyObject* obj) {
  Ref items(check(PySequence_Tuple(obj)));  // a list is copied; a tuple is itself
  return Building(Json::array()).run([&](Building& b) {
    const Py_ssize_t n = PyTuple_Size(items.get());
    if (n < 0) throw PyErrorSet{};
    for (Py_ssize_t i = 0; i < n; ++i) {
      b.child = convert(check(PyTuple_GetItem(items.get(), i)));
      b.out.push_back(std::move(b.child));
    }
  });
}

Json array_from_iterable(PyObject* obj) {
  Ref it(check(PyObject_GetIter(obj)));
  return Building(Json::array()).run([&](Building& b) {
    while (PyObject* raw = PyIter_Next(it.get())) {
      Ref item(raw);
      b.child = convert(item.get());
      b.out.push_back(std::move(b.child));
    }
    if (PyErr_Occurred()) throw PyErrorSet{};
  });
}

Json convert(PyObject* obj) {
  RecursionGuard guard;
  if (obj == Py_None) return nullptr;
  if (PyBool_Check(obj)) return obj == Py_True;
  if (PyLong_Check(obj)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (v == -1 && PyErr_Occurred()) throw PyErrorSet{};
    if (overflow == 0) {
      if (v >= 0) return static_cast<uint64_t>(v);
      return static_cast<int64_t>(v);
    }
    if (overflow > 0) {
      unsigned long long u = PyLong_AsUnsignedLongLong(obj);
      if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) return static_cast<uint64_t>(u);
      PyErr_Clear();
    }
    fail(PyExc_Exception, "JSON number out of range");
  }
  if (PyList_Check(obj) || PyTuple_Check(obj)) return array_from_sequence(obj);
  if (PyDict_Check(obj)) {
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    std::vector<std::pair<Ref, Ref>> entries;
    while (PyDict_Next(obj, &pos, &k, &v)) entries.emplace_back(Ref::borrow(k), Ref::borrow(v));
    return Building(Json::object()).run([&](Building& b) {
      for (auto& [key, value] : entries) {
        std::string text = key_text(key.get());
        b.child = convert(value.get());
        append_entry(b.out, std::move(text), b.child);
      }
    });
  }
  if (PyUnicode_Check(obj)) {
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(obj, &len);
    if (!s) throw PyErrorSet{};
    return std::string(s, static_cast<size_t>(len));
  }
  if (PyBytes_Check(obj)) fail(PyExc_Exception, "invalid type: byte array, expected any valid JSON value");
  if (PyByteArray_Check(obj))
    fail(PyExc_TypeError, "unexpected type: '" + py::type_name(obj) + "' object cannot be converted to 'bytes'");
  if (PyFloat_Check(obj)) {
    double d = PyFloat_AsDouble(obj);
    if (d == -1.0 && PyErr_Occurred()) throw PyErrorSet{};
    if (!std::isfinite(d)) return nullptr;
    return d;
  }
  if (PyAnySet_Check(obj)) return array_from_iterable(obj);
  // A Mapping converts as an object even when it also looks like a sequence.
  if (is_abc_mapping(obj)) {
    Ref items(check(PyMapping_Items(obj)));
    return object_from_items(items.get());
  }
  if (PySequence_Check(obj)) return array_from_sequence(obj);
  if (PyMapping_Check(obj)) {
    Ref items(check(PyMapping_Items(obj)));
    return object_from_items(items.get());
  }
  fail(PyExc_TypeError, "unsupported type " + py::type_name(obj));
}

}  // namespace

Json data_to_json(PyObject* obj) { return convert(obj); }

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
