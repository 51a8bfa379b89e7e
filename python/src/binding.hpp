#pragma once
// A small binding layer over the CPython limited API: owned references,
// argument binding by position and keyword, conversions with the host's
// usual errors, and text made safe for the host.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvo::py {

// An owned (strong) reference; releases it when dropped.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* owned) : p_(owned) {}
  static Ref borrow(PyObject* borrowed) {
    Py_XINCREF(borrowed);
    return Ref(borrowed);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      Py_XDECREF(p_);
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

// Raised through the C++ stack to unwind to the entry point when a host
// exception is already set.
struct PyErrorSet {};

// Throws PyErrorSet when `p` is null (an exception is set).
inline PyObject* check(PyObject* p) {
  if (!p) throw PyErrorSet{};
  return p;
}

// The parameters of one callable, in signature order.
struct Signature {
  const char* function;             // for messages: "render"
  std::vector<const char*> names;   // parameter names
  size_t required = 0;              // leading parameters without a default
};

// Binds positional and keyword arguments to the signature's parameters
// (borrowed references; nullptr for an argument not given). Raises the
// host's usual TypeErrors.
std::vector<PyObject*> bind(const Signature& sig, PyObject* args, PyObject* kwargs);

// The qualified name of an object's type, e.g. "NoneType".
std::string type_name(PyObject* obj);

// A conversion fault of a named argument: TypeError
// "argument 'NAME': MESSAGE". Other exception types pass unchanged.
[[noreturn]] void argument_error(const char* name);
// Sets TypeError "'TYPE' object cannot be converted to 'TARGET'".
[[noreturn]] void conversion_error(PyObject* obj, const char* target);

// Conversions; each throws PyErrorSet with the host exception set.
std::string to_text(PyObject* obj);  // str only
bool to_bool(PyObject* obj);         // bool (and numpy's bool scalar) only
int64_t to_i64(PyObject* obj);       // via __index__; OverflowError passes
std::vector<uint8_t> to_byte_buffer(PyObject* obj);
std::vector<std::vector<uint8_t>> to_byte_buffers(PyObject* obj);

// Runs `convert` on the argument; a TypeError it raises gets the prefix
// "argument 'NAME': ".
template <typename F>
auto convert_arg(const char* name, PyObject* obj, F&& convert) -> decltype(convert(obj)) {
  try {
    return convert(obj);
  } catch (const PyErrorSet&) {
    argument_error(name);
  }
}

// Sets `type` with `message` (made safe as below) and throws PyErrorSet.
[[noreturn]] void raise_error(PyObject* type, std::string_view message);

// Text as a new host str: invalid UTF-8 becomes U+FFFD, NUL bytes survive.
std::string valid_utf8(std::string_view text);
PyObject* new_str(std::string_view text);  // panics on failure
PyObject* new_bytes(std::span<const uint8_t> bytes);
PyObject* new_bytes(std::string_view bytes);
PyObject* new_uint(uint64_t value);

// Runs `body` without the interpreter lock, so that other Python threads run
// meanwhile; `body` must not touch Python objects. The lock is taken back in
// ordinary code, not in a destructor: when the interpreter is exiting, taking
// it back ends a daemon thread by a forced unwind, which must be free to pass
// every frame up to the thread's start. An exception of `body` is rethrown
// once the lock is held again.
//
// The calls in such a part are counted: at interpreter exit the process
// destroys its static objects, among them those of the libraries a render
// uses, so the interpreter's last exit step waits until no daemon thread is
// still inside one (see wait_for_unlocked_calls).
void enter_unlocked_call();
void leave_unlocked_call();

// Inside a catch-all handler: the exception caught is no C++ exception but a
// forced unwind (the host ending a thread at exit), which must pass on. It
// has no object to refer to, so it is told apart without binding a
// reference (binding one would read through a null pointer): the runtime
// gives no exception pointer for an unwind that is not a C++ exception.
inline bool caught_forced_unwind() { return !std::current_exception(); }

template <typename F>
auto without_interpreter_lock(F&& body) -> decltype(body()) {
  std::optional<decltype(body())> result;
  std::exception_ptr failure;
  enter_unlocked_call();
  PyThreadState* state = PyEval_SaveThread();
  try {
    result.emplace(body());
  } catch (...) {
    if (caught_forced_unwind()) {
      leave_unlocked_call();
      throw;
    }
    failure = std::current_exception();
  }
  leave_unlocked_call();
  PyEval_RestoreThread(state);
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// Waits until no call is inside a part without the interpreter lock;
// registered to run at the end of the interpreter's finalisation, when no
// thread can start such a part any more.
void wait_for_unlocked_calls();
// Registered once with wait_for_unlocked_calls: a forked child starts with
// no such calls.
void forget_unlocked_calls_after_fork();

// Called at every entry point before anything else: the first exception a
// thread throws makes the C++ runtime allocate that thread's exception
// state, and a failure there ends the process. Throwing one at the thread's
// first call, before a render allocates anything, does that early.
void prepare_thread();

// A helper object that could not be loaded (not for want of memory): the
// entry point raises OSError with the message.
struct LoadFault {
  std::string message;
};

// Sets an exception of `type` with `message` (invalid UTF-8 replaced)
// without throwing, for handlers that return to the host themselves.
void set_error(PyObject* type, std::string_view message);

// Records the main thread's id (at module start, with the lock held);
// false with the host exception set when it cannot be found.
bool note_main_thread();

// The host's signal handlers for a call that works without the interpreter
// lock. Signals reach only the main thread, so only there does it take the
// lock, briefly, to run the handlers; the exception a handler raises (such
// as KeyboardInterrupt) is kept and set again when the call ends. Elsewhere
// it never takes the lock (a daemon thread must not, while the host exits).
class PendingSignals {
 public:
  // Reads no Python state and runs no Python code, so that a pending
  // signal stays pending until the render's first checkpoint.
  PendingSignals();  // with the lock held
  ~PendingSignals();  // with the lock held
  PendingSignals(const PendingSignals&) = delete;
  PendingSignals& operator=(const PendingSignals&) = delete;

  bool on_main_thread() const { return main_thread_; }
  // Without the lock: runs the handlers of pending signals; true once one
  // of them raised.
  bool raised();
  // With the lock: sets the kept exception again; false when there is none.
  bool restore();

 private:
  bool main_thread_ = false;
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

// The binding's panic exception: derives from BaseException directly.
PyObject* panic_type();
// Raises the panic exception with `message` and writes it to stderr.
void raise_panic(std::string_view message);

// Runs an entry point body, turning C++ exceptions into host exceptions:
// PyErrorSet keeps the set exception, error::Panic becomes the panic
// exception, std::bad_alloc MemoryError, LoadFault OSError. A forced unwind
// (the thread ending at interpreter exit) passes through.
template <typename F>
PyObject* guarded(F&& body);

}  // namespace zelvo::py

#include "binding_guard.hpp"
