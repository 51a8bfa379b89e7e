// The extension module zelvo_plenix._zelvo_plenix: module initialisation,
// the classes Program and Fonts, the functions compile, render and
// append_pdf, and the render entry points' argument conversion.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binding.hpp"
#include "convert.hpp"
#include "errors.hpp"
#include "pipeline/pipeline.hpp"

namespace zelvo::py {
namespace {

// ---------------------------------------------------------------- types --

struct ProgramObject {
  // The type's allocator runs no C++ constructor, so the shared handle lives on the heap behind a
  // pointer. wrap_program sets it and program_dealloc deletes it. It keeps the compiled program
  // alive while any render holds its own copy.
  PyObject_HEAD
  std::shared_ptr<const template_::Program>* program;
};

struct FontsObject {
  PyObject_HEAD
  std::shared_ptr<const text::registry::FontRegistry>* registry;
};

// The class objects, created in init_module and kept across a repeated initialisation attempt.
// no_constructor and bind_render compare against them.
PyObject* g_program_type = nullptr;
PyObject* g_fonts_type = nullptr;

// Types made by PyType_FromSpec are heap types, and each instance holds a reference to its type.
// The memory is freed through the type's own free slot before that reference is dropped, since the
// type must outlive the call to its slot.
void program_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete reinterpret_cast<ProgramObject*>(self)->program;
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  Py_DECREF(type);
}

void fonts_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete reinterpret_cast<FontsObject*>(self)->registry;
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  Py_DECREF(type);
}

// Refuses construction from the host; instances come only from wrap_program and wrap_fonts. The
// class name in the message is chosen by comparing with the stored Fonts type.
PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
  const char* name = reinterpret_cast<PyObject*>(type) == g_fonts_type ? "Fonts" : "Program";
  PyErr_Format(PyExc_TypeError, "No constructor defined for %s", name);
  return nullptr;
}

// Allocates through the type's own alloc slot, with no extra items.
PyObject* alloc_instance(PyObject* type_obj) {
  auto* type = reinterpret_cast<PyTypeObject*>(type_obj);
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  return check(alloc(type, 0));
}

PyObject* wrap_program(std::shared_ptr<const template_::Program> program) {
  PyObject* obj = alloc_instance(g_program_type);
  reinterpret_cast<ProgramObject*>(obj)->program = new std::shared_ptr<const template_::Program>(std::move(program));
  return obj;
}

PyObject* wrap_fonts(std::shared_ptr<const text::registry::FontRegistry> registry) {
  PyObject* obj = alloc_instance(g_fonts_type);
  reinterpret_cast<FontsObject*>(obj)->registry =
      new std::shared_ptr<const text::registry::FontRegistry>(std::move(registry));
  return obj;
}

// -------------------------------------------------- render arguments --

const std::vector<const char*> kRenderParams = {"data", "css",    "fonts",    "images", "meta",       "now",
                                                "pdf_a", "pdf_ua", "lang", "cmyk",   "encryption", "append_pdfs"};

// A null slot is a parameter the caller left out, and None counts as not given too. css, pdf_a,
// pdf_ua and cmyk test only for null, so an explicit None reaches their converters.
bool given(PyObject* obj) { return obj && obj != Py_None; }

// The optional str entry `key` of a dict; a non-str value (None included)
// fails with the bare conversion TypeError.
// A dict entry as a strong reference (null when the key is missing): the
// conversion that follows may run caller code that changes the dict.
Ref dict_item(PyObject* dict, const char* key) {
  // A null result with an exception set is a failed lookup, not a missing key, and it ends the
  // call.
  Ref value = Ref::borrow(PyDict_GetItemString(dict, key));
  if (!value && PyErr_Occurred()) throw PyErrorSet{};
  return value;
}

std::optional<std::string> opt_str(PyObject* dict, const char* key) {
  Ref value = dict_item(dict, key);
  if (!value) return std::nullopt;
  return to_text(value.get());
}

