/*
 * Implements argument binding, conversions from host objects to C++ values, creation of host str,
 * bytes and int objects, and error raising for the binding layer. A failed conversion sets a host
 * exception and throws PyErrorSet so the entry point can unwind, and argument_error can then
 * rewrite a pending TypeError with the argument's name in front. Text sent to the host passes
 * through valid_utf8 first. An atomic counter tracks calls that run without the interpreter lock
 * so that exit can wait for them. The main thread's id, recorded at module start, lets
 * PendingSignals run signal handlers on that thread only.
 */
#include "binding.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdio>

#include "error.hpp"
#include "unicode.hpp"

namespace zelvo::py {

namespace {

// Joins quoted names the way the host does: one gives 'a', two give 'a' and 'b', three give 'a',
// 'b', and 'c'. An empty list gives an empty string.
std::string plural_list(const std::vector<const char*>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += "'";
    out += names[i];
    out += "'";
  }
  return out;
}

[[noreturn]] void type_error(const std::string& message) { raise_error(PyExc_TypeError, message); }

// The text of a host str; lone surrogates become U+FFFD instead of failing.
std::string str_text(PyObject* str) {
  Py_ssize_t len = 0;
  // The fast path fails only for a str it cannot encode, such as one with lone surrogates. Its
  // exception is cleared, and the text is encoded again with the "replace" error handler.
  if (const char* s = PyUnicode_AsUTF8AndSize(str, &len)) return std::string(s, static_cast<size_t>(len));
  PyErr_Clear();
  Ref encoded(PyUnicode_AsEncodedString(str, "utf-8", "replace"));
  char* data = nullptr;
  // If that also fails, the exception is cleared and empty text is returned, so a message built
  // from this text does not itself raise.
  if (!encoded || PyBytes_AsStringAndSize(encoded.get(), &data, &len) < 0) {
    PyErr_Clear();
    return std::string();
  }
  return std::string(data, static_cast<size_t>(len));
}

}  // namespace

// Positional arguments fill the first slots in order, then each keyword fills the slot with the
// matching name. A keyword for a slot already filled, by position or by an earlier keyword, is an
// error. Only the first `required` slots must be present; later slots left unfilled stay nullptr.
std::vector<PyObject*> bind(const Signature& sig, PyObject* args, PyObject* kwargs) {
  const size_t n = sig.names.size();
  std::vector<PyObject*> bound(n, nullptr);
  const Py_ssize_t given = args ? PyTuple_Size(args) : 0;
  if (given < 0) throw PyErrorSet{};
  // With 3 names, 1 required and 4 given, this builds "f() takes from 1 to 3 positional arguments
  // but 4 were given".
  if (static_cast<size_t>(given) > n) {
    std::string msg = std::string(sig.function) + "() takes ";
    if (sig.required == n)
      msg += std::to_string(n);
    else
      msg += "from " + std::to_string(sig.required) + " to " + std::to_string(n);
    // The "s" is dropped only for a single required parameter, so n=1 with required=0 still reads
    // "from 0 to 1 positional arguments".
    msg += " positional argument" + std::string(n == 1 && sig.required == n ? "" : "s") + " but " +
           std::to_string(given) + (given == 1 ? " was" : " were") + " given";
    type_error(msg);
  }
  // These are borrowed references, which the args tuple keeps alive for the rest of the call.
  for (Py_ssize_t i = 0; i < given; ++i) bound[i] = PyTuple_GetItem(args, i);
  if (kwargs && PyDict_Size(kwargs) > 0) {
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!PyUnicode_Check(key)) type_error(std::string(sig.function) + "() keywords must be strings");
      const std::string kv = str_text(key);
      // idx stays n when no name matches. That marks an unexpected keyword.
      size_t idx = n;
      for (size_t j = 0; j < n; ++j)
        if (kv == sig.names[j]) idx = j;
      if (idx == n) type_error(std::string(sig.function) + "() got an unexpected keyword argument '" + kv + "'");
      if (bound[idx]) type_error(std::string(sig.function) + "() got multiple values for argument '" + kv + "'");
      bound[idx] = value;
    }
  }
  std::vector<const char*> missing;
  // All missing required arguments are gathered, so one error names them all, e.g. "f() missing 2
  // required positional arguments: 'a' and 'b'".
  for (size_t j = 0; j < sig.required; ++j)
    if (!bound[j]) missing.push_back(sig.names[j]);
  if (!missing.empty()) {
    type_error(std::string(sig.function) + "() missing " + std::to_string(missing.size()) + " required positional argument" +
               (missing.size() == 1 ? "" : "s") + ": " + plural_list(missing));
  }
  return bound;
}

