#pragma once
// The render driver: runs every stage of one render in order, from a
// compiled program and converted arguments to the finished PDF file. It
// knows nothing of the host: the binding converts host values into these
// records and turns the results back, and C++ callers use it as they are.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "emit/options.hpp"
#include "error.hpp"
#include "template/compile.hpp"
#include "template/engine/value.hpp"
#include "text/registry.hpp"

namespace zelvo::pipeline {

// Template data: objects keep the order of their keys.
using Json = nlohmann::ordered_json;

// The output options of one call, gathered before the document information.
struct Conformance {
  std::optional<std::string> lang;
  std::optional<emit::encrypt::Encryption> encryption;
  bool pdf_a = false;
  bool pdf_ua = false;
  bool cmyk = false;
};

// The converted arguments of one render.
struct RenderArgs {
  Json data;
  // The data already made a template value; when set, `data` is not read.
  // The binding builds it from host values directly, sharing what the host
  // shares.
  std::optional<template_::engine::Value> data_value;
  std::string css;
  std::shared_ptr<const text::registry::FontRegistry> fonts;  // null: a fresh registry
  emit::EmitOptions emit;
  std::optional<int64_t> now;
  // Asked while the render works whether to stop (during template renders,
  // between stages and between pages; at most once per kInterruptPoll); once
  // it answers true the render ends with the fault kInterruptedMessage.
  std::function<bool()> interrupted;
};

inline constexpr std::chrono::milliseconds kInterruptPoll{100};
inline constexpr const char* kInterruptedMessage = "render interrupted";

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

// The fault of a calling thread whose stack is too small for any render
// (the stages keep stack::kReserve free below every level), or nothing.
// run_pipeline checks it first; a one-shot render checks it before compiling.
std::optional<error::CompileError> small_stack_fault();

error::Result<RenderOutput> run_pipeline(const template_::Program& program, RenderArgs args,
                                         std::optional<std::vector<std::vector<uint8_t>>> append_pdfs);

// `pdf` followed by the pages of `extras`; `pdf` unchanged (never read)
// when `extras` is empty. The error is the append fault's message.
error::Result<std::vector<uint8_t>, std::string> merge_appended(std::vector<uint8_t> pdf,
                                                                const std::vector<std::vector<uint8_t>>& extras,
                                                                std::string_view base_password = {});

}  // namespace zelvo::pipeline
