#pragma once
// The render driver: runs every stage of one render in order.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert.hpp"
#include "error.hpp"
#include "template/compile.hpp"
#include "text/registry.hpp"

namespace zelvo::pipeline {

struct EncryptionSettings {
  std::string user_password;
  std::optional<std::string> owner_password;
  bool print = true, modify = true, copy = true, annotate = true, fill_forms = true, accessibility = true,
       assemble = true, high_quality_print = true;
};

// The output options of one call.
struct Conformance {
  std::optional<std::string> lang;
  std::optional<EncryptionSettings> encryption;
  bool pdf_a = false;
  bool pdf_ua = false;
  bool cmyk = false;
};

// The converted arguments of one render.
struct RenderArgs {
  convert::Json data;
  std::string css;
  std::shared_ptr<const text::registry::FontRegistry> fonts;  // null: a fresh registry
  std::optional<int64_t> creation_date;
  std::optional<std::string> title, author, subject, keywords;
  Conformance conformance;
  std::optional<int64_t> now;
};

struct RenderOutput {
  error::Diagnostics diagnostics;
  std::string pdf;  // the finished file
  uint32_t page_count = 0;
};

error::Result<std::shared_ptr<const template_::Program>> compile(const std::string& source);
bool has_header(const template_::Program& program);
bool has_footer(const template_::Program& program);

// The built-in faces plus the caller's files as faces "font0", "font1", ...
// (a file that is not a font is skipped; its number is not reused).
std::shared_ptr<const text::registry::FontRegistry> load_fonts(const std::vector<std::vector<uint8_t>>& files);

// The fault of output options that no file can satisfy together, or nothing:
// PDF/A with encryption or with device CMYK fills (which its sRGB output
// intent cannot describe), and PDF/A or PDF/UA with appended pages, which
// cannot be known to conform. Checked before any work is done.
std::optional<error::CompileError> conformance_fault(const Conformance& conformance, bool appending);

error::Result<RenderOutput> run_pipeline(const template_::Program& program, RenderArgs args,
                                         std::optional<std::vector<std::vector<uint8_t>>> append_pdfs);

// `pdf` followed by the pages of `extras`; `pdf` unchanged (never read)
// when `extras` is empty. The error is the append fault's message.
error::Result<std::vector<uint8_t>, std::string> merge_appended(std::vector<uint8_t> pdf,
                                                                const std::vector<std::vector<uint8_t>>& extras,
                                                                std::string_view base_password = {});

}  // namespace zelvo::pipeline
