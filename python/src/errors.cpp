/*
 * Turns the system's faults into host exceptions. The ZelvoPdfError class is created once and kept
 * in g_error_type. build makes an instance carrying the message, code and span, and raise sets it
 * as the pending exception. When any step of building fails, build returns the exception of that
 * failure instead, so raise always has an object to set. create_zelvo_pdf_error_type must have run
 * before build.
 */
#include "errors.hpp"

namespace zelvo::errors {

namespace {

PyObject* g_error_type = nullptr;

// The pending exception as an object (normalised), or a SystemError when
// the host reported a failure without setting one.
PyObject* take_pending() {
  // PyErr_Fetch hands over owned references. Normalising turns a bare type or string into an
  // instance, and the traceback is attached to that instance, so only the value needs to be
  // returned.
  if (!PyErr_Occurred())
    PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  if (trace && value) PyException_SetTraceback(value, trace);
  Py_XDECREF(type);
  Py_XDECREF(trace);
  return value;
}

}  // namespace

PyObject* zelvo_pdf_error_type() { return g_error_type; }

PyObject* create_zelvo_pdf_error_type() {
  // A failed creation leaves the global null, so a later call tries again.
  if (!g_error_type) {
    g_error_type = PyErr_NewExceptionWithDoc("zelvo_plenix.ZelvoPdfError",
                                             "Fatal compile/render fault. Carries `.code` (stable string) and `.span`.",
                                             PyExc_Exception, nullptr);
  }
  return g_error_type;
}

PyObject* build(error::ErrorCode code, std::string_view message, const error::Span& span) {
  py::Ref text(py::new_str(message));
  py::Ref instance(PyObject_CallFunctionObjArgs(g_error_type, text.get(), nullptr));
  if (!instance) return take_pending();
  py::Ref code_text(py::new_str(error::name(code)));
  if (PyObject_SetAttrString(instance.get(), "code", code_text.get()) < 0) return take_pending();
  py::Ref span_dict(PyDict_New());
  if (!span_dict) return take_pending();
  const std::pair<const char*, uint32_t> entries[] = {
      {"line", span.line}, {"col", span.col}, {"byte_offset", span.byte_offset}};
  for (const auto& [key, value] : entries) {
    py::Ref v(py::new_uint(value));
    if (PyDict_SetItemString(span_dict.get(), key, v.get()) < 0) return take_pending();
  }
  if (PyObject_SetAttrString(instance.get(), "span", span_dict.get()) < 0) return take_pending();
  py::Ref message_again(py::new_str(message));
  if (PyObject_SetAttrString(instance.get(), "message", message_again.get()) < 0) return take_pending();
  return instance.release();
}

void raise(PyObject* exception) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exception));
  PyErr_SetObject(type, exception);
  Py_DECREF(exception);
}

PyObject* from_append(std::string_view message) { return build(error::ErrorCode::Render, message, error::Span{}); }

}  // namespace zelvo::errors
