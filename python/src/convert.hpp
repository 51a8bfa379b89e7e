#pragma once
// Conversions between host values and the system's values.
#include "binding.hpp"
#include "error.hpp"
#include "template/engine/value.hpp"

namespace zelvo::convert {

using Value = template_::engine::Value;

// The lints as a new host list of dicts {"code", "message", "line", "col"}.
PyObject* diagnostics_to_py(const error::Diagnostics& diagnostics);

// Any JSON-like host value as a template value: None, bools, ints within 64
// bits, floats (not finite: None), str, lists, tuples, sets and other
// sequences as lists, dicts and other mappings (str keys) as maps in key
// order. A container or string that the host holds in several places is
// converted once and shared, so the work and memory follow the host's own.
// Throws std::bad_alloc when memory runs out (what was built is freed), else
// py::PyErrorSet with the host exception set: the conversion's own errors,
// RecursionError from the host's recursion count, ZelvoPdfError for data
// nested deeper than the template engine takes or than the thread's stack
// allows, or the exception of a signal handler (Ctrl-C), which is looked for
// while large data is converted.
Value data_to_value(PyObject* obj);

}  // namespace zelvo::convert
