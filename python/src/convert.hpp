#pragma once
// Conversions between host values and the system's values.
#include "binding.hpp"
#include "error.hpp"
#include "pipeline/pipeline.hpp"

namespace zelvo::convert {

using Json = pipeline::Json;

// The lints as a new host list of dicts {"code", "message", "line", "col"}.
PyObject* diagnostics_to_py(const error::Diagnostics& diagnostics);

// Any JSON-like host value as a JSON value (objects keep key order). Throws
// py::PyErrorSet with the converter's exception set.
Json data_to_json(PyObject* obj);

}  // namespace zelvo::convert