std::string type_name(PyObject* obj) {
  // The borrowed reference keeps the type alive while its attribute is looked up.
  Ref type = Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(obj)));
  Ref qual(PyObject_GetAttrString(type.get(), "__qualname__"));
  if (qual && PyUnicode_Check(qual.get())) return str_text(qual.get());
  // A missing or non-str __qualname__ is cleared, and 'object' is returned, so an error message
  // can still be built.
  PyErr_Clear();
  return "object";
}

void conversion_error(PyObject* obj, const char* target) {
  type_error("'" + type_name(obj) + "' object cannot be converted to '" + target + "'");
}

void argument_error(const char* name) {
  // Only a pending TypeError gets the prefix. Any other exception type is rethrown as it stands.
  if (!PyErr_Occurred() || !PyErr_ExceptionMatches(PyExc_TypeError)) throw PyErrorSet{};
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  // Normalizing makes the value an exception instance, so str() of it gives the original message.
  PyErr_NormalizeException(&type, &value, &trace);
  // The Refs own the fetched references, so they are released once the new TypeError replaces
  // them.
  Ref t(type), v(value), tb(trace);
  std::string message;
  if (v) {
    Ref text(PyObject_Str(v.get()));
    if (text) message = str_text(text.get());
    // A failed str() is cleared and leaves the message empty, so the result is "argument 'NAME':
    // ".
    PyErr_Clear();
  }
  raise_error(PyExc_TypeError, "argument '" + std::string(name) + "': " + message);
}

std::string to_text(PyObject* obj) {
  // Strict: only a str is accepted. Unlike str_text, a str that cannot be encoded raises here.
  if (!PyUnicode_Check(obj)) conversion_error(obj, "str");
  Py_ssize_t len = 0;
  const char* s = PyUnicode_AsUTF8AndSize(obj, &len);
  if (!s) throw PyErrorSet{};
  return std::string(s, static_cast<size_t>(len));
}

bool to_bool(PyObject* obj) {
  if (PyBool_Check(obj)) return obj == Py_True;
  // numpy's boolean scalar counts through its truth value.
  Ref module(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__module__"));
  // Clears the failure of a type without __module__.
  PyErr_Clear();
  if (module && PyUnicode_Check(module.get())) {
    Py_ssize_t len = 0;
    const char* m = PyUnicode_AsUTF8AndSize(module.get(), &len);
    std::string tn = type_name(obj);
    // type_name gives the qualified name, so the numpy scalar is matched as "bool_" or "bool"
    // inside module "numpy".
    if (m && std::string_view(m, static_cast<size_t>(len)) == "numpy" && (tn == "bool_" || tn == "bool")) {
      int truth = PyObject_IsTrue(obj);
      if (truth < 0) throw PyErrorSet{};
      return truth != 0;
    }
  }
  PyErr_Clear();
  conversion_error(obj, "bool");
}

int64_t to_i64(PyObject* obj) {
  // PyNumber_Index accepts int and objects with __index__ and raises TypeError for others, such as
  // float.
  Ref index(check(PyNumber_Index(obj)));
  long long v = PyLong_AsLongLong(index.get());
  // -1 is also a valid result, so only PyErr_Occurred tells an overflow apart from it.
  if (v == -1 && PyErr_Occurred()) throw PyErrorSet{};
  return static_cast<int64_t>(v);
}

std::vector<uint8_t> to_byte_buffer(PyObject* obj) {
  // A str is a sequence, so it is rejected before the generic path would treat its characters as
  // items.
  if (PyUnicode_Check(obj)) type_error("a str cannot be taken as a byte list");
  if (PyBytes_Check(obj)) {
    char* data = nullptr;
    Py_ssize_t len = 0;
    if (PyBytes_AsStringAndSize(obj, &data, &len) < 0) throw PyErrorSet{};
    return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + len);
  }
  if (PyByteArray_Check(obj)) {
    const char* data = PyByteArray_AsString(obj);
    Py_ssize_t len = PyByteArray_Size(obj);
    return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + len);
  }
  // Any other sequence must hold ints, each from 0 to 255.
  if (!PySequence_Check(obj)) conversion_error(obj, "Sequence");
  Ref items(check(PySequence_Fast(obj, "expected a sequence")));
  Py_ssize_t n = PySequence_Size(items.get());
  if (n < 0) throw PyErrorSet{};
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref item(check(PySequence_GetItem(items.get(), i)));
    if (!PyLong_Check(item.get())) conversion_error(item.get(), "int");
    long v = PyLong_AsLong(item.get());
    if (v == -1 && PyErr_Occurred()) throw PyErrorSet{};
    // For [1, 300], the second item sets OverflowError "byte value out of range (0 to 255)". For
    // [-1], it sets the negative-int message.
    if (v < 0 || v > 255) {
      PyErr_SetString(PyExc_OverflowError, v < 0 ? "can't convert negative int to a byte" : "byte value out of range (0 to 255)");
      throw PyErrorSet{};
    }
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

