/*
 * Provides the pipeline entry points that the extension calls. Compiling, rendering, and merging
 * with extras raise NotImplementedError through not_yet, which sets the host exception and throws
 * py::PyErrorSet. Loading fonts builds a registry, the header and footer queries answer false, and
 * a merge with no extras returns the base unchanged.
 */
#include "pipeline.hpp"

namespace zelvo::pipeline {

namespace {

[[noreturn]] void not_yet(const char* what) {
  PyErr_Format(PyExc_NotImplementedError, "%s is not available in this build yet", what);
  throw py::PyErrorSet{};
}

}  // namespace

error::Result<std::shared_ptr<const template_::Program>> compile(const std::string&) { not_yet("compile"); }
bool has_header(const template_::Program&) { return false; }
bool has_footer(const template_::Program&) { return false; }

// The registry is made const and shared, so renders only read it.
std::shared_ptr<const text::registry::FontRegistry> load_fonts(const std::vector<std::vector<uint8_t>>& files) {
  return std::make_shared<const text::registry::FontRegistry>(text::registry::FontRegistry::load(files));
}

error::Result<RenderOutput> run_pipeline(const template_::Program&, RenderArgs,
                                         std::optional<std::vector<std::vector<uint8_t>>>) {
  not_yet("render");
}

error::Result<std::vector<uint8_t>, std::string> merge_appended(std::vector<uint8_t> pdf,
                                                                const std::vector<std::vector<uint8_t>>& extras) {
  if (extras.empty()) return pdf;
  not_yet("appending PDFs");
}

}  // namespace zelvo::pipeline