// Returns null for an argument that was not given, else the dict itself, borrowed from the call's
// arguments. A non-dict value gets the generic conversion TypeError, which is then passed through
// argument_error with the parameter's name.
PyObject* dict_arg(const char* name, PyObject* obj) {
  if (!given(obj)) return nullptr;
  if (!PyDict_Check(obj)) {
    try {
      conversion_error(obj, "dict");
    } catch (const PyErrorSet&) {
      argument_error(name);
    }
  }
  return obj;
}

// The converted arguments of one render. data, meta and encryption stay host objects, not owned
// here, and render_args and conformance read them later. fonts holds its own copy of the registry
// handle, so the render does not depend on the Fonts object.
struct BoundRender {
  PyObject* data = nullptr;
  std::string css;
  std::shared_ptr<const text::registry::FontRegistry> fonts;
  PyObject* meta = nullptr;
  std::optional<int64_t> now;
  bool pdf_a = false, pdf_ua = false, cmyk = false;
  std::optional<std::string> lang;
  PyObject* encryption = nullptr;
  std::optional<std::vector<std::vector<uint8_t>>> append_pdfs;
};

// Converts every render argument in signature order; the first failure ends the call.
BoundRender bind_render(const std::vector<PyObject*>& a, size_t first) {
  // first skips leading parameters: 0 for Program.render, where a[0] is data, and 1 for the
  // module's render, where a[0] is template_html and data is a[1]. Indices follow kRenderParams,
  // so at(11) is append_pdfs.
  BoundRender r;
  auto at = [&](size_t i) { return a[first + i]; };
  r.data = given(at(0)) ? at(0) : nullptr;
  if (at(1)) r.css = convert_arg("css", at(1), to_text);
  if (given(at(2))) {
    PyObject* f = at(2);
    // The Fonts type does not set Py_TPFLAGS_BASETYPE, so only instances made by wrap_fonts pass,
    // and wrap_fonts sets their registry pointer right after allocation.
    if (!PyObject_TypeCheck(f, reinterpret_cast<PyTypeObject*>(g_fonts_type))) {
      try {
        conversion_error(f, "Fonts");
      } catch (const PyErrorSet&) {
        argument_error("fonts");
      }
    }
    r.fonts = *reinterpret_cast<FontsObject*>(f)->registry;
  }
  // The buffers are discarded. The conversion runs only so that a bad value fails the call at its
  // place in the argument order.
  if (given(at(3))) (void)convert_arg("images", at(3), to_byte_buffers);  // validated only
  r.meta = dict_arg("meta", at(4));
  if (given(at(5))) r.now = convert_arg("now", at(5), to_i64);
  if (at(6)) r.pdf_a = convert_arg("pdf_a", at(6), to_bool);
  if (at(7)) r.pdf_ua = convert_arg("pdf_ua", at(7), to_bool);
  if (given(at(8))) r.lang = convert_arg("lang", at(8), to_text);
  if (at(9)) r.cmyk = convert_arg("cmyk", at(9), to_bool);
  r.encryption = dict_arg("encryption", at(10));
  if (given(at(11))) r.append_pdfs = convert_arg("append_pdfs", at(11), to_byte_buffers);
  return r;
}

// A password as its UTF-8 text. A NUL character is refused: no reader lets
// anyone type it, so the file could never be opened.
std::string password_text(PyObject* obj) {
  std::string text = to_text(obj);
  if (text.find('\0') != std::string::npos) {
    errors::raise(errors::build(error::ErrorCode::Render, "a password must not contain a NUL character", {}));
    throw PyErrorSet{};
  }
  return text;
}