std::vector<std::vector<uint8_t>> to_byte_buffers(PyObject* obj) {
  if (PyUnicode_Check(obj)) type_error("a str cannot be taken as a byte list");
  if (!PySequence_Check(obj)) conversion_error(obj, "Sequence");
  // A snapshot: converting an item may run caller code that changes the list.
  Ref items(check(PySequence_Tuple(obj)));
  const Py_ssize_t n = PyTuple_Size(items.get());
  if (n < 0) throw PyErrorSet{};
  std::vector<std::vector<uint8_t>> out;
  out.reserve(static_cast<size_t>(n));
  // Each item goes through to_byte_buffer, so an item may be bytes, a bytearray or a sequence of
  // ints, but not a str.
  for (Py_ssize_t i = 0; i < n; ++i) out.push_back(to_byte_buffer(check(PyTuple_GetItem(items.get(), i))));
  return out;
}

void raise_error(PyObject* type, std::string_view message) {
  // new_str makes the message valid UTF-8 first, so a message with invalid bytes can still be
  // raised.
  Ref text(new_str(message));
  PyErr_SetObject(type, text.get());
  throw PyErrorSet{};
}

std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // One UTF-8 sequence is decoded at a time. One that decodes to the replacement code point is
  // written as that code point's encoding, any other is copied byte for byte, and i advances by
  // the decoded length.
  for (size_t i = 0; i < s.size();) {
    const unicode::Decoded d = unicode::decode(s, i);
    if (d.code_point == unicode::kReplacement)
      unicode::append(out, d.code_point);
    else
      out.append(s.substr(i, d.length));
    i += d.length;
  }
  return out;
}

PyObject* new_str(std::string_view text) {
  std::string safe = valid_utf8(text);
  PyObject* s = PyUnicode_FromStringAndSize(safe.data(), static_cast<Py_ssize_t>(safe.size()));
  // Failing to create the str panics rather than throwing PyErrorSet.
  if (!s) error::panic("could not create a str object");
  return s;
}

