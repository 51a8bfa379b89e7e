#pragma once
// Fatal faults leave the system as ZelvoPdfError instances carrying the
// stable `code`, the `span` and the `message`.
#include "binding.hpp"
#include "error.hpp"

namespace zelvo::errors {

// The exception class; created once by the module's initialisation.
PyObject* zelvo_pdf_error_type();
// Creates the class (once per process); nullptr with an exception set on failure.
PyObject* create_zelvo_pdf_error_type();

// A finished ZelvoPdfError instance for the fault, or, when building it
// failed, the exception of that failure. Never null.
PyObject* build(error::ErrorCode code, std::string_view message, const error::Span& span);
inline PyObject* build(const error::CompileError& e) { return build(e.code, e.message, e.span); }

// Raises `exception` (a new reference, consumed).
void raise(PyObject* exception);

// The message of an append fault as a Render fault with a zero span.
PyObject* from_append(std::string_view message);

}  // namespace zelvo::errors