// Reads the encryption dict into the output options.
pipeline::Conformance conformance(BoundRender& b) {
  // lang is moved out of the bound arguments, so this runs only once for each BoundRender.
  pipeline::Conformance c;
  c.lang = std::move(b.lang);
  c.pdf_a = b.pdf_a;
  c.pdf_ua = b.pdf_ua;
  c.cmyk = b.cmyk;
  if (b.encryption) {
    // Only the keys read below are looked at; any other key in the dict is ignored.
    Ref user = dict_item(b.encryption, "user_password");
    if (!user) {
      // Built directly from the message: no code, span or message attributes.
      raise_error(errors::zelvo_pdf_error_type(), "encryption requires a 'user_password' string");
    }
    emit::encrypt::Encryption e;
    e.user_password = password_text(user.get());
    if (Ref owner = dict_item(b.encryption, "owner_password")) e.owner_password = password_text(owner.get());
    bool* flags[] = {&e.print, &e.modify, &e.copy, &e.annotate, &e.fill_forms, &e.accessibility, &e.assemble,
                     &e.high_quality_print};
    const char* keys[] = {"print", "modify", "copy", "annotate", "fill_forms", "accessibility", "assemble",
                          "high_quality_print"};
    // flags and keys are parallel arrays of eight. A missing key allows the permission, and a
    // present one, None included, goes through to_bool. For example, {'user_password': 'x',
    // 'print': False} denies printing and allows the other seven.
    for (size_t i = 0; i < 8; ++i) {
      Ref v = dict_item(b.encryption, keys[i]);
      *flags[i] = v ? to_bool(v.get()) : true;
    }
    c.encryption = std::move(e);
  }
  return c;
}

pipeline::RenderArgs render_args(BoundRender& b, pipeline::Conformance c) {
  // Meta entries that are missing stay unset. creation_date is read as a 64-bit integer.
  pipeline::RenderArgs args;
  emit::EmitOptions& emit = args.emit;
  if (b.meta) {
    emit.title = opt_str(b.meta, "title");
    emit.author = opt_str(b.meta, "author");
    emit.subject = opt_str(b.meta, "subject");
    emit.keywords = opt_str(b.meta, "keywords");
    if (Ref cd = dict_item(b.meta, "creation_date")) emit.creation_date = to_i64(cd.get());
  }
  emit.lang = std::move(c.lang);
  emit.encryption = std::move(c.encryption);
  emit.cmyk = c.cmyk;
  emit.pdf_a = c.pdf_a;
  emit.pdf_ua = c.pdf_ua;
  // Data that was not given is rendered against the none value.
  args.data_value = b.data ? convert::data_to_value(b.data) : convert::Value::none();
  args.css = std::move(b.css);
  args.fonts = b.fonts;
  args.now = b.now;
  return args;
}

// Runs the pipeline and shapes the result.
PyObject* run(const template_::Program& program, BoundRender& bound, bool full) {
  // Impossible option combinations fail first, before the stack check, the data conversion and the
  // render, so no work is wasted. appending is true only for a non-empty list, so append_pdfs=[]
  // does not conflict with PDF/A or PDF/UA.
  pipeline::Conformance c = conformance(bound);
  if (auto fault = pipeline::conformance_fault(c, bound.append_pdfs && !bound.append_pdfs->empty())) {
    errors::raise(errors::build(*fault));
    throw PyErrorSet{};
  }
  // Before the data is converted: the conversion keeps less stack free than
  // a render needs.
  if (auto fault = pipeline::small_stack_fault()) {
    errors::raise(errors::build(*fault));
    throw PyErrorSet{};
  }
  pipeline::RenderArgs args = render_args(bound, std::move(c));
  // A signal handler that raises (Ctrl-C) stops the render, and its
  // exception is raised in place of the render's result.
  PendingSignals signals;
  // Signal checks are wired in only on the main thread, where the host runs its signal handlers.
  if (signals.on_main_thread()) args.interrupted = [&signals] { return signals.raised(); };
  // The render itself reads only C++ values; the program and fonts are
  // immutable and shared safely.
  auto outcome = without_interpreter_lock(
      [&] { return pipeline::run_pipeline(program, std::move(args), std::move(bound.append_pdfs)); });
  // restore is consulted before the outcome, so a handler's exception takes the place of both a
  // result and a render fault.
  if (signals.restore()) throw PyErrorSet{};
  if (!outcome.ok()) {
    errors::raise(errors::build(outcome.error()));
    throw PyErrorSet{};
  }
  auto& out = outcome.value();
  // With full, the result is the tuple (pdf, diagnostics, page_count). PyTuple_Pack takes its own
  // references, and the Refs drop theirs on return, also when packing fails.
  Ref pdf(new_bytes(out.pdf));
  if (!full) return pdf.release();
  Ref lints(convert::diagnostics_to_py(out.diagnostics));
  Ref pages(new_uint(out.page_count));
  return check(PyTuple_Pack(3, pdf.get(), lints.get(), pages.get()));
}