PyObject* new_bytes(std::span<const uint8_t> bytes) {
  return new_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

PyObject* new_bytes(std::string_view bytes) {
  PyObject* b = PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (!b) error::panic("could not create a bytes object");
  return b;
}

PyObject* new_uint(uint64_t value) {
  PyObject* v = PyLong_FromUnsignedLongLong(value);
  if (!v) error::panic("could not create an int object");
  return v;
}

namespace {
// Trivially destroyed, so that it outlives every thread at exit.
std::atomic<long> g_unlocked_calls{0};
}  // namespace

void enter_unlocked_call() { g_unlocked_calls.fetch_add(1); }

void leave_unlocked_call() {
  // fetch_sub returns the count before the decrement. A result of 1 means this was the last call
  // inside, so waiters are woken.
  if (g_unlocked_calls.fetch_sub(1) == 1) g_unlocked_calls.notify_all();
}

void forget_unlocked_calls_after_fork() {
  // The child of a fork holds only the thread that forked, which is in no
  // such call: the calls of the parent's other threads are not the child's.
  pthread_atfork(nullptr, nullptr, [] { g_unlocked_calls.store(0); });
}

void wait_for_unlocked_calls() {
  // wait(calls) returns once the value differs from calls. The loop reloads it, because another
  // call may have entered, leaving the count nonzero.
  for (long calls = g_unlocked_calls.load(); calls != 0; calls = g_unlocked_calls.load()) g_unlocked_calls.wait(calls);
}

void prepare_thread() {
  // Per thread, so each thread throws its first exception exactly once.
  thread_local bool ready = false;
  if (ready) return;
  try {
    // Throwing and catching a bool makes the runtime allocate this thread's exception state now.
    throw ready;
  } catch (bool) {
  }
  ready = true;
}

void set_error(PyObject* type, std::string_view message) {
  const std::string safe = valid_utf8(message);
  Ref text(PyUnicode_FromStringAndSize(safe.data(), static_cast<Py_ssize_t>(safe.size())));
  // If the str cannot be made, the exception from that failure stays set instead, and nothing is
  // thrown.
  if (text) PyErr_SetObject(type, text.get());
}

PyObject* panic_type() {
  static PyObject* type = nullptr;
  // Created once and cached. If creation fails, type stays null with the failure set, and the next
  // call tries again.
  if (!type) {
    type = PyErr_NewExceptionWithDoc("zelvo_plenix.InternalFault",
                                     "A broken internal invariant stopped the call. Not a fault of the input.",
                                     PyExc_BaseException, nullptr);
  }
  return type;
}

namespace {
// The main thread's id, looked up once when the module starts; 0 until then.
unsigned long g_main_thread_id = 0;
}  // namespace

bool note_main_thread() {
  // An id of 0 means the lookup has not yet succeeded.
  if (g_main_thread_id != 0) return true;
  // The host's own record of its main thread: the module may be imported
  // on any thread. A failure here (a signal handler that raised while the
  // lookup ran Python code among them) is the import's exception.
  Ref threading(PyImport_ImportModule("threading"));
  if (!threading) return false;
  Ref main(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
  if (!main) return false;
  Ref ident(PyObject_GetAttrString(main.get(), "ident"));
  if (!ident) return false;
  const unsigned long id = PyLong_AsUnsignedLong(ident.get());
  // An error is returned as (unsigned long)-1, so the pending exception is what marks the failure.
  if (PyErr_Occurred()) return false;
  g_main_thread_id = id;
  return true;
}

PendingSignals::PendingSignals()
    : main_thread_(g_main_thread_id != 0 && PyThread_get_thread_ident() == g_main_thread_id) {}

PendingSignals::~PendingSignals() {
  Py_XDECREF(type_);
  Py_XDECREF(value_);
  Py_XDECREF(traceback_);
}

bool PendingSignals::raised() {
  // Once an exception has been kept, later calls report it without taking the lock again.
  if (type_) return true;
  if (!main_thread_) return false;
  const PyGILState_STATE state = PyGILState_Ensure();
  // PyErr_Fetch moves the handler's exception into the members, so the lock is released with no
  // exception pending.
  if (PyErr_CheckSignals() < 0) PyErr_Fetch(&type_, &value_, &traceback_);
  PyGILState_Release(state);
  return type_ != nullptr;
}

bool PendingSignals::restore() {
  if (!type_) return false;
  // PyErr_Restore takes over the references. Nulling the members keeps the destructor from
  // releasing them a second time.
  PyErr_Restore(std::exchange(type_, nullptr), std::exchange(value_, nullptr), std::exchange(traceback_, nullptr));
  return true;
}

void raise_panic(std::string_view message) {
  std::string safe = valid_utf8(message);
  // Written before the exception is made, so the message appears even if making the exception
  // fails.
  std::fprintf(stderr, "zelvo_plenix: internal fault: %.*s\n", static_cast<int>(safe.size()), safe.data());
  std::fflush(stderr);
  PyErr_Clear();  // the type is made, and the panic set, with no exception pending
  PyObject* type = panic_type();
  // This returns with the creation failure pending in place of the panic.
  if (!type) return;  // the failure to create it is set
  set_error(type, safe);
}

}  // namespace zelvo::py
