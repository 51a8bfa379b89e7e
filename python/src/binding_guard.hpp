/*
 * Defines guarded, which runs an entry point body and maps each C++ exception it throws to a
 * pending host exception and a nullptr return. A forced unwind is the only one let through.
 */
#pragma once

#include <exception>
#include <new>

#include "error.hpp"

namespace zelvo::py {

template <typename F>
PyObject* guarded(F&& body) {
  try {
    prepare_thread();
    return body();
  } catch (const PyErrorSet&) {
    // A PyErrorSet thrown with no exception set becomes SystemError, so a nullptr return always
    // comes with an exception.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    return nullptr;
  } catch (const error::Panic& p) {
    raise_panic(p.message);
    return nullptr;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return nullptr;
  } catch (const LoadFault& f) {
    set_error(PyExc_OSError, f.message);
    return nullptr;
  } catch (const std::exception& e) {
    raise_panic(e.what());
    return nullptr;
  } catch (...) {
    if (caught_forced_unwind()) throw;
    raise_panic("unknown internal fault");
    return nullptr;
  }
}

}  // namespace zelvo::py