// ------------------------------------------------------------ members --

PyObject* program_render_impl(PyObject* self, PyObject* args, PyObject* kwargs, bool full) {
  // The whole body runs inside guarded, as in every entry point here. The handle is dereferenced
  // twice: first the pointer, then the shared_ptr.
  return guarded([&]() -> PyObject* {
    Signature sig{full ? "render_full" : "render", kRenderParams, 0};
    auto a = bind(sig, args, kwargs);
    BoundRender bound = bind_render(a, 0);
    return run(**reinterpret_cast<ProgramObject*>(self)->program, bound, full);
  });
}

PyObject* program_render(PyObject* self, PyObject* args, PyObject* kwargs) {
  return program_render_impl(self, args, kwargs, false);
}

PyObject* program_render_full(PyObject* self, PyObject* args, PyObject* kwargs) {
  return program_render_impl(self, args, kwargs, true);
}

PyObject* program_has_header(PyObject* self, PyObject*) {
  return PyBool_FromLong(pipeline::has_header(**reinterpret_cast<ProgramObject*>(self)->program));
}

PyObject* program_has_footer(PyObject* self, PyObject*) {
  return PyBool_FromLong(pipeline::has_footer(**reinterpret_cast<ProgramObject*>(self)->program));
}

// The method is registered with METH_STATIC, so the first argument is unused. The result is a new
// Fonts handle around the loaded registry.
PyObject* fonts_load(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto a = bind(Signature{"load", {"fonts"}, 1}, args, kwargs);
    auto files = convert_arg("fonts", a[0], to_byte_buffers);
    return wrap_fonts(pipeline::load_fonts(files));
  });
}

PyObject* module_compile(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto a = bind(Signature{"compile", {"template_html", "opts"}, 1}, args, kwargs);
    std::string source = convert_arg("template_html", a[0], to_text);
    // A compile fault becomes a ZelvoPdfError set before PyErrorSet is thrown. On success the
    // shared program moves into a new Program object.
    auto compiled = pipeline::compile(source);
    if (!compiled.ok()) {
      errors::raise(errors::build(compiled.error()));
      throw PyErrorSet{};
    }
    return wrap_program(std::move(compiled.value()));
  });
}

PyObject* module_render(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::vector<const char*> names{"template_html"};
    names.insert(names.end(), kRenderParams.begin(), kRenderParams.end());
    auto a = bind(Signature{"render", names, 1}, args, kwargs);
    std::string source = convert_arg("template_html", a[0], to_text);
    BoundRender bound = bind_render(a, 1);
    // The stack is checked here as well as inside run, so a stack that is too small fails before
    // the compile does any work.
    if (auto fault = pipeline::small_stack_fault()) {
      errors::raise(errors::build(*fault));
      throw PyErrorSet{};
    }
    auto compiled = pipeline::compile(source);
    if (!compiled.ok()) {
      errors::raise(errors::build(compiled.error()));
      throw PyErrorSet{};
    }
    // The compiled program is a temporary here, and this one-shot call returns only the bare PDF
    // bytes.
    return run(*compiled.value(), bound, false);
  });
}

PyObject* module_append_pdf(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto a = bind(Signature{"append_pdf", {"base", "extras"}, 2}, args, kwargs);
    // base is a single buffer and extras a sequence of them. The merge runs without the
    // interpreter lock, and its error text becomes a Render fault with a zero span.
    auto base = convert_arg("base", a[0], to_byte_buffer);
    auto extras = convert_arg("extras", a[1], to_byte_buffers);
    auto merged = without_interpreter_lock([&] { return pipeline::merge_appended(std::move(base), extras); });
    if (!merged.ok()) {
      errors::raise(errors::from_append(merged.error()));
      throw PyErrorSet{};
    }
    return new_bytes(merged.value());
  });
}

// ---------------------------------------------------- type specs, module --

// Keyword-taking functions enter the method table under the plain function type.
template <typename F>
PyCFunction as_cfunction(F* fn) {
  // The cast goes through void(*)(void) so the compiler does not warn about a function cast.
  // METH_KEYWORDS in the table tells the interpreter that the real function also takes the keyword
  // dict.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn));
}

// Each docstring opens with the call form, then a line holding only --, which the interpreter
// reads as the text signature. Every table ends in the null sentinel.
PyMethodDef g_program_methods[] = {
    {"render", as_cfunction(program_render), METH_VARARGS | METH_KEYWORDS,
     "render($self, data=None, css=..., fonts=None, images=None, meta=None, now=None, pdf_a=False, pdf_ua=False, "
     "lang=None, cmyk=False, encryption=None, append_pdfs=None)\n--\n\nRender this program to a PDF, returned as "
     "`bytes`. Raises `ZelvoPdfError`\non a fatal compile/render fault. See [`render_full`] for diagnostics."},
    {"render_full", as_cfunction(program_render_full), METH_VARARGS | METH_KEYWORDS,
     "render_full($self, data=None, css=..., fonts=None, images=None, meta=None, now=None, pdf_a=False, "
     "pdf_ua=False, lang=None, cmyk=False, encryption=None, append_pdfs=None)\n--\n\nLike [`Program::render`] but "
     "returns `(pdf_bytes, diagnostics, page_count)`\nso callers can inspect the non-fatal lints and page total."},
    {"has_header", program_has_header, METH_NOARGS,
     "has_header($self)\n--\n\nWhether the source declared a `<t:running-header>`."},
    {"has_footer", program_has_footer, METH_NOARGS,
     "has_footer($self)\n--\n\nWhether the source declared a `<t:running-footer>`."},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef g_fonts_methods[] = {
    {"load", as_cfunction(fonts_load), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "load(fonts)\n--\n\nParse `fonts` (raw OpenType/TrueType byte blobs) once into a reusable\nhandle. Do this at "
     "startup, then reuse it across renders."},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef g_module_functions[] = {
    {"compile", as_cfunction(module_compile), METH_VARARGS | METH_KEYWORDS,
     "compile(template_html, opts=None)\n--\n\nCompile `template_html` into a reusable [`Program`]. `opts` is "
     "reserved for\nfuture compile knobs (partials, missing-policy) and currently ignored; the\ndefault "
     "[`CompileOptions`] is used."},
    {"render", as_cfunction(module_render), METH_VARARGS | METH_KEYWORDS,
     "render(template_html, data=None, css=..., fonts=None, images=None, meta=None, now=None, pdf_a=False, "
     "pdf_ua=False, lang=None, cmyk=False, encryption=None, append_pdfs=None)\n--\n\nOne-shot convenience: compile "
     "`template_html` and render it in a single call,\nreturning the PDF `bytes`."},
    {"append_pdf", as_cfunction(module_append_pdf), METH_VARARGS | METH_KEYWORDS,
     "append_pdf(base, extras)\n--\n\nGlue one or more foreign PDF documents after `base`, page by page, returning\n"
     "the merged PDF as `bytes`. Equivalent to the `append_pdfs=` render kwarg but\nusable on already-emitted "
     "bytes. Raises `ZelvoPdfError` if any input fails to\nparse or the inputs together contain no pages."},
    {nullptr, nullptr, 0, nullptr},
};

const char kProgramDoc[] =
    "A compiled, reusable template program. Compiling is the expensive parse step;\nrender it against many data "
    "sets. The handle is thread-safe.";
const char kFontsDoc[] =
    "A reusable, pre-parsed set of fonts. Build it ONCE (e.g. warm it at server\nstartup) with [`Fonts::load`] and "
    "pass the handle to every `render` call: the\nregistry is shared, so font programs are parsed once\ninstead of "
    "on every request. Omit it to fall back to per-call `fonts=`.";

// There is no init slot and no Py_TPFLAGS_BASETYPE, so the host can neither construct nor subclass
// these classes.
PyType_Slot g_program_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(program_dealloc)},
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_methods, g_program_methods},
    {Py_tp_doc, const_cast<char*>(kProgramDoc)},
    {0, nullptr},
};

PyType_Slot g_fonts_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(fonts_dealloc)},
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_methods, g_fonts_methods},
    {Py_tp_doc, const_cast<char*>(kFontsDoc)},
    {0, nullptr},
};

PyType_Spec g_program_spec = {"zelvo_plenix.Program", sizeof(ProgramObject), 0, Py_TPFLAGS_DEFAULT,
                              g_program_slots};
PyType_Spec g_fonts_spec = {"zelvo_plenix.Fonts", sizeof(FontsObject), 0, Py_TPFLAGS_DEFAULT, g_fonts_slots};

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT,
    "_zelvo_plenix",
    "The Python extension module `zelvo_plenix._zelvo_plenix`. Re-exported by\nthe pure-Python "
    "`zelvo_plenix/__init__.py` shim.",
    0,  // no per-module state; initialised once per process
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// This flag is set only at the very end of init_module. An initialisation that failed partway can
// therefore be retried, and the retry reuses any class object already created.
bool g_initialised = false;

PyObject* init_module() {
  if (g_initialised) {
    PyErr_SetString(PyExc_ImportError, "the module _zelvo_plenix can only be initialised once per process");
    return nullptr;
  }
  if (!note_main_thread()) return nullptr;
  Ref module(PyModule_Create(&g_module));
  if (!module) return nullptr;
  if (!g_program_type && !(g_program_type = PyType_FromSpec(&g_program_spec))) return nullptr;
  // PyModule_AddObject takes the reference only on success. The extra reference keeps the global
  // pointer valid, and the failure branch drops it again.
  Py_INCREF(g_program_type);
  if (PyModule_AddObject(module.get(), "Program", g_program_type) < 0) {
    Py_DECREF(g_program_type);
    return nullptr;
  }
  if (!g_fonts_type && !(g_fonts_type = PyType_FromSpec(&g_fonts_spec))) return nullptr;
  Py_INCREF(g_fonts_type);
  if (PyModule_AddObject(module.get(), "Fonts", g_fonts_type) < 0) {
    Py_DECREF(g_fonts_type);
    return nullptr;
  }
  if (PyModule_AddFunctions(module.get(), g_module_functions) < 0) return nullptr;
  PyObject* error_type = errors::create_zelvo_pdf_error_type();
  if (!error_type) {
    // The creator's own exception is replaced by the panic message.
    PyErr_Clear();
    raise_panic("Failed to initialize new exception type.");
    return nullptr;
  }
  Py_INCREF(error_type);
  if (PyModule_AddObject(module.get(), "ZelvoPdfError", error_type) < 0) {
    Py_DECREF(error_type);
    return nullptr;
  }
  // Daemon threads may still be rendering when the interpreter exits.
  Py_AtExit(&wait_for_unlocked_calls);
  forget_unlocked_calls_after_fork();
  g_initialised = true;
  return module.release();
}

}  // namespace
}  // namespace zelvo::py

// The import hook; like the other entry points, it runs its body inside guarded.
PyMODINIT_FUNC PyInit__zelvo_plenix(void) {
  return zelvo::py::guarded([]() -> PyObject* { return zelvo::py::init_module(); });
}
